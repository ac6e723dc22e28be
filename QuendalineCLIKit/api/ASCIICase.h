#pragma once

#include <string>
#include <string_view>

// Case in the ASCII protocol texts of HTTP (field names, content codings),
// where only A to Z have a lower case.
namespace quendaline {

constexpr char asciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

}  // namespace quendaline
