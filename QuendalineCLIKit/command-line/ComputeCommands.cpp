// The `compute` command family: execution capacity, funding accounts and
// executors.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "command-line/Grammars.h"
#include "values/JSONValue.h"
#include "values/json/UnicodeText.h"

namespace quendaline::cliparser {
namespace {

// It never returns, so parseProviderCredential can dereference its optionals straight after a
// check that ends here.
[[noreturn]] void refuseCredential() {
  fail(
      "Use compute credential --executor UUID4 --credential-stdin with a nonempty UTF-8 token on "
      "stdin");
}

[[noreturn]] void refusePercent() {
  fail("Percent must be 0 through 100 with at most two decimal places");
}

// A body of nullopt sends no body at all, which is not the same as a body holding JSON null.
RequestCommand request(std::string method, std::string path, std::optional<JSONValue> body) {
  return RequestCommand::fixed(std::move(method), std::move(path), {}, std::move(body));
}

JSONValue oneMember(std::string_view key, JSONValue value) {
  return JSONObject{{key, std::move(value)}};
}

// The blank set without U+200B, plus the separators U+001C to U+001F: what
// surrounds a pasted provider token but is never part of it.
bool isTokenPadding(char32_t scalar) noexcept {
  return (isBlank(scalar) && scalar != 0x200B) || (scalar >= 0x1C && scalar <= 0x1F);
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isLowerHex(char c) noexcept { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 lower-case hexadecimal digits, the third group beginning with
// "4" and the fourth with 8, 9, a or b; nothing before or after.
bool isLowerCaseVersion4UUID(std::string_view text) noexcept {
  // The length check comes first because the fixed positions 14 and 19 are read below without a
  // further bounds check.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isLowerHex(text[i])) return false;
  }
  // Positions 14 and 19 are the first characters of the third and fourth groups, just after the
  // dashes at 13 and 18.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// [+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+) — checked by hand, as a regular
// expression engine may recurse once per character of a long digit string.
bool isMantissa(std::string_view text) noexcept {
  // Only one sign is dropped; in "+-5" the minus stays behind and fails the digit test.
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text. A second point lands in the
  // fraction and fails the digit test.
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto allDigits = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), isDigit);
  };
  // One side of the point may be empty but not both: "5." and ".5" pass, "." and the empty text do
  // not.
  return allDigits(whole) && allDigits(fraction) && (!whole.empty() || !fraction.empty());
}

// [+-]?[0-9]+
bool isExponent(std::string_view text) noexcept {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Expects word to be one of the five that parseCompute lets through, since the last branch treats
// any other word as harness. The target options are taken first, then the word's own options, so
// what is left at the end is unexpected.
CLICommand parseAccountOrExecutorCommand(const std::string& word, Arguments& arguments,
                                         std::string_view stdinBytes) {
  const std::optional<std::string> account = takeOption("--account", arguments);
  const std::optional<std::string> executor = takeOption("--executor", arguments);
  if (word == "pause" || word == "resume") {
    // Equal means both given or both missing, and either is refused.
    if (account.has_value() == executor.has_value()) {
      fail("Choose exactly one --account or --executor");
    }
  } else if (word == "harness") {
    if (!executor || account) fail("harness requires --executor only");
  } else if (!account || executor) {
    fail("This command requires --account only");
  }

  std::string method = "PATCH";
  // The checks above leave exactly one of the two set, so the dereference in either branch has a
  // value.
  std::string path = account ? "/api/execution/funding-accounts/" + computeUUID(*account)
                             : "/api/execution/executors/" + computeUUID(*executor);
  JSONValue body;
  if (word == "pause") {
    body = oneMember("status", "paused");
  } else if (word == "resume") {
    body = oneMember("status", "active");
  } else if (word == "reserve") {
    const std::optional<std::string> percent = takeOption("--percent", arguments);
    if (!percent) fail("reserve requires --percent");
    body = oneMember("reserve_basis_points", reserveBasisPoints(*percent));
  } else if (word == "hours") {
    const bool fromStdin = takeFlag("--hours-stdin", arguments);
    const bool clear = takeFlag("--clear", arguments);
    if (fromStdin == clear) fail("Choose exactly one --hours-stdin or --clear");
    JSONValue hours;  // --clear: null
    if (fromStdin) {
      try {
        // Empty input leaves hours null, so it meets the same refusal below as an array or a
        // number. Only --clear can send null.
        if (!stdinBytes.empty()) hours = JSONValue::decode(stdinBytes);
      } catch (const JSONDecodingError&) {
        fail("Hours must be one JSON object");
      }
      if (!hours.object()) fail("Hours must be one JSON object");
    }
    body = oneMember("permitted_hours", std::move(hours));
  } else {  // harness
    const std::optional<std::string> harness = takeOption("--harness", arguments);
    // An absent option compares unequal to both names, so this also guards the dereference below.
    if (harness != "claude" && harness != "codex") {
      fail("harness requires --harness claude or codex");
    }
    method = "PUT";
    path += "/harness";
    body = oneMember("harness", *harness);
  }

  // Also catches a repeated option, because takeOption and takeFlag remove only the first match.
  if (!arguments.empty()) fail("Unexpected compute argument");
  return CLICommand{request(std::move(method), std::move(path), std::move(body))};
}

}  // namespace

CLICommand parseCompute(Arguments& arguments, std::string_view stdinBytes) {
  // Removed wherever it stands, and before the command word is read, so it may come ahead of that
  // word.
  std::erase(arguments, "--json");
  if (arguments.empty()) fail("compute requires a command");
  const std::string word = std::move(arguments.front());
  arguments.erase(arguments.begin());

  if (word == "connect") {
    if (arguments != Arguments{"mac"}) fail("Use compute connect mac without additional arguments");
    return CLICommand{CLICommand::ComputeConnectMac{}};
  }
  if (word == "status") {
    if (!arguments.empty()) fail("compute status accepts no settings");
    return CLICommand{request("GET", "/api/execution/capacity", std::nullopt)};
  }
  if (word == "credential") return CLICommand{parseProviderCredential(arguments, stdinBytes)};
  // Keeps unknown words away from parseAccountOrExecutorCommand, which does not check for them
  // itself.
  if (word != "pause" && word != "resume" && word != "reserve" && word != "hours" &&
      word != "harness") {
    fail("Unknown compute command");
  }
  return parseAccountOrExecutorCommand(word, arguments, stdinBytes);
}

// The token comes from standard input alone. The messages raised here are fixed texts that never
// repeat what was typed or piped in.
RequestCommand parseProviderCredential(Arguments& arguments, std::string_view stdinBytes) {
  const std::optional<std::string> executor = takeOption("--executor", arguments);
  if (!executor) refuseCredential();
  if (!takeFlag("--credential-stdin", arguments)) refuseCredential();
  if (!arguments.empty()) refuseCredential();
  const std::optional<std::string> text = decodeUTF8(stdinBytes);
  if (!text) refuseCredential();
  const std::string executorID = computeUUID(*executor);
  // The token is a view into text, so text must live until the request is built.
  const std::string_view token = trimming(*text, isTokenPadding);
  if (token.empty()) refuseCredential();
  return request("PATCH", "/api/execution/executors/" + executorID, oneMember("credential", token));
}

// Lower-casing before the check lets upper-case IDs pass and gives one spelling per ID. What
// passes holds only hexadecimal digits and dashes, so it can be joined to a path as a single
// segment.
std::string computeUUID(std::string_view text) {
  std::string id = lowercased(text);
  if (!isLowerCaseVersion4UUID(id)) fail("Account and executor IDs must be UUID v4");
  return id;
}

// Reads the number as a row of digits and a power of ten, then multiplies up to basis points.
// "12.5" has digits 125 and scale -1, so one multiplication by ten gives 1250; "1e2" has digit 1
// and scale 2, so four give 10000.
std::int64_t reserveBasisPoints(std::string_view text) {
  const std::string number = lowercased(trimmingBlanks(text));
  const std::size_t e = number.find('e');
  const std::string_view mantissa = std::string_view(number).substr(0, e);
  if (!isMantissa(mantissa)) refusePercent();
  std::int64_t exponent = 0;
  if (e != std::string::npos) {
    const std::string_view exponentText = std::string_view(number).substr(e + 1);
    // Once this passes, readInteger can fail only on a value out of range.
    if (!isExponent(exponentText)) refusePercent();
    const std::optional<std::int64_t> value = readInteger(exponentText);
    if (!value) refusePercent();  // beyond 64 bits
    exponent = *value;
  }

  const std::size_t point = mantissa.find('.');
  const auto fractionLength =
      static_cast<std::int64_t>(point == std::string_view::npos ? 0 : mantissa.size() - point - 1);
  std::int64_t scale = 0;  // the percentage is the digits times 10 to the power of scale
  // Counts the places as written, not as needed: "1.50" passes with scale -2, while "1.500" and
  // "0.000" have scale -3 and are refused. The subtraction itself can overflow when the exponent
  // is close to the 64-bit minimum.
  if (__builtin_sub_overflow(exponent, fractionLength, &scale) || scale < -2) refusePercent();

  // The digits without leading zeros; only their count matters beyond five.
  std::int64_t digitCount = 0;
  std::int64_t basisPoints = 0;
  for (char c : mantissa) {
    // Skips the sign, the point and leading zeros, so "0.05" counts one digit.
    if (!isDigit(c) || (c == '0' && digitCount == 0)) continue;
    if (++digitCount <= 5) basisPoints = basisPoints * 10 + (c - '0');
  }
  // Must precede the sign and size checks, so that "-0" and "0e9" are accepted as 0.
  if (digitCount == 0) return 0;  // zero, whatever its sign or exponent

  // With a scale of 3 even the single digit 1 would mean 1000 percent.
  if (scale > 2 || mantissa.starts_with('-')) refusePercent();
  // At most 3 - scale digits (five at most), so the product stays far from overflow.
  if (digitCount > 3 - scale) refusePercent();
  // Scale lies between -2 and 2 here, so this runs zero to four times.
  for (std::int64_t i = 0; i < scale + 2; ++i) basisPoints *= 10;
  // The digit count alone still admits values such as 150, which arrives here as 15000.
  if (basisPoints > 10000) refusePercent();
  return basisPoints;
}

}  // namespace quendaline::cliparser
