// workflow run: the start request, the poll loop and its timing, and the
// result that wraps the start answer, the last report and the events.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/RunnerHarness.h"

namespace quendaline {
namespace {

using testsupport::json;
using testsupport::line;
using testsupport::localError;
using testsupport::readFailureDetail;
using testsupport::Reply;
using testsupport::RunnerHarness;
using testsupport::shown;
using testsupport::writeFailureDetail;

// Runs the command on the harness's simulated clock and scripted replies, then checks the
// requests, the sleeps and the result. The start is posted first and its run_id names the report
// to poll; after the loop the events are read, even when the wait ran out. A report is judged by
// its status before the deadline is looked at, so a run that has ended is not timed out however
// late the answer. A refused or failed request ends the command at that point. Scripted replies
// are used in order, so a test must list them in the order of the requests.
constexpr std::uint64_t second = 1'000'000'000;
// 2^64 - 1, the longest sleep that the nanosecond count can hold.
constexpr std::uint64_t sleepLimit = std::numeric_limits<std::uint64_t>::max();

// wait and poll are in seconds. The inputs are written with topic before n on purpose for the body
// tests, where the sent text has n first.
CLICommand workflowRun(double wait, double poll, std::optional<std::string> title = std::nullopt,
                       std::optional<std::string> runRequestID = std::nullopt,
                       std::string id = "W") {
  return CLICommand{CLICommand::WorkflowRun{std::move(id), json(R"({"topic":"x/y","n":1})"),
                                            std::move(title), wait, poll, std::move(runRequestID)}};
}

// runID is pasted into the JSON without escaping, so it must not hold quotes or backslashes.
// rid-start lets a test tell this answer's ID from those of the reports and the events.
Reply started(std::string runID = "r1") {
  return Reply::json(202, R"({"run_id":")" + runID + R"("})", "rid-start");
}
Reply report(const char* status, std::string requestID = "rid-report") {
  return Reply::json(200, std::string(R"({"status":")") + status + R"("})", std::move(requestID));
}
// An empty page ends the event reading after one request, which keeps the request counts in these
// tests fixed.
Reply noEvents() { return Reply::json(200, R"({"events":[],"next_after":0})", "rid-events"); }

class WorkflowRunTest : public testing::Test, protected RunnerHarness {
 protected:
  // Base classes are built before members, so `now` is already set here. Offsets in the tests are
  // seconds from this moment.
  const double start = now;

  const JSONValue& member(const CommandResult& result, const char* name) {
    // Static, because the function returns a reference: a local value would be gone by the time
    // the caller compares it. Otherwise the reference points into `result`, which must outlive it.
    static const JSONValue missing;
    const JSONObject* body = result.envelope.body.object();
    const JSONValue* value = body ? body->find(name) : nullptr;
    EXPECT_NE(value, nullptr) << name;
    return value ? *value : missing;
  }
};

// --- timing ------------------------------------------------------------------

TEST_F(WorkflowRunTest, WaitZeroAndQueuedReadsOnceAndTimesOut) {
  // The first read is made before the deadline matters, so a wait of 0 still gives one poll. No
  // time is left afterwards, hence no sleep, but the events are still fetched.
  replies = {started(), report("queued"), noEvents()};
  CommandResult result = run(workflowRun(0, 2));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/workflows/W/run", "/api/reports/r1",
                                               "/api/reports/r1/events?after=0&limit=200"}));
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(result.envelope.ok);
  EXPECT_EQ(member(result, "timed_out"), JSONValue(true));
  EXPECT_EQ(member(result, "polls"), JSONValue(1));
  EXPECT_EQ(result.exitCode, ExitCode::timeout);
}

