// The sub-grammars of the parser over argument lists made of fuzz bytes.
// The first byte picks the grammar (compute, workflow, report, sync, by its
// value modulo 4); the rest is a command line as FuzzSupport.h describes,
// with standard input for compute. A grammar either gives a command that
// keeps its documented bounds or fails with an argument failure; nothing
// else may happen.

#include <algorithm>
#include <cmath>
#include <variant>

#include "FuzzSupport.h"
#include "command-line/Grammars.h"

namespace quendaline::fuzz {
namespace {

constexpr double twoTo63 = 9223372036854775808.0;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void requireBounds(const RequestCommand& request) {
  require(request.method == "GET" || request.method == "PATCH" || request.method == "PUT");
  require(request.path.starts_with("/api/"));
  require(!request.outputURL.has_value());
  require(request.timeout == 30);
  if (request.body) require(request.body->object() && request.body->object()->size() == 1);
}

void requireBounds(const CLICommand::WorkflowRun& run) {
  require(run.inputs.object() != nullptr);
  require(std::isfinite(run.wait) && run.wait >= 0);
  require(std::isfinite(run.poll) && run.poll > 0);
}

void requireBounds(const CLICommand::ReportEvents& events) {
  require(events.after >= 0);
  require(events.limit >= 1 && events.limit <= 200);
}

void requireBounds(const CLICommand::Sync& sync) {
  require(std::isfinite(sync.poll) && sync.poll > 0 && sync.poll < twoTo63);
  if (sync.wait) require(std::isfinite(*sync.wait) && *sync.wait >= 0 && *sync.wait < twoTo63);
  if (sync.resolveOnly) require(!sync.wait);
  if (sync.sha256) {
    require(sync.sha256->size() == 64 && std::all_of(sync.sha256->begin(), sync.sha256->end(), isLowerHex));
  }
  if (sync.after) require(std::isfinite(sync.after->secondsSince1970));
}

void requireBounds(const CLICommand::ComputeConnectMac&) {}

template <class Other>
void requireBounds(const Other&) {
  __builtin_trap();  // no sub-grammar builds any other case
}

CLICommand parse(unsigned grammar, cliparser::Arguments arguments, std::string_view stdinBytes) {
  switch (grammar % 4) {
    case 0:
      return cliparser::parseCompute(arguments, stdinBytes);
    case 1:
      return cliparser::parseWorkflow(arguments);
    case 2:
      return cliparser::parseReport(arguments);
    default:
      return cliparser::parseSync(arguments);
  }
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline;
  using namespace quendaline::fuzz;
  if (size == 0) return 0;
  const unsigned grammar = data[0];
  const CommandLine line = commandLine(bytesOf(data + 1, size - 1));

  const std::optional<CLICommand> command =
      parsedOrRefused([&] { return parse(grammar, line.arguments, line.stdinBytes); });
  if (!command) return 0;
  std::visit([](const auto& value) { requireBounds(value); }, command->value);
  // Parsing is a pure function of its inputs.
  require(parse(grammar, line.arguments, line.stdinBytes) == *command);
  return 0;
}
