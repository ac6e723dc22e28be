#include "FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace quendaline {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throwError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void throwErrno(const char* what) { throwError(errno, what); }

// The kernel's own limit on links met while resolving one name.
constexpr int maximumLinkHops = 40;

// The name a plain open() of a path reaches, and what is there now.
struct Destination {
  std::string directory;  // real: no link, no "." or ".." in it
  std::string path;       // directory + "/" + the last name
  bool exists = false;
  struct stat info {};
};

std::string realDirectory(const fs::path& directory) {
  std::unique_ptr<char, decltype(&std::free)> real(
      ::realpath(directory.empty() ? "." : directory.c_str(), nullptr), &std::free);
  if (!real) throwErrno("could not resolve the directory");
  return real.get();
}

// Each link is resolved against the directory it really lies in, as the
// kernel does: a ".." in a link's target climbs from where the link is, not
// from where the path that led to it seemed to be.
Destination resolve(const fs::path& requested) {
  fs::path path = requested;
  for (int hops = 0;; ++hops) {
    const std::string name = path.filename().string();
    // "dir/", "." and ".." name directories, which are never replaced.
    if (name.empty() || name == "." || name == "..") throwError(EISDIR, "not a file");
    Destination destination;
    destination.directory = realDirectory(path.parent_path());
    destination.path =
        (destination.directory == "/" ? "" : destination.directory) + "/" + name;
    if (::lstat(destination.path.c_str(), &destination.info) != 0) {
      if (errno != ENOENT) throwErrno("could not examine the file");
      return destination;  // a new file, or a dangling link's target
    }
    if (!S_ISLNK(destination.info.st_mode)) {
      destination.exists = true;
      return destination;
    }
    if (hops == maximumLinkHops) throwError(ELOOP, "too many links");
    std::error_code error;
    fs::path target = fs::read_symlink(destination.path, error);
    if (error) throw std::system_error(error, "could not read the link");
    path = target.is_absolute() ? target : fs::path(destination.directory) / target;
  }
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
  return name;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    int descriptor = ::open(path, flags, mode);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

bool isStream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

}  // namespace

namespace {

int openForReading(const char* path, int flags) {
  for (;;) {
    int descriptor = ::open(path, flags);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

FileRead unreadable(int error) {
  FileRead result;
  result.error = error;
  return result;
}

FileRead refused(FileRead::Outcome outcome) {
  FileRead result;
  result.outcome = outcome;
  return result;
}

}  // namespace

FileRead readFile(const std::filesystem::path& path, const ReadLimits& limits) {
  int flags = O_RDONLY | O_CLOEXEC;
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  if (limits.regularFilesOnly) flags |= O_NONBLOCK | O_NOCTTY;
  const int descriptor = openForReading(path.c_str(), flags);
  if (descriptor < 0) return unreadable(errno);
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};

  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return unreadable(errno);
  if (limits.regularFilesOnly && !S_ISREG(info.st_mode)) {
    return S_ISDIR(info.st_mode) ? unreadable(EISDIR) : refused(FileRead::Outcome::notRegular);
  }
  std::string contents;
  const std::size_t bound = limits.maximumBytes.value_or(contents.max_size());
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<unsigned long long>(info.st_size);
    if (size > bound) return refused(FileRead::Outcome::tooLarge);
    contents.reserve(static_cast<std::size_t>(size));
  }
  // Never asks for more than one byte past the bound, so a pipe or device
  // that goes on gives up nothing beyond it.
  char buffer[65536];
  for (;;) {
    const std::size_t room = bound - contents.size();
    const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t count = ::read(descriptor, buffer, wanted);
    if (count > 0) {
      contents.append(buffer, static_cast<std::size_t>(count));
      if (contents.size() > bound) return refused(FileRead::Outcome::tooLarge);
    } else if (count == 0) {
      FileRead result;
      result.outcome = FileRead::Outcome::read;
      result.bytes = std::move(contents);
      return result;
    } else if (errno != EINTR) {
      return unreadable(errno);  // a directory fails here with EISDIR
    }
  }
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  FileRead file = readFile(path, ReadLimits{});
  if (file.outcome != FileRead::Outcome::read) return std::nullopt;
  return std::move(file.bytes);
}

AtomicFile::AtomicFile(const fs::path& path) {
  Destination destination = resolve(path);
  target_ = std::move(destination.path);
  const mode_t type = destination.info.st_mode & S_IFMT;
  if (destination.exists && isStream(type)) {
    // Replacing a FIFO or a device with a regular file would take it away
    // from everyone else who uses it; the bytes go into it instead.
    descriptor_ = openRetrying(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    if (descriptor_ < 0) throwErrno("could not open the file");
    struct stat opened {};
    if (::fstat(descriptor_, &opened) != 0 || !isStream(opened.st_mode)) {
      ::close(descriptor_);  // it changed since it was examined: nothing written
      descriptor_ = -1;
      throwError(EINVAL, "the file changed while it was opened");
    }
    return;
  }
  if (destination.exists && S_ISDIR(type)) throwError(EISDIR, "a directory");
  if (destination.exists && !S_ISREG(type)) throwError(EINVAL, "not a regular file");

  // Only the permission bits carry over: set-user-id, set-group-id and
  // sticky never go onto bytes that came from elsewhere. A new name gets the
  // creation mode 0666, which the kernel lessens by the umask; the
  // temporary of an existing file stays private until it takes its place.
  const mode_t creation = destination.exists ? 0600 : 0666;
  if (destination.exists) mode_ = static_cast<int>(destination.info.st_mode & 0777);
  for (int attempt = 0;; ++attempt) {
    std::string temporary = destination.directory;
    if (temporary != "/") temporary += '/';
    temporary += temporaryName();
    descriptor_ = openRetrying(temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, creation);
    if (descriptor_ >= 0) {
      temporary_ = std::move(temporary);
      return;
    }
    if (errno != EEXIST || attempt == 100) throwErrno("could not create a temporary file");
  }
}

AtomicFile::~AtomicFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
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
  if (mode_ >= 0 && ::fchmod(descriptor_, static_cast<mode_t>(mode_)) != 0) {
    throwErrno("could not set permissions");
  }
  if (::fsync(descriptor_) != 0) throwErrno("could not flush the temporary file");
  if (::close(std::exchange(descriptor_, -1)) != 0) {
    throwErrno("could not close the temporary file");
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) throwErrno("could not replace the file");
  temporary_.clear();
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace quendaline