// Differs from the test above in the status alone: "failed" ends the run, so the same single read
// is a success of the command.
TEST_F(WorkflowRunTest, WaitZeroAndAnEndedRunIsNotATimeOut) {
  replies = {started(), report("failed"), noEvents()};
  CommandResult result = run(workflowRun(0, 2));
  EXPECT_EQ(transport->requests.size(), 3u);
  EXPECT_TRUE(result.envelope.ok);  // the run's own outcome does not change ok
  EXPECT_EQ(member(result, "timed_out"), JSONValue(false));
  EXPECT_EQ(member(result, "polls"), JSONValue(1));
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

TEST_F(WorkflowRunTest, TheLastSleepIsCutSoOneReadFallsOnTheDeadline) {
  replies = {started(),
             report("running"),
             report("running"),
             report("running"),
             report("running", "rid-last"),
             noEvents()};
  CommandResult result = run(workflowRun(5, 2));
  // Reads fall at 0, 2 and 4. One second of the five is then left, so the third sleep is min(2, 1)
  // = 1 and the fourth read lands on 5.
  EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{2 * second, 2 * second, 1 * second}));
  // The first 0 is the start request and the second 5 is the events page; replies take no time
  // unless `lasts` is set.
  EXPECT_EQ(sendOffsets(start), (std::vector<double>{0, 0, 2, 4, 5, 5}));
  EXPECT_EQ(member(result, "polls"), JSONValue(4));
  EXPECT_EQ(member(result, "timed_out"), JSONValue(true));
  EXPECT_FALSE(result.envelope.ok);
  // The envelope carries the last report's ID, not the rid-events of the request made after it.
  EXPECT_EQ(result.envelope.requestID, "rid-last");
  EXPECT_EQ(result.exitCode, ExitCode::timeout);
}

// The credential is loaded after the sleep, directly before the request that uses it, so a token
// changed during the pause is picked up.
TEST_F(WorkflowRunTest, TheFirstReadFollowsTheStartAtOnceAndEachReadHasItsCredential) {
  replies = {started(), report("queued"), report("succeeded"), noEvents()};
  run(workflowRun(10, 3));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "load", "POST https://api.example/api/workflows/W/run", "load",
                     "GET https://api.example/api/reports/r1", "sleep 3000000000", "load",
                     "GET https://api.example/api/reports/r1", "load",
                     "GET https://api.example/api/reports/r1/events?after=0&limit=200"}));
}

// The answer arrives at 10, so the deadline is 10 + 3 = 13 and the poll of 5 is cut to 3. Counted
// from the sending of the start, the deadline would have passed at 3 and there would be no sleep
// and no second read.
TEST_F(WorkflowRunTest, TheDeadlineIsTakenAfterTheStartAnswer) {
  Reply slowStart = started();
  slowStart.lasts = 10;  // the start request alone outlasts the wait
  replies = {slowStart, report("running"), report("running"), noEvents()};
  CommandResult result = run(workflowRun(3, 5));
  EXPECT_EQ(sendOffsets(start), (std::vector<double>{0, 10, 13, 13}));
  EXPECT_EQ(sleeps, std::vector<std::uint64_t>{3 * second});
  EXPECT_EQ(member(result, "polls"), JSONValue(2));
  EXPECT_EQ(result.exitCode, ExitCode::timeout);
}

