// describe end to end: the discovery request and, for one match, the
// contract request.

#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

// Runs the program's describe command against the fixture's loopback server, then checks both the
// printed line and the requests that arrived. Tests that expect traffic queue the server's answers
// first, in the order the program will use them, and assert the request count before indexing the
// recorded requests. The number of operations found decides the flow: none or two end after
// discovery, while exactly one leads to a second request for its contract. When either request is
// answered with an error status, that answer becomes the whole result.
class DescribeEndToEndTest : public EndToEndTest {};

TEST_F(DescribeEndToEndTest, NoMatchIsOneRequestWithTheQueryAdded) {
  server_.enqueue(
      ScriptedResponse::json(200, R"({"query":"old","operations":[]})", {{"X-Request-ID", "d-0"}}));
  // The server's "query":"old" must give way to the text typed by the user, and the keys come out
  // sorted, so "operations" precedes "query" although it was received second.
  expectOutcome(run({"describe", "list users & roles"}, withToken()),
                answerLine(R"({"operations":[],"query":"list users & roles"})", true, "d-0", 200),
                0);
  ASSERT_EQ(server_.requests().size(), 1u);
  // The ampersand has to arrive as %26; sent raw, it would end the value of q after "list users ".
  expectRequest(server_.requests()[0], "GET",
                "/api/developer/operations?q=list%20users%20%26%20roles");
}

TEST_F(DescribeEndToEndTest, OneMatchFetchesItsContractWithTheCompanyItemOnBothRequests) {
  // The operation already holds a "contract" of "stale", so the expected line can only match if
  // the fetched contract overwrites it.
  server_.enqueue(ScriptedResponse::json(
      200,
      R"({"total":1,"operations":[{"id":"x","contract_url":"/api/developer/operations/x/contract","contract":"stale"}]})",
      {{"X-Request-ID", "d-1"}}));
  // Status 201 and ID c-1 differ on purpose from the discovery's 200 and d-1: the line below must
  // keep the discovery's values, not the contract's.
  server_.enqueue(
      ScriptedResponse::json(201, R"({"schema":{"type":"object"}})", {{"X-Request-ID", "c-1"}}));
  // After the command word, "--users" is taken as the search text and not as an unknown option.
  expectOutcome(
      run({"--operator", "--company", "5", "describe", "--users"}, withToken()),
      answerLine(
          R"({"operations":[{"contract":{"schema":{"type":"object"}},"contract_url":"/api/developer/operations/x/contract","id":"x"}],"query":"--users","total":1})",
          true, "d-1", 200),
      0);
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[0], "GET", "/api/developer/operations?q=--users&company_id=5");
  // The contract_url has no query of its own, so the company item is added to it with "?".
  expectRequest(server_.requests()[1], "GET", "/api/developer/operations/x/contract?company_id=5");
}

TEST_F(DescribeEndToEndTest, TwoMatchesAreReturnedAsReceivedWithoutAContract) {
  // No X-Request-ID is scripted here, which makes the line's request_id null.
  server_.enqueue(ScriptedResponse::json(
      200,
      R"({"operations":[{"id":"a","contract_url":"/api/a"},{"id":"b","contract_url":"/api/b"}]})"));
  expectOutcome(
      run({"describe", "users"}, withToken()),
      answerLine(
          R"({"operations":[{"contract_url":"/api/a","id":"a"},{"contract_url":"/api/b","id":"b"}],"query":"users"})",
          true, std::nullopt, 200),
      0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/developer/operations?q=users");
}

TEST_F(DescribeEndToEndTest, AMissingContractIsItsPassThroughResult) {
  server_.enqueue(ScriptedResponse::json(
      200, R"({"operations":[{"contract_url":"/api/contracts/x"}]})", {{"X-Request-ID", "d-2"}}));
  server_.enqueue(
      ScriptedResponse::json(404, R"({"error":"no contract"})", {{"X-Request-ID", "c-404"}}));
  expectOutcome(run({"describe", "x"}, withToken()),
                answerLine(R"({"error":"no contract"})", false, "c-404", 404), 3);
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[0], "GET", "/api/developer/operations?q=x");
  expectRequest(server_.requests()[1], "GET", "/api/contracts/x");
}

TEST_F(DescribeEndToEndTest, AFailedDiscoveryIsItsPassThroughResult) {
  server_.enqueue(
      ScriptedResponse::json(401, R"({"error":"expired"})", {{"X-Request-ID", "d-401"}}));
  expectOutcome(run({"describe", "x"}, withToken()),
                answerLine(R"({"error":"expired"})", false, "d-401", 401), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/developer/operations?q=x");
}

TEST_F(DescribeEndToEndTest, AnAnswerWithoutOperationsIsInvalid) {
  // "operations" is present but is an object rather than an array, so a check for the key alone
  // would not be enough.
  server_.enqueue(ScriptedResponse::json(200, R"({"operations":{}})", {{"X-Request-ID", "d-3"}}));
  expectOutcome(run({"describe", "x"}, withToken()),
                failureLine("invalid_response", "Discovery did not contain operations"), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/developer/operations?q=x");
}

TEST_F(DescribeEndToEndTest, AnAbsoluteContractURLIsRefusedAndNotFetched) {
  // The absolute URL names the test's own server, so a wrongly followed link would show up as a
  // second recorded request.
  server_.enqueue(ScriptedResponse::json(
      200, R"({"operations":[{"contract_url":")" + server_.origin() + R"(/api/contracts/x"}]})"));
  expectOutcome(run({"describe", "x"}, withToken()),
                failureLine("invalid_argument",
                            "Path must start with one /; pass query parameters with --query"),
                2);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/developer/operations?q=x");
}

TEST_F(DescribeEndToEndTest, NoCredentialSendsNothing) {
  expectOutcome(run({"describe", "x"}, trusting()),
                failureLine("authorization_required",
                            "Supply an employee credential using QUENDALINE_TOKEN_FILE or "
                            "QUENDALINE_TOKEN through your secret mechanism."),
                2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

}  // namespace
}  // namespace quendaline::endtoend
