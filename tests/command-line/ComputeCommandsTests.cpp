/*
 * Tables of command lines and standard input bytes are run through the compute parser and compared
 * with the whole command it returns or the exact text of its refusal. The first two tests and the
 * credential refusals enter through parseCompute, while the later ones call the credential, UUID
 * and percent helpers directly, where finer edge cases are easier to list. Refusals are caught by
 * parserFailureDetail, which runs a lambda and gives back the failure's text. The shared ids,
 * paths and usage texts at the top serve both as input and as expected output, so changing one
 * affects many rows at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command-line/Grammars.h"
#include "support/ParserFailure.h"
#include "support/PrintedValue.h"

namespace quendaline::cliparser {
namespace {

using testsupport::parserFailureDetail;

// Both ids are lower-case UUID v4: the third group starts with 4 and the fourth with 8 or 9. Being
// already in the form the parser gives back, they can stand on the expected side unchanged, and
// upper() makes the other spelling for input.
const std::string account = "3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b";
const std::string executor = "a1b2c3d4-e5f6-4a7b-9c8d-0e1f2a3b4c5d";
// Built from the lower-case id, so a row that passes upper(account) also proves that the path gets
// the lowered form. These paths must stay below the ids: globals in one file are initialised in
// order, and a path placed earlier would read a string not yet constructed.
const std::string accountPath = "/api/execution/funding-accounts/" + account;
const std::string executorPath = "/api/execution/executors/" + executor;

// One text answers several failures: wrong or extra arguments, bytes that are not UTF-8, and a
// token that is empty once trimmed. A row expecting it therefore can't tell by itself which check
// fired.
const std::string credentialUsage =
    "Use compute credential --executor UUID4 --credential-stdin with a nonempty UTF-8 token on "
    "stdin";
// Shared by malformed numbers, values outside the range and too many decimal places. The count of
// places includes written trailing zeros, so 50.120 is refused although it equals 50.12.
const std::string percentUsage = "Percent must be 0 through 100 with at most two decimal places";
const std::string uuidUsage = "Account and executor IDs must be UUID v4";

// Builds the expected side of a row. Only method, path and body vary. The remaining RequestCommand
// arguments are fixed here, so a parser that filled any of them differently would fail all the
// request rows together. A body of nullopt means no body at all, which differs from a JSON null
// inside one.
CLICommand request(std::string method, std::string path, std::optional<JSONValue> body) {
  return CLICommand{
      RequestCommand(std::move(method), std::move(path), {}, std::move(body), std::nullopt, 30)};
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct Parsed {
  Arguments arguments;
  // Handed to the parser as a string, so no test touches the real standard input. Commands that
  // read nothing from it get an empty string.
  std::string stdinBytes;
  CLICommand expected;
};

// The flag --json may stand before or after the command, even twice, and leaves no trace in the
// result. Options may come in either order. The command connect mac yields its own command kind
// instead of a request.
TEST(ParseCompute, CommandLinesGiveTheirRequests) {
  const JSONValue hours = JSONObject{{"mon", JSONArray{JSONValue("09:00-17:00")}}};
  // Percent becomes basis points by a factor of 100, so 12.5 gives 1250. For hours, --clear sends
  // null while an input of {} sends an empty object, and the two must stay distinct. The last
  // credential row loses its leading byte order mark, then the blanks at both ends, but keeps the
  // newline between its words.
  const Parsed cases[] = {
      {{"status"}, "", request("GET", "/api/execution/capacity", std::nullopt)},
      {{"--json", "status"}, "", request("GET", "/api/execution/capacity", std::nullopt)},
      {{"status", "--json", "--json"}, "", request("GET", "/api/execution/capacity", std::nullopt)},
      {{"connect", "mac"}, "", CLICommand{CLICommand::ComputeConnectMac{}}},
      {{"connect", "mac", "--json"}, "", CLICommand{CLICommand::ComputeConnectMac{}}},
      {{"pause", "--account", account},
       "",
       request("PATCH", accountPath, JSONObject{{"status", "paused"}})},
      {{"pause", "--executor", executor},
       "",
       request("PATCH", executorPath, JSONObject{{"status", "paused"}})},
      {{"resume", "--executor", upper(executor)},
       "",
       request("PATCH", executorPath, JSONObject{{"status", "active"}})},
      {{"resume", "--account", account, "--json"},
       "",
       request("PATCH", accountPath, JSONObject{{"status", "active"}})},
      {{"reserve", "--account", upper(account), "--percent", "12.5"},
       "",
       request("PATCH", accountPath, JSONObject{{"reserve_basis_points", 1250}})},
      {{"reserve", "--percent", "0", "--account", account},
       "",
       request("PATCH", accountPath, JSONObject{{"reserve_basis_points", 0}})},
      {{"hours", "--account", account, "--clear"},
       "",
       request("PATCH", accountPath, JSONObject{{"permitted_hours", nullptr}})},
      {{"hours", "--hours-stdin", "--account", account},
       " {\"mon\": [\"09:00-17:00\"]}\n",
       request("PATCH", accountPath, JSONObject{{"permitted_hours", hours}})},
      {{"hours", "--account", account, "--hours-stdin"},
       "{}",
       request("PATCH", accountPath, JSONObject{{"permitted_hours", JSONObject{}}})},
      {{"harness", "--executor", executor, "--harness", "codex"},
       "",
       request("PUT", executorPath + "/harness", JSONObject{{"harness", "codex"}})},
      {{"harness", "--harness", "claude", "--executor", executor},
       "",
       request("PUT", executorPath + "/harness", JSONObject{{"harness", "claude"}})},
      {{"credential", "--executor", executor, "--credential-stdin"},
       "sk-provider-token\n",
       request("PATCH", executorPath, JSONObject{{"credential", "sk-provider-token"}})},
      {{"credential", "--credential-stdin", "--executor", upper(executor), "--json"},
       "\xEF\xBB\xBF  two words\nand a line \t\r\n",
       request("PATCH", executorPath, JSONObject{{"credential", "two words\nand a line"}})},
  };
  for (const Parsed& c : cases) {
    // The parser gets its own copy because the row is const and its arguments are still needed for
    // the failure message.
    Arguments arguments = c.arguments;
    EXPECT_EQ(parseCompute(arguments, c.stdinBytes), c.expected)
        << testing::PrintToString(c.arguments);
  }
}

struct Refused {
  Arguments arguments;
  std::string stdinBytes;
  // Compared for equality with the whole failure text, so any change of wording in the parser has
  // to be made here too.
  std::string detail;
};

// Many rows hold two mistakes, and the expected text fixes which one is reported. With the id BAD
// and percent 500, the id is named first. A missing option value comes before the choice between
// account and executor, and that choice comes before the options of the command itself: hours
// --clear without an account asks for the account.
TEST(ParseCompute, RefusalsInTheirOrder) {
  // Each option is taken once, so a second --percent or --account is left over and reported as
  // unexpected, not as a duplicate. Command names and harness names are case-sensitive: Status and
  // Claude are refused. Hours input must be exactly one JSON object, which rules out blank input,
  // an array, null, a second value after the first, a cut-off object, invalid UTF-8 and 1e400, a
  // number too large for a double.
  const Refused cases[] = {
      {{}, "", "compute requires a command"},
      {{"--json"}, "", "compute requires a command"},
      {{"--json", "--json"}, "", "compute requires a command"},
      {{"connect"}, "", "Use compute connect mac without additional arguments"},
      {{"connect", "mac", "now"}, "", "Use compute connect mac without additional arguments"},
      {{"connect", "MAC"}, "", "Use compute connect mac without additional arguments"},
      {{"status", "--account", account}, "", "compute status accepts no settings"},
      {{"Status"}, "", "Unknown compute command"},
      {{"stop", "--account", account}, "", "Unknown compute command"},
      {{"pause", "--account"}, "", "--account requires a value"},
      {{"pause", "--executor"}, "", "--executor requires a value"},
      {{"pause", "--account", account, "--executor", executor},
       "",
       "Choose exactly one --account or --executor"},
      {{"resume"}, "", "Choose exactly one --account or --executor"},
      {{"harness", "--account", account, "--harness", "codex"},
       "",
       "harness requires --executor only"},
      {{"harness", "--executor", executor, "--account", account},
       "",
       "harness requires --executor only"},
      {{"reserve", "--executor", executor, "--percent", "5"},
       "",
       "This command requires --account only"},
      {{"hours", "--account", account, "--executor", executor, "--clear"},
       "",
       "This command requires --account only"},
      {{"hours", "--clear"}, "", "This command requires --account only"},
      {{"pause", "--account", "not-an-id"}, "", uuidUsage},
      {{"reserve", "--account", "BAD", "--percent", "500"}, "", uuidUsage},
      {{"reserve", "--account", account}, "", "reserve requires --percent"},
      {{"reserve", "--account", account, "--percent"}, "", "--percent requires a value"},
      {{"reserve", "--account", account, "--percent", "12.345"}, "", percentUsage},
      {{"reserve", "--account", account, "--percent", "5", "--percent", "6"},
       "",
       "Unexpected compute argument"},
      {{"hours", "--account", account}, "", "Choose exactly one --hours-stdin or --clear"},
      {{"hours", "--account", account, "--clear", "--hours-stdin"},
       "{}",
       "Choose exactly one --hours-stdin or --clear"},
      {{"hours", "--account", account, "--clear", "--clear"}, "", "Unexpected compute argument"},
      {{"hours", "--account", account, "--hours-stdin"}, "", "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"}, " \n\t", "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"}, "[]", "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"}, "null", "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"}, "{} {}", "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"},
       "{\"a\":",
       "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"},
       "{\"a\":\"\xFF\"}",
       "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin"},
       "{\"a\":1e400}",
       "Hours must be one JSON object"},
      // A bad standard input is reported before a leftover.
      {{"hours", "--account", account, "--hours-stdin", "extra"},
       "[]",
       "Hours must be one JSON object"},
      {{"hours", "--account", account, "--hours-stdin", "extra"},
       "{}",
       "Unexpected compute argument"},
      {{"harness", "--executor", executor}, "", "harness requires --harness claude or codex"},
      {{"harness", "--executor", executor, "--harness", "Claude"},
       "",
       "harness requires --harness claude or codex"},
      {{"harness", "--executor", executor, "--harness", "cursor"},
       "",
       "harness requires --harness claude or codex"},
      {{"harness", "--executor", executor, "--harness"}, "", "--harness requires a value"},
      {{"pause", "--account", account, "stray"}, "", "Unexpected compute argument"},
      {{"pause", "--account", account, "--account", account}, "", "Unexpected compute argument"},
      {{"resume", "--executor", executor, "--percent", "5"}, "", "Unexpected compute argument"},
  };
  for (const Refused& c : cases) {
    Arguments arguments = c.arguments;
    // The parsed command is dropped inside the lambda, since only the failure matters here.
    EXPECT_EQ(parserFailureDetail([&] { parseCompute(arguments, c.stdinBytes); }), c.detail)
        << testing::PrintToString(c.arguments);
  }
}

// Unlike the other commands, credential answers a leftover or repeated argument with its own usage
// text, not with the general message about unexpected arguments. A missing value after --executor
// still gets the general wording. The id is checked once the bytes have proved to be UTF-8, so BAD
// with a readable token gives the UUID text.
TEST(ParseProviderCredential, RefusalsInTheirOrder) {
  // The literal with \xFF is split before "en" because a hex escape takes every hex digit that
  // follows, and the e would be read as part of it. The last row is a byte order mark followed
  // only by blanks, both ASCII separators and Unicode spaces, so nothing is left after trimming.
  const Refused cases[] = {
      {{"credential"}, "token", credentialUsage},
      {{"credential", "--credential-stdin"}, "token", credentialUsage},
      {{"credential", "--credential-stdin", "--executor"}, "token", "--executor requires a value"},
      {{"credential", "--executor", executor}, "token", credentialUsage},
      {{"credential", "--credential-stdin", "--executor", executor, "extra"},
       "token",
       credentialUsage},
      {{"credential", "--executor", executor, "--credential-stdin", "--credential-stdin"},
       "token",
       credentialUsage},
      // Not UTF-8: refused before the id is read, even a bad one.
      {{"credential", "--executor", executor, "--credential-stdin"},
       "tok\xFF"
       "en",
       credentialUsage},
      {{"credential", "--executor", "BAD", "--credential-stdin"}, "\xC0\xAF", credentialUsage},
      {{"credential", "--executor", executor, "--credential-stdin"},
       "\xED\xA0\x80",
       credentialUsage},  // a surrogate
      {{"credential", "--executor", "BAD", "--credential-stdin"}, "token", uuidUsage},
      {{"credential", "--executor", account, "--credential-stdin"}, "", credentialUsage},
      {{"credential", "--executor", executor, "--credential-stdin"}, " \t\r\n \n", credentialUsage},
      {{"credential", "--executor", executor, "--credential-stdin"},
       "\xEF\xBB\xBF\xE2\x80\x83\x1C\x1D\x1E\x1F\xC2\xA0\xE3\x80\x80",
       credentialUsage},
  };
  for (const Refused& c : cases) {
    Arguments arguments = c.arguments;
    EXPECT_EQ(parserFailureDetail([&] { parseCompute(arguments, c.stdinBytes); }), c.detail)
        << testing::PrintToString(c.arguments);
  }
}

// Calls the helper below parseCompute, so the arguments start after the word credential. Trimming
// works on code points and only at the ends: U+0085, U+00A0, U+1680, U+2028 and U+3000 go, as do
// the controls U+001C to U+001F, while U+200B stays. The percent parser treats U+200B and U+001F
// the other way round, so the two can't share one set of blanks.
TEST(ParseProviderCredential, TrimsTheTokenSet) {
  struct Case {
    std::string stdinBytes;
    std::string token;
  };
  const Case cases[] = {
      {"token\n", "token"},
      {"\x1Ftoken\x1F", "token"},  // U+001F: trimmed
      {"\x1C\x1D\x1E token \x1E\x1D\x1C", "token"},
      {"\xE2\x80\x8Btoken\xE2\x80\x8B", "\xE2\x80\x8Btoken\xE2\x80\x8B"},  // U+200B: kept
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80token\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "token"},
      {"\xE2\x80\xAF\xE2\x81\x9Ftoken\xE3\x80\x80\x0B\x0C", "token"},
      {"\xEF\xBB\xBFtoken", "token"},                      // a leading BOM is dropped
      {"token\xEF\xBB\xBF", "token\xEF\xBB\xBF"},          // U+FEFF elsewhere is no blank
      {"a \xE2\x80\x8B b\n\nc", "a \xE2\x80\x8B b\n\nc"},  // inner blanks stay
      {"\xF0\x9F\x94\x91 key", "\xF0\x9F\x94\x91 key"},
  };
  for (const Case& c : cases) {
    // A fresh list for each row, because the helper removes what it reads.
    Arguments arguments{"--executor", executor, "--credential-stdin"};
    EXPECT_EQ(parseProviderCredential(arguments, c.stdinBytes),
              RequestCommand("PATCH", executorPath, {}, JSONObject{{"credential", c.token}},
                             std::nullopt, 30))
        << c.stdinBytes;
    // Shows that the helper takes the list by reference and consumes both options and the id,
    // leaving nothing that could count as a leftover.
    EXPECT_TRUE(arguments.empty());
  }
}

// The third group must start with 4 and the fourth with 8, 9, a or b, and the accepted rows cover
// all four of those. Nothing is trimmed or unwrapped, so a leading space, a trailing newline or
// braces are enough for a refusal.
TEST(ComputeUUID, VersionFourInAnyCaseGivenBackInLowerCase) {
  struct Case {
    std::string text;
    std::optional<std::string> id;  // nothing: refused
  };
  // The row ending in a NUL passes the length 36 explicitly, since a string made from the bare
  // literal would stop at the NUL and only repeat the 35-character row. At full length, the
  // refusal has to come from the character itself. The fullwidth row splits its literal after \x93
  // so that the f isn't taken into the escape.
  const Case cases[] = {
      {account, account},
      {upper(account), account},
      {"3F2B8C1E-9d4a-4B7E-8c21-5A6F7E8D9C0B", account},
      {"00000000-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000000"},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {"12345678-1234-4abc-9abc-123456789abc", "12345678-1234-4abc-9abc-123456789abc"},
      {"12345678-1234-4abc-aabc-123456789abc", "12345678-1234-4abc-aabc-123456789abc"},
      {"3f2b8c1e-9d4a-3b7e-8c21-5a6f7e8d9c0b", std::nullopt},  // version 3
      {"3f2b8c1e-9d4a-5b7e-8c21-5a6f7e8d9c0b", std::nullopt},
      {"3f2b8c1e-9d4a-4b7e-cc21-5a6f7e8d9c0b", std::nullopt},  // variant c
      {"3f2b8c1e-9d4a-4b7e-fc21-5a6f7e8d9c0b", std::nullopt},
      {"3f2b8c1e-9d4a-4b7e-7c21-5a6f7e8d9c0b", std::nullopt},
      {account + "0", std::nullopt},
      {"x" + account, std::nullopt},
      {" " + account, std::nullopt},
      {account + "\n", std::nullopt},
      {"3f2b8c1e9d4a4b7e8c215a6f7e8d9c0b", std::nullopt},
      {"{" + account + "}", std::nullopt},
      {"3f2b8c1e_9d4a-4b7e-8c21-5a6f7e8d9c0b", std::nullopt},
      {"3f2b8c1g-9d4a-4b7e-8c21-5a6f7e8d9c0b", std::nullopt},
      {"3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0", std::nullopt},
      {"", std::nullopt},
      // Fullwidth digits and letters stay fullwidth when lower-cased, never ASCII.
      {"\xEF\xBC\x93"
       "f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b",
       std::nullopt},
      {"3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0\xEF\xBC\xA2", std::nullopt},
      {"3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0\xFF", std::nullopt},
      {std::string("3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0\0", 36), std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.id) {
      EXPECT_EQ(computeUUID(c.text), *c.id) << c.text;
    } else {
      EXPECT_EQ(parserFailureDetail([&] { computeUUID(c.text); }), uuidUsage) << c.text;
    }
  }
}

struct PercentCase {
  std::string text;
  std::optional<std::int64_t> basisPoints;  // nothing: refused
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PercentCase. Without it, a parameter would be shown as the raw bytes of the struct. The text
// goes through printedText because rows hold control bytes, invalid UTF-8 and strings of over
// 100,000 characters.
void PrintTo(const PercentCase& row, std::ostream* out) {
  *out << testsupport::printedText(row.text) << " -> "
       << (row.basisPoints ? std::to_string(*row.basisPoints) : "refused");
}

// Needs no state of its own. As a parameterised suite it turns each row into a separate test, so
// one bad row is reported and can be run alone, unlike the loops above.
class ReserveBasisPoints : public testing::TestWithParam<PercentCase> {};

// The result is a whole number of basis points, from 0 to 10000 for accepted text.
TEST_P(ReserveBasisPoints, ExactInIntegers) {
  const PercentCase& c = GetParam();
  if (c.basisPoints) {
    EXPECT_EQ(reserveBasisPoints(c.text), *c.basisPoints) << c.text;
  } else {
    EXPECT_EQ(parserFailureDetail([&] { reserveBasisPoints(c.text); }), percentUsage) << c.text;
  }
}

// Long enough to make a number's text huge while its value stays small, or the reverse, so a
// parser that relied on a fixed-width integer for all the digits would fail.
const std::string longZeros(100000, '0');

// Decimal places are counted after the exponent is applied: 1.500e1 has three written places less
// one, which leaves two, and gives 1500. By the same count 1000e-1 has one place and is exactly
// 100, while 1001e-1 is 100.1 and out of range. A minus sign is accepted only on zero. Blanks
// around the number are dropped, including U+3000 and U+200B.
INSTANTIATE_TEST_SUITE_P(
    WorkedTable, ReserveBasisPoints,
    testing::Values(PercentCase{"12.5", 1250}, PercentCase{"1e2", 10000}, PercentCase{"100", 10000},
                    PercentCase{"0.01", 1}, PercentCase{"5.0e1", 5000}, PercentCase{".5", 50},
                    PercentCase{"5.", 500}, PercentCase{" +7.25 ", 725},
                    PercentCase{"\t\n+7.25\xE3\x80\x80\xE2\x80\x8B", 725},
                    PercentCase{"1E2", 10000}, PercentCase{"1000e-1", 10000},
                    PercentCase{"1.500e1", 1500}, PercentCase{"-0", 0}, PercentCase{"-0.00", 0},
                    PercentCase{"0e5", 0}, PercentCase{"100.01", std::nullopt},
                    PercentCase{"1001e-1", std::nullopt}, PercentCase{"1e3", std::nullopt},
                    PercentCase{"0.000", std::nullopt}, PercentCase{"50.120", std::nullopt},
                    PercentCase{"-1", std::nullopt}, PercentCase{"-0.5", std::nullopt},
                    PercentCase{"12,5", std::nullopt}, PercentCase{"1e", std::nullopt},
                    PercentCase{"", std::nullopt}));

// The row with 5e100002 has 100,001 written places, so its value is 50 and the result 5000. A 1
// with 100,000 zeros and e-100000 equals 1 but is refused for its places. Exponents may have
// leading zeros, yet one beyond 64 bits is refused even for zero. With 1.5e-9223372036854775808,
// taking the written place off the exponent would leave the signed 64-bit range, so that step
// needs care. U+001F is no blank here, and U+200B alone trims to nothing and is refused.
INSTANTIATE_TEST_SUITE_P(
    Edges, ReserveBasisPoints,
    testing::Values(PercentCase{"0", 0}, PercentCase{"100.00", 10000}, PercentCase{"99.99", 9999},
                    PercentCase{"00012.50", 1250}, PercentCase{"+0.01", 1},
                    PercentCase{"1e+2", 10000}, PercentCase{"1E-2", 1}, PercentCase{"0.1e1", 100},
                    PercentCase{"-0e99", 0}, PercentCase{"0e-2", 0}, PercentCase{".0", 0},
                    PercentCase{"0.", 0}, PercentCase{"1e00000000000000000000000002", 10000},
                    // Trailing zeros are decimal places too.
                    PercentCase{"1" + longZeros + "e-100000", std::nullopt},
                    PercentCase{"1" + longZeros + "e-99998", std::nullopt},
                    PercentCase{"1000e-2", 1000}, PercentCase{"0." + longZeros + "5e100002", 5000},
                    PercentCase{longZeros + "42", 4200},
                    // Zero counts before the ranges, but not before the decimal places.
                    PercentCase{"0e99999999999999", 0}, PercentCase{"0e-3", std::nullopt},
                    PercentCase{"0.001e1", 1}, PercentCase{"100.001", std::nullopt},
                    PercentCase{"101", std::nullopt}, PercentCase{"1" + longZeros, std::nullopt},
                    PercentCase{"0." + longZeros + "1", std::nullopt},
                    PercentCase{"1e99999999999999999999", std::nullopt},
                    PercentCase{"1e-99999999999999999999", std::nullopt},
                    PercentCase{"0e99999999999999999999", std::nullopt},
                    PercentCase{"1e9223372036854775807", std::nullopt},
                    PercentCase{"1.5e-9223372036854775808", std::nullopt},
                    PercentCase{"1.5e-9223372036854775807", std::nullopt},
                    PercentCase{"0.5e-9223372036854775808", std::nullopt},
                    PercentCase{".", std::nullopt}, PercentCase{"+", std::nullopt},
                    PercentCase{"e2", std::nullopt}, PercentCase{"1e2.5", std::nullopt},
                    PercentCase{"1e2e2", std::nullopt}, PercentCase{"+-5", std::nullopt},
                    PercentCase{"--5", std::nullopt}, PercentCase{"5%", std::nullopt},
                    PercentCase{"0x10", std::nullopt}, PercentCase{"inf", std::nullopt},
                    PercentCase{"nan", std::nullopt}, PercentCase{"1 2", std::nullopt},
                    PercentCase{"\xEF\xBC\x95", std::nullopt}, PercentCase{"5\xFF", std::nullopt},
                    PercentCase{" \x1F"
                                "5",
                                std::nullopt},
                    PercentCase{"\xE2\x80\x8B", std::nullopt}));

}  // namespace
}  // namespace quendaline::cliparser
