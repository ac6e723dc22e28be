#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and atomic writes, the two file services every unit
// shares. Failures are the platform's own (std::system_error); callers map
// them to their own CLIError where they must.
namespace quendaline {

// The whole file, or nothing when it cannot be read (missing, a directory,
// no permission). No size limit, and it waits wherever a plain open() and
// read() wait (a FIFO without a writer). Files read on the program's own
// behalf take the bounded form below.
std::optional<std::string> readFile(const std::filesystem::path& path);

// What a bounded read refuses.
struct ReadLimits {
  // Reading stops as soon as the file has given more bytes than this, and
  // the rest is never read; a regular file whose size is above it is not
  // read at all. Nothing: no bound.
  std::optional<std::size_t> maximumBytes;
  // Opened without blocking and without taking a terminal (O_NONBLOCK,
  // O_NOCTTY), then refused unread unless it is a regular file: a FIFO,
  // device or socket is `notRegular`; a directory stays `unreadable`
  // (EISDIR), as it is for any read.
  bool regularFilesOnly = false;
};

// What a bounded read found.
struct FileRead {
  enum class Outcome {
    read,        // `bytes` is the whole file
    unreadable,  // missing, a directory, no permission, a read error; see `error`
    notRegular,  // refused by `regularFilesOnly`
    tooLarge,    // more than `maximumBytes`
  };
  Outcome outcome = Outcome::unreadable;
  std::string bytes;  // empty unless read
  int error = 0;      // the errno of an unreadable file
};

// The whole file within `limits`. Never throws but std::bad_alloc.
FileRead readFile(const std::filesystem::path& path, const ReadLimits& limits);

// Where a file's new bytes go before they replace it. For an existing FIFO
// or character device the bytes go straight into it (nothing is replaced:
// `--output /dev/null` discards them). Otherwise they go into a new
// temporary file with a short unpredictable name beside the file that a
// plain open() of the path would reach (symbolic links resolved hop by hop
// against the real directory of each link, so a dangling link's target is
// created and a link loop fails); commit() then renames it over that file.
// A directory, socket or block device is refused. An uncommitted temporary
// file is removed when the object goes. No directory is created. Throws
// std::system_error.
//
// Opening a FIFO waits for its reader, as any writer of a FIFO does. Bytes
// written into a FIFO or device are delivered at once: dropping the object
// uncommitted cannot take them back.
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // All of `bytes`, or throws (EFBIG past a file-size limit, ENOSPC, ...).
  // After a failed write the object only refuses: commit() throws the same
  // error, so a partial file never replaces the target.
  void write(std::string_view bytes);
  // Permission bits (mode & 0777) of the file replaced, or 0666 less the
  // umask for a new one; flushed to disk; renamed over the target. A device
  // is only closed. On failure the target keeps its old content. A second
  // commit throws.
  void commit();

 private:
  std::string target_;     // the file a plain open() reaches, in its real directory
  std::string temporary_;  // empty for a FIFO or device written directly
  int descriptor_ = -1;
  int mode_ = -1;          // permission bits of the file replaced; -1 for a new name
  int failure_ = 0;        // errno of a failed write
};

// AtomicFile(path), write(bytes), commit().
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quendaline
