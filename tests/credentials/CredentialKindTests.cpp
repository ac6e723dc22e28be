/*
 * Pins the two credential kinds to their order, their exact texts and their hashing.
 */
#include "credentials/CredentialKind.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quendaline {
namespace {

TEST(CredentialKindTest, RawValuesInCaseOrder) {
  // Asserted rather than expected, because the next lines index the list and would read past its
  // end if it were shorter.
  ASSERT_EQ(CredentialKind::allCases().size(), 2u);
  EXPECT_EQ(CredentialKind::allCases()[0], CredentialKind::apiKey);
  EXPECT_EQ(CredentialKind::allCases()[1], CredentialKind::oauth);
  EXPECT_EQ(CredentialKind(CredentialKind::apiKey).rawValue(), "api-key");
  EXPECT_EQ(CredentialKind(CredentialKind::oauth).rawValue(), "oauth");
}

// Neither case nor surrounding blanks are forgiven, and an unknown text gives nullopt instead of a
// default kind.
TEST(CredentialKindTest, ReadsOnlyTheExactRawValues) {
  EXPECT_EQ(CredentialKind::fromRawValue("api-key"), CredentialKind::apiKey);
  EXPECT_EQ(CredentialKind::fromRawValue("oauth"), CredentialKind::oauth);
  for (const char* text : {"OAuth", "API-KEY", "api_key", "apiKey", "", " oauth", "oauth "}) {
    EXPECT_EQ(CredentialKind::fromRawValue(text), std::nullopt) << text;
  }
}

TEST(CredentialKindTest, HashesByCase) {
  // Three entries with one repeat must leave two.
  std::unordered_set<CredentialKind> kinds{CredentialKind::apiKey, CredentialKind::oauth,
                                           CredentialKind::apiKey};
  EXPECT_EQ(kinds.size(), 2u);
}

}  // namespace
}  // namespace quendaline
