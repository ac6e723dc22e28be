/*
 * Picks the three credential settings out of the environment map and hands them to a new secret
 * store. Only the type is interpreted here; the file path and token go on untouched, and the
 * store's constructor refuses having both.
 */
#include "credentials/PlatformCredentials.h"

#include <optional>

#include "credentials/SecretCredentialStore.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline::PlatformCredentials {
namespace {

// Keeps an unset variable apart from one set to empty text, which comes back as an empty string.
std::optional<std::string> lookUp(const std::map<std::string, std::string>& environment,
                                  const std::string& name) {
  auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::unique_ptr<CredentialStore> store(const CLIConfiguration&,
                                       const std::map<std::string, std::string>& environment) {
  std::optional<std::string> file = lookUp(environment, "QUENDALINE_TOKEN_FILE");
  std::optional<std::string> token = lookUp(environment, "QUENDALINE_TOKEN");
  std::optional<std::string> type = lookUp(environment, "QUENDALINE_CREDENTIAL_TYPE");

  // Stands only when the type is unset; an empty type is looked up and refused.
  CredentialKind kind = CredentialKind::apiKey;
  if (type) {
    std::optional<CredentialKind> named = CredentialKind::fromRawValue(*type);
    if (!named) {
      throw CLIError("invalid_argument", "QUENDALINE_CREDENTIAL_TYPE must be api-key or oauth",
                     ExitCode::localFailure, std::nullopt, std::nullopt);
    }
    kind = *named;
  }
  return std::make_unique<SecretCredentialStore>(std::move(file), std::move(token), kind);
}

}  // namespace quendaline::PlatformCredentials
