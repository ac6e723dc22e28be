#pragma once

#include <system_error>
#include <thread>
#include <vector>

namespace quendaline {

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

}  // namespace quendaline
