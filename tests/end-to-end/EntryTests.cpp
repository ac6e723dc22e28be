// The program as a whole: what it prints and how it exits before any API
// work, the order of its failures, standard input and standard output.

#include <fstream>
#include <regex>

#include "CLIBuildInfo.h"
#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

using namespace std::chrono_literals;

// The program with nothing but `arguments` and `environment`: no base URL
// of the test's server, so any network use would go to the real service.
BinaryOutcome bare(std::vector<std::string> arguments, Environment environment = {},
                   BinaryRun::Input input = BinaryRun::DevNull{},
                   BinaryRun::Output output = BinaryRun::Output::captured) {
  BinaryRun run;
  run.program = QUENDALINE_BINARY;
  run.arguments = std::move(arguments);
  run.environment = std::move(environment);
  // Moved because a Pipe carries its text with it, a whole mebibyte in
  // VersionReadsAndIgnoresStandardInput.
  run.input = std::move(input);
  run.output = output;
  return testsupport::runBinary(run);
}

// The revision comes from the build, so this line follows it without an edit; the version number
// is a literal and has to change with the program's. Keys stand in alphabetical order at both
// levels, and the newline belongs to the line.
const std::string versionLine = R"({"body":{"source_revision":")" +
                                std::string(CLIBuildInfo::sourceRevision) +
                                R"(","version":"1.0.1"},"ok":true,"request_id":null,"status":null})"
                                "\n";

TEST(EntryTest, VersionNeedsNoServerAndNoCredential) {
  BinaryOutcome outcome = bare({"version"});
  expectOutcome(outcome, versionLine, 0);
  // The line above is built from CLIBuildInfo, so comparing with it says nothing about the
  // revision's form. The pattern adds that: exactly 40 lowercase hex digits. regex_match has to
  // cover the whole output, so text before or after the line fails as well.
  EXPECT_TRUE(std::regex_match(
      outcome.standardOutput,
      std::regex(R"(\{"body":\{"source_revision":"[0-9a-f]{40}","version":"1\.0\.1"\},)"
                 R"("ok":true,"request_id":null,"status":null\}\n)")))
      << outcome.standardOutput;
}

TEST(EntryTest, NoArgumentsIsTheCommandRequiredLine) {
  // Spelled out byte for byte instead of going through failureLine(). The same failure is checked
  // with that helper in EveryCommandWaitsForTheEndOfStandardInput, so a helper that drifted from
  // the real envelope would fail there.
  expectOutcome(bare({}),
                "{\"body\":{\"error\":{\"code\":\"invalid_argument\",\"detail\":\"A command is "
                "required\"}},\"ok\":false,\"request_id\":null,\"status\":null}\n",
                2);
}

// A row may carry several faults at once; `line` is the one that must win, and the others must
// leave no trace in the output.
struct OrderCase {
  const char* name;
  std::vector<std::string> arguments;
  Environment environment;
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be shown as raw bytes.
void PrintTo(const OrderCase& row, std::ostream* out) { *out << row.name; }

class FailureOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(FailureOrderTest, TheFirstFailureInOrderIsReported) {
  expectOutcome(bare(GetParam().arguments, GetParam().environment), GetParam().line, 2);
}

// Refused for its capitals: the accepted spelling is oauth.
const Environment badType{{"QUENDALINE_CREDENTIAL_TYPE", "OAuth"}};
// The path names no file, yet the expected failure is the conflict and not a failed read, so
// having both sources set must be noticed before the file matters.
const Environment conflict{{"QUENDALINE_TOKEN_FILE", "/nonexistent"}, {"QUENDALINE_TOKEN", "x"}};
const std::string typeLine =
    failureLine("invalid_argument", "QUENDALINE_CREDENTIAL_TYPE must be api-key or oauth");
const std::string baseURLLine = failureLine("invalid_base_url", "Base URL must be an HTTPS origin");
const std::string conflictLine = failureLine(
    "credential_source_conflict", "Supply either a credential file or QUENDALINE_TOKEN, not both");

// Together the rows fix one order: arguments, base URL, credential type, credential conflict, and
// last the command itself. The first row has three faults, an http URL, a bad type and a surplus
// word, and only the surplus word is reported. Plain http is refused for a loopback address too,
// and so is an HTTPS URL with a path. A new check in the program needs a row against each of its
// neighbours. The row names become test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Entry, FailureOrderTest,
    testing::Values(OrderCase{"ArgumentsBeatTheBaseURL",
                              {"--base-url", "http://example.com", "version", "extra"},
                              badType,
                              failureLine("invalid_argument", "Unexpected argument: extra")},
                    OrderCase{"AnUnknownCommandBeatsTheBaseURL",
                              {"--base-url", "ftp://x", "launch"},
                              badType,
                              failureLine("invalid_argument", "Unknown command: launch")},
                    OrderCase{"TheBaseURLBeatsTheCredentialType",
                              {"--base-url", "http://127.0.0.1", "version"},
                              badType,
                              baseURLLine},
                    OrderCase{"ABaseURLWithAPathIsRefused",
                              {"--base-url", "https://127.0.0.1/api", "version"},
                              {},
                              baseURLLine},
                    OrderCase{"TheCredentialTypeFailsVersion", {"version"}, badType, typeLine},
                    OrderCase{"AnEmptyCredentialTypeFailsVersion",
                              {"version"},
                              {{"QUENDALINE_CREDENTIAL_TYPE", ""}},
                              typeLine},
                    OrderCase{"TheCredentialTypeBeatsAConflict",
                              {"version"},
                              {{"QUENDALINE_CREDENTIAL_TYPE", "api_key"},
                               {"QUENDALINE_TOKEN_FILE", ""},
                               {"QUENDALINE_TOKEN", ""}},
                              typeLine},
                    OrderCase{"AConflictFailsVersion", {"version"}, conflict, conflictLine},
                    OrderCase{"TheCredentialTypeBeatsTheCommand", {"integrate"}, badType, typeLine},
                    OrderCase{"AConflictBeatsTheCommand",
                              {"compute", "connect", "mac"},
                              conflict,
                              conflictLine}),
    [](const auto& info) { return info.param.name; });

