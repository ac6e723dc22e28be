// The `workflow` and `report` command words.

#include <string>
#include <string_view>

#include "command-line/Grammars.h"
#include "values/JSONValue.h"

namespace quendaline::cliparser {
namespace {

// Wraps a fixed path in a GET request command, with no query unless one is given.
CLICommand get(std::string path, std::vector<QueryItem> query = {}) {
  return CLICommand{RequestCommand::fixed("GET", std::move(path), std::move(query))};
}

// The sub-command word, removed from the front; nothing when none is left.
std::optional<std::string> takeWord(Arguments& arguments) {
  // The empty case has to be caught first, because front() on an empty vector is undefined.
  if (arguments.empty()) return std::nullopt;
  std::string word = std::move(arguments.front());
  arguments.erase(arguments.begin());
  return word;
}

// The one argument left, taken verbatim as an identifier, else `usage`.
std::string onlyIdentifier(Arguments& arguments, std::string_view usage) {
  // Both a missing identifier and extra arguments end in the usage message, so `get A B` is
  // refused rather than cut down to A.
  if (arguments.size() != 1) fail(std::string(usage));
  return std::move(arguments.front());
}

// Takes the identifier first, then lifts each option out of the list, so options may come in any
// order and whatever is left over is an error. The inputs are decoded last, after the cheaper
// checks on the arguments.
CLICommand parseWorkflowRun(Arguments& arguments) {
  std::optional<std::string> id = takeWord(arguments);
  if (!id) fail("workflow run requires WORKFLOW_ID");
  // Without the option the text is an empty object, which passes the object check below.
  const std::string inputsText = takeOption("--inputs", arguments).value_or("{}");
  std::optional<std::string> title = takeOption("--title", arguments);
  std::optional<std::string> runRequestID = takeOption("--run-request-id", arguments);
  const double wait = numberOption("--wait-seconds", arguments, 180);
  const double poll = numberOption("--poll-seconds", arguments, 2);
  requireEmpty(arguments);
  // A wait of 0 is accepted, but a poll interval of 0 is not.
  if (wait < 0 || poll <= 0) fail("Wait must be non-negative and poll must be positive");

  JSONValue inputs;  // no bytes at all: null, refused below
  try {
    inputs = JSONValue::decode(inputsText);
  } catch (const JSONDecodingError&) {
    fail("--inputs must be valid JSON");
  }
  // Valid JSON of another type stops here: `[1]` decodes without an error but is not an object.
  if (!inputs.object()) fail("--inputs must be a JSON object");
  return CLICommand{CLICommand::WorkflowRun{std::move(*id), std::move(inputs), std::move(title),
                                            wait, poll, std::move(runRequestID)}};
}

// Serves both `events` and `timeline`. The word completes the error text and sets the last field
// of the command; the options and their limits are the same for both.
CLICommand parseReportEvents(const std::string& word, Arguments& arguments) {
  std::optional<std::string> id = takeWord(arguments);
  if (!id) fail("report " + word + " requires REPORT_ID");
  const std::int64_t after = integerOption("--after", arguments, 0);
  const std::int64_t limit = integerOption("--limit", arguments, 200);
  requireEmpty(arguments);
  // Both ends of the limit are allowed, and its default of 200 is also the largest value.
  if (after < 0 || limit < 1 || limit > 200) {
    fail("--after must be non-negative and --limit must be 1 through 200");
  }
  return CLICommand{CLICommand::ReportEvents{std::move(*id), after, limit, word == "timeline"}};
}

}  // namespace

// Comparing an empty optional with a text gives false, so a missing word passes every branch and
// reaches the final failure, just like an unknown one.
CLICommand parseWorkflow(Arguments& arguments) {
  const std::optional<std::string> word = takeWord(arguments);
  if (word == "list") {
    const bool includeDeleted = takeFlag("--include-deleted", arguments);
    const bool includeSystem = takeFlag("--include-system", arguments);
    requireEmpty(arguments);
    // A flag that was not given adds no item at all, rather than "false". The order of the items
    // is fixed here and does not follow the command line.
    std::vector<QueryItem> query;
    if (includeDeleted) query.push_back({"include_deleted", "true"});
    if (includeSystem) query.push_back({"include_system", "true"});
    return get("/api/workflows", std::move(query));
  }
  if (word == "get") {
    return get("/api/workflows/" + onlyIdentifier(arguments, "workflow get requires WORKFLOW_ID"));
  }
  if (word == "run") return parseWorkflowRun(arguments);
  fail("workflow requires list, get, or run");
}

CLICommand parseReport(Arguments& arguments) {
  const std::optional<std::string> word = takeWord(arguments);
  if (word == "list") {
    const bool includeDeleted = takeFlag("--include-deleted", arguments);
    const std::int64_t limit = integerOption("--limit", arguments, 100);
    requireEmpty(arguments);
    if (limit < 1 || limit > 200) fail("--limit must be 1 through 200");
    // Unlike the flag, the limit is always sent: a plain `report list` asks for limit=100.
    std::vector<QueryItem> query{{"limit", std::to_string(limit)}};
    if (includeDeleted) query.push_back({"include_deleted", "true"});
    return get("/api/reports", std::move(query));
  }
  if (word == "get") {
    return get("/api/reports/" + onlyIdentifier(arguments, "report get requires REPORT_ID"));
  }
  // The match proves that the word holds a value, so it can be dereferenced.
  if (word == "events" || word == "timeline") return parseReportEvents(*word, arguments);
  fail("report requires list, get, events, or timeline");
}

}  // namespace quendaline::cliparser