// The read at 5 is the last one allowed. Its status is looked at before the time, so "succeeded"
// wins; with "running" the same schedule is a timeout.
TEST_F(WorkflowRunTest, ARunThatEndsOnTheReadAtTheDeadlineIsNotTimedOut) {
  replies = {started(),         report("running"),   report("running"),
             report("running"), report("succeeded"), noEvents()};
  CommandResult result = run(workflowRun(5, 2));
  EXPECT_EQ(sendOffsets(start), (std::vector<double>{0, 0, 2, 4, 5, 5}));
  EXPECT_EQ(member(result, "timed_out"), JSONValue(false));
  EXPECT_EQ(member(result, "polls"), JSONValue(4));
  EXPECT_TRUE(result.envelope.ok);
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

// The second read is sent at 1, exactly on the deadline, and answered at 31. Being 30 seconds late
// does not matter, because the answer says that the run has ended.
TEST_F(WorkflowRunTest, ARunThatEndsOnAReadPastTheDeadlineIsNotTimedOut) {
  Reply slowRead = report("succeeded");
  slowRead.lasts = 30;
  replies = {started(), report("running"), slowRead, noEvents()};
  CommandResult result = run(workflowRun(1, 1));
  EXPECT_EQ(sendOffsets(start), (std::vector<double>{0, 0, 1, 31}));
  EXPECT_EQ(member(result, "timed_out"), JSONValue(false));
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

// The read is sent at 0 and answered at 4, past the deadline of 3. The time left is negative and
// must not be turned into an unsigned sleep; the loop stops with one poll.
TEST_F(WorkflowRunTest, AReadThatEndsPastTheDeadlineStopsTheLoop) {
  Reply slowRead = report("running");
  slowRead.lasts = 4;
  replies = {started(), slowRead, noEvents()};
  CommandResult result = run(workflowRun(3, 1));
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(member(result, "polls"), JSONValue(1));
  EXPECT_EQ(result.exitCode, ExitCode::timeout);
}

struct SleepCase {
  const char* name;
  double wait;
  double poll;
  // In nanoseconds, while wait and poll above are in seconds.
  std::uint64_t sleep;  // the first (and only) sleep
};

void PrintTo(const SleepCase& row, std::ostream* out) { *out << row.name; }

class WorkflowSleepTest : public testing::TestWithParam<SleepCase>, protected RunnerHarness {};

// One unfinished report followed by an ended one gives exactly one sleep between two reads, so the
// list holds just the value under test.
TEST_P(WorkflowSleepTest, LastsThePollOrTheTimeLeftInWholeNanoseconds) {
  replies = {started(), report("running"), report("succeeded"), noEvents()};
  CommandResult result = run(workflowRun(GetParam().wait, GetParam().poll));
  EXPECT_EQ(sleeps, std::vector<std::uint64_t>{GetParam().sleep});
  EXPECT_EQ(transport->requests.size(), 4u);
  EXPECT_TRUE(result.envelope.ok);
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

// The sleep is min(poll, time left) times 1e9 with the fraction dropped: 1.9999999 ns becomes 1,
// and 0.5 ns becomes a sleep of 0 that is still made. 1.8e10 seconds is 1.8e19 ns, just under 2^64
// (about 1.845e19). From 2^64 on the value is held at the limit, as converting a double that does
// not fit the integer type is undefined in C++; the largest double even overflows to infinity when
// multiplied.
INSTANTIATE_TEST_SUITE_P(
    Sleeps, WorkflowSleepTest,
    testing::Values(SleepCase{"poll", 10, 2, 2 * second},
                    SleepCase{"fractionalPoll", 10, 0.25, 250'000'000},
                    SleepCase{"truncatedTowardZero", 10, 1.9999999e-9, 1},
                    SleepCase{"belowOneNanosecond", 10, 0.5e-9, 0},
                    SleepCase{"cutToTheTimeLeft", 1.5, 10, 1'500'000'000},
                    SleepCase{"largeButInRange", 1e300, 1.8e10, 18'000'000'000'000'000'000u},
                    SleepCase{"clampedAtTwoToThe64", 1e300, 18446744073.709551616, sleepLimit},
                    SleepCase{"clampedHuge", 1e300, 1e300, sleepLimit},
                    SleepCase{"clampedLargestDouble", std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max(), sleepLimit}),
    [](const testing::TestParamInfo<SleepCase>& info) { return info.param.name; });

// --- the status text -----------------------------------------------------------

struct StatusCase {
  const char* name;
  // The whole body of the one report read, so a row can place the status in either of its two
  // positions or in both.
  const char* report;
  bool finished;
};

void PrintTo(const StatusCase& row, std::ostream* out) { *out << row.name; }

class WorkflowStatusTest : public testing::TestWithParam<StatusCase>, protected RunnerHarness {};

// With a wait of 0 there is one read, so an unfinished status shows up at once as a timeout and a
// finished one as success.
TEST_P(WorkflowStatusTest, DecidesWhetherTheRunEnded) {
  replies = {started(), Reply::json(200, GetParam().report), noEvents()};
  CommandResult result = run(workflowRun(0, 2));
  EXPECT_EQ(result.exitCode, GetParam().finished ? ExitCode::success : ExitCode::timeout);
  EXPECT_EQ(result.envelope.ok, GetParam().finished);
  EXPECT_EQ(result.envelope.body.object()->find("timed_out")->boolean(), !GetParam().finished);
}

// Just the exact texts queued and running keep a run open; other strings, including "RUNNING" and
// the empty one, end it. A string in presentation.execution_status takes precedence over status.
// If it is absent or not a string, as with 3, or if presentation is no object, the top-level
// status decides.
INSTANTIATE_TEST_SUITE_P(
    Reports, WorkflowStatusTest,
    testing::Values(
        StatusCase{"queued", R"({"status":"queued"})", false},
        StatusCase{"running", R"({"status":"running"})", false},
        StatusCase{"succeeded", R"({"status":"succeeded"})", true},
        StatusCase{"unknownState", R"({"status":"paused"})", true},
        StatusCase{"upperCase", R"({"status":"RUNNING"})", true},
        StatusCase{"capitalised", R"({"status":"Queued"})", true},
        StatusCase{"empty", R"({"status":""})", true},
        StatusCase{"presentationWins",
                   R"({"presentation":{"execution_status":"running"},"status":"succeeded"})",
                   false},
        StatusCase{"presentationEnds",
                   R"({"presentation":{"execution_status":"failed"},"status":"running"})", true},
        StatusCase{"presentationNumber",
                   R"({"presentation":{"execution_status":3},"status":"queued"})", false},
        StatusCase{"presentationWithoutStatus", R"({"presentation":{},"status":"queued"})", false},
        StatusCase{"presentationString", R"({"presentation":"running","status":"done"})", true},
        StatusCase{"presentationOnly", R"({"presentation":{"execution_status":"queued"}})", false}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

class WorkflowNoStatusTest : public testing::TestWithParam<const char*>, protected RunnerHarness {};

// The second read has no usable status, which is neither an end nor a reason to go on polling, so
// the command fails at once with most of the wait unused. The message names run-7 because the run
// exists on the server by then, and a new start would make a second one.
TEST_P(WorkflowNoStatusTest, NamesTheRunToResume) {
  replies = {started("run-7"), report("running", "rid-1"), Reply::json(203, GetParam(), "rid-2")};
  EXPECT_EQ(shown(failure(workflowRun(10, 1))),
            shown(CLIError("invalid_response",
                           "Report has no execution status. Resume reading run run-7; do not start "
                           "another run.",
                           ExitCode::apiFailure, 203, "rid-2")));
  EXPECT_EQ(transport->requests.size(), 3u);  // no events are read
}

// A status of null or 3 is not turned into text, a body that is just the string "running" does not
// count, and member names are case-sensitive, so "Status" is not found.
INSTANTIATE_TEST_SUITE_P(Reports, WorkflowNoStatusTest,
                         testing::Values(R"({"status":null})", "[]", "", R"({"status":3})", "{}",
                                         R"("running")",
                                         R"({"presentation":{"execution_status":null}})",
                                         R"({"Status":"running"})"));

// --- the start request and its answer ------------------------------------------

struct StartBodyCase {
  const char* name;
  // No value leaves the member out of the body, while an empty string is sent as an empty title.
  std::optional<std::string> title;
  std::optional<std::string> runRequestID;
  // Compared as text, so the order of members and the lack of spaces count too.
  const char* body;
};

void PrintTo(const StartBodyCase& row, std::ostream* out) { *out << row.name; }

class WorkflowStartBodyTest : public testing::TestWithParam<StartBodyCase>,
                              protected RunnerHarness {};

// Reads the first request, which is the start; the report and the empty events page are scripted
// so that the command can finish.
TEST_P(WorkflowStartBodyTest, HoldsOnlyTheGivenMembers) {
  replies = {started(), report("succeeded"), noEvents()};
  run(workflowRun(0, 2, GetParam().title, GetParam().runRequestID));
  const APIRequest& request = transport->requests.at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://api.example/api/workflows/W/run");
  EXPECT_EQ(request.body, GetParam().body);
  EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(request.timeout, 30);
}

// Members come out sorted by name at both levels: n before topic, and inputs, run_request_id,
// title. The "both" row shows it, with run_request_id ahead of title although the command takes
// the title first.
INSTANTIATE_TEST_SUITE_P(
    Bodies, WorkflowStartBodyTest,
    testing::Values(
        StartBodyCase{"inputsOnly", std::nullopt, std::nullopt,
                      R"({"inputs":{"n":1,"topic":"x/y"}})"},
        StartBodyCase{"runRequestIDWithoutTitle", std::nullopt, "req-1",
                      R"({"inputs":{"n":1,"topic":"x/y"},"run_request_id":"req-1"})"},
        StartBodyCase{"emptyTitleIsKept", "", std::nullopt,
                      R"({"inputs":{"n":1,"topic":"x/y"},"title":""})"},
        StartBodyCase{
            "both", "Nightly", "req-2",
            R"({"inputs":{"n":1,"topic":"x/y"},"run_request_id":"req-2","title":"Nightly"})"}),
    [](const testing::TestParamInfo<StartBodyCase>& info) { return info.param.name; });

TEST_F(WorkflowRunTest, TheRunIDNamesTheReportAndItsEvents) {
  replies = {Reply::json(202, R"({"run_id":"r1","state":"queued"})"), report("succeeded"),
             noEvents()};
  run(workflowRun(0, 2));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/workflows/W/run", "/api/reports/r1",
                                               "/api/reports/r1/events?after=0&limit=200"}));
  EXPECT_EQ(transport->requests[1].method, "GET");
  // A read has no body at all, which is different from an empty one.
  EXPECT_EQ(transport->requests[1].body, std::nullopt);
}

// What counts is that run_id is a string, not that it has characters. The ID is put into the paths
// as it is, which gives the trailing slash and the double slash below.
TEST_F(WorkflowRunTest, AnEmptyRunIDIsARunID) {
  replies = {Reply::json(200, R"({"run_id":""})"), report("succeeded"), noEvents()};
  EXPECT_EQ(run(workflowRun(0, 2)).exitCode, ExitCode::success);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/workflows/W/run", "/api/reports/",
                                               "/api/reports//events?after=0&limit=200"}));
}

