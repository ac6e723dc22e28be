#include "credentials/PlatformCredentials.h"

#include <optional>
#include <vector>

#include "FileSystem.h"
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

// Until the process ends, which is when the run that uses the store ends:
// no output file of the run may replace the secret, whatever the host puts
// at its path in the meantime.
void protectForTheRun(const std::string& file) {
  static auto* protections = new std::vector<ProtectedFile>();
  protections->push_back(ProtectedFile::named(file));
}

}  // namespace

std::unique_ptr<CredentialStore> store(const CLIConfiguration&,
                                       const std::map<std::string, std::string>& environment) {
  std::optional<std::string> file = lookUp(environment, "QUENDALINE_TOKEN_FILE");
  std::optional<std::string> token = lookUp(environment, "QUENDALINE_TOKEN");
  std::optional<std::string> type = lookUp(environment, "QUENDALINE_CREDENTIAL_TYPE");

  CredentialKind kind = CredentialKind::apiKey;
  if (type) {
    std::optional<CredentialKind> named = CredentialKind::fromRawValue(*type);
    if (!named) {
      throw CLIError("invalid_argument", "QUENDALINE_CREDENTIAL_TYPE must be api-key or oauth",
                     ExitCode::localFailure, std::nullopt, std::nullopt);
    }
    kind = *named;
  }
  auto store = std::make_unique<SecretCredentialStore>(std::move(file), std::move(token), kind);
  if (store->file()) protectForTheRun(*store->file());
  return store;
}

}  // namespace quendaline::PlatformCredentials
