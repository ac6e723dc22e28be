// workflow run end to end, with short waits: the start, the report reads,
// the event pages and the one result.

#include <atomic>
#include <filesystem>
#include <fstream>

#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

using namespace std::chrono_literals;

// The helpers script the first two stages of a run. Queued answers are handed out in order, so
// each test must queue them in the order the command asks: start, report reads, event pages.
class WorkflowRunEndToEndTest : public EndToEndTest {
 protected:
  // Answers the POST that starts the run. The run_id "r1" decides the report targets that the
  // tests expect afterwards.
  void enqueueStart() {
    server_.enqueue(ScriptedResponse::json(202, R"({"status":"queued","run_id":"r1"})",
                                           {{"X-Request-ID", "start-1"}}));
  }
  // Answers one report read. The status is pasted into the JSON without escaping, so pass plain
  // words only. Distinct request ids let a test tell which read ended up in the result.
  void enqueueReport(std::string_view status, std::string requestID) {
    server_.enqueue(
        ScriptedResponse::json(200, R"({"id":"r1","status":")" + std::string(status) + R"("})",
                               {{"X-Request-ID", std::move(requestID)}}));
  }
  // The "run" part of the final result: the answer of enqueueStart() with its keys sorted. Change
  // both together, and also the start answer in the timeout test's responder.
  static constexpr std::string_view runEvidence =
      R"({"body":{"run_id":"r1","status":"queued"},"request_id":"start-1","status":202})";
};

// Two unfinished states are followed by a finished one, which gives polls 3. The request id and
// status of the whole line come from the last report read, "poll-3", and not from the event page
// read after it.
TEST_F(WorkflowRunEndToEndTest, ARunThatFinishesAfterAFewReads) {
  enqueueStart();
  enqueueReport("queued", "poll-1");
  enqueueReport("running", "poll-2");
  enqueueReport("succeeded", "poll-3");
  // A page with two events, well under the limit of 200, is the last one, so pages is 1. An event
  // may be any JSON value, here also a plain string.
  server_.enqueue(ScriptedResponse::json(200, R"({"next_after":2,"events":[{"n":1},"two"]})"));

  BinaryOutcome outcome =
      run({"workflow", "run", "w1", "--inputs", R"( {"b":2,"a":{"x":[1]}} )", "--title", "Nightly",
           "--run-request-id", "once-1", "--poll-seconds", "0.1", "--wait-seconds", "30"},
          withToken());
  expectOutcome(
      outcome,
      answerLine(std::string(R"({"events":{"events":[{"n":1},"two"],"next_after":2,"pages":1},)") +
                     R"("polls":3,"report":{"body":{"id":"r1","status":"succeeded"},)" +
                     R"("request_id":"poll-3","status":200},"run":)" + std::string(runEvidence) +
                     R"(,"timed_out":false})",
                 true, "poll-3", 200),
      0);
  EXPECT_GE(outcome.elapsed, 200ms);  // two sleeps of the poll interval

  auto received = server_.requests();
  ASSERT_EQ(received.size(), 5u);
  // The inputs are sent as nested JSON with sorted keys, not as a string, and the run request id
  // goes into the body.
  expectRequest(received[0], "POST", "/api/workflows/w1/run",
                R"({"inputs":{"a":{"x":[1]},"b":2},"run_request_id":"once-1","title":"Nightly"})");
  // Index 0 is the POST, so the three reads are at 1 to 3 and the event page at 4.
  for (std::size_t i = 1; i <= 3; ++i) expectRequest(received[i], "GET", "/api/reports/r1");
  expectRequest(received[4], "GET", "/api/reports/r1/events?after=0&limit=200");
}

