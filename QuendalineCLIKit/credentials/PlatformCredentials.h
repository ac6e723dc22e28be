#pragma once

#include <map>
#include <memory>
#include <string>

#include "command-line/CLIConfiguration.h"
#include "credentials/CredentialStore.h"

// Builds the credential store of a run from the process environment.
namespace quendaline::PlatformCredentials {

// Reads QUENDALINE_TOKEN_FILE, QUENDALINE_TOKEN and
// QUENDALINE_CREDENTIAL_TYPE (set counts, even when empty; nothing trimmed)
// and returns a SecretCredentialStore the caller owns. The file is not
// opened and the token not checked until the first load; from now until
// the process ends no AtomicFile writes whatever file the path reaches
// (ProtectedFile), so no output file replaces the secret. The configuration
// is not read. Throws CLIError "invalid_argument" for a type other than
// "api-key" or "oauth" (before anything else), then
// "credential_source_conflict" when both sources are set.
std::unique_ptr<CredentialStore> store(const CLIConfiguration& configuration,
                                       const std::map<std::string, std::string>& environment);

}  // namespace quendaline::PlatformCredentials
