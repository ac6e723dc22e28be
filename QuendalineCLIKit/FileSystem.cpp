// Atomic writes: a temporary file beside the target, then a rename.

#include "FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "FileSystemInternals.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throwError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void throwErrno(const char* what) { throwError(errno, what); }

// The kernel's own limit on links met while resolving one name.
constexpr int maximumLinkHops = 40;

// A descriptor closed at the end of its scope unless released.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const noexcept { return descriptor_; }
  int release() noexcept { return std::exchange(descriptor_, -1); }
  void reset() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_ = -1;
};

// A directory held for the *at calls only: it needs no read permission,
// just as a plain open() of a name in it needs none.
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The directory `path` names, looked up from `at` as open() would look it
// up. A name too long for one call is walked a component at a time.
Descriptor openDirectory(int at, const std::string& path) {
  Descriptor whole(::openat(at, path.empty() ? "." : path.c_str(), directoryFlags));
  if (whole.get() >= 0) return whole;
  if (errno != ENAMETOOLONG) throwErrno("could not open the directory");
  Descriptor current(::openat(at, path.front() == '/' ? "/" : ".", directoryFlags));
  if (current.get() < 0) throwErrno("could not open the directory");
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      const std::string component = path.substr(start, end - start);
      Descriptor next(::openat(current.get(), component.c_str(), directoryFlags));
      if (next.get() < 0) throwErrno("could not open the directory");
      current = std::move(next);
    }
    start = end + 1;
  }
  return current;
}

std::string readLink(int directory, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
    if (length < 0) throwErrno("could not read the link");
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(2 * target.size());
  }
}

// The name a plain open() of a path reaches, and what is there now.
struct Destination {
  Descriptor directory;  // the real directory, whatever links led to it
  std::string name;      // the last name in it
  bool exists = false;
  struct stat info {};  // of what the name holds, which is no link
};

// Each link is resolved against the directory it really lies in, as the
// kernel does: a ".." in a link's target climbs from where the link is, not
// from where the path that led to it seemed to be.
Destination resolve(const fs::path& requested) {
  std::string path = requested.string();
  Descriptor linkDirectory;  // where the last link met lies
  for (int hops = 0;; ++hops) {
    const std::size_t slash = path.rfind('/');
    std::string parent;
    if (slash != std::string::npos) parent = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "dir/", "." and ".." name directories, which are never replaced.
    if (name.empty() || name == "." || name == "..") throwError(EISDIR, "not a file");
    Destination destination;
    destination.directory =
        openDirectory(linkDirectory.get() >= 0 ? linkDirectory.get() : AT_FDCWD, parent);
    destination.name = std::move(name);
    if (::fstatat(destination.directory.get(), destination.name.c_str(), &destination.info,
                  AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) throwErrno("could not examine the file");
      return destination;  // a new file, or a dangling link's target
    }
    if (!S_ISLNK(destination.info.st_mode)) {
      destination.exists = true;
      return destination;
    }
    if (hops == maximumLinkHops) throwError(ELOOP, "too many links");
    path = readLink(destination.directory.get(), destination.name);
    linkDirectory = std::move(destination.directory);
  }
}

bool sameDirectory(int one, int other) {
  struct stat first {};
  struct stat second {};
  return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 &&
         files::sameFile(first, second);
}

// A short fixed prefix and 12 random letters or digits: unpredictable, and
// short enough that any name the directory allows still has a temporary.
std::string temporaryName() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    ssize_t count = ::getrandom(random + filled, sizeof random - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      throwErrno("no random bytes");
    }
    filled += static_cast<std::size_t>(count);
  }
  std::string name = ".quendaline-";
  for (unsigned char byte : random) name += alphabet[byte % (sizeof alphabet - 1)];
  static_assert(sizeof ".quendaline-" - 1 + sizeof random == files::temporaryNameLength);
  return name;
}

