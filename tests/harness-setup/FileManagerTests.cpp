/*
 * Runs the standard file manager against real files, directories and links. The tests prepare them
 * with std::filesystem, call the manager, then check its answer, its exception or what is left on
 * disk. The fixture gives each test a fresh directory, while the manager is one object shared by
 * them all. Failures are expected as std::system_error, the base class of
 * std::filesystem::filesystem_error.
 */
#include "harness-setup/FileManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "harness-setup/HarnessSetupTestSupport.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;
using harnesstest::writeBytes;

class FileManagerTest : public testing::Test {
 protected:
  harnesstest::TemporaryDirectory directory_;
  std::shared_ptr<FileManager> files_ = FileManager::standard();
  fs::path at(const char* name) const { return directory_.path() / name; }
};

TEST_F(FileManagerTest, StandardIsOneSharedObject) {
  EXPECT_EQ(FileManager::standard(), FileManager::standard());
  EXPECT_NE(FileManager::standard(), nullptr);
}

TEST_F(FileManagerTest, ExistsForFilesAndDirectoriesOnly) {
  writeBytes(at("file"), "x");
  fs::create_directory(at("dir"));
  fs::create_symlink(at("absent"), at("dangling"));
  EXPECT_TRUE(files_->exists(at("file")));
  EXPECT_TRUE(files_->exists(at("dir")));
  EXPECT_FALSE(files_->exists(at("absent")));
  // The link is there but its target is not: exists() answers for what the link names.
  EXPECT_FALSE(files_->exists(at("dangling")));
  // Looking below a regular file is an error to the system, yet the answer must be a plain false,
  // not an exception.
  EXPECT_FALSE(files_->exists(at("file") / "below"));
}

TEST_F(FileManagerTest, TellsALinkFromWhatItNames) {
  writeBytes(at("file"), "x");
  fs::create_directory(at("dir"));
  fs::create_symlink(at("file"), at("link"));
  fs::create_symlink(at("absent"), at("dangling"));
  fs::create_directory_symlink(at("dir"), at("linked-dir"));
  EXPECT_TRUE(files_->isSymbolicLink(at("link")));
  // Here the link itself is examined, so a missing target makes no difference.
  EXPECT_TRUE(files_->isSymbolicLink(at("dangling")));
  EXPECT_TRUE(files_->isSymbolicLink(at("linked-dir")));
  EXPECT_FALSE(files_->isSymbolicLink(at("file")));
  EXPECT_FALSE(files_->isSymbolicLink(at("dir")));
  EXPECT_FALSE(files_->isSymbolicLink(at("absent")));
  EXPECT_FALSE(files_->isSymbolicLink(at("file") / "below"));
}

TEST_F(FileManagerTest, CreatesDirectoriesWithTheirParents) {
  files_->createDirectories(at("a") / "b" / "c");
  EXPECT_TRUE(fs::is_directory(at("a") / "b" / "c"));
  files_->createDirectories(at("a") / "b");  // already there
  EXPECT_TRUE(fs::is_directory(at("a") / "b" / "c"));
}

TEST_F(FileManagerTest, CreatingBelowAFileFails) {
  writeBytes(at("file"), "x");
  // A regular file stands where a parent directory is needed. It must neither be replaced nor
  // skipped silently.
  EXPECT_THROW(files_->createDirectories(at("file") / "sub"), std::system_error);
  EXPECT_TRUE(fs::is_regular_file(at("file")));
}

TEST_F(FileManagerTest, ListsEveryNameHiddenOnesIncluded) {
  writeBytes(at("dir") / "one.md", "1");
  writeBytes(at("dir") / ".hidden", "2");
  fs::create_directory(at("dir") / "sub");
  std::vector<std::string> names = files_->contentsOfDirectory(at("dir"));
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "one.md", "sub"}));
  fs::create_directory(at("empty"));
  EXPECT_TRUE(files_->contentsOfDirectory(at("empty")).empty());
}

TEST_F(FileManagerTest, ListingWhatIsNoDirectoryFails) {
  writeBytes(at("file"), "x");
  EXPECT_THROW(files_->contentsOfDirectory(at("absent")), std::system_error);
  EXPECT_THROW(files_->contentsOfDirectory(at("file")), std::system_error);
}

TEST_F(FileManagerTest, RemovesFilesLinksAndEmptyDirectories) {
  writeBytes(at("file"), "x");
  writeBytes(at("target"), "kept");
  fs::create_symlink(at("target"), at("link"));
  fs::create_directory(at("empty"));
  files_->removeItem(at("file"));
  files_->removeItem(at("link"));
  files_->removeItem(at("empty"));
  files_->removeItem(at("absent"));  // nothing there is no failure
  // "target" surviving shows that removing the link did not reach through to the file it names.
  EXPECT_EQ(harnesstest::tree(directory_.path()), std::vector<std::string>{"target"});
}

TEST_F(FileManagerTest, NeverRemovesADirectoryThatHoldsSomething) {
  writeBytes(at("dir") / "keep.md", "mine");
  // Removal is not recursive: a directory with contents is an error, which protects files that
  // somebody else put there.
  EXPECT_THROW(files_->removeItem(at("dir")), std::system_error);
  EXPECT_EQ(harnesstest::readBytes(at("dir") / "keep.md"), "mine");
}

}  // namespace
}  // namespace quendaline
