#pragma once

#include <cstdint>
#include <functional>

namespace quendaline {

// The wall clock and the sleep between workflow polls. Tests replace both to
// check the timing rules without waiting.
struct RunnerClock {
  // Seconds since 1970-01-01T00:00:00Z, with sub-second precision.
  std::function<double()> now;
  // Sleeps for that many nanoseconds.
  std::function<void(std::uint64_t nanoseconds)> sleep;

  static RunnerClock system();
};

}  // namespace quendaline
