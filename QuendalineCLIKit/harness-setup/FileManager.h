#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quendaline {

// The file-system operations of the harness setup besides whole-file reads
// and atomic writes (FileSystem.h). An interface so that tests can make an
// operation fail. Failures are std::system_error (std::filesystem_error is
// one), passed to the caller as they are.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // Whether anything exists at the path; a directory counts. Links are
  // followed, so a dangling link counts as nothing. Never throws.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  // Whether the path itself is a symbolic link, dangling or not; the link is
  // not followed. Never throws.
  virtual bool isSymbolicLink(const std::filesystem::path& path) const = 0;
  // Creates the directory and every missing parent; an existing directory
  // is fine.
  virtual void createDirectories(const std::filesystem::path& path) = 0;
  // The names of the entries in the directory, without "." and "..", in no
  // particular order.
  virtual std::vector<std::string> contentsOfDirectory(const std::filesystem::path& path) const = 0;
  // Removes the file, link or empty directory at the path. Never recursive:
  // a directory that gained an entry since it was listed is kept, entry and
  // all. Nothing at the path is not a failure.
  virtual void removeItem(const std::filesystem::path& path) = 0;

  // The implementation over std::filesystem, one object for the process.
  static std::shared_ptr<FileManager> standard();
};

}  // namespace quendaline
