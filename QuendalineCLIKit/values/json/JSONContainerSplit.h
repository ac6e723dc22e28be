#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quendaline {

enum class ContainerShape { array, object, other };

// The texts of the elements or members of a JSON array or object (the
// whole of `text` but for white space), found without reading them: one
// pass tracks strings and nesting, 64 bytes at a time, to find the commas
// that separate them. Each text is a candidate only, trimmed of white space
// (a member's is "key" : value); reading each is what validates it, and the
// container is valid exactly when all of them are.
//
// With `innerCommas`, the same pass also gives the commas one level further
// in that lie inside pieces of at least `largePiece` bytes, in order: they
// separate the pieces of the containers in those pieces (see innerSplit).
//
// Gives `other`, leaving `pieces` unspecified, when the text is not shaped
// as an array or object of at least one piece (the caller reads it whole
// then, for the precise failure). At least 64 bytes past the end must be
// readable.
ContainerShape splitContainer(std::string_view text, std::vector<std::string_view>& pieces,
                              std::vector<const char*>* innerCommas = nullptr,
                              std::size_t largePiece = 0);

// The pieces of `value`, an array or object (without white space around it)
// that is, or is the value of, a large piece of a container split with
// `innerCommas`, taken from those commas: no second pass over its bytes.
// The pieces are candidates as splitContainer's are (where splitContainer
// would find the brackets closed too early, one of them fails to read).
ContainerShape innerSplit(std::string_view value, const std::vector<const char*>& innerCommas,
                          std::vector<std::string_view>& pieces);

}  // namespace quendaline