// Commands of the macOS edition: parsed, then refused, and no connection is
// ever made to the server they are aimed at.
struct UnsupportedCase {
  const char* name;
  std::vector<std::string> arguments;
  // A view is enough because the rows point at the constants below, which live as long as the
  // program.
  std::string_view detail;
};

void PrintTo(const UnsupportedCase& row, std::ostream* out) { *out << row.name; }

constexpr std::string_view loginDetail =
    "Linux uses an existing employee credential supplied through a secret file or the environment. "
    "Interactive login and harness installation require macOS.";
constexpr std::string_view macDetail =
    "This capability uses Quendaline for Mac. Linux supports REST access through describe and "
    "call.";

// WithParamInterface and not TestWithParam: the latter would bring in a second testing::Test base
// beside the one from EndToEndTest.
class PlatformUnsupportedTest : public EndToEndTest,
                                public testing::WithParamInterface<UnsupportedCase> {};

TEST_P(PlatformUnsupportedTest, IsRefusedWithoutNetworkUse) {
  // The refusal must be the same under both environments, so it cannot depend on what withToken()
  // supplies.
  for (const Environment& environment : {trusting(), withToken()}) {
    expectOutcome(run(GetParam().arguments, environment),
                  failureLine("platform_unsupported", GetParam().detail), 2);
  }
  // Connections are counted, not requests, so one that was opened and dropped without a request
  // would fail too. Checked after the loop, the zero covers both runs.
  EXPECT_EQ(server_.connectionCount(), 0u);
}

// The commands for clients and login get one explanation, those for sync and compute the other.
// "compute connect mac" also stands in the order table above, where a credential conflict beats
// it; here nothing else is wrong, so its own refusal shows.
INSTANTIATE_TEST_SUITE_P(
    Entry, PlatformUnsupportedTest,
    testing::Values(
        UnsupportedCase{"Integrate", {"integrate"}, loginDetail},
        UnsupportedCase{"IntegrateAClient", {"integrate", "--client", "codex"}, loginDetail},
        UnsupportedCase{"Remove", {"remove", "--client", "Claude"}, loginDetail},
        UnsupportedCase{"AuthLogin", {"auth", "login", "--client", "cursor"}, loginDetail},
        UnsupportedCase{"SyncWait", {"sync", "wait", "notes", "--wait-seconds", "1"}, macDetail},
        UnsupportedCase{"SyncResolve", {"sync", "resolve", "notes"}, macDetail},
        UnsupportedCase{"ComputeConnectMac", {"compute", "connect", "mac", "--json"}, macDetail}),
    [](const auto& info) { return info.param.name; });

TEST(EntryTest, ParsingStillComesFirstForUnsupportedCommands) {
  // With --client the same command gets platform_unsupported in the table above. Leaving the
  // option out must give the argument error, so the grammar of unsupported commands has to be kept
  // complete.
  expectOutcome(bare({"remove"}), failureLine("invalid_argument", "--client is required"), 2);
  expectOutcome(
      bare({"sync", "push", "notes"}),
      failureLine("invalid_argument", "Use sync resolve PATH, sync status PATH, or sync wait PATH"),
      2);
}

