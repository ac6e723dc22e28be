/*
 * Backs the FileManager interface with std::filesystem through an object that holds no state, so
 * one shared instance can serve every holder. The two yes-or-no queries turn errors into false,
 * while creating, listing and removing let std::filesystem_error reach the caller.
 */
#include "harness-setup/FileManager.h"

#include <system_error>

namespace quendaline {
namespace {

namespace fs = std::filesystem;

class SystemFileManager final : public FileManager {
 public:
  bool exists(const fs::path& path) const override {
    std::error_code error;
    // A lookup that fails, for example below a directory that may not be searched, reads as
    // absent.
    return fs::exists(path, error);
  }

  bool isSymbolicLink(const fs::path& path) const override {
    std::error_code error;
    return fs::is_symlink(path, error);
  }

  void createDirectories(const fs::path& path) override { fs::create_directories(path); }

  std::vector<std::string> contentsOfDirectory(const fs::path& path) const override {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  void removeItem(const fs::path& path) override { fs::remove(path); }
};

}  // namespace

std::shared_ptr<FileManager> FileManager::standard() {
  static const std::shared_ptr<FileManager> manager = std::make_shared<SystemFileManager>();
  return manager;
}

}  // namespace quendaline
