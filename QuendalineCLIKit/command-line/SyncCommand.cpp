// The `sync` command word. Parsed and checked in full, although only the
// macOS edition runs it.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "command-line/Grammars.h"
#include "command-line/InternetDateTime.h"
#include "values/json/UnicodeText.h"

namespace quendaline::cliparser {
namespace {

// Seconds since 1970 as a finite number, else an internet date-time.
std::optional<Instant> readInstant(std::string_view text) {
  // A bare "2024" is therefore 2024 seconds after 1970, not a year. "inf" parses but is not
  // finite, so it goes on to the date reader, which refuses it.
  if (std::optional<double> seconds = readNumber(text); seconds && std::isfinite(*seconds)) {
    return Instant{*seconds};
  }
  return readInternetDateTime(text);
}

// Upper-case digits fail here; parseSync lower-cases the digest beforehand.
bool isLowerCaseSHA256(std::string_view text) noexcept {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Finite and within 0 (or above it) and 2^63.
bool isSeconds(double value, bool zeroAllowed) noexcept {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  // The upper bound is exclusive: 2^63 is exact as a double and is one more than the largest
  // signed 64-bit integer.
  return std::isfinite(value) && (zeroAllowed ? value >= 0 : value > 0) && value < limit;
}

}  // namespace

CLICommand parseSync(Arguments& arguments) {
  // Drops every copy before any position is examined, so "--json" may stand ahead of the sub-word
  // or the path.
  std::erase(arguments, "--json");
  if (arguments.empty() || (arguments.front() != "resolve" && arguments.front() != "status" &&
                            arguments.front() != "wait")) {
    fail("Use sync resolve PATH, sync status PATH, or sync wait PATH");
  }
  const std::string word = std::move(arguments.front());
  arguments.erase(arguments.begin());
  if (arguments.empty() || arguments.front().starts_with("--")) fail("sync requires PATH");
  std::string path = std::move(arguments.front());
  arguments.erase(arguments.begin());

  // Seen before either option is taken, also where it stands as another option's value.
  const bool timingGiven =
      std::find(arguments.begin(), arguments.end(), "--wait-seconds") != arguments.end() ||
      std::find(arguments.begin(), arguments.end(), "--poll-seconds") != arguments.end();
  // Options are taken in this fixed order, not as written: in "--after --wait-seconds 5" this call
  // removes the last two, and --after then fails for want of a value.
  const double wait = numberOption("--wait-seconds", arguments, word == "wait" ? 180 : 0);
  const double poll = numberOption("--poll-seconds", arguments, 2);
  std::optional<std::string> sha256 = takeOption("--sha256", arguments);
  if (sha256) sha256 = lowercased(*sha256);
  const std::optional<std::string> afterText = takeOption("--after", arguments);
  std::optional<Instant> after;
  if (afterText) after = readInstant(*afterText);

  // timingGiven is needed because an explicit 0 or 2 looks like the default. Testing afterText
  // together with after tells an unreadable time from an absent one. Running before requireEmpty,
  // this reports a bad value ahead of a leftover argument.
  if (!isSeconds(wait, true) || !isSeconds(poll, false) || (afterText && !after) ||
      (sha256 && !isLowerCaseSHA256(*sha256)) || (timingGiven && word != "wait") ||
      (word == "resolve" && (sha256 || afterText))) {
    fail(
        "Use finite wait seconds >= 0, poll seconds > 0, a SHA-256 hex digest, and an epoch or "
        "ISO-8601 --after");
  }
  requireEmpty(arguments);

  // The wait is passed on only for "wait"; poll is always filled, with 2 when not given.
  return CLICommand{CLICommand::Sync{std::move(path), word == "resolve",
                                     word == "wait" ? std::optional<double>(wait) : std::nullopt,
                                     poll, std::move(sha256), after}};
}

}  // namespace quendaline::cliparser
