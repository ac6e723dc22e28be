#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Runs a program as a child process with exactly the arguments, environment
// and standard input a test gives, and captures everything it leaves behind:
// standard output, standard error and how it ended.
namespace quendaline::testsupport {

struct BinaryRun {
  // Standard input: a pipe fed with these bytes and then closed, after
  // `holdOpenFor` (a pipe that stays open for a while)...
  struct Pipe {
    std::string bytes;
    std::chrono::milliseconds holdOpenFor{0};
  };
  // ...a file opened for reading...
  struct File {
    std::filesystem::path path;
  };
  // ...or /dev/null.
  struct DevNull {};
  using Input = std::variant<DevNull, Pipe, File>;

  enum class Output {
    captured,    // a pipe read to its end
    closed,      // descriptor 1 is not open at all
    brokenPipe,  // a pipe whose reading end is gone before the child starts
  };

  std::string program;
  std::vector<std::string> arguments;  // without the program name
  // The whole environment of the child; nothing is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
  Input input = DevNull{};
  Output output = Output::captured;
  // A captured output pipe whose writing end is non-blocking, as some
  // callers hand theirs over, and which the test leaves unread for a while.
  bool nonBlockingOutput = false;
  std::chrono::milliseconds outputUnreadFor{0};
  std::optional<std::filesystem::path> workingDirectory;
  // A child still running after this is killed and the test fails.
  std::chrono::milliseconds timeout{20000};
  // Called with the child's process id once it runs, on the calling thread
  // and before anything is read from it: where a test that acts on the
  // running child (sends it a signal) starts what does so.
  std::function<void(int processID)> started;
};

struct BinaryOutcome {
  std::string standardOutput;
  std::string standardError;
  std::optional<int> exitCode;  // when it exited
  std::optional<int> signal;    // when a signal ended it
  bool timedOut = false;
  // Whether any standard output arrived while standard input was still open.
  bool wroteBeforeInputClosed = false;
  std::chrono::steady_clock::duration elapsed{};
};

// Runs the child to its end. Fails the current test (without throwing) when
// the child must be killed for running too long; throws std::system_error
// when it cannot be started.
BinaryOutcome runBinary(const BinaryRun& run);

}  // namespace quendaline::testsupport
