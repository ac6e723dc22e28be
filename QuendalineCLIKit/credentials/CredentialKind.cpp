/*
 * Turns a credential kind into its text and back; reading compares against the same texts that
 * writing produces, so the two agree.
 */
#include "credentials/CredentialKind.h"

namespace quendaline {

std::string_view CredentialKind::rawValue() const noexcept {
  switch (value_) {
    case apiKey: return "api-key";
    case oauth: return "oauth";
  }
  return {};
}

std::optional<CredentialKind> CredentialKind::fromRawValue(std::string_view text) noexcept {
  for (CredentialKind kind : allCases()) {
    if (kind.rawValue() == text) return kind;
  }
  return std::nullopt;
}

}  // namespace quendaline
