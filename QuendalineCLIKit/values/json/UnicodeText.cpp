/*
 * Validates, normalizes, case-maps and trims text held as UTF-8 bytes. Validation goes to
 * simdjson, while normalization and case mapping share one helper that lets ICU append to a string
 * and turns a failed status into an exception. Comparison builds on normalization. Trimming
 * decodes in place and returns a view into the caller's bytes, which must outlive it.
 */
#include "values/json/UnicodeText.h"

#include <simdjson.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <stdexcept>

namespace quendaline {
namespace {

bool isASCII(std::string_view text) noexcept {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU owns this shared instance, so callers must not delete it.
const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization data is unavailable");
  return *normalizer;
}

template <class Mapping>
std::string mapped(std::string_view text, Mapping mapping) {
  std::string result;
  // A mapping can lengthen the text, so this is a first guess that the sink's appends may outgrow.
  result.reserve(text.size());
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  mapping(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode text could not be mapped");
  return result;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) noexcept {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::optional<std::string> decodeUTF8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!isValidUTF8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string nfc(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  const icu::Normalizer2& normalizer = nfcNormalizer();
  return mapped(text, [&](icu::StringPiece piece, icu::ByteSink& sink, UErrorCode& status) {
    normalizer.normalizeUTF8(0, piece, sink, nullptr, status);
  });
}

bool canonicallyEquivalent(std::string_view lhs, std::string_view rhs) {
  if (lhs == rhs) return true;
  // Differing ASCII texts cannot be equivalent, since NFC leaves ASCII unchanged. One ASCII side
  // is not enough: U+212A normalizes to the letter K.
  if (isASCII(lhs) && isASCII(rhs)) return false;
  return nfc(lhs) == nfc(rhs);
}

std::string uppercased(std::string_view text) {
  return mapped(text, [](icu::StringPiece piece, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  });
}

std::string lowercased(std::string_view text) {
  return mapped(text, [](icu::StringPiece piece, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  });
}

bool isBlank(char32_t c) noexcept {
  // U+200B is included although Unicode does not give it the White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool isLetterOrMark(char32_t scalar) noexcept {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::string_view trimming(std::string_view text, bool (*inSet)(char32_t) noexcept) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::int64_t start = 0;
  std::int64_t end = static_cast<std::int64_t>(text.size());
  while (start < end) {
    std::int64_t next = start;
    UChar32 scalar;
    U8_NEXT(bytes, next, end, scalar);
    // U8_NEXT yields a negative scalar for an ill-formed sequence, so this test must come before
    // the cast.
    if (scalar < 0 || !inSet(static_cast<char32_t>(scalar))) break;
    start = next;
  }
  while (end > start) {
    // Step back to the lead byte of the last sequence, then decode it forward.
    std::int64_t lead = end - 1;
    while (lead > start && end - lead < 4 && (bytes[lead] & 0xC0) == 0x80) --lead;
    // For a trailing U+3000 (E3 80 80), lead has moved back two bytes to E3, and decoding must end
    // exactly at `end`. With 61 20 80, lead stops at 20 and next falls one short of `end`, so the
    // stray 80 and the space before it both stay.
    std::int64_t next = lead;
    UChar32 scalar;
    U8_NEXT(bytes, next, end, scalar);
    if (scalar < 0 || next != end || !inSet(static_cast<char32_t>(scalar))) break;
    end = lead;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace quendaline
