#pragma once

#include <cstdint>

#include "values/OutputEnvelope.h"

namespace quendaline {

// What a command that did not fail returns: the envelope to print and the
// exit code to leave with. Nothing checks that the two agree.
struct CommandResult {
  OutputEnvelope envelope;
  std::int32_t exitCode;

  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

}  // namespace quendaline
