#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command-line/CLIConfiguration.h"

namespace quendaline {

// Turns the argument list of one run into its configuration. A pure
// function of its inputs and the build settings: it sends nothing, reads
// no file or environment variable and prints nothing.
class CLIParser {
 public:
  CLIParser() = delete;

  // `arguments` come without the program name; `stdinBytes` is the whole of
  // standard input (empty when it is a terminal); `defaultMachineLabel` is
  // the host name, the label of `auth login` when none is given.
  // Throws CLIError "invalid_argument" (exit code 2) at the first failure.
  static CLIConfiguration parse(const std::vector<std::string>& arguments,
                                std::string_view stdinBytes,
                                std::string_view defaultMachineLabel);

  // "https://" and the service domain: no port, no path, no trailing "/".
  static std::string defaultBaseURL();

  // The host name as the operating system reports it; empty when it
  // cannot be read.
  static std::string defaultMachineLabel();
};

}  // namespace quendaline