int openRetrying(int directory, const char* name, int flags, mode_t mode) {
  for (;;) {
    int descriptor = ::openat(directory, name, flags, mode);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

bool isStream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

// What a rename over an existing regular file takes the place of.
struct Replaced {
  uid_t owner;
  gid_t group;
  mode_t mode;  // permission bits only
};

// The regular file at `name`, checked as a plain open() for writing checks
// it: one its owner made read-only, an immutable one, or one on a read-only
// mount is refused, as a plain write would be. The open neither truncates
// nor waits. A program being run (ETXTBSY) may still be replaced: that is
// how programs are updated, and the running one keeps its own copy.
Replaced examineReplaced(int directory, const std::string& name, const struct stat& entry) {
  Descriptor opened(openRetrying(directory, name.c_str(),
                                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct stat info = entry;
  if (opened.get() < 0) {
    if (errno != ETXTBSY) throwErrno("the file may not be written");
  } else if (::fstat(opened.get(), &info) != 0) {
    throwErrno("could not examine the file");
  }
  if (!S_ISREG(info.st_mode)) throwError(EINVAL, "the file changed while it was examined");
  files::refuseProtected(info);
  return Replaced{info.st_uid, info.st_gid, info.st_mode & 0777};
}

// The owner and group of the file replaced where this process may set
// them: root may set both, others a group of their own. Elsewhere the new
// file is the writer's, as any file they create is.
void keepOwner(int descriptor, const Replaced& replaced) {
  if (::fchown(descriptor, replaced.owner, replaced.group) == 0) return;
  (void)::fchown(descriptor, static_cast<uid_t>(-1), replaced.group);
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& path) : requested_(path) {
  files::refuseProtectedName(path);
  Destination destination = resolve(path);
  const mode_t type = destination.info.st_mode & S_IFMT;
  if (destination.exists) files::refuseProtected(destination.info);
  if (destination.exists && isStream(type)) {
    // Replacing a FIFO or a device with a regular file would take it away
    // from everyone else who uses it; the bytes go into it instead.
    Descriptor opened(openRetrying(destination.directory.get(), destination.name.c_str(),
                                   O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0));
    if (opened.get() < 0) throwErrno("could not open the file");
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0 || !isStream(info.st_mode)) {
      // it changed since it was examined: nothing written
      throwError(EINVAL, "the file changed while it was opened");
    }
    files::refuseProtected(info);
    descriptor_ = opened.release();
    directory_ = destination.directory.release();
    name_ = std::move(destination.name);
    return;
  }
  if (destination.exists && S_ISDIR(type)) throwError(EISDIR, "a directory");
  if (destination.exists && !S_ISREG(type)) throwError(EINVAL, "not a regular file");

  // Only the permission bits carry over: set-user-id, set-group-id and
  // sticky never go onto bytes that came from elsewhere. A new name gets the
  // creation mode 0666, which the kernel lessens by the umask; the
  // temporary of an existing file stays private until it takes its place.
  if (destination.exists) {
    mode_ = static_cast<int>(
        examineReplaced(destination.directory.get(), destination.name, destination.info).mode);
  }
  const mode_t creation = destination.exists ? 0600 : 0666;
  const int slot = files::takeCleanupSlot();
  try {
    for (int attempt = 0;; ++attempt) {
      std::string temporary = temporaryName();
      files::armCleanupSlot(slot, destination.directory.get(), temporary);
      int descriptor = openRetrying(destination.directory.get(), temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, creation);
      if (descriptor >= 0) {
        descriptor_ = descriptor;
        directory_ = destination.directory.release();
        name_ = std::move(destination.name);
        temporary_ = std::move(temporary);
        signalSlot_ = slot;
        return;
      }
      const int error = errno;
      files::disarmCleanupSlot(slot);
      if (error != EEXIST || attempt == 100) throwError(error, "could not create a temporary file");
    }
  } catch (...) {
    files::releaseCleanupSlot(slot);
    throw;
  }
}

AtomicFile::~AtomicFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) ::unlinkat(directory_, temporary_.c_str(), 0);
  files::releaseCleanupSlot(signalSlot_);
  if (directory_ >= 0) ::close(directory_);
}

void AtomicFile::write(std::string_view bytes) {
  if (failure_ != 0) throwError(failure_, "an earlier write failed");
  if (descriptor_ < 0) throwError(EBADF, "already committed");
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(descriptor_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      failure_ = errno;
      throwError(failure_, "could not write the file");
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void AtomicFile::commit() {
  if (failure_ != 0) throwError(failure_, "an earlier write failed");
  if (descriptor_ < 0) throwError(EBADF, "already committed");
  if (temporary_.empty()) {
    int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) throwErrno("could not close the file");
    return;
  }
  // The bytes go where the name leads now or nowhere: a directory moved
  // or swapped for a link since the start would otherwise receive them
  // under a name that no longer reaches them. What is replaced is checked
  // as it is now.
  files::refuseProtectedName(requested_);
  Destination now = resolve(requested_);
  if (!sameDirectory(now.directory.get(), directory_) || now.name != name_) {
    throwError(ESTALE, "the file's directory changed during the write");
  }
  int mode = mode_;
  if (now.exists) {
    if (S_ISDIR(now.info.st_mode)) throwError(EISDIR, "a directory");
    if (!S_ISREG(now.info.st_mode)) throwError(EINVAL, "not a regular file");
    files::refuseProtected(now.info);
    Replaced replaced = examineReplaced(directory_, name_, now.info);
    keepOwner(descriptor_, replaced);
    mode = static_cast<int>(replaced.mode);
  }
  if (mode >= 0 && ::fchmod(descriptor_, static_cast<mode_t>(mode)) != 0) {
    throwErrno("could not set permissions");
  }
  if (::fsync(descriptor_) != 0) throwErrno("could not flush the temporary file");
  if (::close(std::exchange(descriptor_, -1)) != 0) {
    throwErrno("could not close the temporary file");
  }
  if (::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0) {
    throwErrno("could not replace the file");
  }
  temporary_.clear();
  files::releaseCleanupSlot(std::exchange(signalSlot_, -1));
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace quendaline
