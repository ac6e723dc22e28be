// The pass-through commands end to end: what goes out to the server and the
// line that comes back.

#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "end-to-end/EndToEndTest.h"
#include "support/FIFOReader.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;

// The server's answer to every request in the table, and its line: keys
// sorted at every level, the number rewritten in its shortest form.
constexpr std::string_view answer = R"({"z":1,"a":[{"b":2.50,"B":null}],"_":"x/y"})";
// Keys sort by byte value, so "_" (0x5F) comes before "a" (0x61) and "B" (0x42) before "b" (0x62),
// also inside the object in the array. A sort that ignores case or follows a locale could order
// them differently. The slash in "x/y" stays unescaped.
constexpr std::string_view answerBody = R"({"_":"x/y","a":[{"B":null,"b":2.5}],"z":1})";

struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string method;
  // Path and query exactly as they go out. The item q=a b&c=d+e is split at its first = and
  // becomes q=a%20b%26c%3Dd+e, with the + left alone. A %20 typed into a path is taken literally,
  // so its percent sign is encoded again, giving %2520.
  std::string target;
  // JSON read from standard input is expected in compact form with sorted keys, not as it was
  // typed: the POST row's x\/y arrives as x/y and the outer whitespace is gone.
  std::optional<std::string> body;  // what the server receives
  // WikiList and SourceSync supply input but expect no body, which shows that those commands do
  // not forward what is piped to them.
  std::string input;                // standard input
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

class CommandTest : public EndToEndTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, SendsOneRequestAndPassesTheAnswerThrough) {
  const CommandCase& command = GetParam();
  // Queued before the binary starts, because the request arrives while run() is still waiting for
  // the outcome.
  server_.enqueue(ScriptedResponse::json(200, std::string(answer), {{"X-Request-ID", "req-7"}}));
  expectOutcome(run(command.arguments, withToken(), BinaryRun::Pipe{command.input}),
                answerLine(answerBody, true, "req-7", 200), 0);
  // An ASSERT rather than an EXPECT: with no request recorded, the index below would read past the
  // end.
  ASSERT_EQ(server_.requests().size(), 1u);
  // The optional string is turned into an optional view by hand. The view points into the test
  // parameter, which outlives the call.
  expectRequest(server_.requests()[0], command.method, command.target,
                command.body ? std::optional<std::string_view>(*command.body) : std::nullopt);
}

// Given in capitals here and expected in small letters in accountPath, so the compute rows also
// show that the command lowercases the id before it builds the path.
const std::string account = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const std::string accountPath =
    "/api/execution/funding-accounts/3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// The credential row passes this id in capitals and the harness row in small letters; both must
// reach the same path.
const std::string executorPath = "/api/execution/executors/9b2c1d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
// A std::string, so that the page URL row can join literals to it with +. That row writes the host
// as "Docs." with a capital and ends in /edit, and only the page id 12ab may survive into the
// request.
const std::string serviceHost = std::string(buildSettings::serviceDomain);

