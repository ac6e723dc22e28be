#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Unicode text services over UTF-8 byte strings, backed by ICU.
namespace quendaline {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes) noexcept;

// Strict UTF-8 decoding of file or stream bytes: a leading byte-order mark
// (EF BB BF) is dropped; nothing when any sequence is ill-formed.
std::optional<std::string> decodeUTF8(std::string_view bytes);

// Normalization Form C.
std::string nfc(std::string_view text);
// Whether two texts are canonically equivalent (equal in NFC).
bool canonicallyEquivalent(std::string_view lhs, std::string_view rhs);

// Full Unicode case mapping (a character may map to several), root locale.
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// The blank set: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200B, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isBlank(char32_t scalar) noexcept;

// Letters and marks: Unicode general categories L and M.
bool isLetterOrMark(char32_t scalar) noexcept;

// The text without the leading and trailing scalars for which `inSet` holds.
// Stops at an ill-formed sequence, which belongs to no set.
std::string_view trimming(std::string_view text, bool (*inSet)(char32_t) noexcept) noexcept;
inline std::string_view trimmingBlanks(std::string_view text) noexcept {
  return trimming(text, isBlank);
}

// Calls `visit` with each scalar in order; false when the text is not UTF-8.
template <class Visitor>
bool forEachScalar(std::string_view text, Visitor&& visit);

}  // namespace quendaline

#include <unicode/utf8.h>

namespace quendaline {

template <class Visitor>
bool forEachScalar(std::string_view text, Visitor&& visit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::int64_t length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0) return false;
    visit(static_cast<char32_t>(scalar));
  }
  return true;
}

}  // namespace quendaline
