// The child-process runner of the end-to-end tests, checked with programs
// whose behaviour is known.

#include "support/BinaryRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/TemporaryDirectory.h"

namespace quendaline::testsupport {
namespace {

using namespace std::chrono_literals;

// Runs `script` with `sh` as its $0 and two fixed arguments, one with a space and one empty, which
// would show any splitting or dropping on the way to the child.
BinaryOutcome shell(std::string script, BinaryRun::Input input = BinaryRun::DevNull{},
                    BinaryRun::Output output = BinaryRun::Output::captured,
                    std::vector<std::pair<std::string, std::string>> environment = {}) {
  BinaryRun run;
  run.program = "/bin/sh";
  run.arguments = {"-c", std::move(script), "sh", "two words", ""};
  run.environment = std::move(environment);
  run.input = std::move(input);
  run.output = output;
  return runBinary(run);
}

TEST(BinaryRunTest, TheArgumentsAndTheEnvironmentAreExactlyThoseGiven) {
  // printf repeats its format for each argument, so the output starts with `[two words]`, 11
  // characters, and `[]`, 2 more: the 13 compared below.
  BinaryOutcome outcome = shell(R"(printf '[%s]' "$@"; env)", BinaryRun::DevNull{},
                                BinaryRun::Output::captured, {{"ONLY", "this"}, {"EMPTY", ""}});
  // sh adds PWD of its own; nothing comes from the test's environment.
  EXPECT_EQ(outcome.standardOutput.substr(0, 13), "[two words][]");
  EXPECT_NE(outcome.standardOutput.find("ONLY=this\n"), std::string::npos);
  // The newline right after the equals sign shows that an empty value is passed on as such and the
  // variable is not left out.
  EXPECT_NE(outcome.standardOutput.find("EMPTY=\n"), std::string::npos);
  EXPECT_EQ(outcome.standardOutput.find("PATH="), std::string::npos);
  EXPECT_EQ(outcome.standardOutput.find("HOME="), std::string::npos);
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST(BinaryRunTest, StandardInputIsAPipeAFileOrDevNull) {
  TemporaryDirectory directory;
  std::ofstream(directory / "input") << "from a file";
  // One MiB is far more than a pipe holds by default, so this passes only if the runner reads the
  // output while it is still writing the input.
  EXPECT_EQ(shell("cat", BinaryRun::Pipe{std::string(1 << 20, 'p')}).standardOutput,
            std::string(1 << 20, 'p'));
  EXPECT_EQ(shell("cat", BinaryRun::File{directory / "input"}).standardOutput, "from a file");
  EXPECT_EQ(shell("cat; readlink /proc/self/fd/0").standardOutput, "/dev/null\n");
}

TEST(BinaryRunTest, APipeHeldOpenShowsWhatIsWrittenBeforeItCloses) {
  BinaryOutcome echoing = shell("cat", BinaryRun::Pipe{"early", 300ms});
  EXPECT_TRUE(echoing.wroteBeforeInputClosed);
  EXPECT_GE(echoing.elapsed, 300ms);
  // The first cat ends only at end of file, so `late` cannot be written before the input closes,
  // while the plain cat above echoes its bytes during the 300 ms.
  BinaryOutcome waiting = shell("cat >/dev/null; echo late", BinaryRun::Pipe{"x", 300ms});
  EXPECT_FALSE(waiting.wroteBeforeInputClosed);
  EXPECT_EQ(waiting.standardOutput, "late\n");
}

TEST(BinaryRunTest, StandardErrorAndTheExitCodeAreCaptured) {
  BinaryOutcome outcome = shell("echo out; echo err >&2; exit 5");
  EXPECT_EQ(outcome.standardOutput, "out\n");
  EXPECT_EQ(outcome.standardError, "err\n");
  EXPECT_EQ(outcome.exitCode, 5);
  EXPECT_EQ(outcome.signal, std::nullopt);
}

TEST(BinaryRunTest, StandardOutputCanBeClosedOrABrokenPipe) {
  // Descriptor 1 must be missing altogether: the script exits with 7 if it exists and with 9 if
  // not.
  EXPECT_EQ(shell("[ -e /proc/self/fd/1 ] && exit 7 || exit 9", BinaryRun::DevNull{},
                  BinaryRun::Output::closed)
                .exitCode,
            9);
  // The child starts with SIGPIPE at its default, whatever this process does.
  BinaryOutcome broken =
      shell("sleep 0.1; echo lost", BinaryRun::DevNull{}, BinaryRun::Output::brokenPipe);
  EXPECT_EQ(broken.signal, SIGPIPE);
  EXPECT_EQ(broken.exitCode, std::nullopt);
}

TEST(BinaryRunTest, ASignalIsReported) {
  // `$$` is the shell's own process id, so the signal ends the very process that the runner waits
  // for.
  BinaryOutcome outcome = shell("kill -TERM $$");
  EXPECT_EQ(outcome.signal, SIGTERM);
  EXPECT_EQ(outcome.exitCode, std::nullopt);
}

TEST(BinaryRunTest, AHungChildIsKilledAndFailsTheTest) {
  BinaryRun run;
  run.program = "/bin/sleep";
  run.arguments = {"30"};
  run.timeout = 200ms;
  BinaryOutcome outcome;
  // Catches the failure that the runner adds and requires this text in it, so the expected timeout
  // does not fail this test.
  EXPECT_NONFATAL_FAILURE(outcome = runBinary(run), "killed after 200 ms: /bin/sleep 30");
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.signal, SIGKILL);
  // Far below the 30 seconds of the sleep, so the child was really cut short.
  EXPECT_LT(outcome.elapsed, 5s);
}

TEST(BinaryRunTest, TheWorkingDirectoryCanBeChosen) {
  TemporaryDirectory directory;
  BinaryRun run;
  run.program = "/bin/pwd";
  run.workingDirectory = directory.path();
  // pwd prints the path with symbolic links resolved, so the expected path has to be resolved too.
  EXPECT_EQ(runBinary(run).standardOutput,
            std::filesystem::canonical(directory.path()).string() + "\n");
}

}  // namespace
}  // namespace quendaline::testsupport
