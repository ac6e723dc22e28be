#pragma once

#include <cstddef>
#include <span>

#include "values/JSONValue.h"

namespace quendaline {

// The indices of the members in key byte order, without repeated keys: of
// equal keys the first given wins. The span stays valid until the next call
// on the same thread.
std::span<const std::size_t> sortedMemberOrder(std::span<const JSONObject::Member> members);

}  // namespace quendaline
