// The runner's frame: the command switch, the shared rules every API command
// follows (credential, send, the 401 rule, the pass-through result) and the
// commands it answers directly.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CLIBuildInfo.h"
#include "FileSystem.h"
#include "runner/QuendalineCLI.h"
#include "support/RunnerHarness.h"
#include "support/TemporaryDirectory.h"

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

// Expected both by the table of commands run without a token and by the error named required, so a
// change of this wording in the runner needs this one edit.
constexpr const char* credentialRequired =
    "Supply an employee credential using QUENDALINE_TOKEN_FILE or QUENDALINE_TOKEN through your "
    "secret mechanism.";
// A report ID ends up inside a path, so a bad ID is refused with this same sentence; the tests of
// report events compare against it too.
constexpr const char* pathShape = "Path must start with one /; pass query parameters with --query";
constexpr const char* apiKeyAccepted =
    "The API accepted the supplied credential in API-key mode. This check returns no OAuth expiry; "
    "manage API keys at their issuer.";

// Serves two purposes: as a trap that would surface if a command read the credential when it must
// not, and as an error that has to reach the caller unaltered.
const CLIError credentialReadFailed("credential_read_failed",
                                    "The credential file could not be read. Check the secret mount "
                                    "and its permissions.",
                                    ExitCode::localFailure, std::nullopt, std::nullopt);

// Gives the text the optional type of a loaded credential. An entry of std::nullopt means that the
// store holds none, which the runner answers differently from a token that is present but
// unusable.
std::optional<std::string> token(std::string text) { return text; }

// Builds a request without an output file and with a timeout of 30. Without a file the answer must
// be JSON, so replies used with this helper have JSON or empty bodies unless the refusal itself is
// under test.
CLICommand call(std::string method, std::string path, std::vector<QueryItem> query = {},
                std::optional<JSONValue> body = std::nullopt) {
  return CLICommand{RequestCommand(std::move(method), std::move(path), std::move(query),
                                   std::move(body), std::nullopt, 30)};
}

// Does no checking of its own, so a test can pass an ID such as "a?b" and observe how the runner
// refuses it.
CLICommand reportEvents(std::string id, std::int64_t after, std::int64_t limit, bool timeline) {
  return CLICommand{CLICommand::ReportEvents{std::move(id), after, limit, timeline}};
}

// Varies nothing but the ID. A successful run with these settings takes three replies, as scripted
// in the table of commands below.
CLICommand workflowRun(std::string id) {
  return CLICommand{
      CLICommand::WorkflowRun{std::move(id), JSONObject{}, std::nullopt, 0, 2, std::nullopt}};
}

// Turns the row's name into the last part of the test name, as in
// Queries/RunnerCompanyItemTest.IsAppendedLastUnlessTheRequestNamesIt/givenItemWins. GoogleTest
// accepts just letters, digits and underscores there, and the names within one table must be
// unique.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// GoogleTest builds a new fixture object for each test, so the scripted store, replies and log do
// not carry over. Protected inheritance is enough because a test body is a member of a class
// derived from the fixture.
class RunnerTest : public testing::Test, protected RunnerHarness {};

// --- version and the commands of the macOS edition --------------------------

TEST_F(RunnerTest, VersionAnswersAtOnceWithoutReadingTheCredential) {
  store.loads = {credentialReadFailed};  // reading it would fail the command
  CommandResult result = run(CLICommand{CLICommand::Version{}});
  // The comparison covers the whole output line: keys in alphabetical order at both levels, null
  // for status and request ID because no request was made, and one newline at the end.
  EXPECT_EQ(line(result), R"({"body":{"source_revision":")" +
                              std::string(CLIBuildInfo::sourceRevision) +
                              R"(","version":"1.0.1"},"ok":true,"request_id":null,"status":null})"
                              "\n");
  EXPECT_EQ(result.exitCode, ExitCode::success);
  // Together with the next check this demands a full revision of 40 lowercase hexadecimal digits.
  // A shortened revision, capitals or an added suffix would fail.
  EXPECT_EQ(CLIBuildInfo::sourceRevision.size(), 40u);
  EXPECT_EQ(CLIBuildInfo::sourceRevision.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The log records reads of the credential kind, loads, requests and removals in order, so an
  // empty log rules out more than the empty request list does.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(transport->requests.empty());
}

struct UnsupportedCase {
  const char* name;
  CLICommand command;
  // The exact sentence shown to the user; it differs between the login and setup commands and the
  // capabilities that need the Mac app.
  const char* detail;
};

// GoogleTest finds this overload through the namespace of the row type. Without it a failing test
// would print the raw bytes of the struct instead of a readable name.
void PrintTo(const UnsupportedCase& row, std::ostream* out) { *out << row.name; }

constexpr const char* loginAndSetupUnsupported =
    "Linux uses an existing employee credential supplied through a secret file or the environment. "
    "Interactive login and harness installation require macOS.";
constexpr const char* macCapabilityUnsupported =
    "This capability uses Quendaline for Mac. Linux supports REST access through describe and "
    "call.";

