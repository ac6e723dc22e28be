// The events of a workflow run, read page by page after its poll loop; seen
// through `workflow run`, whose "events" member is the summary.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/RunnerHarness.h"

namespace quendaline {
namespace {

using testsupport::json;
using testsupport::line;
using testsupport::readFailureDetail;
using testsupport::Reply;
using testsupport::RunnerHarness;
using testsupport::shown;

// Drives a whole workflow run against scripted replies and checks how its event pages are chained.
// The fixtures put a start answer and one ended report in front, so a test's own replies are the
// event pages. A page with 200 or more events is full and leads to another request from its
// next_after, which has to be higher than the cursor just used; a shorter page ends the reading.
// Pages are joined in the order received, and a refused or failed page replaces the whole result.
const CLICommand workflowRun{
    CLICommand::WorkflowRun{"W", JSONObject{}, std::nullopt, 0, 2, std::nullopt}};

// A page of `count` events numbered from `first`.
Reply page(int first, int count, std::int64_t nextAfter, std::string requestID = "rid-page") {
  std::string events;
  for (int number = first; number < first + count; ++number) {
    // The comma goes before a number unless it is the first, so a count of 0 gives an empty array
    // and the body stays valid JSON.
    if (!events.empty()) events += ',';
    events += std::to_string(number);
  }
  return Reply::json(
      200, R"({"events":[)" + events + R"(],"next_after":)" + std::to_string(nextAfter) + "}",
      std::move(requestID));
}

// Equals the joined pages only when their `first` arguments continue one another: page(0, 200,
// ...) and page(200, 3, ...) together match numbered(203).
JSONValue numbered(int count) {
  JSONArray events;
  for (int number = 0; number < count; ++number) events.push_back(JSONValue(number));
  return JSONValue(std::move(events));
}

// r1 is the run_id in the fixture's start answer; change both together.
std::string eventsPath(std::int64_t after) {
  return "/api/reports/r1/events?after=" + std::to_string(after) + "&limit=200";
}

class RunEventsTest : public testing::Test, protected RunnerHarness {
 protected:
  // A wait of 0 and a report that has already ended mean one read and no sleep, so a page that a
  // test appends is the third reply.
  RunEventsTest() {
    replies = {Reply::json(202, R"({"run_id":"r1"})"),
               Reply::json(200, R"({"status":"succeeded"})")};
  }

  // The summary in the workflow result.
  JSONValue summary() {
    // A failed expectation here does not stop the test, hence the null checks below: a result
    // without events comes back as a JSON null and fails the caller's comparison.
    CommandResult result = run(workflowRun);
    EXPECT_EQ(result.exitCode, ExitCode::success) << line(result);
    const JSONObject* body = result.envelope.body.object();
    const JSONValue* events = body ? body->find("events") : nullptr;
    return events ? *events : JSONValue();
  }

