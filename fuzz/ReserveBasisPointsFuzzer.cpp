// The reserve percentage on the bytes as text: 0 to 10000 basis points or the
// one refusal, and always what a slow, independent reading of the same text
// gives (decimal digit strings, no shortcuts).

#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "command-line/Grammars.h"

namespace quendaline::fuzz {
namespace {

constexpr std::string_view refusal = "Percent must be 0 through 100 with at most two decimal places";

// The blank set, each character as its UTF-8 bytes.
constexpr std::string_view blanks[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view withoutBlanks(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view blank : blanks) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        trimmed = true;
      }
      if (text.ends_with(blank)) {
        text.remove_suffix(blank.size());
        trimmed = true;
      }
    }
  }
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view digitsAt(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  while (position < text.size() && isDigit(text[position])) ++position;
  return text.substr(start, position - start);
}

// Whether a decimal digit string (leading zeros allowed) exceeds `limit`,
// a digit string without leading zeros.
bool exceeds(std::string_view digits, std::string_view limit) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// The basis points of `text`, or nothing where it must be refused. Nothing
// but ASCII survives: no character outside ASCII lower-cases into one of
// the pattern's characters, and of ASCII only "E" becomes one.
std::optional<std::int64_t> slowBasisPoints(std::string_view text) {
  text = withoutBlanks(text);
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view whole = digitsAt(text, i);
  std::string_view fraction;
  bool point = false;
  if (i < text.size() && text[i] == '.') {
    point = true;
    fraction = digitsAt(text, ++i);
  }
  if (whole.empty() && (!point || fraction.empty())) return std::nullopt;
  __int128 exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool exponentNegative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view exponentDigits = digitsAt(text, i);
    if (exponentDigits.empty()) return std::nullopt;
    if (exceeds(exponentDigits,
                exponentNegative ? "9223372036854775808" : "9223372036854775807")) {
      return std::nullopt;  // not a 64-bit integer
    }
    for (char c : exponentDigits) exponent = exponent * 10 + (c - '0');
    if (exponentNegative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  // The percentage is digits * 10^scale; an int64 overflow of the scale
  // lies far below -2 and is refused with it.
  const __int128 scale = exponent - static_cast<__int128>(fraction.size());
  if (scale < -2) return std::nullopt;
  std::string digits = std::string(whole) + std::string(fraction);
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) return 0;
  if (scale > 2 || negative) return std::nullopt;
  digits.append(static_cast<std::size_t>(scale + 2), '0');  // basis points
  if (exceeds(digits, "10000")) return std::nullopt;
  return std::stoll(digits);
}

std::optional<std::int64_t> basisPoints(std::string_view text) {
  try {
    const std::int64_t value = cliparser::reserveBasisPoints(text);
    require(value >= 0 && value <= 10000);
    return value;
  } catch (const CLIError& error) {
    requireArgumentFailure(error);
    require(error.detail == refusal);
  } catch (...) {
    __builtin_trap();
  }
  return std::nullopt;
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline::fuzz;
  const std::string_view text = bytesOf(data, size);
  const std::optional<std::int64_t> value = basisPoints(text);
  require(value == slowBasisPoints(text));
  if (!value) return 0;

  // Other spellings of the same value read the same.
  const std::string whole = std::to_string(*value / 100);
  const std::string hundredths = std::to_string(100 + *value % 100).substr(1);
  require(basisPoints(whole + "." + hundredths) == value);
  require(basisPoints(std::to_string(*value) + "E-2") == value);
  require(basisPoints("\xE3\x80\x80+0" + whole + "." + hundredths + "e0\t") == value);
  require(basisPoints("\xC2\xA0" + std::string(text) + "\xE2\x80\x8B") == value);
  return 0;
}
