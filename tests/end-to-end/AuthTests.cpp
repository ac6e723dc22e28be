// Credentials end to end: where the token comes from, whoami, auth status
// and auth logout for both kinds of credential.

#include <filesystem>
#include <fstream>

#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;

// Environment is a list of pairs here, not a map. These lists are handed to trusting or withToken,
// which append the certificate and token entries to them.
const Environment oauth{{"QUENDALINE_CREDENTIAL_TYPE", "oauth"}};
const Environment apiKey{{"QUENDALINE_CREDENTIAL_TYPE", "api-key"}};

constexpr std::string_view requiredDetail =
    "Supply an employee credential using QUENDALINE_TOKEN_FILE or QUENDALINE_TOKEN through your "
    "secret mechanism.";
constexpr std::string_view formatDetail =
    "The secret must contain one existing employee API key or OAuth grant. Replace it through "
    "your secret mechanism.";

class AuthTest : public EndToEndTest {
 protected:
  // Binary mode keeps line ends and invalid bytes as given. The stream is a temporary that closes
  // at the end of its statement, so the contents are written before the path is returned. The name
  // is fixed: a second call in the same test overwrites the first file.
  fs::path tokenFile(std::string_view contents) {
    fs::path path = directory_ / "token";
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
};

TEST_F(AuthTest, WhoamiWithAnAPIKeyAsksForTheUser) {
  // Leaving the type out must act like api-key, so both runs expect the same request. One answer
  // is queued before each run.
  for (const Environment& kind : {Environment{}, apiKey}) {
    server_.enqueue(ScriptedResponse::json(200, R"({"id":"u1"})", {{"X-Request-ID", "w-1"}}));
    expectOutcome(run({"whoami"}, withToken(kind)), answerLine(R"({"id":"u1"})", true, "w-1", 200),
                  0);
  }
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[0], "GET", "/api/users/me");
  expectRequest(server_.requests()[1], "GET", "/api/users/me");
}

