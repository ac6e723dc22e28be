#pragma once

#include <optional>
#include <string>

#include "credentials/CredentialStore.h"

namespace quendaline {

// The read-only store fed by the environment: a secret file or the token
// text itself, never both. It keeps no token read from the file: `load`
// reads and checks it afresh every time, so a secret the host replaces
// while a command runs is used from the next request on.
class SecretCredentialStore final : public CredentialStore {
 public:
  // Throws CLIError "credential_source_conflict" when both sources are
  // given; otherwise keeps the three values without looking at them.
  SecretCredentialStore(std::optional<std::string> file, std::optional<std::string> token,
                        CredentialKind kind);

  CredentialKind kind() const override { return kind_; }
  bool isExternallyManaged() const override { return true; }

  const std::optional<std::string>& file() const noexcept { return file_; }
  const std::optional<std::string>& token() const noexcept { return token_; }

  // The trimmed token: the file's UTF-8 text (a byte-order mark dropped) or
  // the token text, without leading and trailing blanks, which must be the
  // service prefix and at least one more character, all ASCII letters,
  // digits, "_" or "-". Nothing when there is no source. Throws CLIError
  // "credential_read_failed" or "authorization_invalid" (also for a file
  // that goes on past 1 MiB, which is read no further); no error carries
  // any of the secret.
  std::optional<std::string> load() override;
  // Both always throw CLIError "credential_read_only".
  void save(std::string_view token) override;
  void remove() override;

 private:
  CredentialKind kind_;
  std::optional<std::string> file_;
  std::optional<std::string> token_;
};

}  // namespace quendaline