class RunnerUnsupportedTest : public testing::TestWithParam<UnsupportedCase>,
                              protected RunnerHarness {};

TEST_P(RunnerUnsupportedTest, FailsBeforeAnyOtherWork) {
  // With no token to load, a command that looked for the credential first would end in
  // authorization_required. Getting platform_unsupported therefore shows that the platform check
  // comes first.
  store.loads = {std::nullopt};
  EXPECT_EQ(shown(failure(GetParam().command)),
            shown(localError("platform_unsupported", GetParam().detail)));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(transport->requests.empty());
}

// Integrate appears with and without a client because both forms must be refused. The first four
// rows share the login and setup wording, the last two the wording about Mac capabilities.
INSTANTIATE_TEST_SUITE_P(
    MacOSEdition, RunnerUnsupportedTest,
    testing::Values(
        UnsupportedCase{"integrate", CLICommand{CLICommand::Integrate{std::nullopt}},
                        loginAndSetupUnsupported},
        UnsupportedCase{"integrateClient", CLICommand{CLICommand::Integrate{HarnessClient::claude}},
                        loginAndSetupUnsupported},
        UnsupportedCase{"remove", CLICommand{CLICommand::Remove{HarnessClient::codex}},
                        loginAndSetupUnsupported},
        UnsupportedCase{"authLogin", CLICommand{CLICommand::AuthLogin{"codex", "host"}},
                        loginAndSetupUnsupported},
        UnsupportedCase{
            "sync", CLICommand{CLICommand::Sync{"/w", false, 5.0, 2, std::nullopt, std::nullopt}},
            macCapabilityUnsupported},
        UnsupportedCase{"computeConnectMac", CLICommand{CLICommand::ComputeConnectMac{}},
                        macCapabilityUnsupported}),
    caseName<UnsupportedCase>);

// --- the company query item --------------------------------------------------

struct CompanyCase {
  const char* name;
  // Both authorities occur in the table although the expected paths follow from company and query
  // alone, which pins that the rule does not depend on the authority.
  CLIAuthority authority;
  std::optional<std::int64_t> companyID;
  // An item with no value is written as its bare name, without an equals sign.
  std::vector<QueryItem> query;
  // The path as sent, including the query string but not the host.
  const char* path;
};

void PrintTo(const CompanyCase& row, std::ostream* out) { *out << row.name; }

class RunnerCompanyItemTest : public testing::TestWithParam<CompanyCase>,
                              protected RunnerHarness {};

TEST_P(RunnerCompanyItemTest, IsAppendedLastUnlessTheRequestNamesIt) {
  authority = GetParam().authority;
  companyID = GetParam().companyID;
  replies = {Reply::json(200, "{}")};
  run(call("GET", "/api/x", GetParam().query));
  // Comparing the whole list also proves that exactly one request was made.
  EXPECT_EQ(paths(), std::vector<std::string>{GetParam().path});
}

// An item named exactly company_id in the request suppresses the configured one, even if it has no
// value: with company 5 and a given value of 7, just company_id=7 is sent. Company_ID is a
// different name, so there the item is still added. The row with 9223372036854775807 pins that the
// largest 64-bit signed ID is written without loss.
INSTANTIATE_TEST_SUITE_P(
    Queries, RunnerCompanyItemTest,
    testing::Values(CompanyCase{"afterTheGivenItems",
                                CLIAuthority::operatorAccess,
                                5,
                                {{"a", "1"}},
                                "/api/x?a=1&company_id=5"},
                    CompanyCase{"givenItemWins",
                                CLIAuthority::operatorAccess,
                                5,
                                {{"company_id", "7"}},
                                "/api/x?company_id=7"},
                    CompanyCase{"givenItemWithoutValueWins",
                                CLIAuthority::company,
                                5,
                                {{"company_id", {}}},
                                "/api/x?company_id"},
                    CompanyCase{"nameIsCaseSensitive",
                                CLIAuthority::company,
                                5,
                                {{"Company_ID", "1"}},
                                "/api/x?Company_ID=1&company_id=5"},
                    CompanyCase{"aloneOnAnEmptyQuery",
                                CLIAuthority::company,
                                9223372036854775807,
                                {},
                                "/api/x?company_id=9223372036854775807"},
                    CompanyCase{"noneWithoutCompany",
                                CLIAuthority::operatorAccess,
                                std::nullopt,
                                {{"a", "1"}},
                                "/api/x?a=1"},
                    CompanyCase{"noQueryAtAll", CLIAuthority::company, std::nullopt, {}, "/api/x"}),
    caseName<CompanyCase>);

// Every request of every command but logout goes through the same rule.
struct CommandCase {
  const char* name;
  CredentialKind kind;
  CLICommand command;
  // One reply for each request the command makes, in order. Its length doubles as the expected
  // number of requests and credential loads, so a change in how many requests a command makes must
  // be reflected here.
  std::vector<Reply> replies;
};

void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

