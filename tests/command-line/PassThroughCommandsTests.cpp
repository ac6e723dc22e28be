/*
 * Runs whole command lines for call, wiki and source through the parser and compares the resulting
 * request, or the exact failure text. Most checks are table rows holding a name, the arguments,
 * the expected outcome and, where it matters, the text of standard input. Expected requests come
 * from small builders that all end in requested. Wiki and source have a call form of their own
 * that shares the messages of plain call but puts a prefix before most paths. Two later tests
 * change the working directory of the process and have to put it back, because expected output
 * paths depend on it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "BuildSettings.h"
#include "command-line/Grammars.h"
#include "support/ParseCases.h"
#include "support/ParserFailure.h"

namespace quendaline::parsecases {
namespace {

// The argument count is checked before the method: call with G-T alone gives this message, not the
// one about letters.
const std::string callUsage = "call requires METHOD PATH";
// The method is checked before the options, so method 1 followed by --bogus gives this message.
// Bytes that are not UTF-8 and an empty method give it too.
const std::string lettersOnly = "HTTP method must contain letters only";
// The text is split at its first equals sign: a=b=c gives name a and value b=c. The value may be
// empty but the name may not, so k= passes while =v and =a=b are refused. A repeated name keeps
// both items in the order given.
const std::string queryForm = "Query must be KEY=VALUE";
// One message covers text that is no number, values that are not finite and values out of range.
// Both ends are included: 1 and 600 pass, 0.5 and 600.5 do not. Exponents and hexadecimal are
// read, so 1e2 is 100 and 0x10 is 16.
const std::string timeoutRange = "--timeout must be seconds between 1 and 600";
// The body is looked at after the options, so an unknown option is reported even when standard
// input holds a lone brace. Input of nothing but JSON whitespace means no body, whereas the text
// null is a body.
const std::string invalidBody = "Request body must be valid JSON";
// Each FILE is checked when its option is reached. A bad one therefore fails even if a later
// --output would replace it, but an unknown option standing before it is reported first.
const std::string outputNotUTF8 = "--output FILE must be a UTF-8 path";
// Subcommands match by exact case, so LIST ends in this message just as an unknown word does.
const std::string wikiUsage = "wiki requires list, search, get, or call";
const std::string sourceUsage = "source requires list, get, sync, or call";
// Held as a std::string so that the wiki rows can join it with literals into page URLs.
const std::string domain(buildSettings::serviceDomain);

CLIConfiguration requested(RequestCommand command) {
  return configured(CLICommand{std::move(command)});
}

// Carries no body, output file or timeout, so rows using it also state that those stay unset.
CLIConfiguration get(std::string path, std::vector<QueryItem> query = {}) {
  return requested(request("GET", std::move(path), std::move(query)));
}

// Takes a plain JSONValue, not an optional one, so a JSON null given here is still a present body.
// The case without a body is written with request alone.
CLIConfiguration withBody(std::string method, std::string path, JSONValue body) {
  return requested(request(std::move(method), std::move(path), {}, std::move(body)));
}

CLIConfiguration withOutput(std::filesystem::path file) {
  return requested(request("GET", "/x", {}, std::nullopt, std::move(file)));
}

// Timeout is the last argument of request, so the body and output before it have to be spelled out
// as absent.
CLIConfiguration withTimeout(double seconds) {
  return requested(request("GET", "/x", {}, std::nullopt, std::nullopt, seconds));
}

// The parser resolves a relative FILE against the working directory, so the expected path is built
// the same way. GoogleTest generates the rows before the tests run; a test that left the process
// in another directory would make the relative rows after it fail.
std::filesystem::path inWorkingDirectory(const char* file) {
  return std::filesystem::current_path() / file;
}

class Call : public testing::TestWithParam<ParseCase> {};
TEST_P(Call, Parses) { check(GetParam()); }

// Options are read left to right and the first failure wins: --timeout 0 before --json gives the
// range message. For --output and --timeout the later value replaces the earlier one. The path is
// taken as it stands, even if it looks like an option, is relative or is not UTF-8. The overlong
// row splits its literal because b would otherwise count as a hex digit. The row of 100000 nested
// brackets demands an ordinary refusal, so parsing must not exhaust the stack on deep input.
INSTANTIATE_TEST_SUITE_P(
    PassThrough, Call,
    testing::Values(
        ParseCase{"Plain", {"call", "GET", "/api/users/me"}, get("/api/users/me")},
        ParseCase{"NoArguments", {"call"}, callUsage},
        ParseCase{"MethodOnly", {"call", "GET"}, callUsage},
        ParseCase{"CountBeforeMethod", {"call", "G-T"}, callUsage},
        // The method
        ParseCase{"MethodLowerCase", {"call", "get", "/api/x"}, get("/api/x")},
        ParseCase{"MethodMixedCase", {"call", "pAtCh", "/x"},
                  requested(request("PATCH", "/x"))},
        ParseCase{"MethodAccented", {"call", "p\xC3\xA4tch", "/x"},
                  requested(request("P\xC3\x84TCH", "/x"))},
        ParseCase{"MethodWithLongerUpperCase", {"call", "stra\xC3\x9F" "e", "/x"},
                  requested(request("STRASSE", "/x"))},
        ParseCase{"MethodWithCombiningMark", {"call", "e\xCC\x81", "/x"},
                  requested(request("E\xCC\x81", "/x"))},
        ParseCase{"MethodWithHyphen", {"call", "GET-X", "/x"}, lettersOnly},
        ParseCase{"MethodWithDigit", {"call", "GET2", "/x"}, lettersOnly},
        ParseCase{"MethodEmpty", {"call", "", "/x"}, lettersOnly},
        ParseCase{"MethodNotUTF8", {"call", "G\xC3", "/x"}, lettersOnly},
        ParseCase{"MethodBeforeOptions", {"call", "1", "/x", "--bogus"}, lettersOnly},
        // The path
        ParseCase{"PathLooksLikeAnOption", {"call", "GET", "--query"}, get("--query")},
        ParseCase{"RelativePathKept", {"call", "GET", "pages/1"}, get("pages/1")},
        ParseCase{"PathNotUTF8", {"call", "GET", "/\xFF"}, get("/\xFF")},
        // --query
        ParseCase{"QueryValueWithEquals", {"call", "GET", "/x", "--query", "a=b=c"},
                  get("/x", {{"a", "b=c"}})},
        ParseCase{"QueryEmptyValue", {"call", "GET", "/x", "--query", "k="}, get("/x", {{"k", ""}})},
        ParseCase{"QueryWithoutName", {"call", "GET", "/x", "--query", "=v"}, queryForm},
        ParseCase{"QueryStartingWithEquals", {"call", "GET", "/x", "--query", "=a=b"}, queryForm},
        ParseCase{"QueryWithoutEquals", {"call", "GET", "/x", "--query", "k"}, queryForm},
        ParseCase{"QueryEmpty", {"call", "GET", "/x", "--query", ""}, queryForm},
        ParseCase{"QueryRepeated", {"call", "GET", "/x", "--query", "a=1", "--query", "a=2"},
                  get("/x", {{"a", "1"}, {"a", "2"}})},
        ParseCase{"QueryLast", {"call", "GET", "/x", "--query"}, "--query requires KEY=VALUE"},
        ParseCase{"QueryValueLooksLikeAnOption", {"call", "GET", "/x", "--query", "--timeout=5"},
                  get("/x", {{"--timeout", "5"}})},
        ParseCase{"QueryValueIsAnOptionName", {"call", "GET", "/x", "--query", "--output"},
                  queryForm},
        ParseCase{"QueryCompanyIDKept", {"call", "GET", "/x", "--query", "company_id=4"},
                  get("/x", {{"company_id", "4"}})},
        // --output
        ParseCase{"OutputRelative", {"call", "GET", "/x", "--output", "out.json"},
                  withOutput(inWorkingDirectory("out.json"))},
        ParseCase{"OutputAbsolute", {"call", "GET", "/x", "--output", "/tmp/out.json"},
                  withOutput("/tmp/out.json")},
        ParseCase{"OutputLaterWins", {"call", "GET", "/x", "--output", "one", "--output", "two"},
                  withOutput(inWorkingDirectory("two"))},
        ParseCase{"OutputLooksLikeAnOption", {"call", "GET", "/x", "--output", "--timeout"},
                  withOutput(inWorkingDirectory("--timeout"))},
        ParseCase{"OutputLast", {"call", "GET", "/x", "--output"}, "--output requires FILE"},
        // The line names the file and carries only UTF-8.
        ParseCase{"OutputNotUTF8", {"call", "GET", "/x", "--output", "\xFF\xFE.bin"}, outputNotUTF8},
        ParseCase{"OutputOverlongSlash", {"call", "GET", "/x", "--output", "a\xC0\xAF" "b"},
                  outputNotUTF8},
        ParseCase{"OutputAbsoluteNotUTF8", {"call", "GET", "/x", "--output", "/tmp/caf\xE9/o"},
                  outputNotUTF8},
        ParseCase{"OutputNotUTF8ReplacedLater",
                  {"call", "GET", "/x", "--output", "\xFF", "--output", "ok"}, outputNotUTF8},
        ParseCase{"OutputNotUTF8BeforeAnUnknownOption",
                  {"call", "GET", "/x", "--output", "\xFF", "--json"}, outputNotUTF8},
        ParseCase{"OutputNotUTF8AfterAnUnknownOption",
                  {"call", "GET", "/x", "--json", "--output", "\xFF"}, "Unknown option: --json"},
        ParseCase{"OutputUnicode", {"call", "GET", "/x", "--output", "/tmp/caf\xC3\xA9.bin"},
                  withOutput("/tmp/caf\xC3\xA9.bin")},
        // --timeout
        ParseCase{"TimeoutLaterWins", {"call", "GET", "/x", "--timeout", "5", "--timeout", "9"},
                  withTimeout(9)},
        ParseCase{"TimeoutSmallest", {"call", "GET", "/x", "--timeout", "1"}, withTimeout(1)},
        ParseCase{"TimeoutLargest", {"call", "GET", "/x", "--timeout", "600"}, withTimeout(600)},
        ParseCase{"TimeoutExponent", {"call", "GET", "/x", "--timeout", "1e2"}, withTimeout(100)},
        ParseCase{"TimeoutHexadecimal", {"call", "GET", "/x", "--timeout", "0x10"},
                  withTimeout(16)},
        ParseCase{"TimeoutFraction", {"call", "GET", "/x", "--timeout", "2.5"}, withTimeout(2.5)},
        ParseCase{"TimeoutHalf", {"call", "GET", "/x", "--timeout", "0.5"}, timeoutRange},
        ParseCase{"TimeoutZero", {"call", "GET", "/x", "--timeout", "0"}, timeoutRange},
        ParseCase{"TimeoutNegative", {"call", "GET", "/x", "--timeout", "-5"}, timeoutRange},
        ParseCase{"TimeoutAboveLargest", {"call", "GET", "/x", "--timeout", "601"}, timeoutRange},
        ParseCase{"TimeoutJustAboveLargest", {"call", "GET", "/x", "--timeout", "600.5"},
                  timeoutRange},
        ParseCase{"TimeoutWord", {"call", "GET", "/x", "--timeout", "abc"}, timeoutRange},
        ParseCase{"TimeoutInfinity", {"call", "GET", "/x", "--timeout", "inf"}, timeoutRange},
        ParseCase{"TimeoutNaN", {"call", "GET", "/x", "--timeout", "nan"}, timeoutRange},
        ParseCase{"TimeoutTooLargeForADouble", {"call", "GET", "/x", "--timeout", "1e400"},
                  timeoutRange},
        ParseCase{"TimeoutLongDigitString",
                  {"call", "GET", "/x", "--timeout", std::string(4000, '7')}, timeoutRange},
        ParseCase{"TimeoutEmpty", {"call", "GET", "/x", "--timeout", ""}, timeoutRange},
        ParseCase{"TimeoutWithBlank", {"call", "GET", "/x", "--timeout", " 5"}, timeoutRange},
        ParseCase{"TimeoutLast", {"call", "GET", "/x", "--timeout"}, "--timeout requires SECONDS"},
        // Other words after the path
        ParseCase{"UnknownOption", {"call", "GET", "/x", "--json"}, "Unknown option: --json"},
        ParseCase{"PlainWord", {"call", "GET", "/x", "extra"}, "Unknown option: extra"},
        ParseCase{"OptionInOtherCase", {"call", "GET", "/x", "--Query", "a=b"},
                  "Unknown option: --Query"},
        ParseCase{"UnknownOptionAfterGoodOnes",
                  {"call", "GET", "/x", "--query", "a=b", "--timeout", "5", "--json"},
                  "Unknown option: --json"},
        ParseCase{"FirstFailureWins", {"call", "GET", "/x", "--timeout", "0", "--json"},
                  timeoutRange},
        ParseCase{"AllOptions",
                  {"call", "post", "/api/x", "--timeout", "45", "--query", "a=1", "--output",
                   "/tmp/o"},
                  requested(request("POST", "/api/x", {{"a", "1"}}, JSONObject{{"k", true}},
                                    std::filesystem::path("/tmp/o"), 45)),
                  "{\"k\":true}"},
        // The body from standard input
        ParseCase{"WhitespaceOnlyIsNoBody", {"call", "POST", "/x"},
                  requested(request("POST", "/x")), " \t\r\n \n"},
        ParseCase{"NullIsABody", {"call", "POST", "/x"}, withBody("POST", "/x", JSONValue()),
                  "null"},
        ParseCase{"ArraySurroundedByWhitespace", {"call", "POST", "/x"},
                  withBody("POST", "/x", JSONArray{JSONValue(1), JSONValue(2)}), " \t[1, 2]\n"},
        ParseCase{"StringBody", {"call", "PUT", "/x"}, withBody("PUT", "/x", "a b"),
                  "\"a b\"\r\n"},
        ParseCase{"NumberBody", {"call", "PUT", "/x"}, withBody("PUT", "/x", 1.5), "1.5"},
        ParseCase{"FalseBody", {"call", "PUT", "/x"}, withBody("PUT", "/x", false), "false"},
        ParseCase{"ObjectBody", {"call", "POST", "/x"},
                  withBody("POST", "/x", JSONObject{{"a", JSONValue(1)}}), "{\"a\": 1}\n"},
        ParseCase{"LoneBrace", {"call", "POST", "/x"}, invalidBody, "{"},
        ParseCase{"OptionErrorBeforeBodyError", {"call", "POST", "/x", "--bogus"},
                  "Unknown option: --bogus", "{"},
        ParseCase{"FormFeedIsNotTrimmed", {"call", "POST", "/x"}, invalidBody, "\f{}"},
        ParseCase{"ByteOrderMarkIsNotTrimmed", {"call", "POST", "/x"}, invalidBody,
                  "\xEF\xBB\xBF{}"},
        ParseCase{"BodyNotUTF8", {"call", "POST", "/x"}, invalidBody, "\"\xFF\""},
        ParseCase{"TwoDocuments", {"call", "POST", "/x"}, invalidBody, "{} {}"},
        ParseCase{"NestedTooDeep", {"call", "POST", "/x"}, invalidBody,
                  std::string(100000, '[') + std::string(100000, ']')}),
    rowName);

// A wiki call path gets /api/wiki/ in front, with one slash between: pages/1 and /pages/1 both
// give /api/wiki/pages/1. A path starting with /api/ is kept whole, but /api without the closing
// slash is not such a path and becomes /api/wiki/api.
class Wiki : public testing::TestWithParam<ParseCase> {};
TEST_P(Wiki, Parses) { check(GetParam()); }

// Search and get each take exactly one argument, which may look like an option, and put it in the
// request unescaped. For get, a page URL is cut down to its identifier: /wiki/12ab/edit on a
// subdomain of the service gives 12ab. A URL on another host and one without a page have separate
// messages. List does not read standard input as a body, as call does.
INSTANTIATE_TEST_SUITE_P(
    PassThrough, Wiki,
    testing::Values(
        ParseCase{"NoSubCommand", {"wiki"}, wikiUsage},
        ParseCase{"UnknownSubCommand", {"wiki", "pages"}, wikiUsage},
        ParseCase{"SubCommandInCapitals", {"wiki", "LIST"}, wikiUsage},
        ParseCase{"List", {"wiki", "list"}, get("/api/wiki/tree")},
        ParseCase{"ListIgnoresStandardInput", {"wiki", "list"}, get("/api/wiki/tree"), "{\"a\":1}"},
        ParseCase{"ListWithArgument", {"wiki", "list", "extra"}, "Unexpected argument: extra"},
        ParseCase{"Search", {"wiki", "search", "deploy keys"},
                  get("/api/wiki/search", {{"q", "deploy keys"}})},
        ParseCase{"SearchOptionLikeText", {"wiki", "search", "--json"},
                  get("/api/wiki/search", {{"q", "--json"}})},
        ParseCase{"SearchAlone", {"wiki", "search"}, "wiki search requires QUERY"},
        ParseCase{"SearchTwoArguments", {"wiki", "search", "a", "b"},
                  "wiki search requires QUERY"},
        ParseCase{"Get", {"wiki", "get", "12ab"}, get("/api/wiki/pages/12ab")},
        ParseCase{"GetUnescaped", {"wiki", "get", "a b/c"}, get("/api/wiki/pages/a b/c")},
        ParseCase{"GetPageURL", {"wiki", "get", "https://docs." + domain + "/wiki/12ab/edit"},
                  get("/api/wiki/pages/12ab")},
        ParseCase{"GetURLOnOtherDomain", {"wiki", "get", "https://example.com/wiki/12ab"},
                  "wiki get URL must be a Quendaline wiki page"},
        ParseCase{"GetURLWithoutPage", {"wiki", "get", "https://" + domain + "/wiki"},
                  "wiki get URL must end in /wiki/PAGE_ID"},
        ParseCase{"GetAlone", {"wiki", "get"}, "wiki get requires PAGE_ID"},
        ParseCase{"GetTwoArguments", {"wiki", "get", "a", "b"}, "wiki get requires PAGE_ID"},
        ParseCase{"CallRelativePath", {"wiki", "call", "GET", "pages/1"},
                  get("/api/wiki/pages/1")},
        ParseCase{"CallAbsolutePath", {"wiki", "call", "GET", "/pages/1"},
                  get("/api/wiki/pages/1")},
        ParseCase{"CallAPIPathKept", {"wiki", "call", "GET", "/api/users/me"},
                  get("/api/users/me")},
        ParseCase{"CallEmptyPath", {"wiki", "call", "GET", ""}, get("/api/wiki/")},
        ParseCase{"CallPathApiWithoutSlash", {"wiki", "call", "GET", "/api"},
                  get("/api/wiki/api")},
        ParseCase{"CallMethodOnly", {"wiki", "call", "GET"}, callUsage},
        ParseCase{"CallWithOptionsAndBody",
                  {"wiki", "call", "patch", "pages/1", "--query", "a=1", "--timeout", "60"},
                  requested(request("PATCH", "/api/wiki/pages/1", {{"a", "1"}},
                                    JSONObject{{"title", "T"}}, std::nullopt, 60)),
                  "{\"title\":\"T\"}"},
        ParseCase{"CallInvalidBody", {"wiki", "call", "POST", "pages"}, invalidBody, "nul"},
        ParseCase{"CallOutputNotUTF8", {"wiki", "call", "GET", "/x", "--output", "\xFF"},
                  outputNotUTF8}),
    rowName);

// The prefix for a source call is /api/connections/, added by the same rule as for wiki. The
// leading slash decides: api/x becomes /api/connections/api/x, while /api/x is kept.
class Source : public testing::TestWithParam<ParseCase> {};
TEST_P(Source, Parses) { check(GetParam()); }

// List and get read below /api/connections/readable, whereas sync posts to
// /api/connections/r1/sync without that segment. A reference may contain a slash, as a/b does, and
// goes into the path unchanged. Sync sends no body even when standard input holds a JSON object.
INSTANTIATE_TEST_SUITE_P(
    PassThrough, Source,
    testing::Values(
        ParseCase{"NoSubCommand", {"source"}, sourceUsage},
        ParseCase{"UnknownSubCommand", {"source", "search", "x"}, sourceUsage},
        ParseCase{"List", {"source", "list"}, get("/api/connections/readable")},
        ParseCase{"ListWithArgument", {"source", "list", "--all"}, "Unexpected argument: --all"},
        ParseCase{"Get", {"source", "get", "a/b"}, get("/api/connections/readable/a/b")},
        ParseCase{"GetOptionLikeReference", {"source", "get", "--json"},
                  get("/api/connections/readable/--json")},
        ParseCase{"GetAlone", {"source", "get"}, "source get requires CONNECTION_REF"},
        ParseCase{"GetTwoArguments", {"source", "get", "a", "b"},
                  "source get requires CONNECTION_REF"},
        ParseCase{"Sync", {"source", "sync", "r1"},
                  requested(request("POST", "/api/connections/r1/sync"))},
        ParseCase{"SyncIgnoresStandardInput", {"source", "sync", "r1"},
                  requested(request("POST", "/api/connections/r1/sync")), "{}"},
        ParseCase{"SyncAlone", {"source", "sync"}, "source sync requires CONNECTION_REF"},
        ParseCase{"SyncTwoArguments", {"source", "sync", "r1", "r2"},
                  "source sync requires CONNECTION_REF"},
        ParseCase{"CallRelativePath", {"source", "call", "GET", "api/x"},
                  get("/api/connections/api/x")},
        ParseCase{"CallAbsolutePath", {"source", "call", "DELETE", "/c1"},
                  requested(request("DELETE", "/api/connections/c1"))},
        ParseCase{"CallAPIPathKept", {"source", "call", "GET", "/api/x"}, get("/api/x")},
        ParseCase{"CallAlone", {"source", "call"}, callUsage},
        ParseCase{"CallOutputLast", {"source", "call", "GET", "/x", "--output"},
                  "--output requires FILE"},
        ParseCase{"CallOutputNotUTF8", {"source", "call", "GET", "/x", "--output", "\xFF"},
                  outputNotUTF8}),
    rowName);

// A run may start in a directory that was removed since; the file then
// stays relative and writing it fails later.
TEST(PassThrough, OutputWithoutAWorkingDirectoryStaysRelative) {
  // Has to be read first, since current_path throws once the working directory is gone.
  std::filesystem::path start = std::filesystem::current_path();
  // The process identifier keeps test runs going on at the same time out of each other's
  // directory.
  std::filesystem::path gone = std::filesystem::temp_directory_path() /
                               ("parser-cwd-" + std::to_string(::getpid()));
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  // Removing the directory while the process is inside it relies on POSIX behaviour. From here
  // until the way back, a relative path has nothing to be resolved against.
  std::filesystem::remove(gone);
  // Optional, so that the result outlives the macro and can be examined after the directory is
  // restored.
  std::optional<CLIConfiguration> parsed;
  EXPECT_NO_THROW(parsed = CLIParser::parse({"call", "GET", "/x", "--output", "o.json"}, "", ""));
  // Comes before the assertions because a failing ASSERT_TRUE returns from the test at once and
  // would leave the process in the removed directory.
  std::filesystem::current_path(start);
  ASSERT_TRUE(parsed);
  // Refers into parsed, which has to live until the comparison below is done.
  const auto& command = std::get<RequestCommand>(parsed->command().value);
  EXPECT_EQ(command.outputURL, std::filesystem::path("o.json"));
}

// A relative FILE in a working directory whose name is not UTF-8 would be
// named wrongly by the line, as a name that is not UTF-8 would; an absolute
// FILE there is fine.
TEST(PassThrough, ARelativeOutputInAWorkingDirectoryThatIsNotUTF8IsRefused) {
  const std::filesystem::path start = std::filesystem::current_path();
  // The byte FF never occurs in UTF-8, and the hyphen after it ends the hex escape. The file
  // system has to accept such a name; otherwise create_directory throws and the test fails.
  const std::filesystem::path odd = std::filesystem::temp_directory_path() /
                                    ("parser-cwd-\xFF-" + std::to_string(::getpid()));
  std::filesystem::create_directory(odd);
  std::filesystem::current_path(odd);
  // The message is only stored here and compared further down, once the process is back where it
  // started.
  const std::string relative = testsupport::parserFailureDetail(
      [] { CLIParser::parse({"call", "GET", "/x", "--output", "o.json"}, "", ""); });
  // An absolute FILE does not involve the working directory, so the same odd directory must not
  // cause a refusal.
  std::optional<CLIConfiguration> absolute;
  EXPECT_NO_THROW(absolute = CLIParser::parse({"call", "GET", "/x", "--output", "/tmp/o"}, "", ""));
  std::filesystem::current_path(start);
  // The process leaves the directory before deleting it. This form of remove deletes a directory
  // only if it is empty, which holds as long as parsing creates no output file there.
  std::filesystem::remove(odd);
  EXPECT_EQ(relative, outputNotUTF8);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(std::get<RequestCommand>(absolute->command().value).outputURL,
            std::filesystem::path("/tmp/o"));
}

TEST(TrimmingJSONWhitespace, TrimsOnlyTheFourWhitespaceBytes) {
  // Form feed, vertical tab, the byte order mark and the no-break space are not JSON whitespace
  // and stay. Trimming stops at the first other byte from either end, so a space behind a byte
  // order mark or a NUL is kept, as is the newline inside 1 and 2. The NUL row gives its length of
  // 3 because a view made from the bare literal would end at the NUL and be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  {} \n", "{}"},
      {"a b", "a b"},
      {"\n1\n2\n", "1\n2"},
      {"\f1\f", "\f1\f"},
      {"\v1", "\v1"},
      {"\xEF\xBB\xBF 1", "\xEF\xBB\xBF 1"},
      {"\xC2\xA0" "1", "\xC2\xA0" "1"},
      {std::string_view("\0 1", 3), std::string_view("\0 1", 3)},
  };
  for (const auto& [input, trimmed] : cases) {
    // The input is printed in escaped form, so a failing row made of control characters can be
    // told apart in the log.
    EXPECT_EQ(cliparser::trimmingJSONWhitespace(input), trimmed) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace quendaline::parsecases
