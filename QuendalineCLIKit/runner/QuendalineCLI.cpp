/*
 * Runs one parsed command: the type held in its variant picks a handler, which returns an envelope
 * with an exit code or throws. The handlers in these lines that need the API go through call,
 * which obtains a token, sends the request with the company added and then applies the 401 rule;
 * passThrough or a hand-built body turns the answer into the result. The macOS-only commands throw
 * before the store or the network is touched. The credential store is shared state that credential
 * and apply401Rule may both empty, so the rule has to see an answer before the next token is read.
 */
#include "runner/QuendalineCLI.h"

#include <string_view>
#include <utility>
#include <variant>

#include "BuildSettings.h"
#include "CLIBuildInfo.h"
#include "runner/RunnerSupport.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

constexpr std::string_view loginAndSetupUnsupported =
    "Linux uses an existing employee credential supplied through a secret file or the environment. "
    "Interactive login and harness installation require macOS.";
constexpr std::string_view macCapabilityUnsupported =
    "This capability uses Quendaline for Mac. Linux supports REST access through describe and call.";
constexpr std::string_view credentialRequired =
    "Supply an employee credential using QUENDALINE_TOKEN_FILE or QUENDALINE_TOKEN through your "
    "secret mechanism.";
constexpr std::string_view apiKeyAccepted =
    "The API accepted the supplied credential in API-key mode. This check returns no OAuth expiry; "
    "manage API keys at their issuer.";

CLIError localError(std::string_view code, std::string_view detail) {
  return CLIError(std::string(code), std::string(detail), ExitCode::localFailure, std::nullopt,
                  std::nullopt);
}

using runner::getRequest;

// Inherits the call operator of each lambda passed in, so overload resolution on the held type
// selects the handler in std::visit.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;  // clang 14 deduces no aggregates

}  // namespace

// The store must not be null: the methods dereference it without a check.
QuendalineCLI::QuendalineCLI(QuendalineHTTPClient api, std::unique_ptr<CredentialStore> store,
                             CLIAuthority authority, std::optional<std::int64_t> companyID,
                             RunnerClock clock)
    : api_(std::move(api)),
      store_(std::move(store)),
      authority_(authority),
      companyID_(companyID),
      clock_(std::move(clock)) {}

CommandResult QuendalineCLI::run(const CLICommand& command) {
  // std::visit needs one return type from all handlers. The lambdas that only throw would deduce
  // void, so they spell out CommandResult. A new command type without a matching handler does not
  // compile.
  return std::visit(
      Overloaded{
          [](const CLICommand::Integrate&) -> CommandResult {
            throw localError("platform_unsupported", loginAndSetupUnsupported);
          },
          [](const CLICommand::Remove&) -> CommandResult {
            throw localError("platform_unsupported", loginAndSetupUnsupported);
          },
          [](const CLICommand::AuthLogin&) -> CommandResult {
            throw localError("platform_unsupported", loginAndSetupUnsupported);
          },
          [](const CLICommand::Sync&) -> CommandResult {
            throw localError("platform_unsupported", macCapabilityUnsupported);
          },
          [](const CLICommand::ComputeConnectMac&) -> CommandResult {
            throw localError("platform_unsupported", macCapabilityUnsupported);
          },
          [this](const CLICommand::Describe& describeCommand) {
            return describe(describeCommand.query);
          },
          [this](const RequestCommand& requestCommand) { return request(requestCommand); },
          [this](const CLICommand::WorkflowRun& runCommand) { return runWorkflow(runCommand); },
          [this](const CLICommand::ReportEvents& eventsCommand) {
            return reportEvents(eventsCommand);
          },
          [](const CLICommand::Version&) {
            JSONValue body(JSONObject{{"source_revision", JSONValue(CLIBuildInfo::sourceRevision)},
                                      {"version", JSONValue(CLIBuildInfo::version)}});
            return CommandResult{OutputEnvelope{true, std::nullopt, std::nullopt, std::move(body)},
                                 ExitCode::success};
          },
          [this](const CLICommand::AuthStatus&) { return authStatus(); },
          [this](const CLICommand::AuthLogout&) { return logout(); },
          [this](const CLICommand::Whoami&) { return whoami(); },
      },
      command.value);
}

