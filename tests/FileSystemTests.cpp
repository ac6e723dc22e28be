#include "FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace quendaline {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("quendaline-fs-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path directory_;
};

TEST_F(FileSystemTest, WritesAndReadsBackExactBytes) {
  fs::path file = directory_ / "out.bin";
  std::string bytes("a\0b\xFF\n", 5);
  writeFileAtomically(file, bytes);
  EXPECT_EQ(readFile(file), bytes);
  writeFileAtomically(file, "");
  EXPECT_EQ(readFile(file), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.bin"}));  // no temporary left behind
}

TEST_F(FileSystemTest, ReplacingKeepsThePermissionsOfTheOldFile) {
  fs::path file = directory_ / "notes.md";
  writeFileAtomically(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  writeFileAtomically(file, "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(file), "new");
}

TEST_F(FileSystemTest, FailedWritesLeaveTheTargetWholeAndNoTemporary) {
  fs::path target = directory_ / "dir";
  fs::create_directories(target / "inside");
  EXPECT_THROW(writeFileAtomically(target, "x"), std::system_error);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_THROW(writeFileAtomically(directory_ / "missing" / "f", "x"), std::system_error);
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"dir"}));
}

TEST_F(FileSystemTest, WritesThroughASymbolicLink) {
  fs::create_directories(directory_ / "dotfiles");
  fs::path target = directory_ / "dotfiles" / "CLAUDE.md";
  writeFileAtomically(target, "old");
  fs::create_symlink(target, directory_ / "link.md");
  writeFileAtomically(directory_ / "link.md", "new");
  EXPECT_TRUE(fs::is_symlink(directory_ / "link.md"));
  EXPECT_EQ(readFile(target), "new");

  // A link to a file that does not exist yet creates that file.
  fs::create_symlink(directory_ / "dotfiles" / "later.md", directory_ / "dangling.md");
  writeFileAtomically(directory_ / "dangling.md", "made");
  EXPECT_EQ(readFile(directory_ / "dotfiles" / "later.md"), "made");
  EXPECT_TRUE(fs::is_symlink(directory_ / "dangling.md"));
}

TEST_F(FileSystemTest, ReadFailuresGiveNothing) {
  EXPECT_EQ(readFile(directory_ / "absent"), std::nullopt);
  EXPECT_EQ(readFile(directory_), std::nullopt);
}

}  // namespace
}  // namespace quendaline
