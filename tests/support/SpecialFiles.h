#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

// Files that are not regular files, made in a test's own directory.
namespace quendaline::testsupport {

// A Unix socket bound at the path while the object lives; the name stays.
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path)
      : descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound_ = descriptor_ >= 0 &&
             ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  bool bound() const noexcept { return bound_; }

 private:
  int descriptor_;
  bool bound_ = false;
};

// A device node of `type` (S_IFCHR or S_IFBLK) for `device`; false where this
// user may not make one. A node of our own means a fault can only ever
// replace that node, never the system's device.
inline bool makeDeviceNode(const std::filesystem::path& path, mode_t type, dev_t device) {
  return ::mknod(path.c_str(), type | 0600, device) == 0;
}

}  // namespace quendaline::testsupport