class WorkflowNoRunIDTest : public testing::TestWithParam<const char*>, protected RunnerHarness {};

// The 200 is accepted as an answer, but without a run_id there is no report path to build, so the
// command ends after the one request.
TEST_P(WorkflowNoRunIDTest, IsAnInvalidResponseAndNothingIsRead) {
  replies = {Reply::json(200, GetParam(), "rid-start")};
  EXPECT_EQ(shown(failure(workflowRun(0, 2))),
            shown(CLIError("invalid_response", "Workflow run response did not contain run_id",
                           ExitCode::apiFailure, 200, "rid-start")));
  EXPECT_EQ(transport->requests.size(), 1u);
}

// Numbers, null and arrays are not converted to an ID, and an ID under another name or outside an
// object is not searched for.
INSTANTIATE_TEST_SUITE_P(Answers, WorkflowNoRunIDTest,
                         testing::Values(R"({"run_id":5})", R"({"run_id":null})", "{}", "",
                                         R"(["r1"])", R"("r1")", R"({"run_id":["r1"]})",
                                         R"({"id":"r1"})"));

// The status is checked before run_id is looked up. Otherwise this body, which has none, would
// give the invalid_response error and hide the server's own message.
TEST_F(WorkflowRunTest, ARefusedStartIsTheResult) {
  replies = {Reply::json(409, R"({"error":"already running"})", "rid-409")};
  CommandResult result = run(workflowRun(0, 2));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"already running"},"ok":false,"request_id":"rid-409","status":409})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  EXPECT_EQ(transport->requests.size(), 1u);
}

