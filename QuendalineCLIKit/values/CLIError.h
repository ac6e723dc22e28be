#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quendaline {

// The one failure record of the program. Every layer throws it where the
// failure happens; it passes up unchanged and only the entry prints it.
struct CLIError {
  // All five values are given; there are no defaults.
  CLIError(std::string code, std::string detail, std::int32_t exitCode,
           std::optional<std::int64_t> status, std::optional<std::string> requestID)
      : code(std::move(code)),
        detail(std::move(detail)),
        exitCode(exitCode),
        status(status),
        requestID(std::move(requestID)) {}

  std::string code;    // lower snake case, e.g. "invalid_argument"
  std::string detail;  // a whole sentence for a person or an agent
  std::int32_t exitCode;
  std::optional<std::int64_t> status;    // of the response concerned, if any
  std::optional<std::string> requestID;  // of that response

  friend bool operator==(const CLIError&, const CLIError&) = default;
};

}  // namespace quendaline
