/*
 * Exercises the atomic file writer, its multi-part AtomicFile form, the ProtectedFile guard and
 * readFile against a real directory tree. The fixture gives each test an empty directory; derived
 * fixtures add linked directories, a directory that is swapped mid-write, or a secret with several
 * names. Tests typically set a target up, write to it, then check three things: the errno thrown,
 * the bytes at the target, and the full directory listing, which exposes a leftover temporary
 * file. Behaviour that depends on user identity or ends the process runs in a forked child, whose
 * exit code or signal carries the result back.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/FIFOReader.h"
#include "support/FileSizeLimit.h"
#include "support/SpecialFiles.h"
#include "support/TemporaryDirectory.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;

// The error code a call throws as std::system_error; 0 when it does not throw.
template <typename Call>
int thrownErrno(Call&& call) {
  // Only std::system_error is turned into a number. Another exception type passes through and
  // fails the test, so a returned 0 means the call really finished.
  try {
    call();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run side by side out of
    // each other's directories.
    directory_ = fs::temp_directory_path() /
                 ("quendaline-fs-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run can leave a directory behind, and process ids are reused, so the directory is
    // emptied before it is made.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    // The temporary directory may itself be reached through a link. Resolving it, which needs the
    // directory to exist already, leaves only the links a test makes itself in the paths under
    // test.
    directory_ = fs::canonical(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Listings are compared as whole vectors against names written in alphabetical order, so one
  // stray entry, such as a temporary file, fails the comparison.
  std::vector<std::string> entries(const fs::path& directory) const {
    return testsupport::namesIn(directory);
  }
  std::vector<std::string> entries() const { return entries(directory_); }

  fs::path directory_;
};

TEST_F(FileSystemTest, WritesAndReadsBackExactBytes) {
  fs::path file = directory_ / "out.bin";
  // The explicit length of 5 matters: without it the string would stop at the embedded null byte
  // and hold just "a".
  std::string bytes("a\0b\xFF\n", 5);
  writeFileAtomically(file, bytes);
  EXPECT_EQ(readFile(file), bytes);
  writeFileAtomically(file, "");
  // An empty file must read back as an empty string, which differs from the std::nullopt a failed
  // read gives.
  EXPECT_EQ(readFile(file), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.bin"}));  // no temporary left behind
}

TEST_F(FileSystemTest, ReplacingKeepsOnlyThePermissionBitsOfTheOldFile) {
  struct Case {
    mode_t old;
    mode_t kept;
  };
  // Set-user-id, set-group-id and sticky never carry over to new bytes.
  for (Case c : {Case{0640, 0640}, Case{04755, 0755}, Case{06777, 0777}, Case{01600, 0600},
                 Case{0, 0}}) {
    fs::path file = directory_ / "notes.md";
    writeFileAtomically(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), c.old), 0);
    writeFileAtomically(file, "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 07777 strips the file type but leaves the three special bits in, so a set-id bit
    // that was carried over would show up here.
    EXPECT_EQ(info.st_mode & 07777, c.kept) << std::oct << c.old;
    EXPECT_EQ(readFile(file), "new");
  }
}

TEST_F(FileSystemTest, ANewFileGetsTheCreationModeLessTheUmask) {
  // A mask of 027 takes group write and all rights of others from a creation mode of 0666, which
  // gives the 0640 expected below. The mask belongs to the whole process, so it is put back before
  // any assertion can leave the test.
  mode_t previous = ::umask(027);
  writeFileAtomically(directory_ / "new.txt", "x");
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat((directory_ / "new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(FileSystemTest, FailedWritesLeaveTheTargetWholeAndNoTemporary) {
  fs::path target = directory_ / "dir";
  fs::create_directories(target / "inside");
  // The directory must survive with its content, so the write has to fail rather than move a file
  // into the directory's place.
  EXPECT_EQ(thrownErrno([&] { writeFileAtomically(target, "x"); }), EISDIR);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(thrownErrno([&] { writeFileAtomically(directory_ / "missing" / "f", "x"); }), ENOENT);
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
  // Names that can only be directories.
  for (const char* name : {"dir/", "dir/.", "dir/inside/..", "new/"}) {
    // Which error comes back depends on the form of the name, so the test asks only that there is
    // one. The listings below show that "new/" did not create a file called "new".
    EXPECT_NE(thrownErrno([&] { writeFileAtomically(directory_ / name, "x"); }), 0) << name;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"dir"}));
  EXPECT_EQ(entries(target), (std::vector<std::string>{"inside"}));
}

TEST_F(FileSystemTest, WritesThroughASymbolicLink) {
  fs::create_directories(directory_ / "dotfiles");
  fs::path target = directory_ / "dotfiles" / "CLAUDE.md";
  writeFileAtomically(target, "old");
  fs::create_symlink(target, directory_ / "link.md");
  writeFileAtomically(directory_ / "link.md", "new");
  // Replacing by rename at the link's own name would turn the link into a regular file and leave
  // the target old. This check and the next one catch both halves of that.
  EXPECT_TRUE(fs::is_symlink(directory_ / "link.md"));
  EXPECT_EQ(readFile(target), "new");

  // A link to a file that does not exist yet creates that file.
  fs::create_symlink(directory_ / "dotfiles" / "later.md", directory_ / "dangling.md");
  writeFileAtomically(directory_ / "dangling.md", "made");
  EXPECT_EQ(readFile(directory_ / "dotfiles" / "later.md"), "made");
  EXPECT_TRUE(fs::is_symlink(directory_ / "dangling.md"));
}

// linked -> real/dir, and real/dir/out.bin -> ../shared/out.bin: the ".."
// climbs from real/dir, where the link really lies, so the file is
// real/shared/out.bin and never a shared/out.bin beside `linked`.
class LinkedDirectoryTest : public FileSystemTest {
 protected:
  void SetUp() override {
    FileSystemTest::SetUp();
    fs::create_directories(directory_ / "real" / "dir");
    fs::create_directories(directory_ / "real" / "shared");
    fs::create_directories(directory_ / "shared");  // the unrelated one
    // The link text is relative, so it is resolved from the directory the link lies in and leads
    // to real/dir.
    fs::create_directory_symlink("real/dir", directory_ / "linked");
    writeBytes(directory_ / "shared" / "out.bin", "unrelated");
  }
  // Writes through a plain stream, so that setting up the scene does not depend on the writer
  // under test.
  static void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Checks both candidate places: the file in real/shared must hold the new bytes and be alone
  // there, while the unrelated directory keeps its one file unchanged. A path joined as text,
  // where linked/../shared collapses to shared, would fail here.
  void expectOnlyTheRealFileChanged(const std::string& name, const std::string& bytes) const {
    EXPECT_EQ(readFile(directory_ / "real" / "shared" / name), bytes);
    EXPECT_EQ(readFile(directory_ / "shared" / "out.bin"), "unrelated");
    EXPECT_EQ(entries(directory_ / "shared"), (std::vector<std::string>{"out.bin"}));
    EXPECT_EQ(entries(directory_ / "real" / "shared"), (std::vector<std::string>{name}));
  }
};

TEST_F(LinkedDirectoryTest, ALinkThroughALinkedDirectoryReachesWhatOpenReaches) {
  writeBytes(directory_ / "real" / "shared" / "out.bin", "old");
  fs::create_symlink("../shared/out.bin", directory_ / "real" / "dir" / "out.bin");
  ASSERT_EQ(readFile(directory_ / "linked" / "out.bin"), "old");  // as the kernel sees it

  writeFileAtomically(directory_ / "linked" / "out.bin", "new");
  expectOnlyTheRealFileChanged("out.bin", "new");
  EXPECT_EQ(readFile(directory_ / "linked" / "out.bin"), "new");
  EXPECT_TRUE(fs::is_symlink(directory_ / "real" / "dir" / "out.bin"));
}

TEST_F(LinkedDirectoryTest, ADanglingLinkCreatesItsTargetInTheRealDirectory) {
  fs::create_symlink("../shared/out.bin", directory_ / "real" / "dir" / "out.bin");
  writeFileAtomically(directory_ / "linked" / "out.bin", "made");
  expectOnlyTheRealFileChanged("out.bin", "made");
  // A dangling link whose directory is missing fails as open() would.
  fs::create_symlink("../nowhere/x", directory_ / "real" / "dir" / "lost");
  // The link resolves to real/nowhere/x. Neither that directory nor the one a textual reading of
  // the path would give, nowhere beside `linked`, may be created along the way.
  EXPECT_EQ(thrownErrno([&] { writeFileAtomically(directory_ / "linked" / "lost", "x"); }),
            ENOENT);
  EXPECT_FALSE(fs::exists(directory_ / "real" / "nowhere"));
  EXPECT_FALSE(fs::exists(directory_ / "nowhere"));
}

TEST_F(LinkedDirectoryTest, AChainOfLinksIsFollowedHopByHop) {
  // first -> linked/second, second -> ../hop/third (real/hop),
  // third -> ../shared/end (real/shared), each relative to where it lies.
  fs::create_directories(directory_ / "real" / "hop");
  fs::create_symlink("linked/second", directory_ / "first");
  fs::create_symlink("../hop/third", directory_ / "real" / "dir" / "second");
  fs::create_symlink("../shared/end", directory_ / "real" / "hop" / "third");
  writeFileAtomically(directory_ / "first", "end of the chain");
  expectOnlyTheRealFileChanged("end", "end of the chain");
  EXPECT_EQ(readFile(directory_ / "first"), "end of the chain");
  for (const fs::path& link : {directory_ / "first", directory_ / "real" / "dir" / "second",
                               directory_ / "real" / "hop" / "third"}) {
    EXPECT_TRUE(fs::is_symlink(link)) << link;
  }
}

TEST_F(FileSystemTest, ALinkLoopFailsAndCreatesNothing) {
  // Two shapes of loop are covered: a pair of links that point at each other and a link that
  // points at itself. Following links without a limit would never end on either.
  fs::create_symlink("b", directory_ / "a");
  fs::create_symlink("a", directory_ / "b");
  fs::create_symlink("self", directory_ / "self");
  for (const char* name : {"a", "self"}) {
    EXPECT_EQ(thrownErrno([&] { writeFileAtomically(directory_ / name, "x"); }), ELOOP) << name;
  }
  // A loop in the directories fails the same way.
  fs::create_directory_symlink("up", directory_ / "up");
  EXPECT_EQ(thrownErrno([&] { writeFileAtomically(directory_ / "up" / "f", "x"); }), ELOOP);
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b", "self", "up"}));
}

TEST_F(FileSystemTest, AFIFOReceivesTheBytesAndStaysAFIFO) {
  fs::path fifo = directory_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("pipe", directory_ / "to-pipe");
  const std::string bytes(300000, 'f');  // more than a pipe holds at once
  for (const char* name : {"pipe", "to-pipe"}) {
    // Opening a FIFO for writing blocks until something reads it, and a write beyond its capacity
    // blocks until bytes are drained. The reader therefore has to exist before the write starts.
    testsupport::FIFOReader reader(fifo);
    writeFileAtomically(directory_ / name, bytes);
    EXPECT_EQ(reader.finish(), bytes) << name;
    // A rename over the FIFO would leave a regular file under its name, and the reader would get
    // nothing.
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"pipe", "to-pipe"}));
}

TEST_F(FileSystemTest, ACharacterDeviceReceivesTheBytesAndIsNotReplaced) {
  // A node of the null device of our own where this user may make one.
  fs::path device = directory_ / "null";
  // Making a device node usually needs privileges. Where that fails, the system's own null device
  // stands in, and the listing at the end is skipped because its directory is not the test's.
  if (!testsupport::makeDeviceNode(device, S_IFCHR, makedev(1, 3))) device = "/dev/null";
  struct stat before {};
  ASSERT_EQ(::stat(device.c_str(), &before), 0);
  ASSERT_TRUE(S_ISCHR(before.st_mode));
  writeFileAtomically(device, "discarded");
  // The same device is written a second time through the multi-part form, so both ways of writing
  // are held to the same rule.
  AtomicFile file(device);
  file.write("also discarded");
  file.commit();
  struct stat after {};
  ASSERT_EQ(::stat(device.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  // The inode number shows that the node is the same one as before, and the device number that it
  // still leads to the same device. A new node put in its place would differ in the first.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  if (device.parent_path() == directory_) {
    EXPECT_EQ(entries(), (std::vector<std::string>{"null"}));  // no temporary beside it
  }
}

TEST_F(FileSystemTest, SocketsAndBlockDevicesAreRefused) {
  fs::path socketPath = directory_ / "socket";
  testsupport::BoundSocket socket(socketPath);
  ASSERT_TRUE(socket.bound());
  EXPECT_NE(thrownErrno([&] { writeFileAtomically(socketPath, "x"); }), 0);
  EXPECT_TRUE(fs::is_socket(socketPath));

  fs::path block = directory_ / "block";
  // The block device half runs only where the node can be made, which is why two different
  // listings are accepted at the end.
  if (testsupport::makeDeviceNode(block, S_IFBLK, makedev(7, 0))) {
    EXPECT_NE(thrownErrno([&] { writeFileAtomically(block, "x"); }), 0);
    EXPECT_TRUE(fs::is_block_file(block));
  }
  std::vector<std::string> left = entries();
  EXPECT_TRUE(left == std::vector<std::string>{"socket"} ||
              left == (std::vector<std::string>{"block", "socket"}));
}

// --- the directory held from the start -------------------------------------------

// dir/out.bin is being written when `dir` is moved aside as `moved` and a
// link takes its name.
class MovedDirectoryTest : public FileSystemTest {
 protected:
  void SetUp() override {
    FileSystemTest::SetUp();
    fs::create_directories(directory_ / "dir");
    fs::create_directories(directory_ / "other");
    writeFileAtomically(directory_ / "dir" / "out.bin", "old");
  }
  // Leaves the same directory reachable as `moved` while its old name leads to `linkTarget`, which
  // is relative to the test's directory. The rename comes first because the link needs the name to
  // be free.
  void swapFor(const char* linkTarget) {
    fs::rename(directory_ / "dir", directory_ / "moved");
    fs::create_directory_symlink(linkTarget, directory_ / "dir");
  }
};

TEST_F(MovedDirectoryTest, AnUncommittedFileLeavesNothingInTheMovedDirectory) {
  {
    // The file is destroyed at the end of this block, after the swap. Removing its temporary by
    // the path it was opened under would look in `other` and leave the real one behind in `moved`.
    AtomicFile file(directory_ / "dir" / "out.bin");
    file.write("pending");
    swapFor("other");
  }
  EXPECT_EQ(entries(directory_ / "moved"), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(entries(directory_ / "other"), std::vector<std::string>{});
}

TEST_F(MovedDirectoryTest, TheBytesGoWhereTheNameLeadsAtTheCommitOrNowhere) {
  {
    AtomicFile file(directory_ / "dir" / "out.bin");
    file.write("new");
    swapFor("other");
    // The name now leads to another directory than the one held since the file was opened.
    // Committing into either would be wrong for someone, so the commit fails and both directories
    // stay as they were.
    EXPECT_EQ(thrownErrno([&] { file.commit(); }), ESTALE);
  }
  EXPECT_EQ(readFile(directory_ / "moved" / "out.bin"), "old");
  EXPECT_EQ(entries(directory_ / "moved"), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(entries(directory_ / "other"), std::vector<std::string>{});

  // A link back to the same directory still leads there.
  fs::remove(directory_ / "dir");
  fs::rename(directory_ / "moved", directory_ / "dir");
  AtomicFile file(directory_ / "dir" / "out.bin");
  file.write("new");
  // Now `dir` is a link to `moved`, the very directory held open. The path has changed its form
  // but not its destination, so the commit goes through.
  swapFor("moved");
  file.commit();
  EXPECT_EQ(readFile(directory_ / "moved" / "out.bin"), "new");
  EXPECT_EQ(entries(directory_ / "moved"), std::vector<std::string>{"out.bin"});
}

// --- long names -------------------------------------------------------------------

// Directories of 250-byte names under `top` until the path, with a name of
// `last` bytes after it, has `length` bytes.
std::string nestedTo(const std::string& top, std::size_t length, std::size_t last) {
  std::string path = top;
  // Each turn adds a slash and a name. A room above 255 takes 250 bytes and leaves at least 5 for
  // the next turn, so no later name is empty; a smaller room is filled whole. For top ".", length
  // 5030 and last 7, nineteen names of 250 bytes give 4,770 bytes, then one of 251 gives 5,022; a
  // slash and 7 more bytes make 5,030.
  while (path.size() + 1 + last < length) {
    std::size_t room = length - last - path.size() - 2;
    path += '/';
    path.append(room > 255 ? 250 : room, 'n');
  }
  return path;
}

// Creates the directories of the relative `path` under `directory`, one at
// a time, so that no call takes the whole name; the innermost, open.
int makeDirectories(int directory, const std::string& path) {
  // Working on a duplicate lets the loop close each directory as it moves down without closing the
  // caller's descriptor. The caller owns the one returned.
  int current = ::dup(directory);
  for (const auto& part : fs::path(path)) {
    ::mkdirat(current, part.c_str(), 0755);
    // The result of the mkdirat above is not looked at; this open decides. A directory that
    // already exists is simply entered, and a failure ends the walk with -1.
    int next = ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    if (next < 0) return -1;
    current = next;
  }
  return current;
}

// The working directory for a scope.
class WorkingDirectory {
 public:
  // The previous directory is kept as a descriptor and not as a path, so returning works even when
  // its name is too long for one call. It is opened before the body changes directory.
  explicit WorkingDirectory(int directory) : previous_(::open(".", O_PATH | O_CLOEXEC)) {
    changed_ = ::fchdir(directory) == 0;
  }
  ~WorkingDirectory() {
    ::fchdir(previous_);
    ::close(previous_);
  }
  // A copy would return to the old directory and close the same descriptor a second time.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool changed() const noexcept { return changed_; }

 private:
  int previous_;
  bool changed_ = false;
};

TEST_F(FileSystemTest, AnAbsoluteNameOfAlmostPathMaxIsReplaced) {
  // 4,086 bytes, as open() takes them; its temporary file's own absolute
  // name would pass PATH_MAX.
  const fs::path file = nestedTo(directory_.string(), 4086, 7) + "/out.bin";
  ASSERT_EQ(file.string().size(), 4086u);
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, "first");
  writeFileAtomically(file, "second");
  EXPECT_EQ(readFile(file), "second");
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"out.bin"});
}

TEST_F(FileSystemTest, NamesLongerThanOneCallTakesWorkFromAnyWorkingDirectory) {
  // 5,020 bytes of directories below the test's own.
  const std::string deep = nestedTo(".", 5030, 7).substr(2);
  int top = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int inner = makeDirectories(top, deep);
  ASSERT_GE(inner, 0);
  {
    // A relative name whole, then from a working directory that deep.
    WorkingDirectory here(top);
    ASSERT_TRUE(here.changed());
    // This relative name has 5,028 bytes, more than a single open() accepts, so the writer has to
    // walk down to the directory in steps.
    writeFileAtomically(deep + "/out.bin", "first");
    // Nested scopes unwind in reverse: leaving the block returns first to the test's directory and
    // then to where the process started.
    WorkingDirectory there(inner);
    ASSERT_TRUE(there.changed());
    EXPECT_EQ(readFile("out.bin"), "first");
    writeFileAtomically("out.bin", "second");
    writeFileAtomically("made.bin", "made");
    EXPECT_EQ(readFile("out.bin"), "second");
    EXPECT_EQ(readFile("made.bin"), "made");
    EXPECT_EQ(entries("."), (std::vector<std::string>{"made.bin", "out.bin"}));
  }
  ::close(inner);
  ::close(top);
}

// --- files no write may reach ---------------------------------------------------------

// A secret, and other names that reach it.
class ProtectedFileTest : public FileSystemTest {
 protected:
  void SetUp() override {
    FileSystemTest::SetUp();
    secret_ = directory_ / "secret";
    writeFileAtomically(secret_, "the secret");
    fs::create_symlink("secret", directory_ / "link");
    fs::create_hard_link(secret_, directory_ / "hard");
    fs::create_directory_symlink(".", directory_ / "here");
  }
  // Every name that reaches the secret: none may be written.
  void expectRefusedEverywhere(int open = -1) const {
    std::vector<fs::path> names{secret_, directory_ / "link", directory_ / "hard",
                                directory_ / "here" / "secret"};
    if (open >= 0) names.push_back("/proc/self/fd/" + std::to_string(open));
    for (const fs::path& name : names) {
      EXPECT_EQ(thrownErrno([&] { writeFileAtomically(name, "replaced"); }), EPERM) << name;
      // The refusal has to come when the file is opened for writing, before any bytes are handed
      // over, and not just at the commit.
      EXPECT_EQ(thrownErrno([&] { AtomicFile file(name); }), EPERM) << name;
    }
    EXPECT_EQ(readFile(secret_), "the secret");
    EXPECT_EQ(entries(), (std::vector<std::string>{"hard", "here", "link", "secret"}));
  }

  fs::path secret_;
};

TEST_F(ProtectedFileTest, ANamedFileIsNeverWrittenWhateverNameReachesIt) {
  {
    ProtectedFile protection = ProtectedFile::named(secret_.string());
    // Protection is shared between copies, and both live to the end of the block.
    ProtectedFile copy = protection;
    expectRefusedEverywhere();
  }
  // Once the last copy has gone, the file is a file like any other.
  writeFileAtomically(directory_ / "link", "replaced");
  EXPECT_EQ(readFile(secret_), "replaced");
}

TEST_F(ProtectedFileTest, ANamedFileIsTheOneTheNameReachesAtTheCheck) {
  // The relative name means nothing yet, since the process is not in the test's directory. It
  // starts to reach the secret after the change of directory below, which shows that the name is
  // looked up at each check.
  ProtectedFile protection = ProtectedFile::named("here/secret");
  int top = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  WorkingDirectory here(top);
  ASSERT_TRUE(here.changed());
  expectRefusedEverywhere();
  // The host puts a new secret in its place: the old one may now be
  // written, the new one not.
  fs::remove(directory_ / "link");
  // The old secret's inode keeps the name `old`, while the rename below gives the name `secret` to
  // a new inode. The protection follows the name, so the two swap roles.
  fs::rename(directory_ / "hard", directory_ / "old");
  writeFileAtomically(directory_ / "next", "the new secret");
  fs::rename(directory_ / "next", secret_);
  writeFileAtomically(directory_ / "old", "no secret any more");
  EXPECT_EQ(thrownErrno([&] { writeFileAtomically(secret_, "replaced"); }), EPERM);
  EXPECT_EQ(readFile(secret_), "the new secret");
  ::close(top);
}

TEST_F(ProtectedFileTest, AnOpenFileIsTheOneItWasOpenOn) {
  int open = ::open(secret_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open, 0);
  ProtectedFile protection = ProtectedFile::openAt(open);
  expectRefusedEverywhere(open);
  // A new file in its place is another file.
  fs::rename(secret_, directory_ / "moved");
  // Here the protection follows the open file and not its name: the vacated name may be written,
  // while the renamed file stays refused.
  writeFileAtomically(secret_, "a new file");
  EXPECT_EQ(thrownErrno([&] { writeFileAtomically(directory_ / "moved", "x"); }), EPERM);
  EXPECT_EQ(readFile(directory_ / "moved"), "the secret");
  ::close(open);
  // A descriptor that is not open protects nothing.
  ProtectedFile none = ProtectedFile::openAt(open);
  writeFileAtomically(secret_, "written");
  EXPECT_EQ(readFile(secret_), "written");
}

TEST_F(ProtectedFileTest, AProtectedFileThatTakesTheNameDuringTheWriteIsNotReplaced) {
  ProtectedFile protection = ProtectedFile::named(secret_.string());
  {
    AtomicFile file(directory_ / "later");
    file.write("replaced");
    // Nothing had this name when the file was opened, so the first check passed. The hard link
    // makes it a name of the secret in the meantime, and the commit has to check again before it
    // renames.
    fs::create_hard_link(secret_, directory_ / "later");
    EXPECT_EQ(thrownErrno([&] { file.commit(); }), EPERM);
  }
  EXPECT_EQ(readFile(secret_), "the secret");
  EXPECT_EQ(entries(), (std::vector<std::string>{"hard", "here", "later", "link", "secret"}));
}

TEST_F(ProtectedFileTest, TheNullDeviceIsNeverProtected) {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // Standard streams are often the null device, and protecting it would make every write meant to
  // be discarded fail.
  ProtectedFile protection = ProtectedFile::openAt(null);
  writeFileAtomically("/dev/null", "discarded");
  writeFileAtomically("/proc/self/fd/" + std::to_string(null), "discarded");
  ::close(null);
}

// --- protections of a replaced file ------------------------------------------------------

// How a child process that ran `body` ended: the exit code `body` gave, or
// the signal that ended it.
struct ChildEnd {
  std::optional<int> exitCode;
  std::optional<int> signal;
};

// Runs `body` in a forked copy of the process, so that it can change user or die by a signal
// without harming the test run. The child leaves through _exit, which skips the parent's exit
// handlers and buffered output. Checks made in the child would not reach the parent, so `body`
// returns a code small enough for an exit status; an escaped exception becomes 98. If fork or
// waitpid fails, both fields stay empty and match no expected end.
template <typename Body>
ChildEnd inChild(Body&& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);  // a child that hangs ends by SIGALRM, which fails the test
    int code = 97;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return {};
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  return {};
}

constexpr uid_t nobody = 65534;

TEST_F(FileSystemTest, ARegularFileThisProcessCouldNotWriteIsNotReplaced) {
  // A user who owns the file and its directory, so a rename would succeed
  // where a plain write does not: root is made that user in the child.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(directory_.c_str(), nobody, nobody), 0);
  }
  struct Case {
    mode_t mode;
    int error;  // of the write; 0 when the file is replaced
  };
  // What counts is write permission: 0444 and 0400 refuse the owner with EACCES, while 0200 allows
  // the write although the file cannot be read.
  for (Case c : {Case{0444, EACCES}, Case{0400, EACCES}, Case{0644, 0}, Case{0200, 0}}) {
    fs::path file = directory_ / "notes.md";
    writeFileAtomically(file, "old");
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ChildEnd end = inChild([&] {
      // Groups go first and the user last, because a process that has given up root may no longer
      // change its groups. A failed switch returns 99, which matches no expected result.
      if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                   ::setresuid(nobody, nobody, nobody) != 0)) {
        return 99;
      }
      return thrownErrno([&] { writeFileAtomically(file, "new"); });
    });
    EXPECT_EQ(end.exitCode, c.error) << std::oct << c.mode;
    // Without this an ordinary user could not read the 0200 file below, nor overwrite a 0444 or
    // 0400 file in the next round.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(readFile(file), c.error == 0 ? "new" : "old") << std::oct << c.mode;
    EXPECT_EQ(entries(), std::vector<std::string>{"notes.md"});
  }
}

TEST_F(FileSystemTest, RunAsRootTheReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  fs::path file = directory_ / "private.md";
  writeFileAtomically(file, "theirs");
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  AtomicFile parts(file);
  parts.write("still theirs");
  parts.commit();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The writer runs as root, so a replacement file would belong to root unless the old owner and
  // group were put on it.
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(file), "still theirs");
}

// --- signals ----------------------------------------------------------------------------

struct SignalCase {
  int signal;
  bool otherThread;  // received by a thread other than the one writing
};

TEST_F(FileSystemTest, ASignalRemovesTheTemporaryFileAndEndsTheProcess) {
  const fs::path file = directory_ / "out.bin";
  for (SignalCase c : {SignalCase{SIGTERM, false}, SignalCase{SIGINT, true},
                       SignalCase{SIGHUP, true}}) {
    writeFileAtomically(file, "old");
    ChildEnd end = inChild([&] {
      // Must come before the signal. Without a handler the default action ends the process without
      // running destructors, and the temporary file would stay.
      removeTemporaryFilesOnSignals();
      AtomicFile spool(file);
      spool.write("partial");
      if (!c.otherThread) {
        ::raise(c.signal);
      } else {
        // This thread blocks it, so only the other one can take it.
        std::thread other([] { ::pause(); });
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, c.signal);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        ::kill(::getpid(), c.signal);
        other.join();
      }
      // Reached only if the process outlived the signal. It then exits normally, and the check for
      // the signal fails.
      return 0;
    });
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_EQ(end.exitCode, std::nullopt);
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"}) << c.signal;
  }
}

TEST_F(FileSystemTest, ASignalIgnoredBeforehandStaysIgnored) {
  const fs::path file = directory_ / "out.bin";
  ChildEnd end = inChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    // Installing a handler here regardless would undo the choice of whoever started the process,
    // as nohup does for SIGHUP, and the raise below would end the child before its commit.
    removeTemporaryFilesOnSignals();
    AtomicFile spool(file);
    spool.write("complete");
    ::raise(SIGHUP);
    spool.commit();
    return 0;
  });
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(readFile(file), "complete");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
}

TEST_F(FileSystemTest, ANameOfAnyAllowedLengthCanBeReplaced) {
  // A single name may have 255 bytes on common Linux file systems. A temporary name made by adding
  // a suffix to the target's would pass that limit for these lengths, for example 250 bytes plus
  // 6.
  for (std::size_t length : {248u, 250u, 255u}) {
    fs::path file = directory_ / std::string(length, 'n');
    writeFileAtomically(file, "first");
    writeFileAtomically(file, "second");
    EXPECT_EQ(readFile(file), "second") << length;
    fs::remove(file);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(FileSystemTest, TheTemporaryIsShortUnpredictableAndBesideTheRealFile) {
  fs::create_directories(directory_ / "real");
  fs::create_symlink("real/target", directory_ / "link");
  std::vector<std::string> names;
  for (int round = 0; round < 2; ++round) {
    AtomicFile file(directory_ / "link");
    file.write("pending");
    // The temporary has to lie in the directory of the link's target, since a rename is atomic
    // only within one file system.
    std::vector<std::string> inside = entries(directory_ / "real");
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_LE(inside[0].size(), 24u);
    EXPECT_EQ(inside[0][0], '.');
    names.push_back(inside[0]);
  }  // never committed: removed, the target never made
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(entries(directory_ / "real"), std::vector<std::string>{});
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(FileSystemTest, WritesAddUpAndACommitReplacesOnce) {
  fs::path file = directory_ / "parts.txt";
  writeFileAtomically(file, "old");
  AtomicFile parts(file);
  parts.write("one ");
  parts.write("");
  parts.write("two");
  EXPECT_EQ(readFile(file), "old");
  parts.commit();
  EXPECT_EQ(readFile(file), "one two");
  // A commit ends the file's life: later commits and writes fail with EBADF and leave the
  // committed content alone.
  EXPECT_EQ(thrownErrno([&] { parts.commit(); }), EBADF);
  EXPECT_EQ(thrownErrno([&] { parts.write("x"); }), EBADF);
  EXPECT_EQ(entries(), (std::vector<std::string>{"parts.txt"}));
}

TEST_F(FileSystemTest, PastTheFileSizeLimitTheWriteFailsAndTheTargetStays) {
  fs::path file = directory_ / "big.bin";
  writeFileAtomically(file, "old");
  {
    testsupport::FileSizeLimit limit(1000);
    EXPECT_EQ(thrownErrno([&] { writeFileAtomically(file, std::string(5000, 'b')); }), EFBIG);
    AtomicFile parts(file);
    parts.write(std::string(800, 'b'));
    // The first 800 bytes fit under the limit of 1,000, but the second 800 would bring the file to
    // 1,600. The failure is remembered, so the commit below reports the same error.
    EXPECT_EQ(thrownErrno([&] { parts.write(std::string(800, 'b')); }), EFBIG);
    // A partial file never takes the target's place.
    EXPECT_EQ(thrownErrno([&] { parts.commit(); }), EFBIG);
  }
  EXPECT_EQ(readFile(file), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"big.bin"}));
}

TEST_F(FileSystemTest, ReadFailuresGiveNothing) {
  EXPECT_EQ(readFile(directory_ / "absent"), std::nullopt);
  EXPECT_EQ(readFile(directory_), std::nullopt);
}

}  // namespace
}  // namespace quendaline
