// Whole-file reads, bounded or not.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "FileSystem.h"

namespace quendaline {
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

}  // namespace quendaline
