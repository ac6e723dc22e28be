// describe QUERY: the discovery request, and the contract of a single match.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunnerHarness.h"

namespace quendaline {
namespace {

using testsupport::json;
using testsupport::line;
using testsupport::localError;
using testsupport::Reply;
using testsupport::RunnerHarness;
using testsupport::shown;

// The error for a successful discovery answer without a usable operations array. Its last two
// fields, status and request ID, are empty even though the answer had both.
const CLIError noOperations("invalid_response", "Discovery did not contain operations",
                            ExitCode::apiFailure, std::nullopt, std::nullopt);

CLICommand describe(std::string query) {
  return CLICommand{CLICommand::Describe{std::move(query)}};
}

// Inheriting the harness lets the tests use its members directly. GoogleTest builds a new fixture
// for each test, so replies, store and log do not carry over from one test to the next.
class DescribeTest : public testing::Test, protected RunnerHarness {};

// The query is added to the body, and the space in it travels as %20 rather than as a plus sign.
// An empty list is a success, not an error.
TEST_F(DescribeTest, NoMatchesAreReturnedWithTheQuery) {
  replies = {Reply::json(200, R"({"operations":[]})", "rid-d")};
  CommandResult result = run(describe("list users"));
  EXPECT_EQ(paths(), std::vector<std::string>{"/api/developer/operations?q=list%20users"});
  EXPECT_EQ(
      line(result),
      R"({"body":{"operations":[],"query":"list users"},"ok":true,"request_id":"rid-d","status":200})"
      "\n");
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

// A contract is fetched only for a single match, so with two the transport sees one request
// although both entries have a usable contract_url.
TEST_F(DescribeTest, TwoMatchesAreReturnedAsReceivedWithoutAContract) {
  replies = {Reply::json(
      200, R"({"operations":[{"contract_url":"/api/a"},{"contract_url":"/api/b"}],"total":2})")};
  CommandResult result = run(describe("x"));
  EXPECT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(result.envelope.body,
            json(R"({"operations":[{"contract_url":"/api/a"},{"contract_url":"/api/b"}],)"
                 R"("query":"x","total":2})"));
}

// The contract's body replaces the "old" value in the operation, and the query that was run
// replaces "stale". The discovery status is 203 and the contract's is 200, so the line shows that
// status and request ID come from the discovery answer.
TEST_F(DescribeTest, OneMatchGetsItsContract) {
  replies = {Reply::json(203,
                         R"({"operations":[{"contract_url":"/api/developer/operations/x/contract",)"
                         R"("contract":"old","method":"GET"}],"query":"stale","total":1})",
                         "rid-discovery"),
             Reply::json(200, R"({"openapi":"3.1","paths":{}})", "rid-contract")};
  CommandResult result = run(describe("users"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/developer/operations?q=users",
                                               "/api/developer/operations/x/contract"}));
  EXPECT_EQ(line(result),
            R"({"body":{"operations":[{"contract":{"openapi":"3.1","paths":{}},)"
            R"("contract_url":"/api/developer/operations/x/contract","method":"GET"}],)"
            R"("query":"users","total":1},"ok":true,"request_id":"rid-discovery","status":203})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::success);
  // Each request has its own credential.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "load", "GET https://api.example/api/developer/operations?q=users", "load",
                     "GET https://api.example/api/developer/operations/x/contract"}));
}

// The contract key is still set when the contract answer has no body, so a reader can tell a
// fetched but empty contract from one that was not fetched.
TEST_F(DescribeTest, AnEmptyContractBodyIsNull) {
  replies = {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})"),
             Reply::json(204, "")};
  CommandResult result = run(describe("q"));
  EXPECT_EQ(result.envelope.body,
            json(R"({"operations":[{"contract":null,"contract_url":"/api/c"}],"query":"q"})"));
}

class DescribeNoContractTest : public testing::TestWithParam<const char*>,
                               protected RunnerHarness {};

// There is exactly one operation in each case, so it is the entry's shape and not the count that
// prevents the second request: contract_url is missing or not a string, or the entry is not an
// object. None of these is an error, and the query is still added.
TEST_P(DescribeNoContractTest, LeavesTheOperationsAsReceived) {
  std::string discovery = std::string(R"({"operations":[)") + GetParam() + "]}";
  replies = {Reply::json(200, discovery)};
  CommandResult result = run(describe("q"));
  EXPECT_EQ(transport->requests.size(), 1u);
  JSONValue expected = json(discovery);
  expected.object()->set("query", "q");
  EXPECT_EQ(result.envelope.body, expected);
  EXPECT_EQ(result.exitCode, ExitCode::success);
}

INSTANTIATE_TEST_SUITE_P(Operations, DescribeNoContractTest,
                         testing::Values(R"({"contract_url":null})", R"({"contract_url":5})",
                                         R"({"contract_url":["/api/c"]})", R"({"name":"x"})",
                                         R"("/api/c")", "null"));

