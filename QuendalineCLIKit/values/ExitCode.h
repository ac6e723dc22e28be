#pragma once

#include <cstdint>

// The process exit codes. No path of the program exits with 1.
namespace quendaline::ExitCode {

// The command completed.
inline constexpr std::int32_t success = 0;
// Failure on this machine: arguments, credentials, local files, a command this
// platform does not offer, an output line that cannot be written.
inline constexpr std::int32_t localFailure = 2;
// Failure at or of the API: transport, an unusable response, a status outside
// 200 to 299.
inline constexpr std::int32_t apiFailure = 3;
// A wait ran out of time.
inline constexpr std::int32_t timeout = 4;

}  // namespace quendaline::ExitCode