// The nested execution_status takes precedence over the outer status: the report says "succeeded"
// outside and "running" inside, and the command keeps waiting. A timeout still reads the events
// and prints the full result, with ok false and exit status 4.
TEST_F(WorkflowRunEndToEndTest, ARunThatStaysRunningTimesOutWithExitFour) {
  // Atomic because the responder may be called on a thread other than the test's. It numbers the
  // report reads and gives each its own request id.
  std::atomic<int> reads = 0;
  // A responder is used in place of queued answers because the number of reads isn't known
  // beforehand.
  server_.setResponder([&](const RecordedRequest& request) {
    if (request.method == "POST") {
      return ScriptedResponse::json(202, R"({"status":"queued","run_id":"r1"})",
                                    {{"X-Request-ID", "start-1"}});
    }
    // An exact match, so the events target, which starts with the same text, falls through to the
    // last answer.
    if (request.target == "/api/reports/r1") {
      return ScriptedResponse::json(
          200, R"({"presentation":{"execution_status":"running"},"status":"succeeded"})",
          {{"X-Request-ID", "poll-" + std::to_string(++reads)}});
    }
    return ScriptedResponse::json(200, R"({"events":[],"next_after":0})");
  });

  BinaryOutcome outcome =
      run({"workflow", "run", "w1", "--wait-seconds", "1", "--poll-seconds", "0.3"}, withToken());

  // Reads at about 0, 0.3, 0.6, 0.9 and 1 second; how many fit depends on
  // how long each takes, so the count is the server's.
  auto received = server_.requests();
  int polls = reads.load();
  EXPECT_GE(polls, 4);
  EXPECT_LE(polls, 5);
  // The count appears twice, as polls and inside the id of the last read: with 5 reads the line
  // must name "poll-5".
  expectOutcome(
      outcome,
      answerLine(
          R"({"events":{"events":[],"next_after":0,"pages":1},"polls":)" + std::to_string(polls) +
              R"(,"report":{"body":{"presentation":{"execution_status":"running"},"status":"succeeded"},)" +
              R"("request_id":"poll-)" + std::to_string(polls) + R"(","status":200},"run":)" +
              std::string(runEvidence) + R"(,"timed_out":true})",
          false, "poll-" + std::to_string(polls), 200),
      4);
  EXPECT_GE(outcome.elapsed, 1s);
  // A generous upper limit that still shows that --wait-seconds was obeyed.
  EXPECT_LT(outcome.elapsed, 5s);

  // The reads plus the POST and the event page: 5 reads make 7 requests, with the reads at indexes
  // 1 to 5.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(polls) + 2);
  expectRequest(received.front(), "POST", "/api/workflows/w1/run", R"({"inputs":{}})");
  for (int i = 1; i <= polls; ++i) expectRequest(received[i], "GET", "/api/reports/r1");
  expectRequest(received.back(), "GET", "/api/reports/r1/events?after=0&limit=200");
}

// A wait of 0 seconds still allows one report read, and that read finds the run finished, so
// timed_out is false.
TEST_F(WorkflowRunEndToEndTest, TwoEventPagesWithTheCompanyItemOnEveryRequest) {
  enqueueStart();
  // A failed run has finished: the wait is over, ok stays true.
  enqueueReport("failed", "poll-1");
  std::string firstPage, secondPage, all;
  // Events 0 to 199 fill the first page up to the limit of 200, and 200 to 202 go on the second.
  // "all" collects the 203 events in order, as the merged result must show them.
  for (int n = 0; n < 203; ++n) {
    std::string event = R"({"n":)" + std::to_string(n) + "}";
    std::string& page = n < 200 ? firstPage : secondPage;
    page += (page.empty() ? "" : ",") + event;
    all += (all.empty() ? "" : ",") + event;
  }
  server_.enqueue(
      ScriptedResponse::json(200, R"({"events":[)" + firstPage + R"(],"next_after":200})"));
  // Has its own request id to prove that the result reports "poll-1" and not the id of an event
  // page.
  server_.enqueue(ScriptedResponse::json(
      200, R"({"events":[)" + secondPage + R"(],"next_after":203})", {{"X-Request-ID", "page-2"}}));

  expectOutcome(run({"--operator", "workflow", "run", "w 1", "--company", "9", "--wait-seconds",
                     "0", "--title", ""},
                    withToken()),
                answerLine(R"({"events":{"events":[)" + all + R"(],"next_after":203,"pages":2},)" +
                               R"("polls":1,"report":{"body":{"id":"r1","status":"failed"},)" +
                               R"("request_id":"poll-1","status":200},"run":)" +
                               std::string(runEvidence) + R"(,"timed_out":false})",
                           true, "poll-1", 200),
                0);

  auto received = server_.requests();
  ASSERT_EQ(received.size(), 4u);
  // The space in the workflow id is encoded as %20, and an empty title given by the user is sent
  // as "" and not left out.
  expectRequest(received[0], "POST", "/api/workflows/w%201/run?company_id=9",
                R"({"inputs":{},"title":""})");
  expectRequest(received[1], "GET", "/api/reports/r1?company_id=9");
  expectRequest(received[2], "GET", "/api/reports/r1/events?after=0&limit=200&company_id=9");
  // after=200 is the next_after value of the first page.
  expectRequest(received[3], "GET", "/api/reports/r1/events?after=200&limit=200&company_id=9");
}

