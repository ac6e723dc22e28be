#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quendaline {

// Makes `count` pieces of text on up to `threads` helper threads and
// delivers them in order on the calling thread. At most `window` pieces are
// made ahead of the one delivered next, so the text held at once stays
// small however long the whole is. The calling thread makes a piece itself
// when no helper has taken it, so the work completes even where no thread
// can be started. A failure of `make` is rethrown when its piece's turn
// comes; a failure of `deliver` is passed on; either way no piece after it
// is delivered and every helper has stopped when this returns.
void makeInOrder(std::size_t count, unsigned threads, std::size_t window,
                 const std::function<void(std::size_t index, std::string& text)>& make,
                 const std::function<void(std::string_view text)>& deliver);

}  // namespace quendaline
