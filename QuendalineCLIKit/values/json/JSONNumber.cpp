#include "values/json/JSONNumber.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quendaline {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The parts of a number token, checked against the JSON grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
struct NumberParts {
  bool negative = false;
  std::string_view integerDigits;
  std::string_view fractionDigits;
  bool exponentNegative = false;
  std::string_view exponentDigits;
};

std::optional<NumberParts> splitNumber(std::string_view text) noexcept {
  NumberParts parts;
  std::size_t i = 0;
  auto digitsFrom = [&](std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end;
  };
  if (i < text.size() && text[i] == '-') {
    parts.negative = true;
    ++i;
  }
  std::size_t end = digitsFrom(i);
  if (end == i || (text[i] == '0' && end - i > 1)) return std::nullopt;
  parts.integerDigits = text.substr(i, end - i);
  i = end;
  if (i < text.size() && text[i] == '.') {
    end = digitsFrom(++i);
    if (end == i) return std::nullopt;
    parts.fractionDigits = text.substr(i, end - i);
    i = end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.exponentNegative = text[i++] == '-';
    end = digitsFrom(i);
    if (end == i) return std::nullopt;
    parts.exponentDigits = text.substr(i, end - i);
    i = end;
  }
  if (i != text.size()) return std::nullopt;
  return parts;
}

