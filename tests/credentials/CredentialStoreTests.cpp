#include "credentials/CredentialStore.h"

#include <gtest/gtest.h>

namespace quendaline {
namespace {

// A store that gives only the three operations it must.
class MinimalStore final : public CredentialStore {
 public:
  std::optional<std::string> load() override { return std::nullopt; }
  void save(std::string_view) override {}
  void remove() override {}
};

TEST(CredentialStoreTest, AStoreThatSaysNothingHoldsAnOwnOAuthGrant) {
  MinimalStore store;
  const CredentialStore& asInterface = store;
  EXPECT_EQ(asInterface.kind(), CredentialKind::oauth);
  EXPECT_FALSE(asInterface.isExternallyManaged());
}

}  // namespace
}  // namespace quendaline