// --- standard input ---------------------------------------------------------

class StandardInputTest : public EndToEndTest {
 protected:
  void SetUp() override {
    // Three answers are more than any test of this fixture should use. A surplus request is thus
    // answered and shows up in the request count.
    for (int i = 0; i < 3; ++i) server_.enqueue(ScriptedResponse::json(201, R"({"id":1})"));
  }
  BinaryOutcome post(BinaryRun::Input input) {
    return run({"call", "POST", "/api/things"}, withToken(), std::move(input));
  }
  // The scripted answer has no X-Request-ID, hence nullopt for the request id.
  const std::string createdLine = answerLine(R"({"id":1})", true, std::nullopt, 201);
};

TEST_F(StandardInputTest, APipeIsTheBody) {
  // The body is parsed and written anew, not passed through: outer white space goes, the keys are
  // sorted, 2.50 becomes 2.5, and the slash stays unescaped.
  expectOutcome(post(BinaryRun::Pipe{" \t{\"b\":[1,2.50],\"a\":\"x/y\"}\r\n"}), createdLine, 0);
  // ASSERT, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "POST", "/api/things", R"({"a":"x/y","b":[1,2.5]})");
}

TEST_F(StandardInputTest, AFileIsTheBody) {
  std::ofstream(directory_ / "body.json") << "[\"\\u00e9\",null]\n";
  expectOutcome(post(BinaryRun::File{directory_ / "body.json"}), createdLine, 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "POST", "/api/things", "[\"\xC3\xA9\",null]");
}

TEST_F(StandardInputTest, DevNullIsNoBody) {
  expectOutcome(post(BinaryRun::DevNull{}), createdLine, 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  // No fourth argument: the request must come without a body.
  expectRequest(server_.requests()[0], "POST", "/api/things");
}

TEST_F(StandardInputTest, OnlyWhiteSpaceIsNoBodyAndNullIsOne) {
  expectOutcome(post(BinaryRun::Pipe{" \r\n\t\n"}), createdLine, 0);
  // null is a complete JSON text and has to be sent as the four bytes it is, not mistaken for an
  // absent body.
  expectOutcome(post(BinaryRun::Pipe{"null"}), createdLine, 0);
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[0], "POST", "/api/things");
  expectRequest(server_.requests()[1], "POST", "/api/things", "null");
}

TEST_F(StandardInputTest, ABodyThatIsNotJSONIsRefusedBeforeAnyRequest) {
  expectOutcome(post(BinaryRun::Pipe{"{"}),
                failureLine("invalid_argument", "Request body must be valid JSON"), 2);
  EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST(EntryTest, EveryCommandWaitsForTheEndOfStandardInput) {
  // The pipe stays open for 400 ms after the run starts. Its text is not JSON, which version must
  // not mind, since only a request body is parsed.
  BinaryOutcome version = bare({"version"}, {}, BinaryRun::Pipe{"ignored", 400ms});
  expectOutcome(version, versionLine, 0);
  EXPECT_FALSE(version.wroteBeforeInputClosed);
  // Only a lower bound: a slow machine may take longer, but a shorter run means the program did
  // not wait for the end of input.
  EXPECT_GE(version.elapsed, 400ms);
  // An argument error too is reported only once the input has ended.
  BinaryOutcome nothing = bare({}, {}, BinaryRun::Pipe{"", 400ms});
  expectOutcome(nothing, failureLine("invalid_argument", "A command is required"), 2);
  EXPECT_FALSE(nothing.wroteBeforeInputClosed);
  EXPECT_GE(nothing.elapsed, 400ms);
}

TEST(EntryTest, VersionReadsAndIgnoresStandardInput) {
  // A mebibyte is far more than the 64 KiB a Linux pipe holds by default, so the writer can finish
  // only if the program drains its input instead of just leaving it.
  expectOutcome(bare({"version"}, {}, BinaryRun::Pipe{std::string(1 << 20, 'x')}), versionLine, 0);
}

TEST(EntryTest, AnUnreadableStandardInputIsALocalFailure) {
  testsupport::TemporaryDirectory directory;
  // A directory can be opened for reading on Linux, but read() on it fails with EISDIR. This gives
  // a real read error without special permissions. `directory` has to outlive the run, or the path
  // would be gone.
  expectOutcome(bare({"version"}, {}, BinaryRun::File{directory.path()}),
                failureLine("input_read_failed", "Standard input could not be read"), 2);
}

// --- standard output ----------------------------------------------------------

TEST(EntryTest, AClosedStandardOutputExitsWithTwo) {
  // Two different errors: writing to a closed descriptor gives EBADF, writing to a pipe without a
  // reader gives EPIPE together with SIGPIPE.
  for (BinaryRun::Output output : {BinaryRun::Output::closed, BinaryRun::Output::brokenPipe}) {
    BinaryOutcome outcome = bare({"version"}, {}, BinaryRun::DevNull{}, output);
    EXPECT_EQ(outcome.exitCode, 2);
    // SIGPIPE ends a process by default, so the program must not leave it at that if it is to
    // reach its own exit code.
    EXPECT_EQ(outcome.signal, std::nullopt);
    EXPECT_EQ(outcome.standardError, "");
    // A failure line cannot be written either.
    outcome = bare({}, {}, BinaryRun::DevNull{}, output);
    // This run exits with 2 even when its line can be written, so the signal and the empty
    // standard error are the telling checks here.
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.signal, std::nullopt);
    EXPECT_EQ(outcome.standardError, "");
  }
}