TEST_F(WorkflowRunTest, A401StartPassesThe401Rule) {
  store.externallyManaged = false;
  replies = {Reply::json(401, "{}")};
  EXPECT_EQ(run(workflowRun(0, 2)).envelope.status, 401);
  // The full log shows the order: the credential is removed after the answer, and nothing is
  // loaded or requested after that.
  EXPECT_EQ(log, (std::vector<std::string>{"load", "POST https://api.example/api/workflows/W/run",
                                           "remove"}));
}

// --- failed reads and the result -----------------------------------------------

TEST_F(WorkflowRunTest, AFailedReadIsTheResult) {
  // Three good reads, then a 500 with most of the 60 seconds left: the failure is not retried, and
  // the start and earlier reports do not appear in the output.
  replies = {started(), report("running"), report("queued"), report("running"),
             Reply::json(500, R"({"error":"down"})", "rid-500")};
  CommandResult result = run(workflowRun(60, 1));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"down"},"ok":false,"request_id":"rid-500","status":500})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  EXPECT_EQ(transport->requests.size(), 5u);  // no events are read
}

// The rule holds inside the poll loop as well: the 401 on the second read ends it, whatever time
// is left, and the credential is removed once.
TEST_F(WorkflowRunTest, A401ReadPassesThe401Rule) {
  store.externallyManaged = false;
  replies = {started(), report("running"), Reply::json(401, "{}", "rid-401")};
  CommandResult result = run(workflowRun(60, 1));
  EXPECT_EQ(result.envelope.status, 401);
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  EXPECT_EQ(store.removeCount, 1);
  EXPECT_EQ(log.back(), "remove");
}

