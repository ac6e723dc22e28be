#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace quendaline::testsupport {

// Reads a FIFO from before its writer comes until finish(). The reading end
// is open from the start, so a writer's open() never waits; and a writer
// that replaces the FIFO instead of writing into it makes finish() return
// what arrived (nothing) rather than hang the test.
class FIFOReader {
 public:
  explicit FIFOReader(const std::filesystem::path& fifo)
      : descriptor_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (descriptor_ < 0) throw std::runtime_error("cannot open the FIFO " + fifo.string());
    thread_ = std::thread([this] { readUntilFinished(); });
  }
  ~FIFOReader() {
    if (thread_.joinable()) finish();
    ::close(descriptor_);
  }
  FIFOReader(const FIFOReader&) = delete;
  FIFOReader& operator=(const FIFOReader&) = delete;

  // Everything read; call once the writer is done.
  std::string finish() {
    finished_ = true;
    thread_.join();
    drain();
    return bytes_;
  }

 private:
  // False once the writer has come and gone.
  bool drain() {
    char buffer[65536];
    for (;;) {
      ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
      if (count > 0) {
        bytes_.append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0) {
        return false;
      } else if (errno != EINTR) {
        return true;  // EAGAIN: nothing more for now
      }
    }
  }
  void readUntilFinished() {
    while (!finished_) {
      // No event before a writer opens: poll reports in from then on.
      pollfd waiting{descriptor_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) > 0 && !drain()) return;
    }
  }

  int descriptor_;
  std::string bytes_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace quendaline::testsupport