// The order of query items belongs to the command, not to the caller: WorkflowList passes
// --include-system first, yet include_deleted goes out first. Report commands fill in defaults,
// limit=100 for a list and after=0 with limit=200 for a timeline. A percentage is trimmed and sent
// as basis points, so " 12.5 " becomes 1250. In source call a path without a leading slash goes
// below /api/connections, while /api/users/me is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CommandTest,
    testing::Values(
        CommandCase{"CallGetWithQueries",
                    {"call", "get", "/api/users/me", "--query", "a=1", "--query", "q=a b&c=d+e",
                     "--query", "a=2", "--query", "k="},
                    "GET",
                    "/api/users/me?a=1&q=a%20b%26c%3Dd+e&a=2&k=",
                    std::nullopt,
                    ""},
        CommandCase{"CallPathIsPercentEncoded",
                    {"call", "DELETE", "/api/things/a b/%20", "--timeout", "5"},
                    "DELETE",
                    "/api/things/a%20b/%2520",
                    std::nullopt,
                    ""},
        CommandCase{"CallPostWithABodyFromStandardInput",
                    {"call", "POST", "/api/things"},
                    "POST",
                    "/api/things",
                    R"({"a":"x/y","b":1,"c":{"d":[true,null]}})",
                    "\n {\"c\":{\"d\":[true,null]},\"b\":1,\"a\":\"x\\/y\"}\n"},
        CommandCase{"WikiList", {"wiki", "list"}, "GET", "/api/wiki/tree", std::nullopt, "ignored"},
        CommandCase{"WikiSearch",
                    {"wiki", "search", "release notes/2024?"},
                    "GET",
                    "/api/wiki/search?q=release%20notes/2024?",
                    std::nullopt,
                    ""},
        CommandCase{"WikiGetAnId",
                    {"wiki", "get", "12ab"},
                    "GET",
                    "/api/wiki/pages/12ab",
                    std::nullopt,
                    ""},
        CommandCase{"WikiGetAPageURL",
                    {"wiki", "get", "https://Docs." + serviceHost + "/wiki/12ab/edit"},
                    "GET",
                    "/api/wiki/pages/12ab",
                    std::nullopt,
                    ""},
        CommandCase{"WikiCall",
                    {"wiki", "call", "PUT", "pages/1", "--query", "draft=true"},
                    "PUT",
                    "/api/wiki/pages/1?draft=true",
                    R"({"title":"T"})",
                    R"({"title":"T"})"},
        CommandCase{
            "SourceList", {"source", "list"}, "GET", "/api/connections/readable", std::nullopt, ""},
        CommandCase{"SourceGet",
                    {"source", "get", "a/b"},
                    "GET",
                    "/api/connections/readable/a/b",
                    std::nullopt,
                    ""},
        CommandCase{"SourceSync",
                    {"source", "sync", "r1"},
                    "POST",
                    "/api/connections/r1/sync",
                    std::nullopt,
                    R"({"ignored":true})"},
        CommandCase{"SourceCall",
                    {"source", "call", "GET", "api/x"},
                    "GET",
                    "/api/connections/api/x",
                    std::nullopt,
                    ""},
        CommandCase{"SourceCallKeepsAnAPIPath",
                    {"source", "call", "GET", "/api/users/me"},
                    "GET",
                    "/api/users/me",
                    std::nullopt,
                    ""},
        CommandCase{"ComputeStatus",
                    {"compute", "--json", "status"},
                    "GET",
                    "/api/execution/capacity",
                    std::nullopt,
                    ""},
        CommandCase{"ComputePause",
                    {"compute", "pause", "--account", account},
                    "PATCH",
                    accountPath,
                    R"({"status":"paused"})",
                    ""},
        CommandCase{"ComputeReserve",
                    {"compute", "reserve", "--account", account, "--percent", " 12.5 "},
                    "PATCH",
                    accountPath,
                    R"({"reserve_basis_points":1250})",
                    ""},
        CommandCase{"ComputeHoursFromStandardInput",
                    {"compute", "hours", "--account", account, "--hours-stdin"},
                    "PATCH",
                    accountPath,
                    R"({"permitted_hours":{"mon":[9,17],"tz":"UTC"}})",
                    R"({ "tz": "UTC", "mon": [9, 17] })"},
        CommandCase{"ComputeCredentialFromStandardInput",
                    {"compute", "credential", "--executor", "9B2C1D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D",
                     "--credential-stdin"},
                    "PATCH",
                    executorPath,
                    R"({"credential":"provider token"})",
                    "provider token\n"},
        CommandCase{"ComputeHarness",
                    {"compute", "harness", "--executor", "9b2c1d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d",
                     "--harness", "codex"},
                    "PUT",
                    executorPath + "/harness",
                    R"({"harness":"codex"})",
                    ""},
        CommandCase{"WorkflowList",
                    {"workflow", "list", "--include-system", "--include-deleted"},
                    "GET",
                    "/api/workflows?include_deleted=true&include_system=true",
                    std::nullopt,
                    ""},
        CommandCase{
            "WorkflowGet", {"workflow", "get", "w1"}, "GET", "/api/workflows/w1", std::nullopt, ""},
        CommandCase{
            "ReportList", {"report", "list"}, "GET", "/api/reports?limit=100", std::nullopt, ""},
        CommandCase{"ReportListWithOptions",
                    {"report", "list", "--include-deleted", "--limit", "5"},
                    "GET",
                    "/api/reports?limit=5&include_deleted=true",
                    std::nullopt,
                    ""},
        CommandCase{
            "ReportGet", {"report", "get", "r1"}, "GET", "/api/reports/r1", std::nullopt, ""},
        CommandCase{"ReportEvents",
                    {"report", "events", "r1", "--limit", "10", "--after", "5"},
                    "GET",
                    "/api/reports/r1/events?after=5&limit=10",
                    std::nullopt,
                    ""},
        CommandCase{"ReportTimeline",
                    {"report", "timeline", "r1"},
                    "GET",
                    "/api/reports/r1/timeline?after=0&limit=200",
                    std::nullopt,
                    ""}),
    [](const auto& info) { return info.param.name; });