class StandardOutputTest : public EndToEndTest {};

TEST_F(StandardOutputTest, TheCommandRunsAndTheUnwritableLineExitsWithTwo) {
  // A success would otherwise leave with 0: the exit code must tell that
  // the line was lost.
  for (BinaryRun::Output output : {BinaryRun::Output::closed, BinaryRun::Output::brokenPipe}) {
    server_.enqueue(ScriptedResponse::json(200, R"({"id":"u1"})"));
    // invocation() hands over the BinaryRun itself, so that its output can be changed before it is
    // started.
    BinaryRun binary = invocation({"call", "GET", "/api/users/me"}, withToken());
    binary.output = output;
    BinaryOutcome outcome = testsupport::runBinary(binary);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.signal, std::nullopt);
    EXPECT_EQ(outcome.standardError, "");
  }
  // One request for each kind of output: the program neither refuses to start work because
  // standard output is dead nor repeats the call after the write fails.
  ASSERT_EQ(server_.requests().size(), 2u);
  expectRequest(server_.requests()[0], "GET", "/api/users/me");
  expectRequest(server_.requests()[1], "GET", "/api/users/me");
}

TEST_F(StandardOutputTest, ABodyTooDeepToPrintGivesNoLineAndExitTwo) {
  // The reader takes 512 levels; the line holds 511 with the envelope.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The envelope adds one level. 510 makes a line of 511 levels, which fits; 511 is still accepted
  // by the reader but would make 512, which does not.
  server_.enqueue(ScriptedResponse::json(200, nested(510)));
  server_.enqueue(ScriptedResponse::json(200, nested(511)));
  expectOutcome(run({"call", "GET", "/api/deep"}, withToken()),
                answerLine(nested(510), true, std::nullopt, 200), 0);
  // Not even a failure line appears, so the exit code alone tells the caller, although the server
  // did answer.
  expectOutcome(run({"call", "GET", "/api/deeper"}, withToken()), "", 2);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(StandardOutputTest, ANonBlockingPipeStillGetsTheWholeLine) {
  // Far more than a pipe holds, to a reader that waits before reading.
  std::string items;
  // The digits take 488,890 bytes, the quotes 200,000 and the commas 99,999: 788,889 bytes before
  // the brackets, about twelve times what a Linux pipe holds by default.
  for (int i = 0; i < 100000; ++i) items += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  server_.enqueue(ScriptedResponse::json(200, "[" + items + "]"));
  BinaryRun binary = invocation({"call", "GET", "/api/items"}, withToken());
  // On such a pipe write() takes only part of the data or fails with EAGAIN once it is full. The
  // program has to wait and go on from where it stopped; the 300 ms without a reader make sure
  // that it gets there.
  binary.nonBlockingOutput = true;
  binary.outputUnreadFor = 300ms;
  BinaryOutcome outcome = testsupport::runBinary(binary);
  std::string line = answerLine("[" + items + "]", true, std::nullopt, 200);
  // The size is compared first so that a cut line is reported as two numbers.
  EXPECT_EQ(outcome.standardOutput.size(), line.size());
  EXPECT_TRUE(outcome.standardOutput == line);  // too long to be shown
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.signal, std::nullopt);
  EXPECT_EQ(outcome.standardError, "");
}

}  // namespace
}  // namespace quendaline::endtoend
