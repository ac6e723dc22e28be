/*
 * Reads collect a whole file through one descriptor, and a failed open or read gives no value.
 * Writes never open the target itself: links are followed to the real file, a temporary sibling
 * receives the bytes, and a rename puts it in place. TemporaryFile guards the steps between, so an
 * exception in any of them removes the leftover and the target keeps its old content.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quendaline {
namespace {

// errno is copied into the exception first, so the close and unlink that run during unwinding
// cannot change the reported cause.
[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor and removes the temporary file unless released.
struct TemporaryFile {
  std::string path;
  int descriptor = -1;
  bool keep = false;

  ~TemporaryFile() {
    if (descriptor >= 0) ::close(descriptor);
    if (!keep) ::unlink(path.c_str());
  }
};

// The permission bits of an existing regular file, or else the default: with a umask of 022, 0666
// & ~022 gives 0644.
mode_t newFileMode(const std::filesystem::path& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  // umask can only be read by setting it, so the old value is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string contents;
  struct stat info {};
  // The size only sets the reservation; the loop below still reads to the end, so a file that
  // reports 0 or grows meanwhile is read whole.
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    contents.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      contents.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(descriptor);  // a directory fails here with EISDIR
      return std::nullopt;
    }
  }
  ::close(descriptor);
  return contents;
}

void writeFileAtomically(const std::filesystem::path& requested, std::string_view bytes) {
  // A symbolic link is written through: the file it names is replaced and
  // the link stays, as it would had the file been opened and written.
  std::filesystem::path path = requested;
  for (int hops = 0;; ++hops) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    // Forty links are followed and a forty-first throws, so a cycle of links cannot loop forever.
    if (hops == 40) throw std::system_error(ELOOP, std::generic_category(), "too many links");
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) throw std::system_error(error, "could not read the link");
    // A relative target counts from the link's own directory, not from the working directory.
    path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
  }
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  TemporaryFile temporary;
  std::string name = path.filename().string();
  name.insert(0, 1, '.');
  name.append(".XXXXXX");
  temporary.path = (directory / name).string();
  // mkostemp picks an unpredictable name and creates the file exclusively.
  temporary.descriptor = ::mkostemp(temporary.path.data(), O_CLOEXEC);
  if (temporary.descriptor < 0) throwErrno("could not create a temporary file");

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(temporary.descriptor, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("could not write the temporary file");
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // mkostemp creates the file readable and writable by its owner alone; the final mode is set only
  // once the content is complete.
  if (::fchmod(temporary.descriptor, newFileMode(path)) != 0) throwErrno("could not set permissions");
  if (::fsync(temporary.descriptor) != 0) throwErrno("could not flush the temporary file");
  if (::close(temporary.descriptor) != 0) {
    // The descriptor is given up even when close fails, so the destructor must not close that
    // number again.
    temporary.descriptor = -1;
    throwErrno("could not close the temporary file");
  }
  temporary.descriptor = -1;
  if (::rename(temporary.path.c_str(), path.c_str()) != 0) throwErrno("could not replace the file");
  // The temporary name no longer exists after the rename, so there is nothing left to unlink.
  temporary.keep = true;
}

}  // namespace quendaline