// Returns a token that carries the service prefix or throws; callers never get an empty result to
// check.
std::string QuendalineCLI::credential() {
  std::optional<std::string> token = store_->load();
  if (!token) throw localError("authorization_required", credentialRequired);
  if (token->starts_with(buildSettings::serviceTokenPrefix)) return std::move(*token);
  // A token that cannot be the service's is never sent; a store the program
  // manages forgets it.
  if (!store_->isExternallyManaged()) store_->remove();
  // The kind of failure depends on who can mend it. An externally managed store is left as it was
  // and reports authorization_invalid, as does operator access, though there a managed store has
  // already been emptied. Otherwise the result is the same authorization_required as for a missing
  // token.
  if (store_->isExternallyManaged() || authority_ == CLIAuthority::operatorAccess) {
    throw localError("authorization_invalid", "Stored authorization is invalid");
  }
  throw localError("authorization_required", credentialRequired);
}

// Adds the configured company unless the request names one itself. With companyID_ 7, a query of
// limit=50 gains company_id=7, while a query holding company_id=9 goes out unchanged. The
// request's own query is not modified, as the item is added to a copy.
HTTPResult QuendalineCLI::send(const RequestCommand& request, const std::string& token) {
  std::vector<QueryItem> query = request.query;
  if (companyID_) {
    bool named = false;
    for (const QueryItem& item : query) named = named || item.name == "company_id";
    if (!named) query.push_back(QueryItem{"company_id", std::to_string(*companyID_)});
  }
  return api_.request(request.method, request.path, query, request.body, std::nullopt, token,
                      request.outputURL, request.timeout);
}

// A credential failure throws before anything is sent. A 401 is still returned after the store is
// cleared, so the caller can report the API's own answer.
HTTPResult QuendalineCLI::call(const RequestCommand& request) {
  std::string token = credential();
  HTTPResult result = send(request, token);
  apply401Rule(result);
  return result;
}

// Only 401 counts as a rejected credential; another failure, such as 403 or 500, keeps it stored.
// An externally managed store is never changed from here.
void QuendalineCLI::apply401Rule(const HTTPResult& result) {
  if (result.status == 401 && !store_->isExternallyManaged()) store_->remove();
}

// A failed answer is returned rather than thrown, so its body, status and request id still reach
// the output.
CommandResult QuendalineCLI::passThrough(const HTTPResult& result) {
  bool ok = result.succeeded();
  return CommandResult{OutputEnvelope{ok, result.status, result.requestID, result.body},
                       ok ? ExitCode::success : ExitCode::apiFailure};
}

// Wraps a whole answer as one JSON value for nesting inside a larger body. The request_id key is
// present even when the answer had no id.
JSONValue QuendalineCLI::evidence(const HTTPResult& result) {
  return JSONValue(JSONObject{
      {"body", result.body},
      {"request_id", result.requestID ? JSONValue(*result.requestID) : JSONValue()},
      {"status", JSONValue(result.status)}});
}

CommandResult QuendalineCLI::request(const RequestCommand& request) {
  return passThrough(call(request));
}

// The timeline flag changes only the last path segment: id r1 with after 0 and limit 50 reads
// /api/reports/r1/events with after=0 and limit=50, or /api/reports/r1/timeline with the same
// query.
CommandResult QuendalineCLI::reportEvents(const CLICommand::ReportEvents& command) {
  // The id goes into the path as it is; the client's path check still applies.
  return passThrough(call(getRequest(
      "/api/reports/" + command.id + (command.timeline ? "/timeline" : "/events"),
      {{"after", std::to_string(command.after)}, {"limit", std::to_string(command.limit)}})));
}

CommandResult QuendalineCLI::authStatus() {
  // Any kind other than an API key asks the OAuth status endpoint, and its answer is the result.
  if (store_->kind() != CredentialKind::apiKey) {
    return passThrough(call(getRequest("/api/oauth/status")));
  }
  // An API key is tested with a harmless discovery read that searches for the endpoint's own path.
  // A success status is the proof of acceptance; the operations returned are not inspected, only
  // nested under validation.
  HTTPResult check =
      call(getRequest("/api/developer/operations", {{"q", "/api/developer/operations"}}));
  if (!check.succeeded()) return passThrough(check);
  JSONValue body(JSONObject{{"credential_type", JSONValue("api-key")},
                            {"detail", JSONValue(apiKeyAccepted)},
                            {"validation", evidence(check)}});
  return CommandResult{OutputEnvelope{true, check.status, check.requestID, std::move(body)},
                       ExitCode::success};
}

CommandResult QuendalineCLI::whoami() {
  // The credential kind picks the endpoint: an OAuth grant is described by its status, other kinds
  // by the user record.
  bool oauth = store_->kind() == CredentialKind::oauth;
  return passThrough(call(getRequest(oauth ? "/api/oauth/status" : "/api/users/me")));
}

}  // namespace quendaline
