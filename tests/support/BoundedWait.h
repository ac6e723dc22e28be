#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

// Operations that must not wait on a file, run so that a fault fails the
// test instead of hanging it.
namespace quendaline::testsupport {

// How long an operation that should not wait at all may take before the test
// calls it stuck; far above what any run needs.
inline constexpr std::chrono::seconds stuckAfter{10};

// Opens the FIFO for reading and writing (which never blocks on Linux), reads
// what a writer left, and closes it: a reader waiting in open() goes on and
// then reads the end of the file; a writer waiting in open() has its bytes
// taken. Does nothing when no FIFO stands at the path.
inline void releaseFIFO(const std::filesystem::path& fifo) {
  struct stat info {};
  if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  int descriptor = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  char buffer[65536];
  while (::read(descriptor, buffer, sizeof buffer) > 0) {
  }
  ::close(descriptor);
}

// Runs `action` on a thread of its own and passes on what it throws. When it
// has not ended after `stuckAfter`, the test fails, and `release` is called
// again and again until the action ends (it must be able to end it, as
// releaseFIFO does for an operation waiting on a FIFO).
template <class Action>
void endingInTime(const std::function<void()>& release, Action&& action) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      action();
    } catch (...) {
      failure = std::current_exception();
    }
    done.set_value();
  });
  if (ended.wait_for(stuckAfter) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << stuckAfter.count() << " s";
    // A writer let through into a FIFO that nobody reads any more then fails
    // with EPIPE instead of ending the test's process.
    std::signal(SIGPIPE, SIG_IGN);
    do {
      release();
    } while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quendaline::testsupport
