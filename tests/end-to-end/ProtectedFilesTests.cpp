// Output files a run must never write (the secret file, standard output),
// the protections of a file it replaces, and what is left when a signal
// ends the run, when the file's directory changes under it, or when names
// are long.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "FileSystem.h"
#include "api/SHA256Digest.h"
#include "end-to-end/EndToEndTest.h"
#include "support/LargeBodies.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::mebibyte;

// The request ID and status 200 show that the server did answer and only the write failed. "r-w"
// has to match the X-Request-ID that bodyOf() and heldBody() send.
const std::string writeFailedLine =
    R"({"body":{"error":{"code":"output_write_failed","detail":"Response could not be written to the requested file"}},"ok":false,"request_id":"r-w","status":200})"
    "\n";

// Not JSON, so it goes to the output file at any size; past 8 MiB it is
// spooled into the temporary file while it arrives.
constexpr std::size_t smallBody = 100;
// 9 MiB is 9,437,184 bytes, one MiB past the limit named above, so the cases that use it cover the
// spooled path and smallBody the other.
constexpr std::size_t spooledBody = 9 * mebibyte;

// Size and digest are computed from the same patternBytes(0, size) that bodyOf() serves, so both
// must be called with the same size. The path is pasted in without JSON escaping, so it must hold
// no quote, backslash or control character.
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

// A directory that cannot be opened, for instance because it is missing, gives the end iterator
// and so false, not an exception. WhileSpooling polls this from its own thread, where an uncaught
// exception would end the whole test program.
bool holdsTemporary(const fs::path& directory) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.path().filename().string().starts_with(".quendaline-")) return true;
  }
  return false;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on. An existing file is truncated but keeps its inode, owner and mode.
void writeBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be read yields a marker text, so a comparison fails with a readable message.
std::string contents(const fs::path& file) { return readFile(file).value_or("<unreadable>"); }

// `shell` runs first in /bin/sh, which then becomes the program.
BinaryRun throughShell(BinaryRun binary, const std::string& shell) {
  // After -c and the script, sh takes the next argument as $0 and the rest as $@. Program P with
  // arguments a b becomes: sh -c '<shell> exec "$0" "$@"' P a b. Because of exec the program keeps
  // the shell's process ID, redirections and ignored signals, which the signal tests rely on.
  // `shell` must end in a separator such as "&&".
  binary.arguments.insert(binary.arguments.begin(),
                          {"-c", shell + " exec \"$0\" \"$@\"", binary.program});
  // Replaced only after the insert above, which still needs the real program for $0.
  binary.program = "/bin/sh";
  return binary;
}

class ProtectedFilesTest : public EndToEndTest {
 protected:
  BinaryRun download(const std::string& output, Environment environment) const {
    return invocation({"call", "GET", "/api/files/1", "--output", output}, std::move(environment));
  }
};

// --- the secret file --------------------------------------------------------------

struct SecretCase {
  const char* name;
  const char* output;  // relative to the working directory, which holds "tok"
  std::size_t bodySize;
};

void PrintTo(const SecretCase& test, std::ostream* out) { *out << test.name; }

class SecretFileTest : public ProtectedFilesTest,
                       public testing::WithParamInterface<SecretCase> {};