TEST_F(AuthTest, WhoamiWithOAuthAsksForTheGrant) {
  server_.enqueue(ScriptedResponse::json(200, R"({"active":true})"));
  expectOutcome(run({"--operator", "--company", "3", "whoami"}, withToken(oauth)),
                answerLine(R"({"active":true})", true, std::nullopt, 200), 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  // With OAuth the company goes into the query as company_id, and the path differs from the one
  // used for an API key.
  expectRequest(server_.requests()[0], "GET", "/api/oauth/status?company_id=3");
}

TEST_F(AuthTest, StatusWithAnAPIKeyWrapsTheCheck) {
  server_.enqueue(
      ScriptedResponse::json(200, R"({"operations":[{"id":"ops"}]})", {{"X-Request-ID", "s-1"}}));
  expectOutcome(
      run({"auth", "status"}, withToken()),
      answerLine(
          R"({"credential_type":"api-key","detail":"The API accepted the supplied credential in API-key mode. This check returns no OAuth expiry; manage API keys at their issuer.","validation":{"body":{"operations":[{"id":"ops"}]},"request_id":"s-1","status":200}})",
          true, "s-1", 200),
      0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET",
                "/api/developer/operations?q=/api/developer/operations");
}

TEST_F(AuthTest, AFailedAPIKeyCheckPassesThrough) {
  server_.enqueue(ScriptedResponse::json(403, R"({"error":"forbidden"})"));
  // A refused check is not wrapped: the API's body stands alone and ok is false. Exit code 3 marks
  // an answer that reports failure, while the local failures in these tests end with 2.
  expectOutcome(run({"auth", "status"}, withToken()),
                answerLine(R"({"error":"forbidden"})", false, std::nullopt, 403), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET",
                "/api/developer/operations?q=/api/developer/operations");
}

TEST_F(AuthTest, StatusWithOAuthPassesTheGrantsStatusThrough) {
  server_.enqueue(ScriptedResponse::json(200, R"({"expires_at":"2030-01-01T00:00:00Z"})",
                                         {{"X-Request-ID", "o-1"}}));
  // Unlike the API-key check, this answer is printed without a wrapper, because the expiry comes
  // from the API itself.
  expectOutcome(run({"auth", "status"}, withToken(oauth)),
                answerLine(R"({"expires_at":"2030-01-01T00:00:00Z"})", true, "o-1", 200), 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/oauth/status");
}

TEST_F(AuthTest, LogoutOfAnAPIKeyIsRefusedWithoutARequest) {
  // The first environment has no token at all and gets the same refusal, so the kind alone decides
  // and the secret is not needed.
  for (const Environment& environment : {trusting(), withToken(), withToken(apiKey)}) {
    expectOutcome(run({"auth", "logout"}, environment),
                  failureLine("credential_management_required",
                              "API keys cannot use OAuth logout. Revoke this key at its issuer and "
                              "remove it from the secret mechanism."),
                  2);
  }
  // Counting connections is stricter than counting requests: the program may not even have reached
  // out to the server.
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(AuthTest, LogoutOfOAuthWithoutATokenIsNotSignedIn) {
  // Here the missing token does matter, and the message is logout's own rather than
  // requiredDetail.
  expectOutcome(run({"auth", "logout"}, trusting(oauth)),
                failureLine("authorization_required", "The CLI is not signed in"), 2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(AuthTest, LogoutOfOAuthPostsWithoutBodyOrCompanyItem) {
  fs::path file = tokenFile(secret + "\n");
  server_.enqueue(ScriptedResponse::body(204, "", {{"X-Request-ID", "l-1"}}));
  Environment environment = trusting({{"QUENDALINE_TOKEN_FILE", file.string()}});
  // The pairs are appended because Environment is a vector, and trusting has already added its
  // certificate entry.
  environment.insert(environment.end(), oauth.begin(), oauth.end());
  expectOutcome(run({"--operator", "--company", "5", "auth", "logout"}, environment),
                answerLine("null", true, "l-1", 204), 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "POST", "/api/oauth/logout");
  EXPECT_TRUE(fs::exists(file));  // the host's secret stays where it is
}

TEST_F(AuthTest, ARefusedLogoutIsAFailureWithExitThree) {
  server_.enqueue(ScriptedResponse::json(401, R"({"error":"expired"})"));
  expectOutcome(run({"auth", "logout"}, withToken(oauth)),
                answerLine(R"({"error":"expired"})", false, std::nullopt, 401), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "POST", "/api/oauth/logout");
}

TEST_F(AuthTest, TheSecretFileIsTrimmedAndItsByteOrderMarkDropped) {
  // The blank follows the byte order mark, so it can be trimmed only once the mark is gone. The
  // request check compares the bearer token exactly, so a leftover byte at either end would fail
  // it.
  fs::path file = tokenFile("\xEF\xBB\xBF " + secret + "\r\n");
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  expectOutcome(run({"whoami"}, trusting({{"QUENDALINE_TOKEN_FILE", file.string()}})),
                answerLine("{}", true, std::nullopt, 200), 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/users/me");
}

// The two sources are independent optionals, which lets a row give neither, one or both. An empty
// text is still a source that is set.
struct CredentialFailure {
  const char* name;
  std::optional<std::string> fileContents;  // QUENDALINE_TOKEN_FILE
  std::optional<std::string> token;         // QUENDALINE_TOKEN
  std::string line;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type. Rows are then printed by name, without their contents.
void PrintTo(const CredentialFailure& row, std::ostream* out) { *out << row.name; }

// Deriving from AuthTest brings in the server and tokenFile; the parameter interface supplies
// GetParam.
class CredentialFailureTest : public AuthTest,
                              public testing::WithParamInterface<CredentialFailure> {};

TEST_P(CredentialFailureTest, EndsTheRunBeforeAnyRequest) {
  Environment environment = trusting();
  // Tests for presence, not for emptiness. AnEmptyToken therefore really sets QUENDALINE_TOKEN to
  // an empty text and expects authorization_invalid, whereas NoCredential sets nothing and expects
  // authorization_required.
  if (GetParam().fileContents) {
    environment.emplace_back("QUENDALINE_TOKEN_FILE", tokenFile(*GetParam().fileContents).string());
  }
  if (GetParam().token) environment.emplace_back("QUENDALINE_TOKEN", *GetParam().token);
  expectOutcome(run({"call", "GET", "/api/users/me"}, environment), GetParam().line, 2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

// Each row's name becomes part of the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CredentialFailureTest,
    testing::Values(
        CredentialFailure{"NoCredential", std::nullopt, std::nullopt,
                          failureLine("authorization_required", requiredDetail)},
        CredentialFailure{"AnEmptyToken", std::nullopt, "",
                          failureLine("authorization_invalid", formatDetail)},
        CredentialFailure{"ATokenWithoutThePrefix", std::nullopt, "abcd_token",
                          failureLine("authorization_invalid", formatDetail)},
        CredentialFailure{"ATokenWithASpaceInside", std::nullopt, secret + " second",
                          failureLine("authorization_invalid", formatDetail)},
        CredentialFailure{"TwoTokensInTheFile", secret + "\n" + secret + "\n", std::nullopt,
                          failureLine("authorization_invalid", formatDetail)},
        CredentialFailure{"AFileThatIsNotUTF8", secret + "\xFF", std::nullopt,
                          failureLine("authorization_invalid",
                                      "The credential file must contain one UTF-8 employee token")},
        CredentialFailure{"BothSources", secret, secret,
                          failureLine("credential_source_conflict",
                                      "Supply either a credential file or QUENDALINE_TOKEN, not "
                                      "both")}),
    [](const auto& info) { return info.param.name; });

// The run needs the certificate entry but no token, since a token beside the file would give the
// conflict error instead.
TEST_F(AuthTest, AMissingSecretFileCannotBeRead) {
  expectOutcome(
      run({"whoami"}, trusting({{"QUENDALINE_TOKEN_FILE", (directory_ / "none").string()}})),
      failureLine("credential_read_failed",
                  "The credential file could not be read. Check the secret mount and its "
                  "permissions."),
      2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(AuthTest, ATokenInTheArgumentsIsRefused) {
  // The environment carries a valid token, so only the arguments can cause the refusal. The first
  // row hides the prefix inside a query value; the others put a token option after and before the
  // command. The outcome check also makes sure that the prefix is not echoed.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"call", "GET", "/api/x", "--query",
                                 "key=" + std::string(buildSettings::serviceTokenPrefix) + "x"},
        std::vector<std::string>{"whoami", "--token"},
        std::vector<std::string>{"--access-token", "whoami"}}) {
    expectOutcome(
        run(arguments, withToken()),
        failureLine("invalid_argument",
                    "Supply credentials through a mounted secret file or the environment, "
                    "never arguments"),
        2);
  }
  EXPECT_EQ(server_.connectionCount(), 0u);
}

}  // namespace
}  // namespace quendaline::endtoend
