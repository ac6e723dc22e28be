#pragma once

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace quendaline {

// The CPUs this process may run on, as taskset or a container's CPU set
// limit them (the machine's count says nothing about those), at least 1.
inline unsigned usableCPUs() noexcept {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(i) for each i below `count`: 0 on the calling thread, the others
// each on a thread of its own, or on the calling thread when no thread can
// be started. `work` catches what it throws.
template <class Work>
void onThreads(unsigned count, Work work) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (unsigned i = 1; i < count; ++i) {
    try {
      threads.emplace_back(work, i);
    } catch (const std::system_error&) {
      work(i);
    }
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
}

// The same for work that may throw: once every thread is done, the failure
// of the lowest i is rethrown.
template <class Work>
void onThreadsRethrowing(unsigned count, Work work) {
  std::vector<std::exception_ptr> failures(count);
  onThreads(count, [&](unsigned i) noexcept {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace quendaline
