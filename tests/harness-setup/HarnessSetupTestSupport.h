#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "harness-setup/FileManager.h"
#include "harness-setup/LocalSetup.h"
#include "values/CLIError.h"
#include "values/CommandResult.h"
#include "support/FileSizeLimit.h"
#include "support/LocalSetupTestAccess.h"
#include "support/ThrownCLIError.h"

namespace quendaline {

inline void PrintTo(const CLIError& error, std::ostream* out) {
  *out << "CLIError(" << error.code << ", \"" << error.detail << "\", " << error.exitCode
       << (error.status ? ", status" : "") << (error.requestID ? ", request id" : "") << ")";
}

inline void PrintTo(const CommandResult& result, std::ostream* out) {
  *out << result.envelope.encodedLine() << "exit " << result.exitCode;
}

namespace harnesstest {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed again at
// the end of the test.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    static int counter = 0;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "quendaline-harness-" + std::to_string(::getpid()) + "-" +
                       std::to_string(++counter) + "-" + test->name();
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised test names hold a slash
    }
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the bytes, creating missing parent directories.
inline void writeBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good()) << file;
}

// The file's bytes, nothing when it cannot be read.
inline std::optional<std::string> readBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream || fs::is_directory(file)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The identity of the file's current inode; an atomic rewrite changes it.
inline ino_t inode(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Every path under the directory, relative to it, in order.
inline std::vector<std::string> tree(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    names.push_back(fs::relative(entry.path(), directory).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline CLIError localError(std::string code, std::string detail) {
  return CLIError(std::move(code), std::move(detail), 2, std::nullopt, std::nullopt);
}

using testsupport::thrownCLIError;

// The standard file manager, with failures injected for chosen paths.
class FailingFileManager final : public FileManager {
 public:
  std::set<fs::path> failingRemovals;
  std::set<fs::path> failingListings;
  std::set<fs::path> failingCreations;

  bool exists(const fs::path& path) const override { return real_->exists(path); }
  bool isSymbolicLink(const fs::path& path) const override { return real_->isSymbolicLink(path); }
  void createDirectories(const fs::path& path) override {
    if (failingCreations.contains(path)) fail("create", path);
    real_->createDirectories(path);
  }
  std::vector<std::string> contentsOfDirectory(const fs::path& path) const override {
    if (failingListings.contains(path)) fail("list", path);
    return real_->contentsOfDirectory(path);
  }
  void removeItem(const fs::path& path) override {
    if (failingRemovals.contains(path)) fail("remove", path);
    real_->removeItem(path);
  }

 private:
  [[noreturn]] static void fail(const char* operation, const fs::path& path) {
    throw fs::filesystem_error(operation, path, std::make_error_code(std::errc::permission_denied));
  }

  std::shared_ptr<FileManager> real_ = FileManager::standard();
};

using testsupport::FileSizeLimit;

// What may stand at the path of an agent's file in place of a regular file
// of a sensible size.
struct SpecialFileCase {
  const char* name;
  void (*make)(const fs::path& file);
};

inline void PrintTo(const SpecialFileCase& row, std::ostream* out) { *out << row.name; }

inline void makeFIFO(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}
inline void linkToDevZero(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::create_symlink("/dev/zero", file);
}
inline void linkToDevNull(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::create_symlink("/dev/null", file);
}
// The skill marker, then zero bytes (UTF-8 too) up to one byte past the
// bound: only the size stands in the way. Sparse, so it costs no disk.
inline void pastTheBound(const fs::path& file) {
  writeBytes(file, std::string(LocalSetupTestAccess::marker) + "\n");
  fs::resize_file(file, LocalSetupTestAccess::largestFile + 1);
}

inline const auto specialFiles =
    testing::Values(SpecialFileCase{"FIFO", makeFIFO}, SpecialFileCase{"LinkToDevZero", linkToDevZero},
                    SpecialFileCase{"LinkToDevNull", linkToDevNull},
                    SpecialFileCase{"OneBytePastTheBound", pastTheBound});

inline std::string specialFileName(const testing::TestParamInfo<SpecialFileCase>& info) {
  return info.param.name;
}

// The file's inode, type and size, to show it was left as it was.
inline std::tuple<ino_t, mode_t, off_t> identity(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mode, info.st_size};
}

}  // namespace harnesstest
}  // namespace quendaline