// --- the company item ---------------------------------------------------------

class CompanyItemTest : public EndToEndTest {
 protected:
  // Runs one GET that gets an empty object back and compares only the target it asked for. Callers
  // pass the whole command line, global options included.
  void expectTarget(std::vector<std::string> arguments, std::string_view target) {
    server_.enqueue(ScriptedResponse::json(200, "{}"));
    expectOutcome(run(std::move(arguments), withToken()), answerLine("{}", true, std::nullopt, 200),
                  0);
    // back() on an empty list is undefined, so the helper returns here if nothing arrived. Taking
    // the last request rather than the first lets a test call the helper more than once.
    ASSERT_FALSE(server_.requests().empty());
    expectRequest(server_.requests().back(), "GET", target);
  }
};

TEST_F(CompanyItemTest, IsAppendedAfterTheCommandsItems) {
  expectTarget({"--operator", "--company", "5", "call", "GET", "/api/x", "--query", "a=1"},
               "/api/x?a=1&company_id=5");
}

// An explicit company_id=7 beats --company 5, and the item is not sent twice. The global options
// stand after the command words here, so they must be recognised in that position too.
TEST_F(CompanyItemTest, AGivenItemIsSentAloneWhereverTheGlobalOptionsStand) {
  expectTarget({"call", "GET", "/api/x", "--company", "5", "--query", "company_id=7", "--operator"},
               "/api/x?company_id=7");
}

TEST_F(CompanyItemTest, ReportEventsCarryItLast) {
  // The number is parsed and written afresh, so +007 goes out as 7. The item follows even the
  // defaults that the command adds itself.
  expectTarget({"--operator", "--company", "+007", "report", "events", "r1"},
               "/api/reports/r1/events?after=0&limit=200&company_id=7");
}

TEST_F(CompanyItemTest, NoCompanyNoItem) {
  // --operator alone is accepted and leaves the target unchanged.
  expectTarget({"--operator", "call", "GET", "/api/x"}, "/api/x");
}

TEST_F(CompanyItemTest, ACompanyWithoutOperatorIsRefused) {
  expectOutcome(run({"--company", "5", "call", "GET", "/api/x"}, withToken()),
                failureLine("invalid_argument", "--company requires --operator"), 2);
  // The refusal has to come before any network use, so not even a connection may be opened.
  EXPECT_EQ(server_.connectionCount(), 0u);
}

// --- statuses -----------------------------------------------------------------

class StatusTest : public EndToEndTest {};

