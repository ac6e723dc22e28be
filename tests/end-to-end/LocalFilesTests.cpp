// Local files a run reads or names, end to end: the secret file is read no
// further than any token could reach, and an --output file must have a
// name the line can carry.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;

const std::string malformedLine = failureLine(
    "authorization_invalid",
    "The secret must contain one existing employee API key or OAuth grant. Replace it through "
    "your secret mechanism.");
const std::string outputNotUTF8Line =
    failureLine("invalid_argument", "--output FILE must be a UTF-8 path");

class LocalFilesTest : public EndToEndTest {
 protected:
  // `binary` started by bash with descriptor 3 reading the output of
  // `producer` (a process substitution, as QUENDALINE_TOKEN_FILE=<(...) gives
  // one), and QUENDALINE_TOKEN_FILE naming it. The token reaches the
  // producer through TOKEN_TEXT, which the program does not see.
  static BinaryRun readingTheSecretFrom(BinaryRun binary, const std::string& producer) {
    binary.environment.emplace_back("PATH", "/usr/bin:/bin");
    binary.environment.emplace_back("TOKEN_TEXT", secret);
    binary.arguments.insert(binary.arguments.begin(),
                            {"-c",
                             "exec 3< <(" + producer +
                                 "); unset TOKEN_TEXT; export QUENDALINE_TOKEN_FILE=/dev/fd/3; "
                                 "exec \"$0\" \"$@\"",
                             binary.program});
    binary.program = "/bin/bash";
    return binary;
  }
};

// Both would be read whole before: 1 GiB into memory, or /dev/zero until
// memory ran out ("internal_error" under a limit such as this one).
TEST_F(LocalFilesTest, AHugeOrEndlessSecretFileIsRefusedWithoutBeingRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  const fs::path sparse = directory_ / "sparse-token";
  std::ofstream(sparse) << secret;
  fs::resize_file(sparse, std::uintmax_t{1} << 30);
  const fs::path zeros = directory_ / "zeros-token";
  fs::create_symlink("/dev/zero", zeros);
  for (const fs::path& file : {sparse, zeros}) {
    server_.enqueue(ScriptedResponse::json(200, "{}"));
    BinaryRun binary =
        invocation({"call", "GET", "/api/users/me"}, trusting({{"QUENDALINE_TOKEN_FILE", file.string()}}));
    // 512 MiB of address space: far more than the program needs, far less
    // than the file.
    binary.arguments.insert(binary.arguments.begin(),
                            {"-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", binary.program});
    binary.program = "/bin/sh";
    expectOutcome(testsupport::runBinary(binary), malformedLine, 2);
    EXPECT_TRUE(server_.requests().empty()) << file;
  }
#endif
}

TEST_F(LocalFilesTest, ASecretFromAProcessSubstitutionIsReadWithinTheBound) {
  server_.enqueue(ScriptedResponse::json(200, R"({"id":7})", {{"X-Request-ID", "r-p"}}));
  expectOutcome(testsupport::runBinary(readingTheSecretFrom(
                    invocation({"call", "GET", "/api/users/me"}, trusting()),
                    "printf '%s\\n' \"$TOKEN_TEXT\"")),
                answerLine(R"({"id":7})", true, "r-p", 200), 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  expectRequest(server_.requests()[0], "GET", "/api/users/me");

  // The token's own letters going on for 3 MB: no token is that long.
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  expectOutcome(testsupport::runBinary(readingTheSecretFrom(
                    invocation({"call", "GET", "/api/users/me"}, trusting()),
                    "printf %s \"$TOKEN_TEXT\"; head -c 3000000 /dev/zero | tr '\\0' a")),
                malformedLine, 2);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The line names the file it wrote, and can only carry UTF-8; the name as
// the line would give it ("\ufffd\ufffd.bin") names no file.
TEST_F(LocalFilesTest, AnOutputNameThatIsNotUTF8IsRefusedBeforeAnyRequest) {
  const fs::path odd = directory_ / "\xFF";
  fs::create_directory(odd);
  struct Case {
    fs::path workingDirectory;
    std::vector<std::string> arguments;
  };
  for (const Case& c : {
           Case{directory_.path(), {"call", "GET", "/api/files/1", "--output", "\xFF\xFE.bin"}},
           Case{directory_.path(), {"wiki", "call", "GET", "/x", "--output", "caf\xE9.bin"}},
           // A relative name is joined to the working directory, whose name is not UTF-8.
           Case{odd, {"source", "call", "GET", "/x", "--output", "out.bin"}},
       }) {
    server_.enqueue(ScriptedResponse::body(200, "raw bytes"));
    BinaryRun binary = invocation(c.arguments, withToken());
    binary.workingDirectory = c.workingDirectory;
    expectOutcome(testsupport::runBinary(binary), outputNotUTF8Line, 2);
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::is_empty(odd));
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(directory_.path())) entries.push_back(entry);
  EXPECT_EQ(entries, std::vector<fs::path>{odd});
}

}  // namespace
}  // namespace quendaline::endtoend
