/*
 * Checks the workflow and report grammars by table. Each row pairs an argument list with the whole
 * command it must parse to, or with the detail text of the refusal it must give. The small
 * builders below fill in the parts of a command that do not vary, so a row shows only the values
 * its arguments decide. Many refusal rows hold two mistakes at once, and the text they expect
 * fixes which check comes first. The loops hand the parsers a copy of the arguments, so the
 * untouched row can still be printed when a check fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command-line/Grammars.h"
#include "support/ParserFailure.h"

namespace quendaline::cliparser {
namespace {

using testsupport::parserFailureDetail;

// The path is written as plain text, with nothing escaped. The two empty optionals and the 30 are
// the same for every GET the grammars give, so a parser that set any of them differently would
// fail each row built here.
CLICommand get(std::string path, std::vector<QueryItem> query = {}) {
  return CLICommand{
      RequestCommand("GET", std::move(path), std::move(query), std::nullopt, std::nullopt, 30)};
}

// Title and run request ID stay optional so that a row can tell an option left out from one given
// an empty value: --title "" must arrive as "", not as nullopt.
CLICommand run(std::string id, JSONValue inputs, std::optional<std::string> title, double wait,
               double poll, std::optional<std::string> runRequestID) {
  return CLICommand{CLICommand::WorkflowRun{std::move(id), std::move(inputs), std::move(title),
                                            wait, poll, std::move(runRequestID)}};
}

// The events and timeline subcommands share this one command; only the flag tells them apart.
CLICommand events(std::string id, std::int64_t after, std::int64_t limit, bool timeline) {
  return CLICommand{CLICommand::ReportEvents{std::move(id), after, limit, timeline}};
}

const QueryItem includeDeleted{"include_deleted", "true"};
const QueryItem includeSystem{"include_system", "true"};

struct Parsed {
  Arguments arguments;
  CLICommand expected;
};

struct Refused {
  Arguments arguments;
  std::string detail;
};

// The word after get or run is the ID whatever it looks like, so "get --include-deleted" asks for
// a workflow of that name. In "run --title --title --title" the first is the ID, the second the
// option and the third its value. The order of flags does not matter: --include-system before
// --include-deleted still gives include_deleted first in the query. Without options a run waits
// 180 and polls every 2.
TEST(ParseWorkflow, CommandLinesGiveTheirCommands) {
  // The inputs rows also fix how JSON is read: blanks around the object are allowed, 1.0 equals
  // the integer 1, and of a repeated key the first value stays, so {"a":1,"a":2} gives a = 1.
  const Parsed cases[] = {
      {{"list"}, get("/api/workflows")},
      {{"list", "--include-deleted"}, get("/api/workflows", {includeDeleted})},
      {{"list", "--include-system"}, get("/api/workflows", {includeSystem})},
      {{"list", "--include-system", "--include-deleted"},
       get("/api/workflows", {includeDeleted, includeSystem})},
      {{"get", "wf_42"}, get("/api/workflows/wf_42")},
      {{"get", "--include-deleted"}, get("/api/workflows/--include-deleted")},
      {{"get", "a b/%2F"}, get("/api/workflows/a b/%2F")},
      {{"run", "W"}, run("W", JSONObject{}, std::nullopt, 180, 2, std::nullopt)},
      {{"run", "W", "--inputs", " {\"n\": 1.0, \"s\": \"x\"}\n", "--title", "", "--run-request-id",
        "rr-1", "--wait-seconds", "0", "--poll-seconds", "0.5"},
       run("W", JSONObject{{"n", 1}, {"s", "x"}}, "", 0, 0.5, "rr-1")},
      {{"run", "W", "--poll-seconds", "1", "--wait-seconds", "1e12", "--title", "Nightly"},
       run("W", JSONObject{}, "Nightly", 1e12, 1, std::nullopt)},
      {{"run", "--title", "--title", "--title"},
       run("--title", JSONObject{}, "--title", 180, 2, std::nullopt)},
      {{"run", "W", "--inputs", "{\"a\":1,\"a\":2}"},
       run("W", JSONObject{{"a", 1}}, std::nullopt, 180, 2, std::nullopt)},
  };
  for (const Parsed& c : cases) {
    Arguments arguments = c.arguments;
    EXPECT_EQ(parseWorkflow(arguments), c.expected) << testing::PrintToString(c.arguments);
  }
  // An integer input is not a number input.
  Arguments arguments{"run", "W", "--inputs", "{\"n\": 1.5}"};
  // Guards the 1.0 row above: if numbers were cut to integers, 1.5 would become 1 and that row
  // would pass for the wrong reason.
  EXPECT_NE(parseWorkflow(arguments),
            run("W", JSONObject{{"n", 1}}, std::nullopt, 180, 2, std::nullopt));
}

// The rows for run fix this order: missing ID, option without a value, --wait-seconds not a
// number, --poll-seconds not a number, leftover argument, range of the two times, and last the
// inputs. So "--poll-seconds 0 extra" complains of extra, and "--inputs [] --poll-seconds 0"
// complains of the poll time. Moving a check in the parser changes which message a user with two
// mistakes sees.
TEST(ParseWorkflow, RefusalsInTheirOrder) {
  // A flag is taken once, so its second copy is left over and reported as unexpected. In "run
  // --inputs {}" the option name has become the ID, which leaves {} as the extra argument. For
  // inputs, text that parses to something other than an object gets a different message from text
  // that does not parse; 1e400, which no double can hold, and 600 nested arrays count as not
  // parsing, though a plain [] is merely not an object.
  const Refused cases[] = {
      {{}, "workflow requires list, get, or run"},
      {{"start"}, "workflow requires list, get, or run"},
      {{"List"}, "workflow requires list, get, or run"},
      {{"--json", "list"}, "workflow requires list, get, or run"},
      {{"list", "--include-deleted", "--include-deleted"},
       "Unexpected argument: --include-deleted"},
      {{"list", "--json"}, "Unexpected argument: --json"},
      {{"list", "--limit", "5"}, "Unexpected argument: --limit"},
      {{"get"}, "workflow get requires WORKFLOW_ID"},
      {{"get", "a", "b"}, "workflow get requires WORKFLOW_ID"},
      {{"run"}, "workflow run requires WORKFLOW_ID"},
      {{"run", "--inputs", "{}"}, "Unexpected argument: {}"},
      {{"run", "W", "extra"}, "Unexpected argument: extra"},
      {{"run", "W", "--inputs"}, "--inputs requires a value"},
      {{"run", "W", "--wait-seconds", "x", "--inputs"}, "--inputs requires a value"},
      {{"run", "W", "--wait-seconds", "x", "--title"}, "--title requires a value"},
      {{"run", "W", "--wait-seconds", "x", "--run-request-id"},
       "--run-request-id requires a value"},
      {{"run", "W", "--poll-seconds", "x", "--wait-seconds", "y"},
       "--wait-seconds must be a number"},
      {{"run", "W", "--wait-seconds", "inf"}, "--wait-seconds must be a number"},
      {{"run", "W", "--poll-seconds", "abc", "extra"}, "--poll-seconds must be a number"},
      {{"run", "W", "--poll-seconds", "0", "extra"}, "Unexpected argument: extra"},
      {{"run", "W", "--poll-seconds", "0"}, "Wait must be non-negative and poll must be positive"},
      {{"run", "W", "--poll-seconds", "-0.5"},
       "Wait must be non-negative and poll must be positive"},
      {{"run", "W", "--wait-seconds", "-1"}, "Wait must be non-negative and poll must be positive"},
      {{"run", "W", "--inputs", "[]", "extra"}, "Unexpected argument: extra"},
      {{"run", "W", "--inputs", "[]", "--poll-seconds", "0"},
       "Wait must be non-negative and poll must be positive"},
      {{"run", "W", "--inputs", ""}, "--inputs must be a JSON object"},
      {{"run", "W", "--inputs", "[]"}, "--inputs must be a JSON object"},
      {{"run", "W", "--inputs", "5"}, "--inputs must be a JSON object"},
      {{"run", "W", "--inputs", "null"}, "--inputs must be a JSON object"},
      {{"run", "W", "--inputs", "\"{}\""}, "--inputs must be a JSON object"},
      {{"run", "W", "--inputs", "{"}, "--inputs must be valid JSON"},
      {{"run", "W", "--inputs", " "}, "--inputs must be valid JSON"},
      {{"run", "W", "--inputs", "{} {}"}, "--inputs must be valid JSON"},
      {{"run", "W", "--inputs", "{'a': 1}"}, "--inputs must be valid JSON"},
      {{"run", "W", "--inputs", "{\"a\": 1e400}"}, "--inputs must be valid JSON"},
      {{"run", "W", "--inputs", "{\"a\": \"\xFF\"}"}, "--inputs must be valid JSON"},
      {{"run", "W", "--inputs", std::string(600, '[') + std::string(600, ']')},
       "--inputs must be valid JSON"},
  };
  for (const Refused& c : cases) {
    Arguments arguments = c.arguments;
    EXPECT_EQ(parserFailureDetail([&] { parseWorkflow(arguments); }), c.detail)
        << testing::PrintToString(c.arguments);
  }
}

// A report list sends its limit even when none was given, as 100, and places it before
// include_deleted whatever the order of the arguments. The limit is read as a number and written
// out anew, so +050 becomes 50. Events and timeline start after 0 with a limit of 200, and --after
// reaches up to the largest 64-bit value.
TEST(ParseReport, CommandLinesGiveTheirCommands) {
  const Parsed cases[] = {
      {{"list"}, get("/api/reports", {{"limit", "100"}})},
      {{"list", "--include-deleted"}, get("/api/reports", {{"limit", "100"}, includeDeleted})},
      {{"list", "--include-deleted", "--limit", "7"},
       get("/api/reports", {{"limit", "7"}, includeDeleted})},
      {{"list", "--limit", "200"}, get("/api/reports", {{"limit", "200"}})},
      {{"list", "--limit", "1"}, get("/api/reports", {{"limit", "1"}})},
      {{"list", "--limit", "+050"}, get("/api/reports", {{"limit", "50"}})},
      {{"get", "rep_1"}, get("/api/reports/rep_1")},
      {{"get", "--limit"}, get("/api/reports/--limit")},
      {{"events", "R"}, events("R", 0, 200, false)},
      {{"timeline", "R"}, events("R", 0, 200, true)},
      {{"events", "R", "--limit", "5", "--after", "10"}, events("R", 10, 5, false)},
      {{"timeline", "R", "--after", "9223372036854775807", "--limit", "1"},
       events("R", INT64_MAX, 1, true)},
      {{"events", "--after"}, events("--after", 0, 200, false)},
  };
  for (const Parsed& c : cases) {
    Arguments arguments = c.arguments;
    EXPECT_EQ(parseReport(arguments), c.expected) << testing::PrintToString(c.arguments);
  }
}

// For list, leftovers are reported before the range, so "--limit 0 extra" complains of extra. For
// events, --after is dealt with before --limit wherever it stands, then leftovers, then the range.
// One above the largest 64-bit value is refused as not an integer, rather than wrapped or clamped.
TEST(ParseReport, RefusalsInTheirOrder) {
  // Events and timeline have one text for both ranges, so a bad --after and a bad --limit read the
  // same; list has its own text for the limit alone.
  const std::string eventsRange = "--after must be non-negative and --limit must be 1 through 200";
  const Refused cases[] = {
      {{}, "report requires list, get, events, or timeline"},
      {{"show"}, "report requires list, get, events, or timeline"},
      {{"Events", "R"}, "report requires list, get, events, or timeline"},
      {{"list", "--limit", "0", "extra"}, "Unexpected argument: extra"},
      {{"list", "--limit", "0"}, "--limit must be 1 through 200"},
      {{"list", "--limit", "201"}, "--limit must be 1 through 200"},
      {{"list", "--limit", "-5"}, "--limit must be 1 through 200"},
      {{"list", "--limit", "1.5"}, "--limit must be an integer"},
      {{"list", "--limit", "1e2"}, "--limit must be an integer"},
      {{"list", "--limit"}, "--limit requires a value"},
      {{"list", "--include-system"}, "Unexpected argument: --include-system"},
      {{"list", "--include-deleted", "--include-deleted"},
       "Unexpected argument: --include-deleted"},
      {{"list", "--json"}, "Unexpected argument: --json"},
      {{"get"}, "report get requires REPORT_ID"},
      {{"get", "a", "b"}, "report get requires REPORT_ID"},
      {{"events"}, "report events requires REPORT_ID"},
      {{"timeline"}, "report timeline requires REPORT_ID"},
      {{"events", "R", "--after", "-1"}, eventsRange},
      {{"events", "R", "--limit", "0"}, eventsRange},
      {{"timeline", "R", "--limit", "201"}, eventsRange},
      {{"events", "R", "--after", "-1", "x"}, "Unexpected argument: x"},
      {{"events", "R", "--limit", "y", "--after", "x"}, "--after must be an integer"},
      {{"events", "R", "--limit", "y"}, "--limit must be an integer"},
      {{"events", "R", "--after", "9223372036854775808"}, "--after must be an integer"},
      {{"events", "R", "--limit", "x", "--after"}, "--after requires a value"},
  };
  for (const Refused& c : cases) {
    Arguments arguments = c.arguments;
    EXPECT_EQ(parserFailureDetail([&] { parseReport(arguments); }), c.detail)
        << testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace quendaline::cliparser
