#include "runner/RunnerClock.h"

#include <time.h>

#include <cerrno>
#include <chrono>

namespace quendaline {

RunnerClock RunnerClock::system() {
  return RunnerClock{
      [] {
        auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double>(sinceEpoch).count();
      },
      [](std::uint64_t nanoseconds) {
        // nanosleep takes seconds and nanoseconds, so any 64-bit count fits;
        // a signal only shortens one step.
        timespec left{static_cast<time_t>(nanoseconds / 1'000'000'000),
                      static_cast<long>(nanoseconds % 1'000'000'000)};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
      }};
}

}  // namespace quendaline
