#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quendaline {

// A supported coding agent, as written after --client.
class HarnessClient {
 public:
  enum Case : std::uint8_t { codex, claude, cursor };

  constexpr HarnessClient(Case value) noexcept : value_(value) {}

  // The three cases in declaration order.
  static constexpr std::array<HarnessClient, 3> allCases() noexcept { return {codex, claude, cursor}; }

  // The case whose raw value equals the text exactly (case-sensitive).
  static std::optional<HarnessClient> fromRawValue(std::string_view text) noexcept;

  // Reads a --client value: lower-cased by full Unicode case mapping, then
  // matched against the raw values. Throws CLIError "invalid_argument"
  // naming every case when nothing matches.
  static HarnessClient fromCommandLineValue(std::string_view text);

  constexpr Case value() const noexcept { return value_; }
  // "codex", "claude" or "cursor".
  std::string_view rawValue() const noexcept;

  friend constexpr bool operator==(HarnessClient, HarnessClient) noexcept = default;

 private:
  Case value_;
};

}  // namespace quendaline

// A HarnessClient hashes its raw value.
template <>
struct std::hash<quendaline::HarnessClient> {
  std::size_t operator()(quendaline::HarnessClient client) const noexcept {
    return std::hash<std::string_view>{}(client.rawValue());
  }
};
