#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/HTTPResult.h"
#include "api/QuendalineHTTPClient.h"
#include "command-line/CLIAuthority.h"
#include "command-line/CLICommand.h"
#include "credentials/CredentialStore.h"
#include "runner/RunnerClock.h"
#include "values/CommandResult.h"

namespace quendaline {

// The command runner: turns one parsed command into one CommandResult or
// throws a CLIError. API answers pass through: ok exactly for 200 to 299,
// exit code 0 or 3. Requests run one after another, each with a token read
// from the store just before it.
class QuendalineCLI {
 public:
  QuendalineCLI(QuendalineHTTPClient api, std::unique_ptr<CredentialStore> store,
                CLIAuthority authority, std::optional<std::int64_t> companyID,
                RunnerClock clock = RunnerClock::system());

  CommandResult run(const CLICommand& command);

 private:
  // What the paging of a run's events ends with.
  struct EventsOutcome {
    std::optional<JSONValue> summary;  // success: {"events", "next_after", "pages"}
    std::optional<HTTPResult> failure;  // the first page answered outside 200 to 299
  };

  // The shared rules of every API command.
  std::string credential();
  HTTPResult send(const RequestCommand& request, const std::string& token);
  HTTPResult call(const RequestCommand& request);  // credential, send, the 401 rule
  void apply401Rule(const HTTPResult& result);
  static CommandResult passThrough(const HTTPResult& result);
  static JSONValue evidence(const HTTPResult& result);

  CommandResult request(const RequestCommand& request);
  CommandResult reportEvents(const CLICommand::ReportEvents& command);
  CommandResult authStatus();
  CommandResult whoami();
  CommandResult describe(const std::string& query);
  CommandResult logout();
  CommandResult runWorkflow(const CLICommand::WorkflowRun& command);
  EventsOutcome allEvents(const std::string& runID);

  QuendalineHTTPClient api_;
  std::unique_ptr<CredentialStore> store_;
  CLIAuthority authority_;
  std::optional<std::int64_t> companyID_;
  RunnerClock clock_;
};

}  // namespace quendaline
