#pragma once

#include <string_view>
#include <vector>

namespace quendaline {

// The texts of the elements of a top-level JSON array, found without
// reading them: one pass tracks strings and nesting, 16 bytes at a time, to
// find the commas that separate the elements. Each text is a candidate
// only, trimmed of white space; reading each as a JSON text of its own is
// what validates it, and the array is valid exactly when all of them are.
//
// Gives false, leaving `elements` unspecified, when the text is not shaped
// as an array of at least one element (the caller reads it whole then, for
// the precise failure). At least 16 bytes past the end must be readable.
bool splitArrayElements(std::string_view text, std::vector<std::string_view>& elements);

}  // namespace quendaline