TEST_F(StatusTest, ARedirectIsAFailureAndIsNotFollowed) {
  server_.enqueue(ScriptedResponse::json(
      302, R"({"moved":true})",
      {{"Location", server_.origin() + "/api/elsewhere"}, {"X-Request-ID", "r-302"}}));
  // A second answer stands ready in case the client follows the Location header. It would then
  // succeed and show up as a second request, which the count below rules out.
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  // The redirect's own body and request id are reported, with ok false and exit code 3, the same
  // treatment as an error status.
  expectOutcome(run({"call", "GET", "/api/old"}, withToken()),
                answerLine(R"({"moved":true})", false, "r-302", 302), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/old");
}

// A 204 has no bytes to parse as JSON, so the body is reported as null instead of as a parse
// failure.
TEST_F(StatusTest, NoContentIsASuccessWithANullBody) {
  server_.enqueue(ScriptedResponse::body(204, "", {{"X-Request-ID", "r-204"}}));
  expectOutcome(run({"call", "DELETE", "/api/things/1"}, withToken()),
                answerLine("null", true, "r-204", 204), 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "DELETE", "/api/things/1");
}

TEST_F(StatusTest, AServerErrorPassesThroughWithExitThree) {
  // No X-Request-ID header is sent, so the expected line is built with no request id.
  server_.enqueue(ScriptedResponse::json(503, R"({"error":"busy"})"));
  expectOutcome(run({"workflow", "get", "w1"}, withToken()),
                answerLine(R"({"error":"busy"})", false, std::nullopt, 503), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/workflows/w1");
}

TEST_F(StatusTest, UnauthorizedDeletesNothingFromTheSecretFile) {
  fs::path tokenFile = directory_ / "token";
  // The temporary stream closes at the end of the statement, so the token is on disk before the
  // binary starts.
  std::ofstream(tokenFile) << secret << "\n";
  server_.enqueue(
      ScriptedResponse::json(401, R"({"error":"expired"})", {{"X-Request-ID", "r-401"}}));
  // The token comes from the file named in the environment instead of through withToken(), because
  // the file itself is what the test watches.
  expectOutcome(run({"call", "GET", "/api/users/me"},
                    trusting({{"QUENDALINE_TOKEN_FILE", tokenFile.string()}})),
                answerLine(R"({"error":"expired"})", false, "r-401", 401), 3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/users/me");
  std::ifstream file(tokenFile);
  // Comparing the full contents covers both ways to lose the token: a deleted file would read as
  // an empty string here, and a rewritten one would differ, even by its final newline.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), secret + "\n");
}

TEST_F(StatusTest, ANonJSONAnswerWithoutOutputCarriesTheAnswersNumbers) {
  server_.enqueue(ScriptedResponse::body(404, "<html>missing</html>",
                                         {{"Content-Type", "text/html"}, {"X-Request-ID", "r-h"}}));
  // The body is a local error object, yet status and request id are those of the answer. The exit
  // code is 3 here, while a failed write to the output file further down gives 2.
  expectOutcome(
      run({"call", "GET", "/api/page"}, withToken()),
      R"({"body":{"error":{"code":"binary_output_required","detail":"Non-JSON responses require --output FILE"}},"ok":false,"request_id":"r-h","status":404})"
      "\n",
      3);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/page");
}

// A question mark in the path argument is refused rather than encoded or taken as the start of a
// query, and the check comes before any connection.
TEST_F(StatusTest, AnInvalidPathSendsNothing) {
  expectOutcome(run({"call", "GET", "/api/x?a=1"}, withToken()),
                failureLine("invalid_argument",
                            "Path must start with one /; pass query parameters with --query"),
                2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

// --- --output -----------------------------------------------------------------

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Pointer and length are passed together, so zero bytes in the data are hashed like the others.
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // The byte must be unsigned: where char is signed, a value of 0x80 or more would shift to a
  // negative index. The high half is written first, so 0xA7 becomes "a7".
  for (unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// Keeps a file that cannot be opened (nothing) apart from an empty one (an empty string), so a
// comparison with expected bytes fails when the file is absent.
std::optional<std::string> contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The explicit length of 11 below is needed because a string built from the bare literal would
// stop at its zero byte. With 5000 letters added the image is 5011 bytes long, the byte_count that
// the tests expect.
class OutputFileTest : public EndToEndTest {
 protected:
  // Bytes that are not JSON, a zero byte and invalid UTF-8 among them.
  const std::string image = std::string("\x89PNG\r\n\x1a\n\0\xff\xfe", 11) + std::string(5000, 'p');
};

TEST_F(OutputFileTest, ANonJSONBodyIsWrittenAndDescribed) {
  server_.enqueue(ScriptedResponse::body(
      200, image, {{"Content-Type", "image/png; q=\"1\""}, {"X-Request-ID", "r-out"}}));
  fs::path file = directory_ / "image.png";
  // The content type is reported whole, parameter included, with its quotes escaped as JSON needs.
  // The file's own bytes appear in the line only through their count and hash.
  expectOutcome(run({"call", "GET", "/api/files/1", "--output", file.string()}, withToken()),
                answerLine(R"({"byte_count":5011,"content_type":"image/png; q=\"1\"","path":")" +
                               file.string() + R"(","sha256":")" + sha256Hex(image) + R"("})",
                           true, "r-out", 200),
                0);
  EXPECT_EQ(contents(file), image);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/files/1");
}

TEST_F(OutputFileTest, ARelativeNameIsReportedAbsoluteAndAFailingStatusStaysAFailure) {
  server_.enqueue(ScriptedResponse::body(500, "<html>broken</html>"));
  // With --output given twice the last one counts, so "first" must never be created. The run is
  // built with invocation() because the working directory has to be set before it starts.
  BinaryRun binary = invocation(
      {"call", "GET", "/api/files/1", "--output", "first", "--output", "./out/../page.html"},
      withToken());
  binary.workingDirectory = directory_.path();
  // The directory must exist for "./out/../page.html" to resolve, since the kernel looks up "out"
  // before it steps back with "..".
  fs::create_directory(directory_ / "out");
  // The temporary directory may itself be reached through a link, so the expected absolute path
  // starts from its resolved form.
  fs::path written = fs::canonical(directory_.path()) / "page.html";
  // The write succeeds, 19 bytes, but the 500 still decides ok and the exit code. The answer is
  // queued without a content type, hence the null.
  expectOutcome(testsupport::runBinary(binary),
                answerLine(R"({"byte_count":19,"content_type":null,"path":")" + written.string() +
                               R"(","sha256":")" + sha256Hex("<html>broken</html>") + R"("})",
                           false, std::nullopt, 500),
                3);
  EXPECT_EQ(contents(written), "<html>broken</html>");
  EXPECT_FALSE(fs::exists(directory_ / "first"));
}

// --output only permits a file for a body that is not JSON. A JSON answer is printed as usual and
// the named file is not even created empty.
TEST_F(OutputFileTest, AJSONBodyStaysInlineAndNoFileIsWritten) {
  server_.enqueue(ScriptedResponse::json(200, R"({"b":1,"a":2})"));
  fs::path file = directory_ / "unused.json";
  expectOutcome(run({"call", "GET", "/api/x", "--output", file.string()}, withToken()),
                answerLine(R"({"a":2,"b":1})", true, std::nullopt, 200), 0);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/x");
}

TEST_F(OutputFileTest, AnUnwritableFileIsALocalFailureWithTheAnswersNumbers) {
  server_.enqueue(ScriptedResponse::body(200, image, {{"X-Request-ID", "r-w"}}));
  // The parent directory does not exist and must not be created on the way. The exit code is 2
  // although the server answered 200, because the failure is local.
  expectOutcome(
      run({"call", "GET", "/api/x", "--output", (directory_ / "missing" / "f").string()},
          withToken()),
      R"({"body":{"error":{"code":"output_write_failed","detail":"Response could not be written to the requested file"}},"ok":false,"request_id":"r-w","status":200})"
      "\n",
      2);
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/x");
}

// The output-file object of `bytes` written to `path`, as the line shows it.
std::string describedFile(const std::string& path, const std::string& bytes) {
  // Fits only answers queued without a content type. The path is inserted without escaping, so it
  // must not hold quotes, backslashes or control characters.
  return R"({"byte_count":)" + std::to_string(bytes.size()) + R"(,"content_type":null,"path":")" +
         path + R"(","sha256":")" + sha256Hex(bytes) + R"("})";
}

