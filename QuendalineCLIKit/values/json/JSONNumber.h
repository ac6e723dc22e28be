#pragma once

#include <optional>
#include <string_view>

#include "values/JSONValue.h"

namespace quendaline {

// Classifies the text of one JSON number token: an `integer` when it passes
// the integer rule, else a `number` holding the nearest double. Gives nothing
// when the text is not a JSON number or is too large for a double.
std::optional<JSONValue> classifyJSONNumber(std::string_view text);

}  // namespace quendaline
