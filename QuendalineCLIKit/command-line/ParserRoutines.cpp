/*
 * The option routines consume the caller's argument list: each removes what it recognises and
 * leaves the rest, so requireEmpty, called last, reports whatever was not claimed. numberOption
 * and integerOption get their text from takeOption and convert it with readNumber or readInteger,
 * which answer bad text with nothing. The wrapper then turns that into the exception thrown by
 * fail.
 */
#include "command-line/ParserRoutines.h"

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "values/ExitCode.h"
#include "values/json/UnicodeText.h"

namespace quendaline::cliparser {
namespace {

// strtod in the C locale, whatever locale the process runs in.
double strtodC(const char* text, char** end) {
  // Created on the first call and reused for the life of the process. Under a locale with a
  // decimal comma, plain strtod would stop "1.5" at the dot.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, end, cLocale);
}

// Space and bytes 9 to 13, the white space strtod skips in the C locale.
bool isBlankByte(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

CLIError invalidArgument(std::string detail) {
  return CLIError("invalid_argument", std::move(detail), ExitCode::localFailure, std::nullopt,
                  std::nullopt);
}

void fail(std::string detail) { throw invalidArgument(std::move(detail)); }

std::optional<std::string> takeOption(std::string_view name, Arguments& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    if (i + 1 == arguments.size()) fail(std::string(name) + " requires a value");
    // Moved out first, since the erase destroys the element. With {"--after", "5", "x"}, i is 0
    // and {"x"} remains; a second copy of the option would remain too.
    std::string value = std::move(arguments[i + 1]);
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.begin() + static_cast<std::ptrdiff_t>(i + 2));
    return value;
  }
  return std::nullopt;
}

bool takeFlag(std::string_view flag, Arguments& arguments) {
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (*it == flag) {
      arguments.erase(it);
      return true;
    }
  }
  return false;
}

void requireEmpty(const Arguments& arguments) {
  if (!arguments.empty()) fail("Unexpected argument: " + arguments.front());
}

std::optional<double> readNumber(std::string_view text) {
  // strtod itself skips leading blanks and stops at a NUL; neither may pass.
  if (text.empty() || isBlankByte(text.front())) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = strtodC(copy.c_str(), &end);
  // "12x" leaves end at the "x" and is refused; text with no number leaves it at the start.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

double numberOption(std::string_view name, Arguments& arguments, double defaultValue) {
  std::optional<std::string> text = takeOption(name, arguments);
  if (!text) return defaultValue;
  std::optional<double> value = readNumber(*text);
  // "1e999" reads as infinity and is turned away here. As fail throws, value is set below.
  if (!value || !std::isfinite(*value)) fail(std::string(name) + " must be a number");
  return *value;
}

std::optional<std::int64_t> readInteger(std::string_view text) {
  bool explicitPlus = text.starts_with('+');
  // from_chars takes a minus but no plus, so one plus is stripped by hand. "+-5" must then be
  // refused, or it would read as -5.
  if (explicitPlus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (explicitPlus && text.front() == '-')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t integerOption(std::string_view name, Arguments& arguments,
                           std::int64_t defaultValue) {
  std::optional<std::string> text = takeOption(name, arguments);
  if (!text) return defaultValue;
  std::optional<std::int64_t> value = readInteger(*text);
  if (!value) fail(std::string(name) + " must be an integer");
  return *value;
}

std::string httpMethod(std::string_view text) {
  std::string method = uppercased(text);
  bool allLetters = true;
  bool wellFormed = forEachScalar(method, [&](char32_t scalar) {
    allLetters = allLetters && isLetterOrMark(scalar);
  });
  // Empty text has no scalar to clear allLetters, hence its own test.
  if (method.empty() || !wellFormed || !allLetters) fail("HTTP method must contain letters only");
  return method;
}

}  // namespace quendaline::cliparser