TEST_F(OutputFileTest, AFIFOReceivesTheBytesAndIsNotReplaced) {
  server_.enqueue(ScriptedResponse::body(200, image, {{"X-Request-ID", "r-f"}}));
  fs::path fifo = directory_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader has to be in place before the command runs, because opening a FIFO for writing
  // normally blocks until somebody opens it for reading.
  testsupport::FIFOReader reader(fifo);
  expectOutcome(run({"call", "GET", "/api/x", "--output", fifo.string()}, withToken()),
                answerLine(describedFile(fifo.string(), image), true, "r-f", 200), 0);
  EXPECT_EQ(reader.finish(), image);
  // Writing a temporary file and renaming it over the target would leave a regular file here. The
  // listing below also shows that nothing was left beside the FIFO.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(testsupport::namesIn(directory_.path()), std::vector<std::string>{"pipe"});
}

TEST_F(OutputFileTest, DevNullDiscardsTheBytesAndStaysTheDevice) {
  struct stat before {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  ASSERT_TRUE(S_ISCHR(before.st_mode));
  server_.enqueue(ScriptedResponse::body(200, image, {{"X-Request-ID", "r-n"}}));
  expectOutcome(run({"call", "GET", "/api/x", "--output", "/dev/null"}, withToken()),
                answerLine(describedFile("/dev/null", image), true, "r-n", 200), 0);
  struct stat after {};
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  // A replacement put at this path would have another inode, and another device node would differ
  // in its device number, so both are compared with the values from before the run.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST_F(OutputFileTest, ASetUserIDTargetKeepsOnlyItsPermissionBits) {
  fs::path file = directory_ / "tool";
  std::ofstream(file) << "#!/bin/sh\n";
  // 06755 is the set-user-ID bit (04000) and the set-group-ID bit (02000) on top of 0755.
  ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
  server_.enqueue(ScriptedResponse::body(200, image));
  expectOutcome(run({"call", "GET", "/api/x", "--output", file.string()}, withToken()),
                answerLine(describedFile(file.string(), image), true, std::nullopt, 200), 0);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask 07777 keeps the special bits in view. With 0777 a surviving set-user-ID bit would go
  // unnoticed.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(contents(file), image);
}

TEST_F(OutputFileTest, PastTheFileSizeLimitTheWriteFailsCleanly) {
  fs::path file = directory_ / "big.bin";
  std::ofstream(file) << "old";
  server_.enqueue(ScriptedResponse::body(200, image, {{"X-Request-ID", "r-l"}}));
  // One block of 512 bytes, set in the child.
  BinaryRun binary = withFileSizeLimit(
      invocation({"call", "GET", "/api/x", "--output", file.string()}, withToken()), 1);
  // A write past the limit raises SIGXFSZ, which by default ends the process. An ordinary error
  // line with exit code 2 shows that the command turns it into a normal write failure.
  expectOutcome(
      testsupport::runBinary(binary),
      R"({"body":{"error":{"code":"output_write_failed","detail":"Response could not be written to the requested file"}},"ok":false,"request_id":"r-l","status":200})"
      "\n",
      2);
  // The 5011 bytes cannot fit into 512, so the old file must survive untouched rather than be
  // truncated or half written.
  EXPECT_EQ(contents(file), "old");
  EXPECT_EQ(testsupport::namesIn(directory_.path()), std::vector<std::string>{"big.bin"});  // no temporary
}

// Common file systems allow 255 bytes in a name. A temporary name made by adding more than five
// bytes to the target's name would be too long, although the target itself is fine.
TEST_F(OutputFileTest, ANameOfTwoHundredFiftyBytesIsWrittenAndReplaced) {
  fs::path file = directory_ / std::string(250, 'n');
  for (const char* id : {"r-1", "r-2"}) {  // a new file, then one replaced
    server_.enqueue(ScriptedResponse::body(200, image, {{"X-Request-ID", id}}));
    expectOutcome(run({"call", "GET", "/api/x", "--output", file.string()}, withToken()),
                  answerLine(describedFile(file.string(), image), true, id, 200), 0);
    EXPECT_EQ(contents(file), image);
  }
  EXPECT_EQ(testsupport::namesIn(directory_.path()), std::vector<std::string>{std::string(250, 'n')});
}

// linked -> real/dir and real/dir/out.bin -> ../shared/out.bin: the file
// the link names is real/shared/out.bin, as the kernel resolves the "..",
// and a shared/out.bin beside `linked` is someone else's.
class LinkedOutputTest : public OutputFileTest {
 protected:
  // Link targets are relative, so each is resolved from the directory that holds the link.
  // Removing ".." from the text of linked/../shared/out.bin would lead to the unrelated file,
  // while following `linked` first leads into real. real/shared/out.bin is not created here, so
  // the link to it starts out dangling.
  void SetUp() override {
    fs::create_directories(directory_ / "real" / "dir");
    fs::create_directories(directory_ / "real" / "shared");
    fs::create_directories(directory_ / "real" / "hop");
    fs::create_directories(directory_ / "shared");
    std::ofstream(directory_ / "shared" / "out.bin") << "unrelated";
    fs::create_directory_symlink("real/dir", directory_ / "linked");
    fs::create_symlink("../shared/out.bin", directory_ / "real" / "dir" / "out.bin");
  }
  // The listing catches a stray temporary file that the contents alone would not show.
  void expectUnrelatedFileKept() const {
    EXPECT_EQ(contents(directory_ / "shared" / "out.bin"), "unrelated");
    EXPECT_EQ(testsupport::namesIn(directory_ / "shared"), std::vector<std::string>{"out.bin"});
  }
  // Queues its own answer, so it can be called repeatedly. Callers expect its request id, r-k, in
  // the line.
  BinaryOutcome writeTo(const fs::path& path) {
    server_.enqueue(ScriptedResponse::body(200, image, {{"X-Request-ID", "r-k"}}));
    return run({"call", "GET", "/api/x", "--output", path.string()}, withToken());
  }
};

TEST_F(LinkedOutputTest, TheFileTheLinkNamesIsWritten) {
  // Existing, then dangling: the link's target is replaced, or created.
  for (bool existing : {true, false}) {
    fs::path real = directory_ / "real" / "shared" / "out.bin";
    // Clears what the previous round wrote. Removing a file that is not there is no error, so the
    // first round passes as well.
    fs::remove(real);
    if (existing) std::ofstream(real) << "old";
    fs::path given = directory_ / "linked" / "out.bin";
    // The line reports the path as the caller gave it, not the file that the links lead to.
    expectOutcome(writeTo(given), answerLine(describedFile(given.string(), image), true, "r-k", 200),
                  0);
    EXPECT_EQ(contents(real), image) << existing;
    EXPECT_EQ(testsupport::namesIn(directory_ / "real" / "shared"), std::vector<std::string>{"out.bin"});
    // The link must remain a link: renaming the new file over the given path would replace it and
    // leave the real target as it was.
    EXPECT_TRUE(fs::is_symlink(directory_ / "real" / "dir" / "out.bin"));
    expectUnrelatedFileKept();
  }
}

TEST_F(LinkedOutputTest, AChainOfLinksIsFollowedHopByHop) {
  // first leads to real/dir/second, that one to real/hop/third, and that to real/shared/out.bin.
  // Each ".." counts from the directory holding the current link, so resolving all hops from the
  // starting directory would miss the file.
  fs::create_symlink("linked/second", directory_ / "first");
  fs::create_symlink("../hop/third", directory_ / "real" / "dir" / "second");
  fs::create_symlink("../shared/out.bin", directory_ / "real" / "hop" / "third");
  fs::path given = directory_ / "first";
  expectOutcome(writeTo(given), answerLine(describedFile(given.string(), image), true, "r-k", 200),
                0);
  EXPECT_EQ(contents(directory_ / "real" / "shared" / "out.bin"), image);
  expectUnrelatedFileKept();
}

TEST_F(LinkedOutputTest, ALinkLoopIsAnUnwritableFile) {
  fs::create_symlink("loop-b", directory_ / "loop-a");
  fs::create_symlink("loop-a", directory_ / "loop-b");
  // The kernel gives up on such a loop with an error, and the command must report it like other
  // failed writes instead of following the links forever.
  expectOutcome(
      writeTo(directory_ / "loop-a"),
      R"({"body":{"error":{"code":"output_write_failed","detail":"Response could not be written to the requested file"}},"ok":false,"request_id":"r-k","status":200})"
      "\n",
      2);
  EXPECT_TRUE(fs::is_symlink(directory_ / "loop-a"));
  EXPECT_TRUE(fs::is_symlink(directory_ / "loop-b"));
  // Both links are still there and no temporary file has joined them. The other three names come
  // from SetUp.
  EXPECT_EQ(testsupport::namesIn(directory_.path()),
            (std::vector<std::string>{"linked", "loop-a", "loop-b", "real", "shared"}));
}

}  // namespace
}  // namespace quendaline::endtoend