// Each case names the token's own file by another route. The download must fail, leave the token's
// bytes as they were and leave no extra file behind.
TEST_P(SecretFileTest, IsNeverAnOutputFile) {
  const SecretCase& test = GetParam();
  const fs::path token = directory_ / "tok";
  writeBytes(token, secret + "\n");
  // A relative link target is resolved from the directory that holds the link, so this reaches
  // "tok" whatever the working directory is.
  fs::create_symlink("tok", directory_ / "to-tok");
  // A hard link has no target to follow: its resolved path differs from the token's, and only the
  // file's identity (device and inode) shows that they are one.
  fs::create_hard_link(token, directory_ / "same-tok");
  // The directory links to itself, so "here/tok" is the token under a different path.
  fs::create_directory_symlink(".", directory_ / "here");
  // The secret is named relatively, as the outputs are, so both runs need their working directory
  // set to the one that holds "tok".
  const Environment environment = trusting({{"QUENDALINE_TOKEN_FILE", "tok"}});

  server_.enqueue(bodyOf(test.bodySize));
  BinaryRun binary = download(test.output, environment);
  binary.workingDirectory = directory_.path();
  expectOutcome(testsupport::runBinary(binary), writeFailedLine, 2);
  EXPECT_EQ(contents(token), secret + "\n");
  EXPECT_EQ(testsupport::namesIn(directory_.path()),
            (std::vector<std::string>{"here", "same-tok", "to-tok", "tok"}));

  // The next run is still authorised by it.
  server_.enqueue(ScriptedResponse::json(200, R"({"id":1})", {{"X-Request-ID", "r-next"}}));
  BinaryRun next = invocation({"call", "GET", "/api/users/me"}, environment);
  next.workingDirectory = directory_.path();
  expectOutcome(testsupport::runBinary(next), answerLine(R"({"id":1})", true, "r-next", 200), 0);
  // The refused download did reach the server, as its status 200 says, so it is request 0 and the
  // follow-up is request 1.
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[1], "GET", "/api/users/me");
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SecretFileTest,
    testing::Values(SecretCase{"TheFileItself", "tok", smallBody},
                    SecretCase{"TheFileItselfSpooled", "tok", spooledBody},
                    SecretCase{"ASymbolicLink", "to-tok", smallBody},
                    SecretCase{"ASymbolicLinkSpooled", "to-tok", spooledBody},
                    SecretCase{"AHardLink", "same-tok", smallBody},
                    SecretCase{"ThroughALinkedDirectory", "here/tok", smallBody}),
    [](const auto& info) { return std::string(info.param.name); });

// --- standard output --------------------------------------------------------------

