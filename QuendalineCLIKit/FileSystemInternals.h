#pragma once

// What the units of the file services share (FileRead.cpp, ProtectedFile.cpp,
// TemporaryFileCleanup.cpp, FileSystem.cpp); not for other callers.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace quendaline::files {

inline bool sameFile(const struct stat& one, const struct stat& other) noexcept {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Throws std::system_error EPERM when `info` is a protected file
// (ProtectedFile).
void refuseProtected(const struct stat& info);
// The same for what the kernel itself reaches by the name as given,
// through every link; /proc/self/fd/N and /dev/stdout lead to the open file
// itself, which no reading of link texts can follow.
void refuseProtectedName(const std::filesystem::path& path);

// The length of every temporary file's name: ".quendaline-" and 12 random
// letters or digits.
inline constexpr std::size_t temporaryNameLength = 24;

// A temporary file's place in the table that the signal handler of
// removeTemporaryFilesOnSignals() empties; -1 when the table is full (the
// file then goes without that cleanup). A slot is taken, then armed with
// the name before the file is made, so no moment passes in which the file
// exists and a signal would not remove it; disarmed when that name was not
// made or is gone, and released when the file object goes.
int takeCleanupSlot() noexcept;
void armCleanupSlot(int slot, int directory, const std::string& name) noexcept;
void disarmCleanupSlot(int slot) noexcept;
void releaseCleanupSlot(int slot) noexcept;

}  // namespace quendaline::files