class RunnerEveryCommandTest : public testing::TestWithParam<CommandCase>, protected RunnerHarness {
 protected:
  // Runs before each test body, so all three tests over this table start with the full script of
  // replies, whichever order they run in.
  void SetUp() override {
    store.kind = GetParam().kind;
    replies.assign(GetParam().replies.begin(), GetParam().replies.end());
  }
};

TEST_P(RunnerEveryCommandTest, AddsNoCompanyItemWithoutACompany) {
  EXPECT_EQ(run(GetParam().command).exitCode, ExitCode::success);
  // Guards the loop that follows: with no requests recorded it would have nothing to check and the
  // test would pass without proving anything.
  ASSERT_EQ(transport->requests.size(), GetParam().replies.size());
  for (const std::string& path : paths()) EXPECT_EQ(path.find("company_id"), path.npos) << path;
}

TEST_P(RunnerEveryCommandTest, EndsEveryQueryWithTheCompanyItem) {
  // Set once for the runner, yet expected on follow-up requests too. The contract request of
  // describe, for example, starts from the bare /api/c in a reply and must still end in
  // company_id=42.
  companyID = 42;
  EXPECT_EQ(run(GetParam().command).exitCode, ExitCode::success);
  ASSERT_EQ(transport->requests.size(), GetParam().replies.size());
  for (const std::string& path : paths()) {
    EXPECT_TRUE(path.ends_with("company_id=42")) << path;
    // The first and the last occurrence being at the same position means that the name appears
    // exactly once.
    EXPECT_EQ(path.find("company_id"), path.rfind("company_id")) << path;
  }
}

TEST_P(RunnerEveryCommandTest, ReadsTheCredentialAnewBeforeEveryRequest) {
  EXPECT_EQ(run(GetParam().command).exitCode, ExitCode::success);
  // A token cached between requests would make this count too low: describe makes two requests and
  // must load twice, workflowRun makes three and must load three times.
  EXPECT_EQ(store.loadCount, static_cast<int>(GetParam().replies.size()));
  // Starts at 1 because the check looks one entry back. For commands that ask for the credential
  // kind the log begins with "kind", then "load", then the request, so the entry right before the
  // request is still the load.
  for (std::size_t index = 1; index < log.size(); ++index) {
    if (log[index].starts_with("GET ") || log[index].starts_with("POST ")) {
      EXPECT_EQ(log[index - 1], "load") << "before " << log[index];
    }
  }
}

// The replies have to lead each command through to its end. For describe, the contract_url in the
// first answer causes the second request. For workflowRun, the first answer supplies the run ID,
// the second reports success, and the third is an empty page of events.
INSTANTIATE_TEST_SUITE_P(
    Commands, RunnerEveryCommandTest,
    testing::Values(CommandCase{"call",
                                CredentialKind::apiKey,
                                call("GET", "/api/x", {{"a", "1"}}),
                                {Reply::json(200, "{}")}},
                    CommandCase{"whoami",
                                CredentialKind::apiKey,
                                CLICommand{CLICommand::Whoami{}},
                                {Reply::json(200, "{}")}},
                    CommandCase{"authStatusAPIKey",
                                CredentialKind::apiKey,
                                CLICommand{CLICommand::AuthStatus{}},
                                {Reply::json(200, "{}")}},
                    CommandCase{"authStatusOAuth",
                                CredentialKind::oauth,
                                CLICommand{CLICommand::AuthStatus{}},
                                {Reply::json(200, "{}")}},
                    CommandCase{"reportEvents",
                                CredentialKind::apiKey,
                                reportEvents("R", 0, 200, false),
                                {Reply::json(200, "{}")}},
                    CommandCase{"describe",
                                CredentialKind::apiKey,
                                CLICommand{CLICommand::Describe{"q"}},
                                {Reply::json(200, R"({"operations":[{"contract_url":"/api/c"}]})"),
                                 Reply::json(200, "{}")}},
                    CommandCase{"workflowRun",
                                CredentialKind::apiKey,
                                workflowRun("W"),
                                {Reply::json(202, R"({"run_id":"r1"})"),
                                 Reply::json(200, R"({"status":"succeeded"})"),
                                 Reply::json(200, R"({"events":[],"next_after":0})")}}),
    caseName<CommandCase>);

// --- the pass-through result -------------------------------------------------

struct PassThroughCase {
  const char* name;
  Reply reply;
  // The expected output without its final newline, which the test adds.
  const char* line;
  // Either 0 for a success or 3 for an answer from the API outside the success range.
  int exitCode;
};

void PrintTo(const PassThroughCase& row, std::ostream* out) { *out << row.name; }

class RunnerPassThroughTest : public testing::TestWithParam<PassThroughCase>,
                              protected RunnerHarness {};

TEST_P(RunnerPassThroughTest, HandsTheAnswerOnUnchanged) {
  replies = {GetParam().reply};
  CommandResult result = run(call("GET", "/api/x"));
  EXPECT_EQ(line(result), std::string(GetParam().line) + "\n");
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
}

