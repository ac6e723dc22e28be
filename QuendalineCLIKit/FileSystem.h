#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The file services every unit shares: whole-file reads (FileRead.cpp),
// atomic writes (FileSystem.cpp), the files no write may reach
// (ProtectedFile.cpp) and the removal of temporary files on signals
// (TemporaryFileCleanup.cpp). Failures are the platform's own
// (std::system_error); callers map them to their own CLIError where they
// must.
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

// A file that no AtomicFile writes into or replaces while a copy of this
// object lives, whatever name reaches it (a symbolic link, another hard
// link, /dev/stdout, /proc/self/fd/N): the process-wide registry that every
// AtomicFile consults. The entry protects standard output as the run found
// it, so that the one line stays the only thing there; the credential
// factory protects the secret file, which the program never writes. A file is
// the same when its device and inode numbers are; the refusal is EPERM.
// Copies share one registration, which ends with the last of them.
//
// The null device is never protected: it keeps nothing, so bytes written
// into it can stand neither beside nor before the line, and
// `--output /dev/null >/dev/null` discards both as it always did.
class ProtectedFile {
 public:
  // The file `descriptor` is open on now; nothing is protected when the
  // descriptor is not open.
  static ProtectedFile openAt(int descriptor);
  // The file `path` reaches (through every link, relative to the working
  // directory) whenever a write is checked: the host may replace it in
  // between. Nothing is protected while nothing is there.
  static ProtectedFile named(std::string path);

  struct Entry;  // one registration, defined beside the registry

 private:
  explicit ProtectedFile(std::shared_ptr<const Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<const Entry> entry_;
};

// Where a file's new bytes go before they replace it. For an existing FIFO
// or character device the bytes go straight into it (nothing is replaced:
// `--output /dev/null` discards them). Otherwise they go into a new
// temporary file with a short unpredictable name beside the file that a
// plain open() of the path would reach (symbolic links resolved hop by hop
// against the real directory of each link, so a dangling link's target is
// created and a link loop fails); commit() then renames it over that file.
// A directory, socket or block device is refused, and so is a protected
// file (ProtectedFile) and a regular file this process could not open for
// writing (a read-only file is never replaced behind its owner's back). No
// directory is created. Throws std::system_error.
//
// The real directory is held open from the resolution on: the temporary
// file is created, renamed and removed relative to it, so a directory
// moved or swapped for a link meanwhile can neither strand the temporary
// nor receive the bytes. The path is resolved again just before the
// rename: when it no longer reaches the same directory and name, the
// commit fails and the old file stays. Names of any length that the
// kernel takes work from any working directory.
//
// An uncommitted temporary file is removed when the object goes, and also
// when SIGINT, SIGTERM or SIGHUP ends the process after
// removeTemporaryFilesOnSignals().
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
  // The owner and group of the file replaced where this process may set
  // them (root always may), its permission bits (mode & 0777), or 0666 less
  // the umask for a new name; flushed to disk; renamed over the target. A
  // device is only closed. On failure the target keeps its old content. A
  // second commit throws.
  void commit();

 private:
  std::filesystem::path requested_;  // resolved again before the rename
  int directory_ = -1;               // the real directory the name lies in
  std::string name_;                 // the last name there that open() reaches
  std::string temporary_;            // in directory_; empty for a FIFO or device
  int descriptor_ = -1;
  int mode_ = -1;        // permission bits of the file replaced; -1 for a new name
  int failure_ = 0;      // errno of a failed write
  int signalSlot_ = -1;  // where a signal handler finds the temporary file
};

// AtomicFile(path), write(bytes), commit().
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary file of
// every AtomicFile alive, whichever thread receives them, then end the
// process by that same signal, so its status is what the sender expects. A
// signal ignored now (nohup, a background job) stays ignored. Called once,
// by the program entry.
void removeTemporaryFilesOnSignals();

}  // namespace quendaline
