#pragma once

#include <utility>

#include "command-line/CLIConfiguration.h"

namespace quendaline {

// Builds configurations for tests of units that take one, without going
// through the parser.
struct CLIConfigurationTestAccess {
  static CLIConfiguration make(std::string baseURL, CLIAuthority authority,
                               std::optional<std::int64_t> companyID, CLICommand command) {
    return CLIConfiguration(std::move(baseURL), authority, companyID, std::move(command));
  }
};

}  // namespace quendaline
