#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values/JSONValue.h"

namespace quendaline {

// The answer of one API call, whatever its status.
struct HTTPResult {
  std::int64_t status;
  std::optional<std::string> requestID;  // the "x-request-id" header, when sent
  JSONValue body;  // null for an empty body, the JSON value, or the output-file object

  // 200 to 299: status - 200 taken as an unsigned 64-bit number is below
  // 100, so a status below 200, negative ones included, wraps far past it.
  bool succeeded() const noexcept { return static_cast<std::uint64_t>(status) - 200u < 100u; }

  friend bool operator==(const HTTPResult&, const HTTPResult&) = default;
};

}  // namespace quendaline