// The run itself succeeded, but the events are part of the result, so a failed page takes its
// place; neither the report nor the start answer is shown.
TEST_F(WorkflowRunTest, AFailedEventsPageIsTheResult) {
  replies = {started(), report("succeeded"),
             Reply::json(404, R"({"error":"no events"})", "rid-ev")};
  CommandResult result = run(workflowRun(0, 2));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"no events"},"ok":false,"request_id":"rid-ev","status":404})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
}

TEST_F(WorkflowRunTest, TheResultCarriesTheStartTheLastReadAndTheEvents) {
  replies = {Reply::json(202, R"({"run_id":"r1","accepted":true})", "rid-start"),
             report("running", "rid-read-1"),
             Reply::json(200, R"({"status":"succeeded","output":{"k":"v"}})", "rid-read-2"),
             Reply::json(200, R"({"events":[{"seq":1}],"next_after":1})", "rid-events")};
  CommandResult result = run(workflowRun(30, 2));
  // Members are sorted by name at each level. The outer status and request_id repeat those of the
  // last report (200, rid-read-2), while run keeps the 202 of the start. The first report adds to
  // polls and is otherwise dropped, and rid-events appears nowhere.
  EXPECT_EQ(
      line(result),
      R"({"body":{"events":{"events":[{"seq":1}],"next_after":1,"pages":1},"polls":2,)"
      R"("report":{"body":{"output":{"k":"v"},"status":"succeeded"},"request_id":"rid-read-2","status":200},)"
      R"("run":{"body":{"accepted":true,"run_id":"r1"},"request_id":"rid-start","status":202},)"
      R"("timed_out":false},"ok":true,"request_id":"rid-read-2","status":200})"
      "\n");
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

// In the nested objects an absent ID is written as null instead of being left out, so report and
// run have the same three members whether or not the server sent an ID.
TEST_F(WorkflowRunTest, AReadWithoutRequestIDGivesNulls) {
  replies = {Reply::json(202, R"({"run_id":"r1"})"), Reply::json(200, R"({"status":"done"})"),
             noEvents()};
  CommandResult result = run(workflowRun(0, 2));
  EXPECT_EQ(result.envelope.requestID, std::nullopt);
  EXPECT_EQ(member(result, "report"),
            json(R"({"body":{"status":"done"},"request_id":null,"status":200})"));
  EXPECT_EQ(member(result, "run"),
            json(R"({"body":{"run_id":"r1"},"request_id":null,"status":202})"));
}

// --- errors that end the command ---------------------------------------------------

TEST_F(WorkflowRunTest, TransportFailuresAreWordedByRequest) {
  // The wording follows the request: a lost POST gives the write text, a lost GET the read text.
  // No answer arrived, so neither error has a status or a request ID.
  const CLIError writeFailed("transport_error", writeFailureDetail, ExitCode::apiFailure,
                             std::nullopt, std::nullopt);
  const CLIError readFailed("transport_error", readFailureDetail, ExitCode::apiFailure,
                            std::nullopt, std::nullopt);
  replies = {Reply::failure()};
  EXPECT_EQ(shown(failure(workflowRun(0, 2))), shown(writeFailed));
  replies = {started(), Reply::failure()};
  EXPECT_EQ(shown(failure(workflowRun(0, 2))), shown(readFailed));
  // The run has ended by now, but a lost events page still fails the command instead of giving a
  // result without events.
  replies = {started(), report("done"), Reply::failure()};
  EXPECT_EQ(shown(failure(workflowRun(0, 2))), shown(readFailed));
}

// In a URL the ? would begin the query and the # the fragment, cutting the path short. An ID with
// either is refused, not escaped, and the check comes before sending.
TEST_F(WorkflowRunTest, IDsThatBreakThePathAreRefused) {
  const CLIError badPath = localError(
      "invalid_argument", "Path must start with one /; pass query parameters with --query");
  EXPECT_EQ(shown(failure(workflowRun(0, 2, std::nullopt, std::nullopt, "w?x"))), shown(badPath));
  EXPECT_TRUE(transport->requests.empty());
  // Here the bad ID comes from the server, so the start has already gone out when the report's
  // path is refused.
  replies = {started("r#1")};
  EXPECT_EQ(shown(failure(workflowRun(0, 2))), shown(badPath));
  EXPECT_EQ(transport->requests.size(), 1u);  // the start only
}

TEST_F(WorkflowRunTest, EveryRequestReadsItsOwnToken) {
  // One token for each of the four requests: the start, two reports and the events page.
  store.loads = {std::optional<std::string>("qdl_one"), std::optional<std::string>("qdl_two"),
                 std::optional<std::string>("qdl_three"), std::optional<std::string>("qdl_four")};
  replies = {started(), report("running"), report("done"), noEvents()};
  run(workflowRun(10, 1));
  std::vector<std::string> sent;
  for (const APIRequest& request : transport->requests) {
    sent.push_back(request.headers.at("Authorization"));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"Bearer qdl_one", "Bearer qdl_two", "Bearer qdl_three",
                                            "Bearer qdl_four"}));
}

