#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "credentials/CredentialKind.h"

namespace quendaline {

// Where the runner gets the bearer token and learns what kind of credential
// it is and who owns it. Every failure is a CLIError.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // A store that does not say otherwise holds an OAuth grant that the
  // program itself manages.
  virtual CredentialKind kind() const { return CredentialKind::oauth; }
  // True when a mechanism outside the program owns the credential, which
  // then must not be removed.
  virtual bool isExternallyManaged() const { return false; }

  // The token to send, or nothing when the store has no source.
  virtual std::optional<std::string> load() = 0;
  // Stores a new token.
  virtual void save(std::string_view token) = 0;
  // Removes the credential (the interface's "delete", a C++ keyword).
  virtual void remove() = 0;
};

}  // namespace quendaline
