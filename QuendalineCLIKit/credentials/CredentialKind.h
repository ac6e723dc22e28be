#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quendaline {

// Which kind of credential a store holds.
class CredentialKind {
 public:
  enum Case : std::uint8_t {
    apiKey,  // "api-key": an employee API key, the default
    oauth,   // "oauth": an OAuth grant
  };

  constexpr CredentialKind(Case value) noexcept : value_(value) {}

  static constexpr std::array<CredentialKind, 2> allCases() noexcept { return {apiKey, oauth}; }

  // Exact, case-sensitive match with a raw value; nothing for any other text.
  static std::optional<CredentialKind> fromRawValue(std::string_view text) noexcept;

  constexpr Case value() const noexcept { return value_; }
  // "api-key" or "oauth".
  std::string_view rawValue() const noexcept;

  friend constexpr bool operator==(CredentialKind, CredentialKind) noexcept = default;

 private:
  Case value_;
};

}  // namespace quendaline

template <>
struct std::hash<quendaline::CredentialKind> {
  std::size_t operator()(quendaline::CredentialKind kind) const noexcept {
    return std::hash<int>{}(kind.value());
  }
};