// The contract URL comes from the server's answer, and the request carries the credential, so it
// must pass the same path rule as a path typed by the user. A query or fragment is refused as
// well, even on a path that starts correctly.
TEST_F(DescribeTest, AContractURLOutsideTheAPIPathsSendsNothingMore) {
  for (const char* contractURL :
       {"https://other.example/api/c", "api/c", "//other.example/c", "/api/c?v=1", "/api/c#x"}) {
    replies = {Reply::json(
        200, std::string(R"({"operations":[{"contract_url":")") + contractURL + R"("}]})")};
    EXPECT_EQ(shown(failure(describe("q"))),
              shown(localError("invalid_argument",
                               "Path must start with one /; pass query parameters with --query")))
        << contractURL;
  }
  // The transport keeps its requests across the loop: five URLs with one discovery request each. A
  // contract request that slipped through would raise the count.
  EXPECT_EQ(transport->requests.size(), 5u);  // the discovery requests only
}

// The contract's answer replaces the whole result, with its own status and request ID. The
// operation that was found is not reported beside the failure.
TEST_F(DescribeTest, AFailedContractIsTheResult) {
  replies = {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})", "rid-d"),
             Reply::json(404, R"({"error":"gone"})", "rid-c")};
  CommandResult result = run(describe("q"));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"gone"},"ok":false,"request_id":"rid-c","status":404})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
}

// The status is judged before the body. This body has no operations either, but the server's error
// is passed on instead of being turned into invalid_response.
TEST_F(DescribeTest, AFailedDiscoveryIsTheResult) {
  replies = {Reply::json(500, R"({"error":"down"})", "rid-d")};
  CommandResult result = run(describe("q"));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"down"},"ok":false,"request_id":"rid-d","status":500})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
}

class DescribeBadDiscoveryTest : public testing::TestWithParam<const char*>,
                                 protected RunnerHarness {};

TEST_P(DescribeBadDiscoveryTest, IsAnInvalidResponseWithoutStatus) {
  replies = {Reply::json(200, GetParam(), "rid-d")};
  EXPECT_EQ(shown(failure(describe("q"))), shown(noOperations));
  EXPECT_EQ(transport->requests.size(), 1u);
}

// The key must be in the top-level object, spelled in lower case, and hold an array. An empty body
// fails too, unlike an empty contract body, which becomes null.
INSTANTIATE_TEST_SUITE_P(Bodies, DescribeBadDiscoveryTest,
                         testing::Values("", "[]", R"([{"operations":[]}])", R"("operations")",
                                         "{}", R"({"operations":{}})", R"({"operations":null})",
                                         R"({"Operations":[]})"));

// The store keeps the harness's starting setting for externallyManaged here. The next test sets it
// to false and sees a deletion for the same status.
TEST_F(DescribeTest, A401FromTheSecretStoreDeletesNothing) {
  replies = {Reply::json(401, R"({"error":"expired"})", "rid-401")};
  CommandResult result = run(describe("q"));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"expired"},"ok":false,"request_id":"rid-401","status":401})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  EXPECT_EQ(store.removeCount, 0);
}

// A 401 on either request deletes the credential. In the second run the discovery answer is 200,
// so the count rises from 1 to 2 through the contract answer alone, and the deletion is the last
// step in the log.
TEST_F(DescribeTest, BothAnswersPassThe401Rule) {
  store.externallyManaged = false;
  replies = {Reply::json(401, "{}")};
  EXPECT_EQ(run(describe("q")).envelope.status, 401);
  EXPECT_EQ(store.removeCount, 1);

  replies = {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})"),
             Reply::json(401, "{}")};
  EXPECT_EQ(run(describe("q")).envelope.status, 401);
  EXPECT_EQ(store.removeCount, 2);
  EXPECT_EQ(log.back(), "remove");
}

// The company item joins with & after the discovery query but with ? on the contract path, which
// has no query of its own. The & inside the query is sent as %26, so it cannot start a new item.
TEST_F(DescribeTest, ACompanyGoesOnBothRequests) {
  companyID = 12;
  replies = {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})"),
             Reply::json(200, "{}")};
  run(describe("a&b"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/developer/operations?q=a%26b&company_id=12",
                                               "/api/c?company_id=12"}));
}

// An empty query still sends q=, text that looks like an option stays text, and = and # are
// escaped so that the value cannot split or end early. The body repeats the query unescaped.
TEST_F(DescribeTest, TheQueryIsSentAsOneItemWhateverItHolds) {
  for (const char* query : {"", "--json", "a=b#c"}) {
    replies = {Reply::json(200, R"({"operations":[]})")};
    EXPECT_EQ(run(describe(query)).envelope.body.object()->find("query")->string(), query);
  }
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "/api/developer/operations?q=", "/api/developer/operations?q=--json",
                         "/api/developer/operations?q=a%3Db%23c"}));
}

// Both requests only read, so a lost contract answer gets the read wording of the transport error.
// The discovery result obtained before it is dropped.
TEST_F(DescribeTest, AContractTransportFailureIsARead) {
  replies = {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})"), Reply::failure()};
  EXPECT_EQ(shown(failure(describe("q"))),
            shown(CLIError("transport_error", testsupport::readFailureDetail, ExitCode::apiFailure,
                           std::nullopt, std::nullopt)));
}

// Each entry answers one load: the first lets discovery through, and the second fails before the
// contract request is sent. Reusing the first credential would send two requests.
TEST_F(DescribeTest, TheContractRequestReadsTheCredentialAgain) {
  store.loads = {std::optional<std::string>("qdl_first"),
                 localError("credential_read_failed", "The credential file could not be read.")};
  replies = {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})")};
  EXPECT_EQ(failure(describe("q")).code, "credential_read_failed");
  EXPECT_EQ(transport->requests.size(), 1u);
}

}  // namespace
}  // namespace quendaline
