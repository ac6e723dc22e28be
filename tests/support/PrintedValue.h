#pragma once

// Values as a table row's printer shows them. gtest lists a parameterised
// case by its printed value and CTest names the case after that listing, so
// the text must fit one line, hold no addresses and read the same on every
// run, and still tell the row from its neighbours.

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace quendaline::testsupport {

// The bytes in C's escapes where they are not printable ASCII, so that
// control and non-UTF-8 bytes show and no line break enters the listing.
inline std::string escapedBytes(std::string_view bytes) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : bytes) {
    switch (c) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      case '\v': escaped += "\\v"; break;
      case '\f': escaped += "\\f"; break;
      default:
        if (c >= ' ' && c <= '~') {
          escaped += c;
        } else {
          const auto byte = static_cast<unsigned char>(c);
          escaped += "\\x";
          escaped += digits[byte >> 4];
          escaped += digits[byte & 0xF];
        }
    }
  }
  return escaped;
}

// A text in quotes and escapes. A long one shows only its start and its end
// with its length: rows of 100,000 bytes differ there, and a name that long
// would not be read.
inline std::string printedText(std::string_view text) {
  constexpr std::size_t whole = 48;  // longest text shown whole
  constexpr std::size_t start = 24;
  constexpr std::size_t end = 12;
  if (text.size() <= whole) return '"' + escapedBytes(text) + '"';
  return '"' + escapedBytes(text.substr(0, start)) + "\"...\"" +
         escapedBytes(text.substr(text.size() - end)) + "\" (" + std::to_string(text.size()) +
         " bytes)";
}

// A number in the fewest digits that read back as it: distinct numbers
// never print alike, as they may at the stream's six digits.
inline std::string printedNumber(double number) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  return std::string(digits, result.ptr);
}

}  // namespace quendaline::testsupport