// The rows sit on both sides of the success range: 199 and 300 fail, 200 and 299 succeed. A
// redirect is reported as an answer with exit code 3, and an empty body becomes null whatever the
// status. The first row also shows that keys are sorted while the slash in "x/y" stays unescaped.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RunnerPassThroughTest,
    testing::Values(
        PassThroughCase{
            "ok", Reply::json(200, R"({"b":[1,"x/y"],"a":null})", "rid-200"),
            R"({"body":{"a":null,"b":[1,"x/y"]},"ok":true,"request_id":"rid-200","status":200})",
            0},
        PassThroughCase{"noContent", Reply::json(204, ""),
                        R"({"body":null,"ok":true,"request_id":null,"status":204})", 0},
        PassThroughCase{"lastSuccess", Reply::json(299, "1"),
                        R"({"body":1,"ok":true,"request_id":null,"status":299})", 0},
        PassThroughCase{
            "redirect", Reply::json(302, R"({"location":"/elsewhere"})", "rid-302"),
            R"({"body":{"location":"/elsewhere"},"ok":false,"request_id":"rid-302","status":302})",
            3},
        PassThroughCase{"informational", Reply::json(199, "{}", "rid-199"),
                        R"({"body":{},"ok":false,"request_id":"rid-199","status":199})", 3},
        PassThroughCase{"firstRedirect", Reply::json(300, "[]"),
                        R"({"body":[],"ok":false,"request_id":null,"status":300})", 3},
        PassThroughCase{
            "notFound", Reply::json(404, R"({"error":"nope"})", "rid-404"),
            R"({"body":{"error":"nope"},"ok":false,"request_id":"rid-404","status":404})", 3},
        PassThroughCase{"serverError", Reply::json(500, ""),
                        R"({"body":null,"ok":false,"request_id":null,"status":500})", 3}),
    caseName<PassThroughCase>);

TEST_F(RunnerTest, SendsTheRequestExactlyAsParsed) {
  replies = {Reply::json(200, "{}")};
  // The input is chosen so that each conversion is visible: a space in the path, a query item
  // without a value, body keys out of order and a timeout other than the usual 30.
  run(CLICommand{RequestCommand("PATCH", "/api/things/7 a", {{"a", "1"}, {"flag", std::nullopt}},
                                JSONValue(JSONObject{{"b", 1}, {"a", "x/y"}}), std::nullopt, 45)});
  ASSERT_EQ(transport->requests.size(), 1u);
  // Compares the complete request, so an extra or missing header fails as well. The space becomes
  // %20, flag is sent without an equals sign, and the body keys b and a are written as a and b.
  EXPECT_EQ(transport->requests[0],
            APIRequest("PATCH", "https://api.example/api/things/7%20a?a=1&flag",
                       {{"Accept", "application/json"},
                        {"Authorization", "Bearer qdl_token"},
                        {"Content-Type", "application/json"},
                        {"User-Agent", "quendaline/1"}},
                       R"({"a":"x/y","b":1})", 45, QuendalineHTTPClient::maxInlineResponseBytes,
                       std::nullopt));
}

TEST_F(RunnerTest, AnOutputFileObjectPassesThroughLikeAnyBody) {
  testsupport::TemporaryDirectory directory;
  std::filesystem::path file = directory / "answer.bin";
  // Text that is not JSON is acceptable here because the answer goes to a file; the same kind of
  // body without a file is an error.
  replies = {Reply::json(200, "not json", "rid-file")};
  CommandResult result = run(CLICommand{
      RequestCommand("GET", "/api/file", {}, std::nullopt, file, APIRequest::defaultTimeout)});
  EXPECT_EQ(result.exitCode, ExitCode::success);
  EXPECT_EQ(result.envelope.status, 200);
  EXPECT_EQ(result.envelope.requestID, "rid-file");
  const JSONObject* body = result.envelope.body.object();
  // Must stop the test on failure, since the lines below dereference the pointer.
  ASSERT_NE(body, nullptr);
  // The text "not json" is 8 bytes long. The envelope carries this count and the path, and the
  // content itself is found in the file alone.
  EXPECT_EQ(body->find("byte_count")->integer(), 8);
  EXPECT_EQ(body->find("path")->string(), file.string());
  EXPECT_EQ(readFile(file), "not json");
}

TEST_F(RunnerTest, ABodyTheWriterRefusesIsNotACLIErrorAndSendsNothing) {
  // JSON has no form for NaN, so encoding the body throws. The exception type matters: the caller
  // sees a JSONEncodingError, not an error of the kind the runner reports to users.
  EXPECT_THROW(run(call("POST", "/api/x", {}, JSONValue(std::nan("")))), JSONEncodingError);
  EXPECT_TRUE(transport->requests.empty());
}

TEST_F(RunnerTest, ResponseBodyErrorsPassUnchanged) {
  // The byte 0xFF never occurs in valid UTF-8. The space after it is needed, because b is a
  // hexadecimal digit and would otherwise be read as part of the escape.
  replies = {Reply::json(200, "\xFF binary", "rid-bin")};
  // The request itself succeeded, so the error keeps status 200 and the request ID, yet the
  // command still exits as an API failure.
  EXPECT_EQ(shown(failure(call("GET", "/api/x"))),
            shown(CLIError("binary_output_required", "Non-JSON responses require --output FILE",
                           ExitCode::apiFailure, 200, "rid-bin")));
}

