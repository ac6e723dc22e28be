/*
 * Feeds argument lists to the command-line parser and compares the result, either a complete
 * CLIConfiguration or the exact error message. Most cases are rows of a table: a name, the
 * arguments, the expected outcome and sometimes standard input. The first table covers the pass
 * that takes the global options out of the arguments, the second the commands parsed from what is
 * left, and the third the commands with grammars of their own. As many rows break several rules at
 * once, the tables also fix the order in which the parser checks them.
 */
#include "command-line/CLIParser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "BuildSettings.h"
#include "support/ParseCases.h"

namespace quendaline::parsecases {
namespace {

// Expected whenever an argument is exactly --token or --access-token, or contains the token prefix
// anywhere. The message does not quote the argument, unlike "Unexpected argument: ...", which
// would print a secret back to the terminal.
const std::string credentialMessage =
    "Supply credentials through a mounted secret file or the environment, never arguments";
// Taken from the build settings and not spelled out, so the rows below stay right when the prefix
// changes.
const std::string prefix(buildSettings::serviceTokenPrefix);
// One message covers zero, negative, malformed and overflowing numbers. A plus sign and leading
// zeros are accepted, so +7 and 007 both mean 7. The largest value is 9223372036854775807; one
// more no longer fits a signed 64-bit integer and is refused, not wrapped or clamped.
const std::string positiveCompany = "--company must be a positive integer";
// Used by integrate and remove, which accept only these three names. Case does not matter, so
// CODEX is codex, but blanks do: " codex" is refused.
const std::string clientNames = "--client must be one of: codex, claude, cursor";
// Given for a missing or unknown word after auth. Unlike client names these words are
// case-sensitive, so STATUS is unknown.
const std::string authUsage = "auth requires login, status, or logout";
// Applies when --client is absent, empty or made of blanks only. If --client is the last argument,
// the message is the general one about a missing value.
const std::string loginUsage = "auth login requires --client NAME";

// Changes only the letters a to z and leaves other bytes alone, so the result does not depend on
// the locale. It serves to show that the token prefix is matched with its case: an upper-cased
// prefix passes as an ordinary query.
std::string upperASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Takes no arguments of its own, which makes it the neutral command for rows that are about global
// options.
const CLICommand version{CLICommand::Version{}};

// The configuration expected after --operator. A companyID of std::nullopt stands for --operator
// without --company; the opposite, --company without --operator, is an error and has no
// configuration.
CLIConfiguration asOperator(std::optional<std::int64_t> companyID, CLICommand command) {
  return configured(CLIParser::defaultBaseURL(), CLIAuthority::operatorAccess, companyID,
                    std::move(command));
}

// The configuration expected after --base-url alone: company authority and no company ID. The URL
// is compared exactly as typed, since the parser does not check it; even an empty one does not
// fall back to the default.
CLIConfiguration withBaseURL(std::string baseURL, CLICommand command) {
  return configured(std::move(baseURL), CLIAuthority::company, std::nullopt, std::move(command));
}

// Both texts are expected unchanged, so blanks around the client name and an empty label must
// survive parsing.
CLICommand login(std::string client, std::string label) {
  return CLICommand{CLICommand::AuthLogin{std::move(client), std::move(label)}};
}

// Has no members because the rows carry everything; it exists to give this table a suite name of
// its own. The pass looks for its options before and after the command word alike. It removes the
// first occurrence of each, so a second one stays behind: before the command it is taken for the
// command word, after it for an unexpected argument.
class GlobalPass : public testing::TestWithParam<ParseCase> {};
// Rows whose outcome is a text expect an error with that message; the others expect that
// configuration.
TEST_P(GlobalPass, Parses) { check(GetParam()); }

// The rows fix this order: credentials, --base-url, --operator, the value of --company, its range,
// its need for --operator, then the command word. Each option is removed before the next is looked
// for. In "--base-url --operator version" the URL is therefore "--operator" and no operator access
// results, while in "--company --operator 5 version" the flag is gone by the time --company takes
// its value, which is 5. Similarly "--company 0" without --operator reports the range, as that is
// checked first.
INSTANTIATE_TEST_SUITE_P(
    CLIParser, GlobalPass,
    testing::Values(
        ParseCase{"NoArguments", {}, "A command is required"},
        ParseCase{"OnlyOperator", {"--operator"}, "A command is required"},
        // Refusing credentials
        ParseCase{"TokenOptionAfterCommand", {"version", "--token"}, credentialMessage},
        ParseCase{"AccessTokenOptionAfterCommand", {"version", "--access-token"},
                  credentialMessage},
        ParseCase{"TokenOptionBeforeCommand", {"--token", "x", "version"}, credentialMessage},
        ParseCase{"TokenOptionJoinedIsAnOrdinaryWord", {"version", "--token=x"},
                  "Unexpected argument: --token=x"},
        ParseCase{"TokenOptionInOtherCaseIsAnOrdinaryWord", {"version", "--Token"},
                  "Unexpected argument: --Token"},
        ParseCase{"PrefixAsQueryValue",
                  {"call", "GET", "/api/x", "--query", "k=" + prefix + "abc"},
                  credentialMessage},
        ParseCase{"PrefixInBaseURL", {"--base-url", "https://" + prefix + "x.example", "version"},
                  credentialMessage},
        ParseCase{"PrefixInTheMiddle", {"describe", "abc" + prefix + "def"}, credentialMessage},
        ParseCase{"PrefixAlone", {"describe", prefix}, credentialMessage},
        ParseCase{"PrefixInOtherCaseIsNotRefused", {"describe", upperASCII(prefix) + "x"},
                  configured(CLICommand{CLICommand::Describe{upperASCII(prefix) + "x"}})},
        ParseCase{"CredentialComesBeforeEveryOtherFailure",
                  {"--company", "abc", "bogus", "--base-url", "--access-token"},
                  credentialMessage},
        // --base-url
        ParseCase{"BaseURLLast", {"version", "--base-url"}, "--base-url requires a value"},
        ParseCase{"BaseURLTakesTheNextArgumentWhateverItIs", {"--base-url", "--operator", "version"},
                  withBaseURL("--operator", version)},
        ParseCase{"BaseURLAfterTheCommandWord", {"version", "--base-url", "https://x.example"},
                  withBaseURL("https://x.example", version)},
        ParseCase{"BaseURLIsNotValidatedHere", {"--base-url", "ftp://x y", "whoami"},
                  withBaseURL("ftp://x y", CLICommand{CLICommand::Whoami{}})},
        ParseCase{"BaseURLEmpty", {"--base-url", "", "version"}, withBaseURL("", version)},
        ParseCase{"BaseURLSecondOccurrenceIsLeftOver",
                  {"--base-url", "a", "--base-url", "b", "version"},
                  "Unknown command: --base-url"},
        // --operator
        ParseCase{"OperatorBeforeCommand", {"--operator", "version"},
                  asOperator(std::nullopt, version)},
        ParseCase{"OperatorAfterCommand", {"version", "--operator"},
                  asOperator(std::nullopt, version)},
        ParseCase{"OperatorTwiceBeforeCommand", {"--operator", "--operator", "version"},
                  "Unknown command: --operator"},
        ParseCase{"OperatorTwiceAfterCommand", {"version", "--operator", "--operator"},
                  "Unexpected argument: --operator"},
        // --company
        ParseCase{"CompanyWithoutOperator", {"--company", "5", "version"},
                  "--company requires --operator"},
        ParseCase{"CompanyThenOperator", {"--company", "5", "--operator", "version"},
                  asOperator(5, version)},
        ParseCase{"OperatorAndCompanyAfterCommand", {"version", "--operator", "--company", "5"},
                  asOperator(5, version)},
        ParseCase{"CompanyValueAfterTheFlagIsRemoved", {"--company", "--operator", "5", "version"},
                  asOperator(5, version)},
        ParseCase{"CompanyPlusSign", {"--company", "+7", "--operator", "version"},
                  asOperator(7, version)},
        ParseCase{"CompanyLeadingZeros", {"--company", "007", "--operator", "version"},
                  asOperator(7, version)},
        ParseCase{"CompanyLargest", {"--company", "9223372036854775807", "--operator", "version"},
                  asOperator(INT64_MAX, version)},
        ParseCase{"CompanyZero", {"--company", "0", "--operator", "version"}, positiveCompany},
        ParseCase{"CompanyZeroWithoutOperator", {"--company", "0", "version"}, positiveCompany},
        ParseCase{"CompanyNegative", {"--company", "-3", "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyNegativeWithoutOperator", {"--company", "-3", "version"},
                  positiveCompany},
        ParseCase{"CompanyDecimal", {"--company", "1.0", "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyDecimalWithoutOperator", {"--company", "1.0", "version"},
                  positiveCompany},
        ParseCase{"CompanyWord", {"--company", "abc", "--operator", "version"}, positiveCompany},
        ParseCase{"CompanyWordWithoutOperator", {"--company", "abc", "version"}, positiveCompany},
        ParseCase{"CompanyEmpty", {"--company", "", "--operator", "version"}, positiveCompany},
        ParseCase{"CompanyWithBlank", {"--company", " 5", "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyOutOfRange", {"--company", "9223372036854775808", "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyLongDigitString",
                  {"--company", std::string(5000, '9'), "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyNonASCIIDigit", {"--company", "\xD9\xA5", "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyHexadecimal", {"--company", "0x10", "--operator", "version"},
                  positiveCompany},
        ParseCase{"CompanyLast", {"version", "--operator", "--company"},
                  "--company requires a value"},
        // The order of failures
        ParseCase{"BaseURLBeforeCompanyValue", {"--company", "--base-url"},
                  "--base-url requires a value"},
        ParseCase{"BaseURLBeforeCompanyRange", {"--company", "abc", "--base-url"},
                  "--base-url requires a value"},
        ParseCase{"CompanyRangeBeforeMissingCommand", {"--company", "abc"}, positiveCompany},
        ParseCase{"CompanyOperatorBeforeMissingCommand", {"--company", "5"},
                  "--company requires --operator"},
        ParseCase{"CompanyOperatorBeforeUnknownCommand", {"--company", "5", "bogus"},
                  "--company requires --operator"},
        ParseCase{"MissingCommandAfterGlobalOptions",
                  {"--base-url", "u", "--operator", "--company", "5"}, "A command is required"},
        ParseCase{"UnknownCommandBeforeItsGrammar", {"bogus", "extra"}, "Unknown command: bogus"},
        // The command word
        ParseCase{"CommandWordInCapitals", {"VERSION"}, "Unknown command: VERSION"},
        ParseCase{"EmptyCommandWord", {""}, "Unknown command: "},
        ParseCase{"OtherOptionBeforeCommand", {"--json", "version"}, "Unknown command: --json"},
        ParseCase{"CommandWordNotUTF8", {"\xFF\xFE", "x"}, "Unknown command: \xFF\xFE"},
        ParseCase{"CommandWordWithCombiningMark", {"ve\xCC\x81rsion"},
                  "Unknown command: ve\xCC\x81rsion"}),
    rowName);

// A suite apart from the global pass, so that a failing row shows by its name which stage went
// wrong. The commands see only the arguments left over: "describe --operator" therefore lacks its
// query, although describe otherwise takes even "--json" as one.
class Commands : public testing::TestWithParam<ParseCase> {};
TEST_P(Commands, Parse) { check(GetParam()); }

// Leftover arguments are reported before a client name is judged, so "integrate --client vim
// extra" complains about extra, not about vim. Alone, integrate is valid and carries no client,
// whereas remove insists on one; "integrate codex" also fails, because the name needs its option.
// For auth login any client text that is not blank will do, even bytes that are not UTF-8. Its
// check comes before that of the label: "auth login --machine-label box" gives the usage message.
// Without --machine-label the rows expect the constant machineLabel.
INSTANTIATE_TEST_SUITE_P(
    CLIParser, Commands,
    testing::Values(
        ParseCase{"Version", {"version"}, configured(version)},
        ParseCase{"VersionIgnoresStandardInput", {"version"}, configured(version), "{"},
        ParseCase{"VersionWithArgument", {"version", "x"}, "Unexpected argument: x"},
        ParseCase{"Whoami", {"whoami"}, configured(CLICommand{CLICommand::Whoami{}})},
        ParseCase{"WhoamiWithArgument", {"whoami", "me"}, "Unexpected argument: me"},
        // describe
        ParseCase{"Describe", {"describe", "users"},
                  configured(CLICommand{CLICommand::Describe{"users"}})},
        ParseCase{"DescribeAlone", {"describe"}, "describe requires QUERY"},
        ParseCase{"DescribeTwoArguments", {"describe", "a", "b"}, "describe requires QUERY"},
        ParseCase{"DescribeOptionLikeQuery", {"describe", "--json"},
                  configured(CLICommand{CLICommand::Describe{"--json"}})},
        ParseCase{"DescribeOperatorIsTakenFirst", {"describe", "--operator"},
                  "describe requires QUERY"},
        ParseCase{"DescribeGlobalOptionAroundQuery", {"describe", "--base-url", "u", "q"},
                  withBaseURL("u", CLICommand{CLICommand::Describe{"q"}})},
        ParseCase{"DescribeEmptyQuery", {"describe", ""},
                  configured(CLICommand{CLICommand::Describe{""}})},
        ParseCase{"DescribeQueryNotUTF8", {"describe", "\xC3"},
                  configured(CLICommand{CLICommand::Describe{"\xC3"}})},
        // integrate and remove
        ParseCase{"IntegrateAlone", {"integrate"},
                  configured(CLICommand{CLICommand::Integrate{std::nullopt}})},
        ParseCase{"IntegrateClientInCapitals", {"integrate", "--client", "CODEX"},
                  configured(CLICommand{CLICommand::Integrate{HarnessClient::codex}})},
        ParseCase{"IntegrateClientWithoutOption", {"integrate", "codex"}, "--client is required"},
        ParseCase{"IntegrateLeftoverBeforeClientName", {"integrate", "--client", "vim", "extra"},
                  "Unexpected argument: extra"},
        ParseCase{"IntegrateUnknownClient", {"integrate", "--client", "vim"}, clientNames},
        ParseCase{"IntegrateClientTwice",
                  {"integrate", "--client", "codex", "--client", "claude"},
                  "Unexpected argument: --client"},
        ParseCase{"IntegrateClientLast", {"integrate", "--client"}, "--client requires a value"},
        ParseCase{"IntegrateClientNotUTF8", {"integrate", "--client", "\xFF"}, clientNames},
        ParseCase{"IntegrateClientWithLongerLowerCase", {"integrate", "--client", "\xC4\xB0"},
                  clientNames},
        ParseCase{"RemoveAlone", {"remove"}, "--client is required"},
        ParseCase{"RemoveClientLast", {"remove", "--client"}, "--client requires a value"},
        ParseCase{"RemoveClient", {"remove", "--client", "Claude"},
                  configured(CLICommand{CLICommand::Remove{HarnessClient::claude}})},
        ParseCase{"RemoveClientAfterLeftover", {"remove", "x", "--client", "cursor"},
                  "Unexpected argument: x"},
        ParseCase{"RemoveUnknownClient", {"remove", "--client", " codex"}, clientNames},
        // auth
        ParseCase{"AuthAlone", {"auth"}, authUsage},
        ParseCase{"AuthUnknownWord", {"auth", "whoami"}, authUsage},
        ParseCase{"AuthWordInCapitals", {"auth", "STATUS"}, authUsage},
        ParseCase{"AuthStatus", {"auth", "status"},
                  configured(CLICommand{CLICommand::AuthStatus{}})},
        ParseCase{"AuthStatusWithArgument", {"auth", "status", "x"}, "Unexpected argument: x"},
        ParseCase{"AuthLogout", {"auth", "logout"},
                  configured(CLICommand{CLICommand::AuthLogout{}})},
        ParseCase{"AuthLogoutWithArgument", {"auth", "logout", "now"},
                  "Unexpected argument: now"},
        ParseCase{"AuthLoginAlone", {"auth", "login"}, loginUsage},
        ParseCase{"AuthLoginBlankClient",
                  {"auth", "login", "--client", " \t\xE3\x80\x80\xC2\xA0\n"}, loginUsage},
        ParseCase{"AuthLoginEmptyClient", {"auth", "login", "--client", ""}, loginUsage},
        ParseCase{"AuthLoginClientTestedBeforeLabel", {"auth", "login", "--machine-label", "box"},
                  loginUsage},
        ParseCase{"AuthLoginClientLast", {"auth", "login", "--client"},
                  "--client requires a value"},
        ParseCase{"AuthLoginClientKeptAsTyped", {"auth", "login", "--client", "  My Agent\t"},
                  configured(login("  My Agent\t", std::string(machineLabel)))},
        ParseCase{"AuthLoginClientNeedNotBeAHarness", {"auth", "login", "--client", "vim"},
                  configured(login("vim", std::string(machineLabel)))},
        ParseCase{"AuthLoginClientNotUTF8", {"auth", "login", "--client", "\xFF"},
                  configured(login("\xFF", std::string(machineLabel)))},
        ParseCase{"AuthLoginMachineLabel",
                  {"auth", "login", "--machine-label", "box", "--client", "codex"},
                  configured(login("codex", "box"))},
        ParseCase{"AuthLoginEmptyMachineLabel",
                  {"auth", "login", "--client", "x", "--machine-label", ""},
                  configured(login("x", ""))},
        ParseCase{"AuthLoginMachineLabelLast", {"auth", "login", "--client", "x", "--machine-label"},
                  "--machine-label requires a value"},
        ParseCase{"AuthLoginLeftover", {"auth", "login", "--client", "x", "extra"},
                  "Unexpected argument: extra"},
        // The words handed to the request grammars
        ParseCase{"Call", {"call", "GET", "/api/users/me"},
                  configured(CLICommand{request("GET", "/api/users/me")})},
        ParseCase{"CallWithGlobalOptionsAnywhere",
                  {"call", "--operator", "GET", "/api/x", "--company", "9"},
                  asOperator(9, CLICommand{request("GET", "/api/x")})},
        ParseCase{"Wiki", {"wiki", "list"}, configured(CLICommand{request("GET", "/api/wiki/tree")})},
        ParseCase{"Source", {"source", "list"},
                  configured(CLICommand{request("GET", "/api/connections/readable")})}),
    rowName);

// The words whose grammars live in their own units reach them with the
// arguments left after the global pass, and standard input where they read it.
class OtherGrammars : public testing::TestWithParam<ParseCase> {};
// The same check as for the other tables; the rows reading standard input supply it as their last
// field.
TEST_P(OtherGrammars, Parses) { check(GetParam()); }

// A well-formed account ID that has to appear unchanged at the end of the request path.
const std::string accountID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One or two rows per command are enough here, as the aim is to show that the words reach the
// right grammar. The hours row wraps the "{}" from standard input in permitted_hours and sends it
// as the body of a PATCH. The workflow row with global options shows that w1 still counts as the
// argument of get once --base-url and its value are gone from between them. Numbers that no
// argument supplies, such as 180 and 2 for sync, are the defaults. The last row shows that a
// credential is refused before the report grammar runs.
INSTANTIATE_TEST_SUITE_P(
    CLIParser, OtherGrammars,
    testing::Values(
        ParseCase{"ComputeStatus", {"compute", "status"},
                  configured(CLICommand{request("GET", "/api/execution/capacity")})},
        ParseCase{"ComputeConnectMac", {"compute", "connect", "mac"},
                  configured(CLICommand{CLICommand::ComputeConnectMac{}})},
        ParseCase{"ComputeHoursReadsStandardInput",
                  {"--operator", "compute", "hours", "--account", accountID, "--hours-stdin"},
                  configured(CLIParser::defaultBaseURL(), CLIAuthority::operatorAccess,
                             std::nullopt,
                             CLICommand{request("PATCH",
                                                "/api/execution/funding-accounts/" + accountID,
                                                {}, JSONValue(JSONObject{{"permitted_hours",
                                                                          JSONValue(JSONObject{})}}))}),
                  "{}"},
        ParseCase{"WorkflowGetAfterGlobalOptions",
                  {"workflow", "get", "--base-url", "https://x.example", "w1"},
                  withBaseURL("https://x.example",
                              CLICommand{request("GET", "/api/workflows/w1")})},
        ParseCase{"WorkflowRun", {"workflow", "run", "w1", "--wait-seconds", "0"},
                  configured(CLICommand{CLICommand::WorkflowRun{
                      "w1", JSONValue(JSONObject{}), std::nullopt, 0, 2, std::nullopt}})},
        ParseCase{"ReportTimeline", {"report", "timeline", "r1"},
                  configured(CLICommand{CLICommand::ReportEvents{"r1", 0, 200, true}})},
        ParseCase{"SyncIsParsedInFull", {"sync", "wait", "docs/a.md"},
                  configured(CLICommand{
                      CLICommand::Sync{"docs/a.md", false, 180, 2, std::nullopt, std::nullopt}})},
        ParseCase{"SyncArgumentErrorsStillCount", {"sync", "resolve"}, "sync requires PATH"},
        ParseCase{"WorkflowWithoutSubcommand", {"workflow"}, "workflow requires list, get, or run"},
        ParseCase{"ReportCredentialRefusedFirst", {"report", "get", "x" + prefix + "y"},
                  credentialMessage}),
    rowName);

TEST(CLIParser, DefaultBaseURLIsTheServiceOrigin) {
  EXPECT_EQ(CLIParser::defaultBaseURL(), "https://" + std::string(buildSettings::serviceDomain));
  // The request paths in the rows above begin with a slash, so the default must not end with one
  // as well.
  EXPECT_FALSE(CLIParser::defaultBaseURL().ends_with("/"));
}

TEST(CLIParser, DefaultMachineLabelIsTheHostName) {
  // The kernel's own view of the host name on Linux, read independently of the function under
  // test. std::getline drops the newline at the end.
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string hostName;
  std::getline(file, hostName);
  // If the file cannot be read the name stays empty; stopping here reports that instead of a
  // misleading mismatch in the comparison.
  ASSERT_FALSE(hostName.empty());
  EXPECT_EQ(CLIParser::defaultMachineLabel(), hostName);
}

// Calls parse() directly to choose the label itself, as its third argument. It differs from the
// machine's own name, so a parser that looked up the host instead of using what it was given would
// fail.
TEST(CLIParser, AuthLoginTakesTheLabelGivenToParse) {
  CLIConfiguration parsed = CLIParser::parse({"auth", "login", "--client", "x"}, "", "box-7");
  EXPECT_EQ(parsed.command(), login("x", "box-7"));
}

}  // namespace
}  // namespace quendaline::parsecases