// A terminal of the test's own: the program writes to the secondary side,
// the test reads what arrived on the primary side. Raw, so that the bytes
// arrive as written.
class Terminal {
 public:
  // Any checked step that fails returns early with ready_ still false, and the destructor closes
  // whatever was opened by then. O_NOCTTY keeps the terminal from becoming the test's controlling
  // terminal, and O_CLOEXEC keeps these descriptors out of the program that is started.
  Terminal() {
    primary_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (primary_ < 0 || ::grantpt(primary_) != 0 || ::unlockpt(primary_) != 0) return;
    // ptsname() returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    name_ = ::ptsname(primary_);
    // Held open here too, so that what the program wrote stays readable
    // after it has gone.
    secondary_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (secondary_ < 0 || ::tcgetattr(secondary_, &mode) != 0) return;
    ::cfmakeraw(&mode);
    // Without raw mode the terminal's output processing could turn the line's final "\n" into
    // "\r\n", and the exact comparison in the test would fail.
    if (::tcsetattr(secondary_, TCSANOW, &mode) != 0) return;
    ::fcntl(primary_, F_SETFL, ::fcntl(primary_, F_GETFL) | O_NONBLOCK);
    ready_ = true;
  }
  ~Terminal() {
    if (secondary_ >= 0) ::close(secondary_);
    if (primary_ >= 0) ::close(primary_);
  }
  // A copy would close the same two descriptors a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ready() const noexcept { return ready_; }
  const std::string& name() const noexcept { return name_; }
  // Drains what has arrived. The primary side is non-blocking, so once nothing is left read()
  // returns -1 and the loop ends instead of hanging. Call it after the run has ended, or the text
  // may be incomplete.
  std::string received() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t count; (count = ::read(primary_, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
  }

 private:
  int primary_ = -1;
  int secondary_ = -1;
  std::string name_;
  bool ready_ = false;
};

struct StandardOutputCase {
  const char* name;
  const char* output;
  bool terminal;  // standard output a terminal rather than a file
};

void PrintTo(const StandardOutputCase& test, std::ostream* out) { *out << test.name; }

class StandardOutputTest : public ProtectedFilesTest,
                           public testing::WithParamInterface<StandardOutputCase> {};

// The output names lead back to descriptor 1 of the program itself, so the body would land where
// the result line goes. The run must refuse, and the line must still arrive there alone.
TEST_P(StandardOutputTest, IsNeverAnOutputFile) {
  const StandardOutputCase& test = GetParam();
  server_.enqueue(bodyOf(smallBody));
  const fs::path file = directory_ / "stdout.txt";
  Terminal terminal;
  if (test.terminal) {
    ASSERT_TRUE(terminal.ready());
  }
  const std::string redirected = test.terminal ? terminal.name() : file.string();
  // The shell redirects its own descriptor 1 and the program inherits it through exec. The pipe or
  // file that runBinary() captures from therefore stays empty, which is why standardOutput is
  // expected to be "" below and the line is looked up at the redirected target.
  BinaryRun binary =
      throughShell(download(test.output, withToken()), "exec >'" + redirected + "' &&");
  BinaryOutcome outcome = testsupport::runBinary(binary);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.signal, std::nullopt);
  EXPECT_EQ(outcome.standardOutput, "");
  EXPECT_EQ(outcome.standardError, "");
  // The line is the only thing there.
  EXPECT_EQ(test.terminal ? terminal.received() : contents(file), writeFailedLine);
  // In the terminal cases nothing may appear in the directory; in the file cases only the redirect
  // target the shell created.
  EXPECT_EQ(testsupport::namesIn(directory_.path()),
            test.terminal ? std::vector<std::string>{} : std::vector<std::string>{"stdout.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, StandardOutputTest,
    testing::Values(StandardOutputCase{"DevStdoutToAFile", "/dev/stdout", false},
                    StandardOutputCase{"ProcSelfFdToAFile", "/proc/self/fd/1", false},
                    StandardOutputCase{"DevFdToAFile", "/dev/fd/1", false},
                    StandardOutputCase{"DevStdoutOnATerminal", "/dev/stdout", true},
                    StandardOutputCase{"ProcSelfFdOnATerminal", "/proc/self/fd/1", true},
                    StandardOutputCase{"DevFdOnATerminal", "/dev/fd/1", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The exception to the rule tested above: here output and standard output are the same device, yet
// the run succeeds. The result line goes to /dev/null as well, so exit code, standard error and
// the request count are all there is to check.
TEST_F(ProtectedFilesTest, TheNullDeviceTakesTheBodyWhenStandardOutputIsItToo) {
  server_.enqueue(bodyOf(smallBody));
  BinaryOutcome outcome = testsupport::runBinary(
      throughShell(download("/dev/null", withToken()), "exec >/dev/null &&"));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// --- protections of a replaced file ------------------------------------------------

bool isRoot() { return ::geteuid() == 0; }

// Whether another user may run the program: every directory above it lets
// others through.
bool othersMayRun(const fs::path& program) {
  // Checks the execute bit for others on the program and then on each parent, where that bit means
  // permission to pass through. For /a/b/prog that is prog, /a/b, /a and /. A failing stat()
  // counts as no.
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  for (fs::path at = program.parent_path(); !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    // The parent of "/" is "/" again, so without this break the loop would not end for an absolute
    // path.
    if (at == at.root_path()) break;
  }
  return true;
}

// The setpriv arguments below spell the same number as text; the two must stay equal.
constexpr uid_t nobody = 65534;

// `mode` is what the existing file is given before the run and must still have after it;
// `replaced` says whether the owner may write under that mode, and so whether the download should
// succeed.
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
  // Root is needed for chown() and for changing user. Root itself would pass the permission checks
  // this test is about, hence the switch to another user.
  if (!isRoot() || !fs::exists("/usr/bin/setpriv") || !othersMayRun(QUENDALINE_BINARY)) {
    GTEST_SKIP() << "needs root, setpriv and a program others may run";
  }
  const fs::path file = directory_ / "out.bin";
  writeBytes(file, "read-only notes");
  // The authority goes where that user may read it.
  fs::copy_file(server_.caFile(), directory_ / "ca.pem");
  ASSERT_EQ(::chmod((directory_ / "ca.pem").c_str(), 0644), 0);
  // Owning the directory lets that user create a temporary file in it and rename it over out.bin,
  // even when out.bin is 0444. Only a check of the old file's own permissions can then stop the
  // replacement.
  ASSERT_EQ(::chown(directory_.path().c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), test.mode), 0);

  server_.enqueue(bodyOf(test.bodySize));
  BinaryRun binary = download(file.string(), {{"SSL_CERT_FILE", (directory_ / "ca.pem").string()},
                                              {"QUENDALINE_TOKEN", secret}});
  // Clearing the supplementary groups leaves access to depend on the new user and group alone.
  // "--" ends setpriv's own options, so what follows is the program and its arguments.
  binary.arguments.insert(binary.arguments.begin(),
                          {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                           binary.program});
  binary.program = "/usr/bin/setpriv";
  BinaryOutcome outcome = testsupport::runBinary(binary);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, nobody);
  // The mask keeps the permission bits and drops the file type. The mode must hold in both
  // outcomes: untouched when refused, carried over when replaced.
  EXPECT_EQ(after.st_mode & 07777, test.mode);
  if (test.replaced) {
    expectOutcome(outcome, successLine(file, test.bodySize), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 9 MiB of bytes.
    EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, test.bodySize));
  } else {
    expectOutcome(outcome, writeFailedLine, 2);
    EXPECT_EQ(contents(file), "read-only notes");
  }
  EXPECT_EQ(testsupport::namesIn(directory_.path()), (std::vector<std::string>{"ca.pem", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, AnotherUsersRunTest,
    testing::Values(ReadOnlyCase{"ReadOnly", 0444, smallBody, false},
                    ReadOnlyCase{"ReadOnlySpooled", 0444, spooledBody, false},
                    ReadOnlyCase{"Writable", 0644, smallBody, true},
                    ReadOnlyCase{"WritableSpooled", 0644, spooledBody, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file newly created by root would belong to root, so replacing the old one by rename must carry
// over its owner, group and 0600 mode. Otherwise the user would lose access to their own file.
TEST_F(ProtectedFilesTest, RunAsRootAUsersFileStaysTheirs) {
  if (!isRoot()) GTEST_SKIP() << "needs root";
  // User and group differ from each other, so mixing them up would show.
  const uid_t user = 4321;
  const gid_t group = 4322;
  for (std::size_t size : {smallBody, spooledBody}) {
    const fs::path file = directory_ / "private.bin";
    // The second pass overwrites the file the first one left, then sets owner and mode again, so
    // both sizes start from the same state.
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
    EXPECT_EQ(testsupport::namesIn(directory_.path()), std::vector<std::string>{"private.bin"});
  }
}

// --- a run that stops mid-download -------------------------------------------------

// Lets the rest of a body go once opened (or after 20 s).
class Gate {
 public:
  // The flag is set under the mutex, so a waiter cannot miss the notification between testing it
  // and going to sleep. It stays set, and later waits return at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The result is ignored on purpose of the timeout: a gate that is not opened delays the body
    // but does not block the server for good.
    changed_.wait_for(lock, 20s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// 9 MiB go out freely and the last 3 MiB are held, so the download is certain to be unfinished
// while the gate is closed.
constexpr std::uint64_t heldBodyBytes = 12 * mebibyte;

// A body of `heldBodyBytes` whose first 9 MiB go out at once, past the inline
// limit so that the spool has begun, and the rest once `gate` opens.
ScriptedResponse heldBody(std::shared_ptr<Gate> gate) {
  ScriptedResponse response;
  // The full length is announced up front, so the program knows that more is to come while the
  // rest is held back.
  response.headers = {{"Content-Length", std::to_string(heldBodyBytes)},
                      {"Content-Type", "application/octet-stream"},
                      {"X-Request-ID", "r-w"}};
  auto source = testsupport::patternSource(heldBodyBytes);
  // Shared rather than captured by value, because std::function may copy the lambda and all copies
  // must advance one count.
  auto sent = std::make_shared<std::uint64_t>(0);
  response.source = [source, sent, gate]() -> std::optional<std::string> {
    // Tested before the next piece is taken: while fewer than 9,437,184 bytes have gone out,
    // pieces pass freely; from then on each call first waits for the gate. An empty optional from
    // the source ends the body.
    if (*sent >= 9 * mebibyte) gate->wait();
    std::optional<std::string> piece = source();
    if (piece) *sent += piece->size();
    return piece;
  };
  return response;
}

// Acts on a running download once its temporary file shows in `directory`,
// then opens the gate; `acted` tells whether it got that far.
class WhileSpooling {
 public:
  WhileSpooling(fs::path directory, std::function<void(int processID)> action)
      : directory_(std::move(directory)), action_(std::move(action)) {}
  // Joins the thread even when a test leaves early on a failed assertion; destroying a std::thread
  // that is still joinable would terminate the program.
  ~WhileSpooling() { finish(); }

  // The returned function goes into BinaryRun::started and receives the process ID. It captures
  // `this`, so the object must outlive the run.
  std::function<void(int)> starter() {
    return [this](int processID) {
      thread_ = std::thread([this, processID] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!holdsTemporary(directory_) && !done_ &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        // The loop also ends when the run is over or after 20 s, so the temporary file is looked
        // for once more before acting.
        if (holdsTemporary(directory_) && !done_) {
          action_(processID);
          acted_ = true;
        }
        // Opened whether or not the action ran, so that the server can send the rest without
        // waiting for its own timeout.
        gate_->open();
      });
    };
  }
  std::shared_ptr<Gate> gate() const { return gate_; }
  // Called once the run has ended.
  bool finish() {
    // Set before the join, so that a run that ended without spooling stops the polling at once
    // instead of after 20 s. A second call, from the destructor, finds nothing to join and returns
    // the same answer.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return acted_;
  }

 private:
  fs::path directory_;
  std::function<void(int)> action_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::thread thread_;
  // Both flags are shared between the test's thread and the polling one, without a lock, so they
  // are atomic.
  std::atomic<bool> done_{false};
  std::atomic<bool> acted_{false};
};

class SignalTest : public ProtectedFilesTest, public testing::WithParamInterface<int> {};

TEST_P(SignalTest, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const int signal = GetParam();
  const fs::path file = directory_ / "out.bin";
  writeBytes(file, "the old content");
  WhileSpooling spooling(directory_.path(),
                         [signal](int processID) { ::kill(processID, signal); });
  server_.enqueue(heldBody(spooling.gate()));
  BinaryRun binary = download(file.string(), withToken());
  binary.started = spooling.starter();
  BinaryOutcome outcome = testsupport::runBinary(binary);
  // Without this the checks below could pass or fail for a run the signal did not reach
  // mid-download.
  ASSERT_TRUE(spooling.finish()) << "the spool never began";
  // The parent must see death by the signal itself, not an exit code, although the program first
  // has to remove its temporary file.
  EXPECT_EQ(outcome.signal, signal);
  EXPECT_EQ(outcome.exitCode, std::nullopt);
  EXPECT_EQ(outcome.standardOutput, "");
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(contents(file), "the old content");
  EXPECT_EQ(testsupport::namesIn(directory_.path()), std::vector<std::string>{"out.bin"});
}

// sigabbrev_np() gives the name without its prefix, so SIGTERM becomes the test name "TERM".
INSTANTIATE_TEST_SUITE_P(EndToEnd, SignalTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// An ignored signal stays ignored across exec, so the program starts with SIGHUP ignored. If it
// installed a handler regardless, the signal sent mid-download would end the run; instead the
// whole 12 MiB must arrive.
TEST_F(ProtectedFilesTest, ASignalIgnoredAtStartStaysIgnored) {
  const fs::path file = directory_ / "out.bin";
  WhileSpooling spooling(directory_.path(), [](int processID) { ::kill(processID, SIGHUP); });
  server_.enqueue(heldBody(spooling.gate()));
  // As nohup starts it.
  BinaryRun binary = throughShell(download(file.string(), withToken()), "trap '' HUP &&");
  binary.started = spooling.starter();
  BinaryOutcome outcome = testsupport::runBinary(binary);
  ASSERT_TRUE(spooling.finish()) << "the spool never began";
  expectOutcome(outcome, successLine(file, heldBodyBytes), 0);
  EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, heldBodyBytes));
  EXPECT_EQ(testsupport::namesIn(directory_.path()), std::vector<std::string>{"out.bin"});
}

struct SwapCase {
  const char* name;
  const char* linkTarget;  // what "dir" becomes a link to, once moved aside as "moved"
  bool lands;              // whether the body lands at dir/out.bin
};

void PrintTo(const SwapCase& test, std::ostream* out) { *out << test.name; }

class DirectorySwapTest : public ProtectedFilesTest,
                          public testing::WithParamInterface<SwapCase> {};

TEST_P(DirectorySwapTest, TheBodyLandsWhereTheLineSaysOrNowhere) {
  const SwapCase& test = GetParam();
  fs::create_directories(directory_ / "dir");
  fs::create_directories(directory_ / "other");
  const fs::path file = directory_ / "dir" / "out.bin";
  writeBytes(file, "the old content");
  const fs::path root = directory_.path();
  // Watches "dir", where the temporary file appears. The rename takes that file and the old
  // out.bin along into "moved", and "dir" then leads to the link's target. With "other",
  // dir/out.bin would be a different place from the one being written, so the run must fail; with
  // "moved" it is the same directory again, and the reported path holds. The captured references
  // stay valid because `spooling` is destroyed, and its thread joined, before them.
  WhileSpooling spooling(root / "dir", [&](int) {
    fs::rename(root / "dir", root / "moved");
    fs::create_directory_symlink(test.linkTarget, root / "dir");
  });
  server_.enqueue(heldBody(spooling.gate()));
  BinaryRun binary = download(file.string(), withToken());
  binary.started = spooling.starter();
  BinaryOutcome outcome = testsupport::runBinary(binary);
  ASSERT_TRUE(spooling.finish()) << "the spool never began";
  EXPECT_EQ(testsupport::namesIn(root), (std::vector<std::string>{"dir", "moved", "other"}));
  if (test.lands) {
    expectOutcome(outcome, successLine(file, heldBodyBytes), 0);
    EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, heldBodyBytes));
  } else {
    expectOutcome(outcome, writeFailedLine, 2);
    EXPECT_EQ(contents(root / "moved" / "out.bin"), "the old content");
  }
  // In both cases the temporary file must be gone from the moved directory, and nothing may have
  // been put into the other one.
  EXPECT_EQ(testsupport::namesIn(root / "moved"), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(testsupport::namesIn(root / "other"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DirectorySwapTest,
                         testing::Values(SwapCase{"ForALinkElsewhere", "other", false},
                                         SwapCase{"ForALinkToItself", "moved", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- long names -------------------------------------------------------------------

// Directories of 250-byte names under `top` until the path has `length`
// bytes (each a name of at least one byte); the path.
fs::path nestedTo(const fs::path& top, std::size_t length) {
  std::string path = top.string();
  while (path.size() < length) {
    // One byte is kept for the slash. From 3,800 bytes towards 4,078 the room is 277, so 250
    // letters give 4,051; then the room is 26 and fills it exactly. Splitting only above 255, the
    // longest name usual file systems take, leaves at least 5 letters for the next name. `length`
    // must not be exactly one more than the current path, as that would add a bare slash.
    std::size_t room = length - path.size() - 1;
    path += '/';
    path.append(room > 255 ? 250 : room, 'n');
  }
  return path;
}

TEST_F(ProtectedFilesTest, AnAbsoluteNameOfAlmostPathMaxIsWritten) {
  // 4,086 bytes, as open() takes them; its temporary file's name would not.
  const fs::path file = nestedTo(directory_.path(), 4078) / "out.bin";
  // 4,078 bytes of directories plus the 8 of "/out.bin".
  ASSERT_EQ(file.string().size(), 4086u);
  fs::create_directories(file.parent_path());
  for (std::size_t size : {smallBody, spooledBody}) {
    server_.enqueue(bodyOf(size));
    expectOutcome(testsupport::runBinary(download(file.string(), withToken())),
                  successLine(file, size), 0);
    EXPECT_TRUE(contents(file) == testsupport::patternBytes(0, size));
    EXPECT_EQ(testsupport::namesIn(file.parent_path()), std::vector<std::string>{"out.bin"});
  }
}

TEST_F(ProtectedFilesTest, ARelativeNameIsWrittenFromAWorkingDirectoryDeeperThanPathMax) {
  // 20 names of 250 bytes, reached through two links of ten each.
  const std::string name(250, 'd');
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += (i ? "/" : "") + name;
  // Ten names and nine slashes are 2,509 bytes, so each half can be created by path while the two
  // together, over 5,000 bytes, could not.
  fs::create_directories(directory_ / ten);
  fs::create_directory_symlink(ten, directory_ / "entry");
  fs::create_directories(directory_ / "entry" / ten);
  fs::create_directory_symlink(ten, directory_ / "entry" / "rest");
  // The location spelled without links, which is the form the result line must report. It is too
  // long to open and serves for comparison only; the file is read back through the short links.
  const fs::path deep = directory_.path().string() + "/" + ten + "/" + ten;
  ASSERT_GT(deep.string().size(), 4096u);

  server_.enqueue(bodyOf(smallBody));
  BinaryRun binary = download("out.bin", withToken());
  binary.workingDirectory = directory_ / "entry" / "rest";
  expectOutcome(testsupport::runBinary(binary), successLine(deep / "out.bin", smallBody), 0);
  EXPECT_EQ(contents(directory_ / "entry" / "rest" / "out.bin"),
            testsupport::patternBytes(0, smallBody));
  EXPECT_EQ(testsupport::namesIn(directory_ / "entry" / "rest"), std::vector<std::string>{"out.bin"});
}

}  // namespace
}  // namespace quendaline::endtoend