// --- the 401 rule --------------------------------------------------------------

TEST_F(RunnerTest, A401FromAnExternallyManagedStoreDeletesNothing) {
  // Leaves externallyManaged as the harness sets it. The tests that expect a deletion have to
  // switch it off first.
  replies = {Reply::json(401, R"({"error":"expired"})", "rid-401")};
  CommandResult result = run(call("GET", "/api/x"));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"expired"},"ok":false,"request_id":"rid-401","status":401})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  EXPECT_EQ(store.removeCount, 0);
}

TEST_F(RunnerTest, A401MakesAManagedStoreDeleteAfterTheAnswer) {
  store.externallyManaged = false;
  replies = {Reply::json(401, R"({"error":"expired"})", "rid-401")};
  // The method DELETE has nothing to do with the stored token; it shows that the rule also holds
  // for requests other than GET.
  CommandResult result = run(call("DELETE", "/api/x"));
  EXPECT_EQ(result.envelope.status, 401);
  EXPECT_FALSE(result.envelope.ok);
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  // Pins the order: the token is removed after the answer has arrived, and the 401 is still handed
  // to the caller as a normal result.
  EXPECT_EQ(log, (std::vector<std::string>{"load", "DELETE https://api.example/api/x", "remove"}));
}

TEST_F(RunnerTest, AFailedDeletionIsTheOutcomeOfA401) {
  store.externallyManaged = false;
  store.removeFailure = localError("keychain_failed", "The keychain refused the change");
  replies = {Reply::json(401, "{}")};
  // The deletion error replaces the 401 answer, so the user learns that a refused token may still
  // be stored.
  EXPECT_EQ(shown(failure(call("GET", "/api/x"))), shown(*store.removeFailure));
  EXPECT_EQ(store.removeCount, 1);
}

TEST_F(RunnerTest, OtherStatusesNeverDelete) {
  store.externallyManaged = false;
  // The store is shared by all rounds, so the single check after the loop covers the six statuses
  // together. Replies are set anew in each round because each call uses one up.
  for (int status : {200, 400, 403, 404, 500, 302}) {
    replies = {Reply::json(status, "{}")};
    run(call("GET", "/api/x"));
  }
  EXPECT_EQ(store.removeCount, 0);
}

// --- credential --------------------------------------------------------------

class RunnerNoCredentialTest : public testing::TestWithParam<CommandCase>,
                               protected RunnerHarness {};

// Several rows also carry a malformed path or report ID. They must still end in
// authorization_required, which fixes the order: the credential is looked up before the path is
// checked.
TEST_P(RunnerNoCredentialTest, IsRequiredBeforeAnyRequest) {
  store.kind = GetParam().kind;
  store.externallyManaged = false;  // even a managed store has nothing to delete
  store.loads = {std::nullopt};
  EXPECT_EQ(shown(failure(GetParam().command)),
            shown(localError("authorization_required", credentialRequired)));
  EXPECT_TRUE(transport->requests.empty());
  // A missing token is looked up once and not tried again.
  EXPECT_EQ(store.loadCount, 1);
  EXPECT_EQ(store.removeCount, 0);
}

// The reply lists are empty because no row may get as far as sending. Paths such as "api/x", "//x"
// and "/a?b" would break the path rule if a token were present.
INSTANTIATE_TEST_SUITE_P(
    Commands, RunnerNoCredentialTest,
    testing::Values(
        CommandCase{"call", CredentialKind::apiKey, call("GET", "/api/x"), {}},
        CommandCase{"callWithoutSlash", CredentialKind::apiKey, call("GET", "api/x"), {}},
        CommandCase{"callWithDoubleSlash", CredentialKind::apiKey, call("POST", "//x"), {}},
        CommandCase{"callWithQueryInPath", CredentialKind::apiKey, call("PUT", "/a?b"), {}},
        CommandCase{
            "reportEventsBadID", CredentialKind::apiKey, reportEvents("a?b", 0, 1, false), {}},
        CommandCase{
            "reportTimelineBadID", CredentialKind::apiKey, reportEvents("a#b", 0, 1, true), {}},
        CommandCase{"whoamiAPIKey", CredentialKind::apiKey, CLICommand{CLICommand::Whoami{}}, {}},
        CommandCase{"whoamiOAuth", CredentialKind::oauth, CLICommand{CLICommand::Whoami{}}, {}},
        CommandCase{
            "authStatusAPIKey", CredentialKind::apiKey, CLICommand{CLICommand::AuthStatus{}}, {}},
        CommandCase{
            "authStatusOAuth", CredentialKind::oauth, CLICommand{CLICommand::AuthStatus{}}, {}},
        CommandCase{"describe", CredentialKind::apiKey, CLICommand{CLICommand::Describe{""}}, {}},
        CommandCase{"workflowRunBadID", CredentialKind::apiKey, workflowRun("a#b"), {}}),
    caseName<CommandCase>);

