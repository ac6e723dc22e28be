// auth logout: its own token rule, no company item, no 401 rule, and a
// deletion rule of its own for stores the program manages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunnerHarness.h"

namespace quendaline {
namespace {

using testsupport::line;
using testsupport::localError;
using testsupport::Reply;
using testsupport::RunnerHarness;
using testsupport::shown;

const CLICommand logout{CLICommand::AuthLogout{}};
const CLIError notSignedIn = localError("authorization_required", "The CLI is not signed in");
const CLIError keychainFailed = localError("keychain_failed", "The keychain refused the change");
constexpr const char* logoutURL = "https://api.example/api/oauth/logout";

// The harness is a base class, so tests use its store, replies, log and transport as their own
// members. OAuth is set here because logout refuses an API key before it does anything else.
class LogoutTest : public testing::Test, protected RunnerHarness {
 protected:
  LogoutTest() { store.kind = CredentialKind::oauth; }
};

TEST_F(LogoutTest, AnAPIKeyCannotLogOut) {
  store.kind = CredentialKind::apiKey;
  // Would lead to the "not signed in" error if it were read. The log holds just "kind", so the
  // refusal comes before the token is loaded and before a request is made.
  store.loads = {std::nullopt};
  EXPECT_EQ(shown(failure(logout)),
            shown(localError("credential_management_required",
                             "API keys cannot use OAuth logout. Revoke this key at its issuer and "
                             "remove it from the secret mechanism.")));
  EXPECT_EQ(log, std::vector<std::string>{"kind"});
  EXPECT_TRUE(transport->requests.empty());
}

// A token counts as missing when there is none, when it is empty, or when it lacks the expected
// prefix. The prefix is case-sensitive: "QDL_abc" is refused here, while a token starting with
// "qdl_" is sent in a later test.
struct SignedOutCase {
  const char* name;
  std::optional<std::string> token;
  bool externallyManaged;
};

void PrintTo(const SignedOutCase& row, std::ostream* out) { *out << row.name; }

class LogoutSignedOutTest : public testing::TestWithParam<SignedOutCase>, protected RunnerHarness {
 protected:
  void SetUp() override {
    store.kind = CredentialKind::oauth;
    store.loads = {GetParam().token};
    store.externallyManaged = GetParam().externallyManaged;
  }
};

TEST_P(LogoutSignedOutTest, SendsNothing) {
  EXPECT_EQ(shown(failure(logout)), shown(notSignedIn));
  EXPECT_TRUE(transport->requests.empty());
  std::vector<std::string> expected{"kind", "load"};
  // A store that the program manages is cleared even though nothing usable was loaded, so a
  // malformed leftover does not stay behind. An externally managed store is not touched.
  if (!GetParam().externallyManaged) expected.push_back("remove");
  EXPECT_EQ(log, expected);
}

// For a managed store the deletion error takes the place of "not signed in". For an external one
// the prepared failure has no effect, because no deletion is tried.
TEST_P(LogoutSignedOutTest, AFailedDeletionIsTheOutcome) {
  store.removeFailure = keychainFailed;
  if (GetParam().externallyManaged) {
    EXPECT_EQ(shown(failure(logout)), shown(notSignedIn));
  } else {
    EXPECT_EQ(shown(failure(logout)), shown(keychainFailed));
  }
  EXPECT_TRUE(transport->requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Tokens, LogoutSignedOutTest,
                         testing::Values(SignedOutCase{"noTokenExternal", std::nullopt, true},
                                         SignedOutCase{"noTokenManaged", std::nullopt, false},
                                         SignedOutCase{"noPrefixExternal", "abc", true},
                                         SignedOutCase{"noPrefixManaged", "QDL_abc", false},
                                         SignedOutCase{"emptyManaged", "", false}),
                         [](const testing::TestParamInfo<SignedOutCase>& info) {
                           return info.param.name;
                         });

TEST_F(LogoutTest, AStoreErrorPassesUnchanged) {
  CLIError unreadable =
      localError("credential_read_failed", "The credential file could not be read.");
  // The store's answer here is an error and not a missing token. It must come out as it is, not
  // turned into "not signed in".
  store.loads = {unreadable};
  EXPECT_EQ(shown(failure(logout)), shown(unreadable));
  EXPECT_TRUE(transport->requests.empty());
}

TEST_F(LogoutTest, PostsTheTokenAsLoadedWithoutBodyOrCompany) {
  // Company and operator access are set so that the test can show that neither adds anything to
  // the logout request.
  companyID = 5;
  authority = CLIAuthority::operatorAccess;
  // The trailing space is deliberate: it must appear in the Authorization header, which shows that
  // the token is not trimmed.
  store.loads = {std::optional<std::string>("qdl_grant ")};
  replies = {Reply::json(200, "{}")};
  run(logout);
  ASSERT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(transport->requests[0],
            APIRequest("POST", logoutURL,
                       {{"Accept", "application/json"},
                        {"Authorization", "Bearer qdl_grant "},
                        {"User-Agent", "quendaline/1"}},
                       std::nullopt, 30, QuendalineHTTPClient::maxInlineResponseBytes));
}

// One server answer with the printed line, without its final line feed, and the exit code. The
// last field says whether a managed store is cleared after this status.
struct AnswerCase {
  const char* name;
  Reply reply;
  const char* line;
  int exitCode;
  bool managedStoreDeletes;
};

void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

class LogoutAnswerTest : public testing::TestWithParam<AnswerCase>, protected RunnerHarness {
 protected:
  void SetUp() override {
    store.kind = CredentialKind::oauth;
    replies = {GetParam().reply};
  }
  void expectResult(const CommandResult& result) {
    EXPECT_EQ(line(result), std::string(GetParam().line) + "\n");
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
  }
};

// Relies on the harness's default store being externally managed; the two tests below switch that
// off. Even a successful logout must leave such a store alone.
TEST_P(LogoutAnswerTest, TheSecretStoreIsNeverDeleted) {
  expectResult(run(logout));
  EXPECT_EQ(store.removeCount, 0);
}

TEST_P(LogoutAnswerTest, AManagedStoreIsDeletedAfterTheAnswer) {
  store.externallyManaged = false;
  expectResult(run(logout));
  // The order matters: the deletion comes after the answer, so a refused logout does not lose a
  // token that the server may still accept.
  std::vector<std::string> expected{"kind", "load", std::string("POST ") + logoutURL};
  if (GetParam().managedStoreDeletes) expected.push_back("remove");
  EXPECT_EQ(log, expected);
}

// The sign-out may have succeeded on the server, yet a token left in the store has to be reported,
// so the deletion error wins over the result, even for a 200. For statuses that delete nothing,
// the prepared failure is not reached and the normal result is printed.
TEST_P(LogoutAnswerTest, AFailedDeletionReplacesTheResult) {
  store.externallyManaged = false;
  store.removeFailure = keychainFailed;
  if (GetParam().managedStoreDeletes) {
    EXPECT_EQ(shown(failure(logout)), shown(keychainFailed));
  } else {
    expectResult(run(logout));
  }
}

// 200, 204 and 401 clear a managed store: with 401 the server already refuses the token, so
// keeping it has no use, though the exit code is still 3. 403, 500 and 302 keep it. The redirect
// is reported as it stands and not followed. An empty body is printed as null, as is a missing
// request id.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LogoutAnswerTest,
    testing::Values(
        AnswerCase{"ok", Reply::json(200, R"({"signed_out":true})", "rid-200"),
                   R"({"body":{"signed_out":true},"ok":true,"request_id":"rid-200","status":200})",
                   0, true},
        AnswerCase{"noContent", Reply::json(204, ""),
                   R"({"body":null,"ok":true,"request_id":null,"status":204})", 0, true},
        AnswerCase{"unauthorized", Reply::json(401, R"({"error":"expired"})", "rid-401"),
                   R"({"body":{"error":"expired"},"ok":false,"request_id":"rid-401","status":401})",
                   3, true},
        AnswerCase{"forbidden", Reply::json(403, "{}", "rid-403"),
                   R"({"body":{},"ok":false,"request_id":"rid-403","status":403})", 3, false},
        AnswerCase{"serverError", Reply::json(500, ""),
                   R"({"body":null,"ok":false,"request_id":null,"status":500})", 3, false},
        AnswerCase{"redirect", Reply::json(302, R"({"location":"/"})"),
                   R"({"body":{"location":"/"},"ok":false,"request_id":null,"status":302})", 3,
                   false}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// Logout is a POST, so a lost connection gets the detail text for writes. With no answer there is
// no status or request id to report, hence the two empty values.
TEST_F(LogoutTest, ATransportFailureIsAWriteFailure) {
  replies = {Reply::failure()};
  EXPECT_EQ(shown(failure(logout)),
            shown(CLIError("transport_error", testsupport::writeFailureDetail, ExitCode::apiFailure,
                           std::nullopt, std::nullopt)));
}

TEST_F(LogoutTest, AnUnreadableBodyDeletesNothing) {
  // With a managed store a readable 200 would delete the token. Here the body cannot be parsed,
  // and that error ends the command before the deletion step, while still carrying the status and
  // the request id.
  store.externallyManaged = false;
  replies = {Reply::json(200, "<html>", "rid-html")};
  EXPECT_EQ(shown(failure(logout)),
            shown(CLIError("binary_output_required", "Non-JSON responses require --output FILE",
                           ExitCode::apiFailure, 200, "rid-html")));
  EXPECT_EQ(store.removeCount, 0);
}

}  // namespace
}  // namespace quendaline
