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

// Replaces the file with `bytes` atomically: the bytes go to a new file with
// an unpredictable name in the same directory, are flushed to disk, and the
// new file is renamed over the target. The target keeps its old content
// unless the whole new content is in place. An existing file keeps its
// permissions; a new one gets the usual 0666 less the umask. A symbolic link
// is written through: the file it names is replaced. No directory is
// created. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quendaline