struct TokenCase {
  const char* name;
  std::string token;
  // Decides two things for a bad token: whether it is removed from the store and, together with
  // the authority, which error is reported.
  bool externallyManaged;
  CLIAuthority authority;
  std::optional<CLIError> error;  // none: the token is sent
};

void PrintTo(const TokenCase& row, std::ostream* out) { *out << row.name; }

// Reported for a bad token when the store is managed by the program and the authority is company:
// the token has been deleted, so the user is asked to supply one.
const CLIError required = localError("authorization_required", credentialRequired);
// Reported for a bad token in the other combinations, that is, for an external store or for
// operator access.
const CLIError invalid = localError("authorization_invalid", "Stored authorization is invalid");

class RunnerTokenTest : public testing::TestWithParam<TokenCase>, protected RunnerHarness {};

TEST_P(RunnerTokenTest, IsSentOnlyWithTheServicePrefix) {
  const TokenCase& c = GetParam();
  store.loads = {token(c.token)};
  store.externallyManaged = c.externallyManaged;
  authority = c.authority;
  replies = {Reply::json(200, "{}")};
  // Rows without an expected error take this branch. It also checks that a good token is not
  // removed, even from a managed store.
  if (!c.error) {
    run(call("GET", "/api/x"));
    ASSERT_EQ(transport->requests.size(), 1u);
    // The header must contain the token exactly as loaded, with no trimming of blanks or line
    // ends.
    EXPECT_EQ(transport->requests[0].headers.at("Authorization"), "Bearer " + c.token);
    EXPECT_EQ(store.removeCount, 0);
    return;
  }
  EXPECT_EQ(shown(failure(call("GET", "/api/x"))), shown(*c.error));
  EXPECT_TRUE(transport->requests.empty());
  // A store the program manages forgets the token before the refusal.
  std::vector<std::string> expected{"load"};
  if (!c.externallyManaged) expected.push_back("remove");
  EXPECT_EQ(log, expected);
}

// The test for the prefix is literal and starts at the first character: "qdl_" alone passes, while
// "QDL_abc", " qdl_abc" and the three characters "qdl" do not. The four rows with "abc" cover each
// combination of store and authority and show that company access with a managed store alone
// yields the error named required.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RunnerTokenTest,
    testing::Values(
        TokenCase{"prefixed", "qdl_abc", false, CLIAuthority::company, std::nullopt},
        TokenCase{"prefixedOperator", "qdl_abc", true, CLIAuthority::operatorAccess, std::nullopt},
        TokenCase{"sentExactlyAsLoaded", "qdl_abc \n", true, CLIAuthority::company, std::nullopt},
        TokenCase{"onlyThePrefix", "qdl_", true, CLIAuthority::company, std::nullopt},
        TokenCase{"managedCompany", "abc", false, CLIAuthority::company, required},
        TokenCase{"managedOperator", "abc", false, CLIAuthority::operatorAccess, invalid},
        TokenCase{"externalCompany", "abc", true, CLIAuthority::company, invalid},
        TokenCase{"externalOperator", "abc", true, CLIAuthority::operatorAccess, invalid},
        TokenCase{"capitalPrefix", "QDL_abc", true, CLIAuthority::company, invalid},
        TokenCase{"leadingBlank", " qdl_abc", false, CLIAuthority::company, required},
        TokenCase{"shorterThanPrefix", "qdl", false, CLIAuthority::company, required},
        TokenCase{"empty", "", false, CLIAuthority::operatorAccess, invalid}),
    caseName<TokenCase>);

TEST_F(RunnerTest, AFailedDeletionOfABadTokenIsTheOutcome) {
  store.loads = {token("abc")};
  store.externallyManaged = false;
  // Both outcomes are possible here, the refusal of the token and the failed removal; the removal
  // comes first, so its error is the one reported.
  store.removeFailure = localError("keychain_failed", "The keychain refused the change");
  EXPECT_EQ(shown(failure(call("GET", "/api/x"))), shown(*store.removeFailure));
  EXPECT_TRUE(transport->requests.empty());
}

TEST_F(RunnerTest, AStoreErrorPassesUnchanged) {
  store.loads = {credentialReadFailed};
  // A failed read must not be turned into authorization_required: the user has to fix the secret
  // mount, not supply another token.
  EXPECT_EQ(shown(failure(CLICommand{CLICommand::Whoami{}})), shown(credentialReadFailed));
  EXPECT_TRUE(transport->requests.empty());
}

// --- auth status and whoami ----------------------------------------------------

struct KindCase {
  const char* name;
  CredentialKind kind;
  Reply reply;
  const char* path;
  // A std::string where other rows use a plain pointer, because some expected lines are joined at
  // run time from apiKeyAccepted and literals.
  std::string line;
  int exitCode;
};

void PrintTo(const KindCase& row, std::ostream* out) { *out << row.name; }

