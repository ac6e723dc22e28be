#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

namespace quendaline::testsupport {

// A pipe that a thread of its own fills with `bytes`, then closes: a
// reader under test takes it by name ("/dev/fd/N", as process substitution
// gives one), and rest() tells how much that reader left in it.
class PipeFeed {
 public:
  explicit PipeFeed(std::string bytes) : bytes_(std::move(bytes)) {
    if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    writer_ = std::thread([this] {
      for (std::size_t done = 0; done < bytes_.size();) {
        ssize_t count = ::write(ends_[1], bytes_.data() + done, bytes_.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
      ::close(ends_[1]);
    });
  }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;
  ~PipeFeed() {
    if (writer_.joinable()) rest();
  }

  std::string name() const { return "/dev/fd/" + std::to_string(ends_[0]); }

  // The bytes still in the pipe, read to its end; the pipe is closed then.
  std::size_t rest() {
    std::size_t left = 0;
    char buffer[65536];
    for (ssize_t count; (count = ::read(ends_[0], buffer, sizeof buffer)) > 0;) {
      left += static_cast<std::size_t>(count);
    }
    writer_.join();
    ::close(ends_[0]);
    return left;
  }

 private:
  std::string bytes_;
  int ends_[2] = {-1, -1};
  std::thread writer_;
};

}  // namespace quendaline::testsupport