TEST_F(WorkflowRunTest, ACredentialFailureMidRunEndsIt) {
  const CLIError unreadable =
      localError("credential_read_failed", "The credential file could not be read.");
  // The loads belong to the start, the first read and the second read. The third fails, so two
  // replies are enough: the second read is never sent.
  store.loads = {std::optional<std::string>("qdl_one"), std::optional<std::string>("qdl_two"),
                 unreadable};
  replies = {started(), report("running")};
  EXPECT_EQ(shown(failure(workflowRun(10, 1))), shown(unreadable));
  EXPECT_EQ(transport->requests.size(), 2u);
  // The sleep comes before the failing load, so it is already recorded when the command ends.
  EXPECT_EQ(sleeps, std::vector<std::uint64_t>{second});
}

// company_id is the first query parameter on the start and the reports, so it follows a ?; the
// events path already has a query, so there it is joined with &.
TEST_F(WorkflowRunTest, ACompanyGoesOnEveryRequest) {
  companyID = 77;
  replies = {started(), report("running"), report("done"),
             Reply::json(200, R"({"events":[],"next_after":0})")};
  run(workflowRun(10, 1));
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "/api/workflows/W/run?company_id=77", "/api/reports/r1?company_id=77",
                         "/api/reports/r1?company_id=77",
                         "/api/reports/r1/events?after=0&limit=200&company_id=77"}));
}

}  // namespace
}  // namespace quendaline
