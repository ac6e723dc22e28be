/*
 * Starts a child with posix_spawn and then moves its stream data through one poll loop on the
 * calling thread. runBinary first collects the child's descriptors as file actions and its
 * argument and environment texts, spawns, and closes its own copies of the child's ends so that
 * the end of a stream can be seen. The loop feeds the input and drains output and errors until
 * both are closed or the deadline passes. Reaping the child comes last and keeps to the same
 * deadline.
 */
#include "support/BinaryRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace quendaline::testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads errno on entry, so it has to be called right after the failing call, before another one
// can overwrite the value.
[[noreturn]] void failed(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor closed at the end of its scope unless released earlier.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  // The descriptor held so far is closed first, and the source is left at -1 so that its
  // destructor closes nothing.
  Descriptor& operator=(Descriptor&& other) noexcept {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    return *this;
  }
  ~Descriptor() { close(); }

  int get() const noexcept { return descriptor_; }
  bool open() const noexcept { return descriptor_ >= 0; }
  // May be called again: after the first call the value is -1. Closing the same number twice could
  // hit a file that another thread has opened since.
  void close() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_ = -1;
};

// Default-constructed, both ends are -1; runBinary leaves a pipe like that for a stream without
// one, and open() then gives false.
struct Pipe {
  Descriptor reading;
  Descriptor writing;
};

// Both ends close on exec; the child gets its ends through dup2 alone.
Pipe newPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) failed("pipe2");
  return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// Adds the flag to those already set instead of replacing them.
void setNonBlocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) failed("fcntl");
}

// Owns the list of descriptor operations that the child carries out in the order they were added.
// The posix_spawn functions return their error number rather than setting errno, so failures go
// through check() and not failed().
class FileActions {
 public:
  FileActions() {
    if (int error = posix_spawn_file_actions_init(&actions_)) fail(error);
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void duplicate(int from, int to) { check(posix_spawn_file_actions_adddup2(&actions_, from, to)); }
  void open(int descriptor, const char* path, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, descriptor, path, flags, 0));
  }
  void close(int descriptor) { check(posix_spawn_file_actions_addclose(&actions_, descriptor)); }
  void closeFrom(int descriptor) {
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, descriptor));
  }
  void changeDirectory(const char* path) {
    check(posix_spawn_file_actions_addchdir_np(&actions_, path));
  }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  [[noreturn]] static void fail(int error) {
    throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions");
  }
  static void check(int error) {
    if (error != 0) fail(error);
  }
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  // The child starts with no blocked signal and every disposition at its
  // default, whatever this process and its threads have set.
  Attributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // Without these flags posix_spawn would ignore the mask and the signal set stored above.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Attributes() { posix_spawnattr_destroy(&attributes_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  const posix_spawnattr_t* get() const noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Writing to a pipe whose reader has gone raises SIGPIPE; while a run lasts
