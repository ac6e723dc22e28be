/*
 * Checks a token supplied from outside and hands it out on request, leaving its source unchanged.
 * The constructor settles that at most one source exists; load then picks the file, the token text
 * or neither, and puts both kinds of text through the same trimming and shape check. save and
 * remove do nothing but refuse, with the same CLIError type that load uses for its failures.
 */
#include "credentials/SecretCredentialStore.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "BuildSettings.h"
#include "FileSystem.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "values/json/UnicodeText.h"

namespace quendaline {
namespace {

[[noreturn]] void fail(const char* code, const char* detail) {
  throw CLIError(code, detail, ExitCode::localFailure, std::nullopt, std::nullopt);
}

bool isTokenByte(char c) {
  // Bytes of 0x80 and above match none of these ranges, whether char is signed or not, so
  // non-ASCII letters fail.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// No token comes near this: a secret file that goes on past it (a large
// file, a link to /dev/zero) is refused without reading the rest. Pipes and
// other non-regular files are read as before, only within this bound.
constexpr std::size_t largestSecretFile = 1024 * 1024;

[[noreturn]] void failMalformed() {
  fail("authorization_invalid",
       "The secret must contain one existing employee API key or OAuth grant. Replace it "
       "through your secret mechanism.");
}

bool isWellFormed(std::string_view token) {
  // The size test refuses a bare prefix.
  return token.starts_with(buildSettings::serviceTokenPrefix) &&
         token.size() > buildSettings::serviceTokenPrefix.size() &&
         std::all_of(token.begin(), token.end(), isTokenByte);
}

}  // namespace

SecretCredentialStore::SecretCredentialStore(std::optional<std::string> file,
                                             std::optional<std::string> token, CredentialKind kind)
    : kind_(kind), file_(std::move(file)), token_(std::move(token)) {
  if (file_ && token_) {
    fail("credential_source_conflict",
         "Supply either a credential file or QUENDALINE_TOKEN, not both");
  }
}

std::optional<std::string> SecretCredentialStore::load() {
  std::string candidate;
  if (file_) {
    FileRead secret = readFile(*file_, ReadLimits{.maximumBytes = largestSecretFile});
    // Tested before the general check, so an oversized file is reported as a malformed secret and
    // not as a read failure.
    if (secret.outcome == FileRead::Outcome::tooLarge) failMalformed();
    if (secret.outcome != FileRead::Outcome::read) {
      fail("credential_read_failed",
           "The credential file could not be read. Check the secret mount and its permissions.");
    }
    std::optional<std::string> text = decodeUTF8(secret.bytes);
    if (!text) {
      fail("authorization_invalid", "The credential file must contain one UTF-8 employee token");
    }
    candidate = std::move(*text);
  } else if (token_) {
    candidate = *token_;
  } else {
    return std::nullopt;
  }
  // A blank inside the text is no token byte and still fails the check. A source that is set but
  // empty fails too and does not count as absent. trimmed points into candidate, so the return
  // makes a copy that outlives it.
  std::string_view trimmed = trimmingBlanks(candidate);
  if (!isWellFormed(trimmed)) failMalformed();
  return std::string(trimmed);
}

void SecretCredentialStore::save(std::string_view) {
  fail("credential_read_only", "Update this credential through the host's secret mechanism");
}

void SecretCredentialStore::remove() {
  fail("credential_read_only", "Remove this credential through the host's secret mechanism");
}

}  // namespace quendaline
