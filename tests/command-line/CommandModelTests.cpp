/*
 * Checks the value semantics of the command model: how a client name is read, and when two
 * commands count as equal. The client tests separate exact matching of raw values from the command
 * line route, which lower-cases first and throws a CLIError on a mismatch.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "command-line/CLICommand.h"
#include "command-line/HarnessClient.h"
#include "values/CLIError.h"

namespace quendaline {
namespace {

TEST(HarnessClient, RawValuesAndCases) {
  EXPECT_EQ(HarnessClient::fromRawValue("codex"), HarnessClient::codex);
  EXPECT_EQ(HarnessClient::fromRawValue("Codex"), std::nullopt);
  std::vector<std::string_view> names;
  for (HarnessClient client : HarnessClient::allCases()) names.push_back(client.rawValue());
  // The vector comparison pins the order as well as the members of allCases.
  EXPECT_EQ(names, (std::vector<std::string_view>{"codex", "claude", "cursor"}));
  std::unordered_set<HarnessClient> set{HarnessClient::claude, HarnessClient::claude};
  EXPECT_EQ(set.size(), 1u);
}

TEST(HarnessClient, CommandLineValueIsLowerCasedThenMatched) {
  EXPECT_EQ(HarnessClient::fromCommandLineValue("Claude"), HarnessClient::claude);
  EXPECT_EQ(HarnessClient::fromCommandLineValue("CURSOR"), HarnessClient::cursor);
  // Lower-casing is the sole leniency here: surrounding blanks are not trimmed, so " codex" is
  // refused.
  for (const char* bad : {" codex", "codex\n", "", "vim", "\xFF"}) {
    try {
      HarnessClient::fromCommandLineValue(bad);
      // Reached when the call returns without throwing, so a wrongly accepted value fails the
      // test.
      ADD_FAILURE() << bad;
    } catch (const CLIError& error) {
      EXPECT_EQ(error, CLIError("invalid_argument", "--client must be one of: codex, claude, cursor",
                                2, std::nullopt, std::nullopt));
    }
  }
}

TEST(CLICommand, EqualityFollowsCaseAndPayload) {
  auto request = [](std::vector<QueryItem> query, std::optional<JSONValue> body) {
    return CLICommand{RequestCommand("GET", "/api/x", std::move(query), std::move(body),
                                     std::nullopt, 30)};
  };
  EXPECT_EQ(request({{"a", "1"}, {"b", "2"}}, std::nullopt),
            request({{"a", "1"}, {"b", "2"}}, std::nullopt));
  // Query items compare in sequence, so the same pairs swapped make another request.
  EXPECT_NE(request({{"a", "1"}, {"b", "2"}}, std::nullopt),
            request({{"b", "2"}, {"a", "1"}}, std::nullopt));
  // An absent body differs from a body holding a default JSONValue.
  EXPECT_NE(request({}, std::nullopt), request({}, JSONValue()));
  EXPECT_NE((QueryItem{"a", std::nullopt}), (QueryItem{"a", ""}));

  auto run = [](JSONValue value) {
    return CLICommand{CLICommand::WorkflowRun{
        "w", JSONValue(JSONObject{{"n", std::move(value)}}), std::nullopt, 180, 2, std::nullopt}};
  };
  // JSON numbers keep their kind: integer 1 and floating 1.0 are unequal, even nested inside the
  // workflow input.
  EXPECT_NE(run(JSONValue(1)), run(JSONValue(1.0)));
  EXPECT_EQ(run(JSONValue(1)), run(JSONValue(1)));

  EXPECT_NE(CLICommand{CLICommand::Integrate{}},
            CLICommand{CLICommand::Integrate{HarnessClient::codex}});
  // Neither case is given a payload here, so the case alone must tell them apart.
  EXPECT_NE(CLICommand{CLICommand::AuthStatus{}}, CLICommand{CLICommand::AuthLogout{}});
  EXPECT_EQ(CLICommand{CLICommand::Version{}}, CLICommand{CLICommand::Version{}});
}

}  // namespace
}  // namespace quendaline
