#pragma once

#include <sched.h>

#include <stdexcept>

namespace quendaline::testsupport {

// Runs `work` with the calling thread allowed one CPU: the JSON reader and
// writer then use no thread but it, which makes the reference a reading on
// several threads must match.
template <class Work>
auto onOneCPU(Work work) {
  cpu_set_t saved;
  if (::sched_getaffinity(0, sizeof saved, &saved) != 0) throw std::runtime_error("no affinity");
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  struct Restore {
    cpu_set_t set;
    ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
  } restore{saved};
  if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("no affinity");
  return work();
}

}  // namespace quendaline::testsupport