  // The pages requested, after the start and the one report read.
  std::vector<std::string> pagePaths() {
    std::vector<std::string> all = paths();
    EXPECT_GE(all.size(), 2u);
    // EXPECT_GE lets the test go on, so the offset is capped at the size. With one request made,
    // the list is empty instead of starting past the end.
    return std::vector<std::string>(all.begin() + std::min<std::size_t>(2, all.size()), all.end());
  }
};

// Even an empty page counts as read, so pages is 1 and not 0.
TEST_F(RunEventsTest, AnEmptyFirstPageEndsAtOnce) {
  replies.push_back(page(0, 0, 0));
  EXPECT_EQ(summary(), json(R"({"events":[],"next_after":0,"pages":1})"));
  EXPECT_EQ(pagePaths(), std::vector<std::string>{eventsPath(0)});
}

TEST_F(RunEventsTest, AFullPageLeadsToTheNextFromItsCursor) {
  replies.push_back(page(0, 200, 200));
  replies.push_back(page(200, 3, 203));
  JSONValue expected(JSONObject{{"events", numbered(203)}, {"next_after", 203}, {"pages", 2}});
  EXPECT_EQ(summary(), expected);
  EXPECT_EQ(pagePaths(), (std::vector<std::string>{eventsPath(0), eventsPath(200)}));
}

// The cursors 1000 and 5000 have nothing to do with the event counts, which shows that the next
// request repeats the server's value instead of counting events. The last page has 199 events, one
// below the limit, so there is no fourth request.
TEST_F(RunEventsTest, ManyPagesKeepTheirOrder) {
  replies.push_back(page(0, 200, 1000));
  replies.push_back(page(200, 200, 5000));
  replies.push_back(page(400, 199, 5001));
  JSONValue expected(JSONObject{{"events", numbered(599)}, {"next_after", 5001}, {"pages", 3}});
  EXPECT_EQ(summary(), expected);
  EXPECT_EQ(pagePaths(),
            (std::vector<std::string>{eventsPath(0), eventsPath(1000), eventsPath(5000)}));
}

// The cursor falls from 200 to 5 without an error, because a page of one event ends the reading
// and needs no cursor to go on from.
TEST_F(RunEventsTest, AShortPageEndsWhateverItsCursor) {
  replies.push_back(page(0, 200, 200));
  replies.push_back(page(200, 1, 5));
  JSONValue result = summary();
  EXPECT_EQ(result.object()->find("next_after")->integer(), 5);
  EXPECT_EQ(result.object()->find("pages")->integer(), 2);
}

// Six events make a short page, so next_after may be -1, below the starting 0. The member named
// extra does not reach the summary, which has its own three members.
TEST_F(RunEventsTest, EventsAreKeptAsReceivedWhateverTheirType) {
  replies.push_back(Reply::json(
      200, R"({"events":[1,"two",null,{"x":[3.5,true]},[],-7],"next_after":-1,"extra":1})"));
  EXPECT_EQ(summary(),
            json(R"({"events":[1,"two",null,{"x":[3.5,true]},[],-7],"next_after":-1,"pages":1})"));
}

struct CursorCase {
  const char* name;
  std::vector<Reply> pages;  // the last one is refused
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const CursorCase& row, std::ostream* out) { *out << row.name; }

class RunEventsCursorTest : public testing::TestWithParam<CursorCase>, protected RunnerHarness {};

TEST_P(RunEventsCursorTest, MustAdvanceAfterAFullPage) {
  replies = {Reply::json(202, R"({"run_id":"r1"})"), Reply::json(200, R"({"status":"done"})")};
  replies.insert(replies.end(), GetParam().pages.begin(), GetParam().pages.end());
  // Earlier pages carry rid-page, so rid-stuck shows that the error takes its request ID from the
  // page that was refused.
  EXPECT_EQ(shown(failure(workflowRun)),
            shown(CLIError("invalid_response", "Run event cursor did not advance",
                           ExitCode::apiFailure, 200, "rid-stuck")));
  // Start, report and the scripted pages: nothing is requested after the refused one.
  EXPECT_EQ(transport->requests.size(), 2 + GetParam().pages.size());
}

// The first request uses 0, so a full page answering 0 would lead to the same request again. In
// secondLower the cursor in use is 200 and 150 would go back over events already read. Row names
// become part of the test names, so they must be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pages, RunEventsCursorTest,
    testing::Values(
        CursorCase{"firstEqual", {page(0, 200, 0, "rid-stuck")}},
        CursorCase{"firstLower", {page(0, 200, -1, "rid-stuck")}},
        CursorCase{"secondEqual", {page(0, 200, 200), page(200, 200, 200, "rid-stuck")}},
        CursorCase{"secondLower", {page(0, 200, 200), page(200, 200, 150, "rid-stuck")}},
        CursorCase{"oversizedPageIsFull", {page(0, 250, 0, "rid-stuck")}}),
    [](const testing::TestParamInfo<CursorCase>& info) { return info.param.name; });

// 250 events are over the limit of 200 and 250 is above 0, so reading goes on. The empty second
// page may repeat 250, since it is short.
TEST_F(RunEventsTest, AnOversizedPageThatAdvancesContinues) {
  replies.push_back(page(0, 250, 250));
  replies.push_back(page(250, 0, 250));
  JSONValue expected(JSONObject{{"events", numbered(250)}, {"next_after", 250}, {"pages", 2}});
  EXPECT_EQ(summary(), expected);
  EXPECT_EQ(pagePaths(), (std::vector<std::string>{eventsPath(0), eventsPath(250)}));
}

class RunEventsShapeTest : public testing::TestWithParam<const char*>, protected RunnerHarness {};

// The 206 reappears in the error, so the status is that of the page itself and not a fixed 200.
TEST_P(RunEventsShapeTest, IsRefused) {
  replies = {Reply::json(202, R"({"run_id":"r1"})"), Reply::json(200, R"({"status":"done"})"),
             Reply::json(206, GetParam(), "rid-shape")};
  EXPECT_EQ(shown(failure(workflowRun)),
            shown(CLIError("invalid_response", "Run event response had an invalid shape",
                           ExitCode::apiFailure, 206, "rid-shape")));
  EXPECT_EQ(transport->requests.size(), 3u);
}

// The cursor is checked on short pages too: it must be a JSON integer that fits 64 signed bits,
// and 1e19 is above the limit of about 9.22e18. The events member must be an array; an object or
// null does not pass for an empty one.
INSTANTIATE_TEST_SUITE_P(Bodies, RunEventsShapeTest,
                         testing::Values(R"({"events":[],"next_after":5.5})",
                                         R"({"events":[],"next_after":1e19})",
                                         R"({"events":[],"next_after":"5"})",
                                         R"({"events":[],"next_after":null})", R"({"events":[]})",
                                         R"({"events":{},"next_after":0})",
                                         R"({"events":null,"next_after":0})", R"({"next_after":0})",
                                         "[]", "", R"("events")", "{}"));

// The 200 events of the first page are dropped: the output is the 404 answer alone, with no
// partial summary.
TEST_F(RunEventsTest, AFailedSecondPageIsTheWholeResult) {
  replies.push_back(page(0, 200, 200));
  replies.push_back(Reply::json(404, R"({"error":"gone"})", "rid-404"));
  CommandResult result = run(workflowRun);
  EXPECT_EQ(line(result),
            R"({"body":{"error":"gone"},"ok":false,"request_id":"rid-404","status":404})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
}

// The status is judged before the shape. A body of {} in a 2xx page would raise the invalid shape
// error, while here the 302 answer itself becomes the result.
TEST_F(RunEventsTest, ARedirectedPageIsAFailure) {
  replies.push_back(Reply::json(302, "{}", "rid-302"));
  CommandResult result = run(workflowRun);
  EXPECT_EQ(result.envelope.status, 302);
  EXPECT_FALSE(result.envelope.ok);
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
}

TEST_F(RunEventsTest, A401PageMakesAManagedStoreDelete) {
  store.externallyManaged = false;
  replies.push_back(Reply::json(401, R"({"error":"expired"})", "rid-401"));
  CommandResult result = run(workflowRun);
  EXPECT_EQ(line(result),
            R"({"body":{"error":"expired"},"ok":false,"request_id":"rid-401","status":401})"
            "\n");
  // The removal is the last entry, so it comes after the page's answer and no further request
  // follows it.
  EXPECT_EQ(log.back(), "remove");
  EXPECT_EQ(store.removeCount, 1);
}

TEST_F(RunEventsTest, A401PageFromTheSecretStoreDeletesNothing) {
  replies.push_back(Reply::json(401, "{}"));
  EXPECT_EQ(run(workflowRun).envelope.status, 401);
  EXPECT_EQ(store.removeCount, 0);
}

// company_id follows after and limit, so eventsPath(), which ends at the limit, cannot build these
// expectations.
TEST_F(RunEventsTest, EveryPageCarriesTheCompanyLast) {
  companyID = 4;
  replies.push_back(page(0, 200, 200));
  replies.push_back(page(200, 0, 200));
  summary();
  EXPECT_EQ(pagePaths(),
            (std::vector<std::string>{"/api/reports/r1/events?after=0&limit=200&company_id=4",
                                      "/api/reports/r1/events?after=200&limit=200&company_id=4"}));
}

TEST_F(RunEventsTest, EveryPageReadsTheCredentialAnew) {
  replies.push_back(page(0, 200, 200));
  replies.push_back(page(200, 0, 200));
  summary();
  // One load for the start, one for the report and one for each of the two pages.
  EXPECT_EQ(store.loadCount, 4);
  // Loads and requests alternate, so the pages' loads are at 4 and 6. The ASSERT ends the test
  // here if the log is shorter, before those entries are indexed.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[4], "load");
  EXPECT_EQ(log[6], "load");
  EXPECT_TRUE(sleeps.empty());  // no pause between pages
}

// A page is worded as a read, and no answer means no status and no request ID in the error. The
// first page's events are lost with it.
TEST_F(RunEventsTest, APageTransportFailureIsARead) {
  replies.push_back(page(0, 200, 200));
  replies.push_back(Reply::failure());
  EXPECT_EQ(shown(failure(workflowRun)),
            shown(CLIError("transport_error", readFailureDetail, ExitCode::apiFailure, std::nullopt,
                           std::nullopt)));
}

}  // namespace
}  // namespace quendaline
