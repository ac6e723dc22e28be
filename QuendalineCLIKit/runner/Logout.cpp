// auth logout: signs an OAuth grant out at the service. It has its own token
// rule, adds no company item, and forgets a credential the program manages
// only once the service has answered.

#include "BuildSettings.h"
#include "api/APIRequest.h"
#include "runner/QuendalineCLI.h"
#include "values/ExitCode.h"

namespace quendaline {

CommandResult QuendalineCLI::logout() {
  if (store_->kind() != CredentialKind::oauth) {
    throw CLIError("credential_management_required",
                   "API keys cannot use OAuth logout. Revoke this key at its issuer and remove it "
                   "from the secret mechanism.",
                   ExitCode::localFailure, std::nullopt, std::nullopt);
  }
  std::optional<std::string> token = store_->load();
  if (!token || !token->starts_with(buildSettings::serviceTokenPrefix)) {
    if (!store_->isExternallyManaged()) store_->remove();
    throw CLIError("authorization_required", "The CLI is not signed in", ExitCode::localFailure,
                   std::nullopt, std::nullopt);
  }
  // The client's one exchange: fixed headers and the bearer token, no body,
  // failures worded for a write; its body rules apply before any deletion.
  HTTPResult answer = api_.request("POST", "/api/oauth/logout", {}, std::nullopt, std::nullopt,
                                   token, std::nullopt, APIRequest::defaultTimeout);
  if (!store_->isExternallyManaged() && (answer.succeeded() || answer.status == 401)) {
    store_->remove();
  }
  return passThrough(answer);
}

}  // namespace quendaline
