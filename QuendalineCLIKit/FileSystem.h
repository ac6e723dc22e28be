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
// no permission). No size limit.
std::optional<std::string> readFile(const std::filesystem::path& path);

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
