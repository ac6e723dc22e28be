#pragma once

#include <string_view>

// Build constants of the library; the `version` command reports them.
namespace quendaline::CLIBuildInfo {

inline constexpr std::string_view version = "1.0.1";

// The commit the program was built from: 40 lower-case hexadecimal digits.
extern const std::string_view sourceRevision;

}  // namespace quendaline::CLIBuildInfo