class RunnerKindCommandTest : public testing::TestWithParam<KindCase>, protected RunnerHarness {
 protected:
  // Shared by the auth status and whoami suites, which differ in the command and the table. It
  // returns void because the ASSERT macros need that; a fatal failure leaves this helper.
  void check(const CLICommand& command) {
    store.kind = GetParam().kind;
    replies = {GetParam().reply};
    CommandResult result = run(command);
    EXPECT_EQ(paths(), std::vector<std::string>{GetParam().path});
    EXPECT_EQ(line(result), GetParam().line + "\n");
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    // The kind decides the request, so it is read before the credential.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "kind");
    EXPECT_EQ(log[1], "load");
  }
};

// A class of its own gives the test a separate suite name. Tables attach to suites, so with one
// shared class the rows for auth status would also run against whoami.
class RunnerAuthStatusTest : public RunnerKindCommandTest {};

TEST_P(RunnerAuthStatusTest, AnswersByCredentialKind) {
  check(CLICommand{CLICommand::AuthStatus{}});
}

// For an API key the check is a search of the operations list, and success wraps the answer under
// validation next to an explanation. A 204 counts as accepted too. A refusal such as 403 is passed
// on without the wrapper, and so are both OAuth answers.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RunnerAuthStatusTest,
    testing::Values(
        KindCase{
            "apiKeyAccepted", CredentialKind::apiKey,
            Reply::json(200, R"({"operations":[{"path":"/api/developer/operations"}]})", "rid-ok"),
            "/api/developer/operations?q=/api/developer/operations",
            std::string(R"({"body":{"credential_type":"api-key","detail":")") + apiKeyAccepted +
                R"(","validation":{"body":{"operations":[{"path":"/api/developer/operations"}]},"request_id":"rid-ok","status":200}},"ok":true,"request_id":"rid-ok","status":200})",
            0},
        KindCase{
            "apiKeyAcceptedWithoutRequestID", CredentialKind::apiKey, Reply::json(204, ""),
            "/api/developer/operations?q=/api/developer/operations",
            std::string(R"({"body":{"credential_type":"api-key","detail":")") + apiKeyAccepted +
                R"(","validation":{"body":null,"request_id":null,"status":204}},"ok":true,"request_id":null,"status":204})",
            0},
        KindCase{"apiKeyRefused", CredentialKind::apiKey,
                 Reply::json(403, R"({"error":"forbidden"})", "rid-403"),
                 "/api/developer/operations?q=/api/developer/operations",
                 R"({"body":{"error":"forbidden"},"ok":false,"request_id":"rid-403","status":403})",
                 3},
        KindCase{
            "oauth", CredentialKind::oauth,
            Reply::json(200, R"({"expires_at":"2030-01-01T00:00:00Z"})", "rid-o"),
            "/api/oauth/status",
            R"({"body":{"expires_at":"2030-01-01T00:00:00Z"},"ok":true,"request_id":"rid-o","status":200})",
            0},
        KindCase{"oauthFailure", CredentialKind::oauth, Reply::json(500, ""), "/api/oauth/status",
                 R"({"body":null,"ok":false,"request_id":null,"status":500})", 3}),
    caseName<KindCase>);

// The wrapping of API-key answers must not bypass the removal of a refused token from a managed
// store.
TEST_F(RunnerTest, AuthStatusWithAnAPIKeyAppliesThe401Rule) {
  store.externallyManaged = false;
  replies = {Reply::json(401, "{}")};
  CommandResult result = run(CLICommand{CLICommand::AuthStatus{}});
  EXPECT_EQ(result.envelope.status, 401);
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
  EXPECT_EQ(store.removeCount, 1);
}

class RunnerWhoamiTest : public RunnerKindCommandTest {};

TEST_P(RunnerWhoamiTest, AsksByCredentialKind) { check(CLICommand{CLICommand::Whoami{}}); }

// With OAuth this is the same request that auth status makes; with an API key it asks for the user
// instead, and the answer is not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RunnerWhoamiTest,
    testing::Values(KindCase{"apiKey", CredentialKind::apiKey,
                             Reply::json(200, R"({"id":7})", "rid-me"), "/api/users/me",
                             R"({"body":{"id":7},"ok":true,"request_id":"rid-me","status":200})",
                             0},
                    KindCase{"oauth", CredentialKind::oauth, Reply::json(200, R"({"id":8})"),
                             "/api/oauth/status",
                             R"({"body":{"id":8},"ok":true,"request_id":null,"status":200})", 0},
                    KindCase{"apiKeyRefused", CredentialKind::apiKey, Reply::json(403, "{}"),
                             "/api/users/me",
                             R"({"body":{},"ok":false,"request_id":null,"status":403})", 3}),
    caseName<KindCase>);

// --- report events and timeline ------------------------------------------------

struct ReportCase {
  const char* name;
  CLICommand command;
  // When set, the company item follows after and limit, in keeping with the rule that it comes
  // last.
  std::optional<std::int64_t> companyID;
  const char* path;
};

void PrintTo(const ReportCase& row, std::ostream* out) { *out << row.name; }

class RunnerReportEventsTest : public testing::TestWithParam<ReportCase>,
                               protected RunnerHarness {};

