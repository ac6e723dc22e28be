// The protections of a file a run replaces, and names longer than one call
// takes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "FileSystem.h"
#include "api/SHA256Digest.h"
#include "end-to-end/EndToEndTest.h"
#include "support/LargeBodies.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::mebibyte;

const std::string writeFailedLine =
    R"({"body":{"error":{"code":"output_write_failed","detail":"Response could not be written to the requested file"}},"ok":false,"request_id":"r-w","status":200})"
    "\n";

// Not JSON, so it goes to the output file at any size; past 8 MiB it is
// spooled into the temporary file while it arrives.
constexpr std::size_t smallBody = 100;
constexpr std::size_t spooledBody = 9 * mebibyte;

std::string successLine(const fs::path& path, std::size_t size) {
  const std::string body = testsupport::patternBytes(0, size);
  return answerLine(R"({"byte_count":)" + std::to_string(size) +
                        R"(,"content_type":"application/octet-stream","path":")" + path.string() +
                        R"(","sha256":")" + sha256Hex(body) + R"("})",
                    true, "r-w", 200);
}

ScriptedResponse bodyOf(std::size_t size) {
  return ScriptedResponse::body(
      200, testsupport::patternBytes(0, size),
      {{"Content-Type", "application/octet-stream"}, {"X-Request-ID", "r-w"}});
}

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string contents(const fs::path& file) { return readFile(file).value_or("<unreadable>"); }

class ProtectedFilesTest : public EndToEndTest {
 protected:
  BinaryRun download(const std::string& output, Environment environment) const {
    return invocation({"call", "GET", "/api/files/1", "--output", output}, std::move(environment));
  }
};

// --- protections of a replaced file ------------------------------------------------

bool isRoot() { return ::geteuid() == 0; }

// Whether another user may run the program: every directory above it lets
// others through.
bool othersMayRun(const fs::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  for (fs::path at = program.parent_path(); !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

constexpr uid_t nobody = 65534;

struct ReadOnlyCase {
  const char* name;
  mode_t mode;
  std::size_t bodySize;
  bool replaced;
};

void PrintTo(const ReadOnlyCase& test, std::ostream* out) { *out << test.name; }

class AnotherUsersRunTest : public ProtectedFilesTest,
                            public testing::WithParamInterface<ReadOnlyCase> {};

// Run by a user who owns the file and its directory: a rename would
// succeed where a plain write would not.
TEST_P(AnotherUsersRunTest, ReplacesOnlyWhatItCouldWrite) {
  const ReadOnlyCase& test = GetParam();
  if (!isRoot() || !fs::exists("/usr/bin/setpriv") || !othersMayRun(QUENDALINE_BINARY)) {
    GTEST_SKIP() << "needs root, setpriv and a program others may run";
  }
  const fs::path file = directory_ / "out.bin";
  writeBytes(file, "read-only notes");
  // The authority goes where that user may read it.
  fs::copy_file(server_.caFile(), directory_ / "ca.pem");
  ASSERT_EQ(::chmod((directory_ / "ca.pem").c_str(), 0644), 0);
  ASSERT_EQ(::chown(directory_.path().c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), test.mode), 0);

  server_.enqueue(bodyOf(test.bodySize));
  BinaryRun binary = download(file.string(), {{"SSL_CERT_FILE", (directory_ / "ca.pem").string()},
                                              {"QUENDALINE_TOKEN", secret}});
  binary.arguments.insert(binary.arguments.begin(),
                          {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                           binary.program});
  binary.program = "/usr/bin/setpriv";
  BinaryOutcome outcome = testsupport::runBinary(binary);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, nobody);
  EXPECT_EQ(after.st_mode & 07777, test.mode);
  if (test.replaced) {
    expectOutcome(outcome, successLine(file, test.bodySize), 0);
    EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, test.bodySize));
  } else {
    expectOutcome(outcome, writeFailedLine, 2);
    EXPECT_EQ(contents(file), "read-only notes");
  }
  EXPECT_EQ(entries(directory_.path()), (std::vector<std::string>{"ca.pem", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, AnotherUsersRunTest,
    testing::Values(ReadOnlyCase{"ReadOnly", 0444, smallBody, false},
                    ReadOnlyCase{"ReadOnlySpooled", 0444, spooledBody, false},
                    ReadOnlyCase{"Writable", 0644, smallBody, true},
                    ReadOnlyCase{"WritableSpooled", 0644, spooledBody, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtectedFilesTest, RunAsRootAUsersFileStaysTheirs) {
  if (!isRoot()) GTEST_SKIP() << "needs root";
  const uid_t user = 4321;
  const gid_t group = 4322;
  for (std::size_t size : {smallBody, spooledBody}) {
    const fs::path file = directory_ / "private.bin";
    writeBytes(file, "theirs");
    ASSERT_EQ(::chown(file.c_str(), user, group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    server_.enqueue(bodyOf(size));
    expectOutcome(testsupport::runBinary(download(file.string(), withToken())),
                  successLine(file, size), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, user) << size;
    EXPECT_EQ(after.st_gid, group) << size;
    EXPECT_EQ(after.st_mode & 07777, 0600u) << size;
    EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, size));
    EXPECT_EQ(entries(directory_.path()), std::vector<std::string>{"private.bin"});
  }
}

// --- long names -------------------------------------------------------------------

// Directories of 250-byte names under `top` until the path has `length`
// bytes (each a name of at least one byte); the path.
fs::path nestedTo(const fs::path& top, std::size_t length) {
  std::string path = top.string();
  while (path.size() < length) {
    std::size_t room = length - path.size() - 1;
    path += '/';
    path.append(room > 255 ? 250 : room, 'n');
  }
  return path;
}

TEST_F(ProtectedFilesTest, AnAbsoluteNameOfAlmostPathMaxIsWritten) {
  // 4,086 bytes, as open() takes them; its temporary file's name would not.
  const fs::path file = nestedTo(directory_.path(), 4078) / "out.bin";
  ASSERT_EQ(file.string().size(), 4086u);
  fs::create_directories(file.parent_path());
  for (std::size_t size : {smallBody, spooledBody}) {
    server_.enqueue(bodyOf(size));
    expectOutcome(testsupport::runBinary(download(file.string(), withToken())),
                  successLine(file, size), 0);
    EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, size));
    EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"out.bin"});
  }
}

TEST_F(ProtectedFilesTest, ARelativeNameIsWrittenFromAWorkingDirectoryDeeperThanPathMax) {
  // 20 names of 250 bytes, reached through two links of ten each.
  const std::string name(250, 'd');
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += (i ? "/" : "") + name;
  fs::create_directories(directory_ / ten);
  fs::create_directory_symlink(ten, directory_ / "entry");
  fs::create_directories(directory_ / "entry" / ten);
  fs::create_directory_symlink(ten, directory_ / "entry" / "rest");
  const fs::path deep = directory_.path().string() + "/" + ten + "/" + ten;
  ASSERT_GT(deep.string().size(), 4096u);

  server_.enqueue(bodyOf(smallBody));
  BinaryRun binary = download("out.bin", withToken());
  binary.workingDirectory = directory_ / "entry" / "rest";
  expectOutcome(testsupport::runBinary(binary), successLine(deep / "out.bin", smallBody), 0);
  EXPECT_EQ(contents(directory_ / "entry" / "rest" / "out.bin"),
            testsupport::patternBytes(0, smallBody));
  EXPECT_EQ(entries(directory_ / "entry" / "rest"), std::vector<std::string>{"out.bin"});
}

}  // namespace
}  // namespace quendaline::endtoend