// The secret changes between two report reads. The command must pick up the new one without a
// restart, for the next read as well as for the event page.
TEST_F(WorkflowRunEndToEndTest, TheSecretFileIsReadAgainForEveryRequest) {
  const std::filesystem::path tokenFile = directory_ / "token";
  const std::string renewed = secret + "-renewed";
  // Written without a newline, while the renewed secret has one; the expected secrets contain
  // none, so both forms must be accepted.
  std::ofstream(tokenFile) << secret;
  std::atomic<int> reads = 0;
  server_.setResponder([&](const RecordedRequest& request) {
    if (request.method == "POST") return ScriptedResponse::json(202, R"({"run_id":"r1"})");
    if (request.target == "/api/reports/r1") {
      // The host replaces the secret while the run is being waited for.
      if (++reads == 1) std::ofstream(tokenFile) << renewed << "\n";
      return ScriptedResponse::json(
          200, reads == 1 ? R"({"status":"running"})" : R"({"status":"succeeded"})");
    }
    return ScriptedResponse::json(200, R"({"events":[],"next_after":0})");
  });
  expectOutcome(
      run({"workflow", "run", "w1", "--poll-seconds", "0.05"},
          trusting({{"QUENDALINE_TOKEN_FILE", tokenFile.string()}})),
      answerLine(
          R"({"events":{"events":[],"next_after":0,"pages":1},"polls":2,)"
          R"("report":{"body":{"status":"succeeded"},"request_id":null,"status":200},)"
          R"("run":{"body":{"run_id":"r1"},"request_id":null,"status":202},"timed_out":false})",
          true, std::nullopt, 200),
      0);
  auto received = server_.requests();
  ASSERT_EQ(received.size(), 4u);
  expectRequest(received[0], "POST", "/api/workflows/w1/run", R"({"inputs":{}})");
  expectRequest(received[1], "GET", "/api/reports/r1");
  // Requests 2 and 3 come after the replacement, so the renewed secret is passed as the one to
  // expect.
  expectRequest(received[2], "GET", "/api/reports/r1", std::nullopt, renewed);
  expectRequest(received[3], "GET", "/api/reports/r1/events?after=0&limit=200", std::nullopt,
                renewed);
}

// A failing start ends the command at once. The line has the plain form of a single request,
// without the events, polls and report parts.
TEST_F(WorkflowRunEndToEndTest, ARefusedStartIsItsPassThroughResult) {
  server_.enqueue(ScriptedResponse::json(409, R"({"error":"busy"})", {{"X-Request-ID", "s-409"}}));
  expectOutcome(run({"workflow", "run", "w1"}, withToken()),
                answerLine(R"({"error":"busy"})", false, "s-409", 409), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "POST", "/api/workflows/w1/run", R"({"inputs":{}})");
}

// A run_id that is a number counts as missing, because the command needs a string. The start's
// request id and status 200 are kept, yet the exit status is 3.
TEST_F(WorkflowRunEndToEndTest, AStartWithoutRunIDIsInvalid) {
  server_.enqueue(ScriptedResponse::json(200, R"({"run_id":7})", {{"X-Request-ID", "s-7"}}));
  expectOutcome(
      run({"workflow", "run", "w1"}, withToken()),
      R"({"body":{"error":{"code":"invalid_response","detail":"Workflow run response did not contain run_id"}},"ok":false,"request_id":"s-7","status":200})"
      "\n",
      3);
  ASSERT_EQ(server_.requests().size(), 1u);  // no report is read
  expectRequest(server_.requests()[0], "POST", "/api/workflows/w1/run", R"({"inputs":{}})");
}

// The run already exists at this point, so the error text names r1 and warns against starting
// another. The request id is that of the faulty report, not of the start.
TEST_F(WorkflowRunEndToEndTest, AReportWithoutStatusNamesTheRunToResume) {
  enqueueStart();
  server_.enqueue(ScriptedResponse::json(200, R"({"status":null})", {{"X-Request-ID", "poll-1"}}));
  expectOutcome(
      run({"workflow", "run", "w1"}, withToken()),
      R"({"body":{"error":{"code":"invalid_response","detail":"Report has no execution status. Resume reading run r1; do not start another run."}},"ok":false,"request_id":"poll-1","status":200})"
      "\n",
      3);
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[1], "GET", "/api/reports/r1");
}

// The run succeeded, but the failed page replaces the entire result: the line holds only the 404
// answer, with its request id, and nothing from the report.
TEST_F(WorkflowRunEndToEndTest, AFailedEventPageIsItsPassThroughResult) {
  enqueueStart();
  enqueueReport("succeeded", "poll-1");
  server_.enqueue(ScriptedResponse::json(404, R"({"error":"gone"})", {{"X-Request-ID", "e-404"}}));
  expectOutcome(run({"workflow", "run", "w1"}, withToken()),
                answerLine(R"({"error":"gone"})", false, "e-404", 404), 3);
  ASSERT_EQ(server_.requests().size(), 3u);
  expectRequest(server_.requests()[2], "GET", "/api/reports/r1/events?after=0&limit=200");
}

// The connection closes partway through the report's body. This gives a transport error with exit
// status 3, not an invalid-response error.
TEST_F(WorkflowRunEndToEndTest, ABrokenReadAfterTheStartIsAReadFailure) {
  enqueueStart();
  // Whitespace before "{}" is valid JSON, so the complete body would parse; the cut is what makes
  // this read fail.
  server_.enqueue(ScriptedResponse::closingMidBody(200, std::string(4000, ' ') + "{}"));
  expectOutcome(run({"workflow", "run", "w1"}, withToken()),
                failureLine("transport_error", readDetail), 3);
  // The start and one read: the broken read isn't tried again.
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[1], "GET", "/api/reports/r1");
}

}  // namespace
}  // namespace quendaline::endtoend
