/*
 * Checks how the words after sync become a Sync command, and which message is given when they do
 * not. One table pairs command lines with the command they must equal; the other pairs them with a
 * failure text. Many refused rows contain two mistakes on purpose, so together they fix the order
 * of the checks: subcommand, path, option values and numbers, the shared rules, then leftovers.
 * Changing that order in parseSync changes which message a user sees.
 */
#include <gtest/gtest.h>

#include <string>

#include "command-line/Grammars.h"
#include "support/ParserFailure.h"

namespace quendaline::cliparser {
namespace {

using testsupport::parserFailureDetail;

// Sixty-four hex digits in lower case, the form in which the parser is expected to store a digest.
const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// One text stands for every broken timing, digest or --after rule, so a row that expects it does
// not tell which rule fired.
const std::string shared =
    "Use finite wait seconds >= 0, poll seconds > 0, a SHA-256 hex digest, and an epoch or "
    "ISO-8601 --after";

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Wait and poll are spelled out in each row, which makes the parser's defaults visible: 180 and 2
// for wait, nothing and 2 for resolve and status.
CLICommand sync(std::string path, bool resolveOnly, std::optional<double> wait, double poll,
                std::optional<std::string> sha256 = std::nullopt,
                std::optional<double> after = std::nullopt) {
  std::optional<Instant> instant;
  // Built only when a time was given, so that the epoch itself, 0, stays distinct from no --after
  // at all.
  if (after) instant = Instant{*after};
  return CLICommand{
      CLICommand::Sync{std::move(path), resolveOnly, wait, poll, std::move(sha256), instant}};
}

struct Parsed {
  Arguments arguments;
  CLICommand expected;
};

TEST(ParseSync, CommandLinesGiveTheirCommands) {
  // "--json" is dropped wherever it stands, and a path may start with one dash.
  // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, and so the longest wait
  // accepted. An upper-case digest is stored in lower case. The offset of an ISO time is
  // subtracted: 12:00:00.250+02:00 is 10:00:00.250 UTC, which is 7200 seconds less than the noon
  // of the row above, plus 0.25.
  const Parsed cases[] = {
      {{"resolve", "P"}, sync("P", true, std::nullopt, 2)},
      {{"status", "P"}, sync("P", false, std::nullopt, 2)},
      {{"wait", "P"}, sync("P", false, 180, 2)},
      {{"wait", "--json", "P", "--json"}, sync("P", false, 180, 2)},
      {{"--json", "--json", "status", "docs/a.md"}, sync("docs/a.md", false, std::nullopt, 2)},
      {{"wait", "-P"}, sync("-P", false, 180, 2)},
      {{"resolve", ""}, sync("", true, std::nullopt, 2)},
      {{"wait", "P", "--wait-seconds", "0", "--poll-seconds", "0.25"}, sync("P", false, 0, 0.25)},
      {{"wait", "P", "--poll-seconds", "1e3", "--wait-seconds", "9223372036854774784"},
       sync("P", false, 9223372036854774784.0, 1000)},
      {{"status", "P", "--sha256", digest}, sync("P", false, std::nullopt, 2, digest)},
      {{"wait", "P", "--sha256", upper(digest)}, sync("P", false, 180, 2, digest)},
      {{"status", "P", "--after", "1700000000"},
       sync("P", false, std::nullopt, 2, std::nullopt, 1700000000)},
      {{"status", "P", "--after", "-12.5"}, sync("P", false, std::nullopt, 2, std::nullopt, -12.5)},
      {{"status", "P", "--after", "0x10"}, sync("P", false, std::nullopt, 2, std::nullopt, 16)},
      {{"status", "P", "--after", "1e-400"}, sync("P", false, std::nullopt, 2, std::nullopt, 0)},
      {{"status", "P", "--after", "2024-05-01T12:00:00Z"},
       sync("P", false, std::nullopt, 2, std::nullopt, 1714564800)},
      {{"wait", "P", "--after", "2024-05-01T12:00:00.250+02:00", "--sha256", digest},
       sync("P", false, 180, 2, digest, 1714557600.25)},
  };
  for (const Parsed& c : cases) {
    // A working copy, because the table is const and the message below should show the words as
    // they were written.
    Arguments arguments = c.arguments;
    EXPECT_EQ(parseSync(arguments), c.expected) << testing::PrintToString(c.arguments);
  }
}

struct Refused {
  Arguments arguments;
  std::string detail;
};

TEST(ParseSync, RefusalsInTheirOrder) {
  // The --sha256 and --after texts are judged only after both values have been taken, so "--after
  // x --sha256" complains of the missing value. Giving --poll-seconds to status is refused even at
  // its default of 2, and before the unknown "--title" is reported. 2^63 is one double too large
  // for a wait. The digest rows starting with "g" and with a full-width A replace one character,
  // so the length in characters stays 64 and just the letter is wrong. A repeated option is left
  // over, since one occurrence is taken.
  const Refused cases[] = {
      {{}, "Use sync resolve PATH, sync status PATH, or sync wait PATH"},
      {{"--json"}, "Use sync resolve PATH, sync status PATH, or sync wait PATH"},
      {{"push", "P"}, "Use sync resolve PATH, sync status PATH, or sync wait PATH"},
      {{"Wait", "P"}, "Use sync resolve PATH, sync status PATH, or sync wait PATH"},
      {{"P", "wait"}, "Use sync resolve PATH, sync status PATH, or sync wait PATH"},
      {{"wait"}, "sync requires PATH"},
      {{"wait", "--json"}, "sync requires PATH"},
      {{"wait", "--after", "5"}, "sync requires PATH"},
      {{"status", "--P"}, "sync requires PATH"},
      {{"wait", "P", "--wait-seconds"}, "--wait-seconds requires a value"},
      {{"wait", "P", "--wait-seconds", "inf"}, "--wait-seconds must be a number"},
      {{"wait", "P", "--wait-seconds", "x", "--poll-seconds", "y"},
       "--wait-seconds must be a number"},
      {{"wait", "P", "--poll-seconds", "y", "--sha256"}, "--poll-seconds must be a number"},
      {{"wait", "P", "--after", "x", "--sha256"}, "--sha256 requires a value"},
      {{"wait", "P", "--sha256", "x", "--after"}, "--after requires a value"},
      // The timing options: numbers come first, then the shared checks.
      {{"status", "P", "--wait-seconds", "x"}, "--wait-seconds must be a number"},
      {{"status", "P", "--wait-seconds", "5"}, shared},
      {{"resolve", "P", "--poll-seconds", "1"}, shared},
      {{"status", "P", "--title", "--poll-seconds", "2"}, shared},
      {{"wait", "P", "--wait-seconds", "-1"}, shared},
      {{"wait", "P", "--wait-seconds", "1e19"}, shared},
      {{"wait", "P", "--wait-seconds", "9223372036854775808"}, shared},
      {{"wait", "P", "--poll-seconds", "0"}, shared},
      {{"wait", "P", "--poll-seconds", "-2"}, shared},
      {{"wait", "P", "--poll-seconds", "1e19"}, shared},
      {{"status", "P", "--after", "nan"}, shared},
      {{"status", "P", "--after", "inf"}, shared},
      {{"status", "P", "--after", "1e400"}, shared},
      {{"status", "P", "--after", "1e99999999999999999999"}, shared},
      {{"status", "P", "--after", ""}, shared},
      {{"status", "P", "--after", " 1700000000"}, shared},
      {{"status", "P", "--after", "2024-05-01T12:00:00"}, shared},
      {{"status", "P", "--after", "2024-02-30T12:00:00Z"}, shared},
      {{"status", "P", "--after", "yesterday"}, shared},
      {{"status", "P", "--sha256", digest.substr(1)}, shared},
      {{"status", "P", "--sha256", digest + "0"}, shared},
      {{"status", "P", "--sha256", std::string("g").append(digest, 1)}, shared},
      {{"status", "P", "--sha256", ""}, shared},
      {{"status", "P", "--sha256", std::string("\xEF\xBC\xA1").append(digest, 1)}, shared},
      {{"resolve", "P", "--sha256", digest}, shared},
      {{"resolve", "P", "--after", "5"}, shared},
      // The shared checks come before leftovers.
      {{"status", "P", "--after", "nan", "extra"}, shared},
      {{"status", "P", "extra"}, "Unexpected argument: extra"},
      {{"wait", "P", "Q"}, "Unexpected argument: Q"},
      {{"wait", "P", "--wait-seconds", "1", "--wait-seconds", "2"},
       "Unexpected argument: --wait-seconds"},
      {{"status", "P", "--sha256", digest, "--sha256", digest}, "Unexpected argument: --sha256"},
  };
  for (const Refused& c : cases) {
    Arguments arguments = c.arguments;
    // The same words must fail here with exactly this detail; the copy again leaves the row intact
    // for the message.
    EXPECT_EQ(parserFailureDetail([&] { parseSync(arguments); }), c.detail)
        << testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace quendaline::cliparser
