#pragma once

#include <cstdint>

namespace quendaline {

// Whose access a run uses; only the runner's credential rule reads it.
// std::hash hashes the case.
enum class CLIAuthority : std::uint8_t {
  company,         // the default
  operatorAccess,  // the global flag --operator
};

}  // namespace quendaline
