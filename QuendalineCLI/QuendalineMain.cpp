// The program entry: gathers the run's inputs, parses, assembles the client,
// the credential store and the runner, runs the one command, and prints the
// one output line. It is the only place that writes to standard output and
// the only place that ends the process; nothing writes to standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "api/QuendalineHTTPClient.h"
#include "api/URLSessionTransport.h"
#include "command-line/CLIParser.h"
#include "credentials/PlatformCredentials.h"
#include "runner/QuendalineCLI.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "values/OutputEnvelope.h"

extern char** environ;

namespace quendaline {
namespace {

// Standard input to its end, unless it is a terminal. A descriptor that is
// closed, a directory, or fails mid-way ends the run as a local failure.
std::string readStandardInput() {
  std::string bytes;
  if (::isatty(STDIN_FILENO)) return bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return bytes;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor inherited from the caller: wait for data.
      pollfd waiting{STDIN_FILENO, POLLIN, 0};
      ::poll(&waiting, 1, -1);
    } else {
      throw CLIError("input_read_failed", "Standard input could not be read",
                     ExitCode::localFailure, std::nullopt, std::nullopt);
    }
  }
}

// A standard output that is closed at start stays unwritable. Otherwise the
// first descriptor the run opens (libcurl's wake-up socket, for one) takes
// number 1 and receives the line, and the run reports success. /dev/null
// opened for reading holds the number, so the write fails as it should.
void holdClosedStandardOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0 && descriptor != STDOUT_FILENO) {
    ::dup2(descriptor, STDOUT_FILENO);
    ::close(descriptor);
  }
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // The first definition of a name wins, as getenv does.
    variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return variables;
}

CommandResult runOnce(const std::vector<std::string>& arguments) {
  std::string stdinBytes = readStandardInput();
  CLIConfiguration configuration = CLIParser::parse(arguments, stdinBytes, hostName());
  QuendalineHTTPClient client(configuration.baseURL(), URLSessionTransport::platformDefault());
  std::unique_ptr<CredentialStore> store = PlatformCredentials::store(configuration, environment());
  QuendalineCLI runner(std::move(client), std::move(store), configuration.authority(),
                       configuration.companyID());
  return runner.run(configuration.command());
}

bool writeAll(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor inherited from the caller: wait for room.
        pollfd waiting{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&waiting, 1, -1);
        continue;
      }
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace
}  // namespace quendaline

int main(int argc, char** argv) {
  using namespace quendaline;
  // A reader of standard output that went away is a failed write (exit 2),
  // not a signal. So is an output file past the file-size limit: the write
  // fails with EFBIG, the run answers "output_write_failed" and the
  // temporary file is removed, where the signal would leave it behind.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Interrupted or ended by its caller, the run leaves no temporary file.
  removeTemporaryFilesOnSignals();
  holdClosedStandardOutput();
  // Standard output as the run starts receives the line and nothing else:
  // no output file may be it, whatever name reaches it.
  const ProtectedFile standardOutput = ProtectedFile::openAt(STDOUT_FILENO);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandResult result{OutputEnvelope{false, std::nullopt, std::nullopt, JSONValue()},
                       ExitCode::localFailure};
  try {
    result = runOnce(arguments);
  } catch (const CLIError& error) {
    result = CommandResult{OutputEnvelope::failure(error), error.exitCode};
  } catch (...) {
    // Whatever else went wrong is not shown: it could carry anything.
    CLIError internal("internal_error", "The command could not be completed",
                      ExitCode::localFailure, std::nullopt, std::nullopt);
    result = CommandResult{OutputEnvelope::failure(internal), internal.exitCode};
  }

  // The line goes out as it is written, so a large body is never held
  // twice; a body the line cannot carry is refused before anything is out.
  bool written = true;
  auto toStandardOutput = [](void* context, std::string_view piece) {
    bool& ok = *static_cast<bool*>(context);
    ok = ok && writeAll(piece);
  };
  try {
    result.envelope.writeLine(toStandardOutput, &written);
  } catch (...) {
    ::_exit(ExitCode::localFailure);
  }
  if (!written) ::_exit(ExitCode::localFailure);
  // Nothing is left to flush or clean up; leaving at once skips tearing down
  // what the command built.
  ::_exit(result.exitCode);
}