TEST_P(RunnerReportEventsTest, MakesOneRequest) {
  companyID = GetParam().companyID;
  // The answer contains events and a cursor, yet no second request may follow: fetching the next
  // page is left to the caller.
  replies = {Reply::json(200, R"({"events":[1,2],"next_after":2})", "rid-ev")};
  CommandResult result = run(GetParam().command);
  EXPECT_EQ(paths(), std::vector<std::string>{GetParam().path});
  EXPECT_EQ(
      line(result),
      R"({"body":{"events":[1,2],"next_after":2},"ok":true,"request_id":"rid-ev","status":200})"
      "\n");
}

// The timeline flag changes nothing but the last path segment. The ID is inserted without escaping
// its slash: "a/b c" gives /api/reports/a/b%20c/events, so the slash separates segments and just
// the space is encoded.
INSTANTIATE_TEST_SUITE_P(
    Reports, RunnerReportEventsTest,
    testing::Values(ReportCase{"events", reportEvents("R", 0, 200, false), std::nullopt,
                               "/api/reports/R/events?after=0&limit=200"},
                    ReportCase{"timeline", reportEvents("R", 0, 200, true), std::nullopt,
                               "/api/reports/R/timeline?after=0&limit=200"},
                    ReportCase{"cursorAndLimit", reportEvents("r-9", 1234, 5, false), std::nullopt,
                               "/api/reports/r-9/events?after=1234&limit=5"},
                    ReportCase{"withCompany", reportEvents("R", 7, 50, true), 3,
                               "/api/reports/R/timeline?after=7&limit=50&company_id=3"},
                    ReportCase{"idUnescaped", reportEvents("a/b c", 0, 1, false), std::nullopt,
                               "/api/reports/a/b%20c/events?after=0&limit=1"}),
    caseName<ReportCase>);

TEST_F(RunnerTest, ReportEventsPassesAFailureThrough) {
  replies = {Reply::json(404, R"({"error":"no report"})", "rid-404")};
  CommandResult result = run(reportEvents("R", 0, 200, true));
  EXPECT_EQ(line(result),
            R"({"body":{"error":"no report"},"ok":false,"request_id":"rid-404","status":404})"
            "\n");
  EXPECT_EQ(result.exitCode, ExitCode::apiFailure);
}

TEST_F(RunnerTest, AReportIDThatBreaksThePathSendsNothing) {
  // The characters ? and # would start a query or a fragment and cut the path short, so both are
  // refused wherever they stand, alone or inside an ID.
  for (const char* id : {"a?b", "a#b", "?", "#"}) {
    for (bool timeline : {false, true}) {
      EXPECT_EQ(shown(failure(reportEvents(id, 0, 200, timeline))),
                shown(localError("invalid_argument", pathShape)))
          << id;
    }
  }
  EXPECT_TRUE(transport->requests.empty());
}

// --- transport failures ----------------------------------------------------------

struct MethodCase {
  // Also serves as the test name, which is why this table names its tests with a lambda instead of
  // caseName.
  const char* method;
  const char* detail;
};

void PrintTo(const MethodCase& row, std::ostream* out) { *out << row.method; }

class RunnerTransportFailureTest : public testing::TestWithParam<MethodCase>,
                                   protected RunnerHarness {};

TEST_P(RunnerTransportFailureTest, IsWordedByMethod) {
  replies = {Reply::failure()};
  EXPECT_EQ(shown(failure(call(GetParam().method, "/api/x"))),
            shown(CLIError("transport_error", GetParam().detail, ExitCode::apiFailure, std::nullopt,
                           std::nullopt)));
  // A failed request is sent once and not repeated, for reads as well as writes.
  EXPECT_EQ(transport->requests.size(), 1u);
}

// GET, HEAD and OPTIONS share the wording for reads; POST, PUT, PATCH and DELETE share the one for
// writes.
INSTANTIATE_TEST_SUITE_P(
    Methods, RunnerTransportFailureTest,
    testing::Values(MethodCase{"GET", readFailureDetail}, MethodCase{"HEAD", readFailureDetail},
                    MethodCase{"OPTIONS", readFailureDetail},
                    MethodCase{"POST", writeFailureDetail}, MethodCase{"PUT", writeFailureDetail},
                    MethodCase{"PATCH", writeFailureDetail},
                    MethodCase{"DELETE", writeFailureDetail}),
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.method); });

TEST_F(RunnerTest, CommandsOfTheirOwnReadWithReadFailures) {
  for (CLICommand command :
       {CLICommand{CLICommand::Whoami{}}, CLICommand{CLICommand::AuthStatus{}},
        reportEvents("R", 0, 1, true), CLICommand{CLICommand::Describe{"x"}}}) {
    // Set again in each round because the failure is used up by the command's first request; these
    // commands stop there.
    replies = {Reply::failure()};
    EXPECT_EQ(shown(failure(command)),
              shown(CLIError("transport_error", readFailureDetail, ExitCode::apiFailure,
                             std::nullopt, std::nullopt)));
  }
}

}  // namespace
}  // namespace quendaline