// Reads exponent digits, saturating far beyond any exponent that can matter
// (the token length bounds every exponent that keeps a value finite and
// non-zero), so huge exponent texts cannot overflow.
std::int64_t exponentValue(const NumberParts& parts) noexcept {
  constexpr std::int64_t limit = std::int64_t{1} << 60;
  std::int64_t value = 0;
  for (char c : parts.exponentDigits) {
    const int digit = c - '0';
    // Tested before the step, which must not itself overflow.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  return parts.exponentNegative ? -value : value;
}

// The exact decimal value of the text, when it is a whole number within the
// 64-bit range. Every digit counts; nothing is rounded.
std::optional<std::int64_t> exactWholeValue(const NumberParts& parts) noexcept {
  std::string_view integer = parts.integerDigits;
  std::string_view fraction = parts.fractionDigits;
  // value = digits(integer + fraction) * 10^scale
  std::int64_t scale = exponentValue(parts) - static_cast<std::int64_t>(fraction.size());
  // Drop trailing zeros into the scale, then leading zeros.
  std::string digits;
  digits.reserve(integer.size() + fraction.size());
  digits.append(integer).append(fraction);
  std::size_t last = digits.find_last_not_of('0');
  if (last == std::string::npos) return 0;
  scale += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits.resize(last + 1);
  std::size_t first = digits.find_first_not_of('0');
  std::string_view significant = std::string_view(digits).substr(first);
  if (scale < 0) return std::nullopt;  // a fraction remains
  if (static_cast<std::int64_t>(significant.size()) + scale > 19) return std::nullopt;
  // At most 19 digits, so the magnitude stays below 10^19 < 2^64.
  std::uint64_t magnitude = 0;
  for (char c : significant) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  for (std::int64_t k = 0; k < scale; ++k) magnitude *= 10;
  constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
  if (parts.negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Whether a magnitude that from_chars reported out of range lies above the
// doubles (infinity) rather than below them (zero): the decimal exponent of
// the first significant digit decides.
bool overflowsDouble(const NumberParts& parts) noexcept {
  std::string_view integer = parts.integerDigits;
  std::int64_t position;
  std::size_t firstNonZero = integer.find_first_not_of('0');
  if (firstNonZero != std::string_view::npos) {
    position = static_cast<std::int64_t>(integer.size() - firstNonZero) - 1;
  } else {
    std::size_t inFraction = parts.fractionDigits.find_first_not_of('0');
    if (inFraction == std::string_view::npos) return false;  // zero
    position = -static_cast<std::int64_t>(inFraction) - 1;
  }
  return position + exponentValue(parts) > 0;
}

constexpr double twoTo53 = 9007199254740992.0;
constexpr double twoTo63 = 9223372036854775808.0;

// A double as the integer rule sees it: whole values within +-2^53 are
// integers.
JSONValue wholeOrNumber(double d) {
  if (d == std::trunc(d) && std::fabs(d) < twoTo53) return JSONValue(static_cast<std::int64_t>(d));
  return JSONValue(d);
}

// Reads digits from p on, eight at a time where it can, into `digits`
// (which wraps when there are too many; callers check the count).
const char* readDigits(const char* p, const char* end, std::uint64_t& digits) noexcept {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // All eight are digits when each byte is 0x30-0x39: its high nibble is 3,
    // and adding 6 leaves it 3.
    constexpr std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0;
    if ((((word & highNibbles) | (((word + 0x0606060606060606) & highNibbles) >> 4)) !=
         0x3333333333333333)) {
      break;
    }
    // Pairs, then quadruples, then the eight digits as one number.
    word = (word & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
    word = (word & 0x00FF00FF00FF00FF) * 6553601 >> 16;
    digits = digits * 100000000 + ((word & 0x0000FFFF0000FFFF) * 42949672960001 >> 32);
    p += 8;
  }
  for (; p != end && isDigit(*p); ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// Most numbers in API bodies are short: integers of up to 18 digits, and
// decimals without an exponent whose digits, taken as one integer, stay
// below 2^53 with at most 22 of them after the point. Both read exactly
// here: such a decimal is that integer divided by a power of ten, both
// exact doubles, and one division rounds correctly. Anything else, and
// anything malformed, gives nothing and goes the long way.
std::optional<JSONValue> shortNumber(std::string_view text) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = p != end && *p == '-';
  p += negative;
  const char* integerStart = p;
  std::uint64_t digits = 0;
  p = readDigits(p, end, digits);
  std::size_t integerCount = static_cast<std::size_t>(p - integerStart);
  if (integerCount == 0 || integerCount > 18 || (*integerStart == '0' && integerCount > 1)) {
    return std::nullopt;
  }
  if (p == end) {
    auto magnitude = static_cast<std::int64_t>(digits);
    return JSONValue(negative ? -magnitude : magnitude);
  }
  if (*p != '.') return std::nullopt;
  const char* fractionStart = ++p;
  p = readDigits(p, end, digits);
  std::size_t fractionCount = static_cast<std::size_t>(p - fractionStart);
  if (p != end || fractionCount == 0 || fractionCount > 22 || integerCount + fractionCount > 19 ||
      digits > (std::uint64_t{1} << 53)) {
    return std::nullopt;
  }
  static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double d = static_cast<double>(digits) / powersOfTen[fractionCount];
  return wholeOrNumber(negative ? -d : d);
}

}  // namespace

std::optional<JSONValue> classifyJSONNumber(std::string_view text) {
  if (std::optional<JSONValue> number = shortNumber(text)) return number;
  std::optional<NumberParts> parts = splitNumber(text);
  if (!parts) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();

  if (parts->fractionDigits.empty() && parts->exponentDigits.empty()) {
    std::int64_t integer = 0;
    auto [ptr, ec] = std::from_chars(begin, end, integer);
    if (ec == std::errc() && ptr == end) return JSONValue(integer);
  }

  double d = 0;
  auto [ptr, ec] = std::from_chars(begin, end, d);
  if (ec == std::errc::result_out_of_range) {
    if (overflowsDouble(*parts)) return std::nullopt;
    d = parts->negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;

  if (d != std::trunc(d) || d < -twoTo63 || d >= twoTo63) return JSONValue(d);
  if (std::fabs(d) < twoTo53) return JSONValue(static_cast<std::int64_t>(d));
  if (std::optional<std::int64_t> exact = exactWholeValue(*parts)) return JSONValue(*exact);
  return JSONValue(d);
}

}  // namespace quendaline