// this thread blocks it and drops what was raised, so the write just fails.
class BrokenPipesIgnored {
 public:
  BrokenPipesIgnored() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BrokenPipesIgnored() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec now{0, 0};
    // With a zero timeout this just polls, so the loop ends once nothing is pending. It has to run
    // before the mask is restored: a SIGPIPE still pending would be delivered at that moment and
    // by default end the process.
    while (sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  BrokenPipesIgnored(const BrokenPipesIgnored&) = delete;
  BrokenPipesIgnored& operator=(const BrokenPipesIgnored&) = delete;

 private:
  sigset_t previous_;
};

// Appends what is readable; false once the writer has closed its end.
bool drain(int descriptor, std::string& into) {
  char buffer[65536];
  for (;;) {
    // The descriptor must be non-blocking; otherwise the read after the last available byte would
    // wait for the child.
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    // An unexpected error counts as the end too, so the caller closes the descriptor instead of
    // polling it again.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

std::string describe(const BinaryRun& run) {
  std::string text = run.program;
  for (const std::string& argument : run.arguments) text += " " + argument;
  return text;
}

}  // namespace

BinaryOutcome runBinary(const BinaryRun& run) {
  BrokenPipesIgnored brokenPipesIgnored;
  FileActions actions;
  Pipe input, output;
  Pipe errors = newPipe();

  // A view into the caller's `run`, which outlives the loop. Empty means there is nothing left to
  // send, whether all was written or there was nothing to begin with.
  std::string_view pending;
  milliseconds holdOpenFor{0};
  if (const auto* pipe = std::get_if<BinaryRun::Pipe>(&run.input)) {
    input = newPipe();
    actions.duplicate(input.reading.get(), STDIN_FILENO);
    pending = pipe->bytes;
    holdOpenFor = pipe->holdOpenFor;
  } else if (const auto* file = std::get_if<BinaryRun::File>(&run.input)) {
    actions.open(STDIN_FILENO, file->path.c_str(), O_RDONLY);
  } else {
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  }

  switch (run.output) {
    case BinaryRun::Output::captured:
      output = newPipe();
      // The flag belongs to the open pipe end, not to the descriptor number, so the child finds it
      // on descriptor 1 after dup2.
      if (run.nonBlockingOutput) setNonBlocking(output.writing.get());
      actions.duplicate(output.writing.get(), STDOUT_FILENO);
      break;
    case BinaryRun::Output::closed:
      actions.close(STDOUT_FILENO);
      break;
    case BinaryRun::Output::brokenPipe:
      output = newPipe();
      output.reading.close();  // gone before the child writes anything
      actions.duplicate(output.writing.get(), STDOUT_FILENO);
      break;
  }
  actions.duplicate(errors.writing.get(), STDERR_FILENO);
  // Has to follow the dup2 actions, because it closes the pipe ends they copy from.
  actions.closeFrom(3);
  // An input file with a relative path is opened before this step, in the test's own directory,
  // while a relative program path is looked up after it, in the new one.
  if (run.workingDirectory) actions.changeDirectory(run.workingDirectory->c_str());

  std::vector<std::string> texts;
  texts.push_back(run.program);
  texts.insert(texts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only when `texts` is complete: growing the vector moves its strings, and a
  // short string keeps its characters inside itself.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (const auto& [name, value] : run.environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  Attributes attributes;
  // Taken before the spawn, so starting the child counts towards the timeout, the two delays and
  // `elapsed`.
  const auto start = Clock::now();
  pid_t child = 0;
  if (int error = ::posix_spawn(&child, run.program.c_str(), actions.get(), attributes.get(),
                                argv.data(), envp.data())) {
    throw std::system_error(error, std::generic_category(), "posix_spawn " + run.program);
  }
  // Only the child holds these ends now, so its exit ends the reads.
  input.reading.close();
  output.writing.close();
  errors.writing.close();
  // poll promises room for some bytes, not for all that is pending. A blocking write of the rest
  // could wait for a child that is itself waiting for its output to be read.
  if (input.writing.open()) setNonBlocking(input.writing.get());
  if (output.reading.open()) setNonBlocking(output.reading.get());
  setNonBlocking(errors.reading.get());
  if (run.started) run.started(child);

  BinaryOutcome outcome;
  const auto deadline = start + run.timeout;
  const auto closeInputAt = start + holdOpenFor;
  const auto readOutputFrom = start + run.outputUnreadFor;
  // With output closed or its reader gone, standard error alone keeps the loop going. Processes
  // the child leaves behind also keep it going while they hold a writing end.
  while (output.reading.open() || errors.reading.open()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (input.writing.open() && pending.empty() && now >= closeInputAt) input.writing.close();

    std::vector<pollfd> watched;
    bool reading = output.reading.open() && now >= readOutputFrom;
    if (reading) watched.push_back({output.reading.get(), POLLIN, 0});
    if (errors.reading.open()) watched.push_back({errors.reading.get(), POLLIN, 0});
    if (input.writing.open() && !pending.empty()) {
      watched.push_back({input.writing.get(), POLLOUT, 0});
    }
    // The wait ends at the nearest of the deadline and the timed events still ahead. With a
    // timeout of 20000 ms, nothing pending and holdOpenFor 300 ms, a round at 100 ms waits 200 ms.
    auto until = deadline;
    if (input.writing.open() && pending.empty()) until = std::min(until, closeInputAt);
    if (output.reading.open() && !reading) until = std::min(until, readOutputFrom);
    // Rounded up, since rounding down would turn the last fraction of a millisecond into a run of
    // zero waits.
    auto wait = std::chrono::ceil<milliseconds>(until - now).count();
    int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long>(wait, 0)));
    if (ready < 0 && errno != EINTR) failed("poll");

    for (const pollfd& entry : watched) {
      // Tests for more than the requested event: a writer that closes without data shows up as
      // POLLHUP, and the read must still happen to see the end.
      if (entry.revents == 0) continue;
      if (entry.fd == input.writing.get()) {
        // Takes what fits: if the pipe has room for 65536 of 100000 bytes, 34464 stay pending for
        // later rounds.
        ssize_t count = ::write(entry.fd, pending.data(), pending.size());
        if (count > 0) {
          pending.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
          pending = {};  // the child stopped reading; the rest is dropped
          input.writing.close();
        }
      } else if (entry.fd == output.reading.get()) {
        std::size_t before = outcome.standardOutput.size();
        bool open = drain(entry.fd, outcome.standardOutput);
        // Input is closed at the top of a round, so if it is open here the child has not yet been
        // given its end. With a file or /dev/null there is no such pipe and the flag stays false.
        if (outcome.standardOutput.size() > before && input.writing.open()) {
          outcome.wroteBeforeInputClosed = true;
        }
        if (!open) output.reading.close();
      } else if (entry.fd == errors.reading.get()) {
        if (!drain(entry.fd, outcome.standardError)) errors.reading.close();
      }
    }
  }
  // The child may have closed both outputs and still be reading; without this it could wait for
  // input until it is killed.
  input.writing.close();

  int status = 0;
  for (;;) {
    // Closed outputs do not mean the child has exited. Asking without blocking lets the deadline
    // apply here too, and asking before the deadline check lets a child that has just ended count
    // as finished.
    pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child) break;
    if (waited < 0 && errno != EINTR) failed("waitpid");
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      outcome.timedOut = true;
      ADD_FAILURE() << "killed after " << run.timeout.count() << " ms: " << describe(run);
      break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  outcome.elapsed = Clock::now() - start;
  // A child may exit by itself between the last check and the kill; its exit code is then left
  // out, so a timed-out run does not look like a normal end.
  if (!outcome.timedOut && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace quendaline::testsupport
