// Answers larger than the program may hold: without --output receiving stops
// just past 8 MiB of decoded body, with it the body streams into the file's
// temporary file; and a head of many lines is read in one pass.

#include <filesystem>
#include <fstream>

#include "FileSystem.h"
#include "api/SHA256Digest.h"
#include "end-to-end/EndToEndTest.h"
#include "support/LargeBodies.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Headers;
using testsupport::jsonOfSize;
using testsupport::mebibyte;
using testsupport::ServedResponse;

// The largest decoded body accepted without --output; limit + 1 is the first one refused.
constexpr std::size_t limit = 8 * mebibyte;

// A local failure, exit 2, that still reports the request id and status of the answer. Tests that
// expect it must script X-Request-ID as r-w.
const std::string writeFailedLine =
    R"({"body":{"error":{"code":"output_write_failed","detail":"Response could not be written to the requested file"}},"ok":false,"request_id":"r-w","status":200})"
    "\n";
// Fixed to the request id r-big, which the tests expecting this line have to script. It goes with
// exit 3, unlike the failed write.
const std::string tooLargeLine =
    R"({"body":{"error":{"code":"response_too_large","detail":"Responses larger than 8 MiB require --output FILE"}},"ok":false,"request_id":"r-big","status":200})"
    "\n";

class LargeResponseTest : public EndToEndTest {
 protected:
  BinaryOutcome call(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"call", "GET", "/api/files/1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments, withToken());
  }
  // How the one response went out, once it has ended.
  ServedResponse served() {
    // The program may exit before the server has noticed the closed connection, so the record is
    // read only after this wait. EXPECT and not ASSERT, since ASSERT cannot be used in a function
    // that returns a value; after a timeout with nothing recorded the caller gets a default
    // ServedResponse.
    EXPECT_TRUE(server_.waitForServed(1, 10s));
    auto all = server_.served();
    return all.empty() ? ServedResponse{} : all.front();
  }
  // Shows whether a temporary file was left beside the target.
  std::vector<std::string> entries() const { return testsupport::namesIn(directory_.path()); }
};

// --- without --output -----------------------------------------------------------

TEST_F(LargeResponseTest, AGzipBombIsTooLargeAndReadingStopsEarly) {
  // 1 GiB of zeros in about 1 MiB; all but the first 64 MiB wait for 10 s,
  // unless the program closes the connection first.
  server_.enqueue(testsupport::gzipBomb(16, 10s, {{"X-Request-ID", "r-big"}}));
  expectOutcome(call(), tooLargeLine, 3);
  ServedResponse sent = served();
  EXPECT_FALSE(sent.whole);
  // The limit of 8 MiB is passed within the first member, which alone decodes to 64 MiB, so no
  // byte of a second one may have been sent.
  EXPECT_LE(sent.bodyBytes, testsupport::gzipBombMember().size());  // the rest never went
}

TEST_F(LargeResponseTest, AVeryLongChunkedBodyIsTooLargeAndReadingStopsEarly) {
  ScriptedResponse response;
  response.headers = {{"X-Request-ID", "r-big"}};
  response.chunked = true;
  // 1 GiB in chunks, with no length announced: the program can learn that it is too much only by
  // counting what arrives.
  response.source = testsupport::patternSource(std::uint64_t{1} << 30);
  server_.enqueue(response);
  expectOutcome(call(), tooLargeLine, 3);
  ServedResponse sent = served();
  EXPECT_FALSE(sent.whole);
  // Well above 8 MiB, because the server can have handed over more than the program read before it
  // sees the connection close.
  EXPECT_LT(sent.bodyBytes, 64 * mebibyte);
}

TEST_F(LargeResponseTest, TheLimitIsOnTheDecodedBody) {
  // Both bodies travel as gzip, so the size on the wire decides nothing: exactly 8 MiB after
  // decoding is printed, one byte more is refused.
  std::string largest = jsonOfSize(limit);
  server_.enqueue(
      ScriptedResponse::json(200, testsupport::gzipped(largest),
                             {{"Content-Encoding", "gzip"}, {"X-Request-ID", "r-big"}}));
  expectOutcome(call(), answerLine(largest, true, "r-big", 200), 0);
  server_.enqueue(
      ScriptedResponse::json(200, testsupport::gzipped(jsonOfSize(limit + 1)),
                             {{"Content-Encoding", "gzip"}, {"X-Request-ID", "r-big"}}));
  expectOutcome(call(), tooLargeLine, 3);
}

// --- with --output ----------------------------------------------------------------

struct BoundaryCase {
  const char* name;
  std::size_t size;  // of the body as the file must hold it
  bool json;         // a JSON text rather than bytes that are not
  bool gzip;
  bool chunked;

  // Built when the test runs, so the table rows stay small instead of each holding 8 MiB.
  std::string decoded() const {
    return json ? jsonOfSize(size) : testsupport::patternBytes(0, size);
  }
};

void PrintTo(const BoundaryCase& test, std::ostream* out) { *out << test.name; }

class OutputBoundaryTest : public LargeResponseTest,
                           public testing::WithParamInterface<BoundaryCase> {};

TEST_P(OutputBoundaryTest, TheFileHoldsTheBodyAndTheLineItsCountAndDigest) {
  const BoundaryCase& test = GetParam();
  fs::path file = directory_ / "out.bin";
  // Content to be replaced: none of it may remain in the result.
  std::ofstream(file) << "an older file";
  std::string decoded = test.decoded();
  // The two are kept apart because the count, the digest and the file must all be those of
  // `decoded`, even when something else was sent.
  std::string sent = test.gzip ? testsupport::gzipped(decoded) : decoded;
  Headers headers{{"Content-Type", "application/octet-stream"}, {"X-Request-ID", "r-out"}};
  if (test.gzip) headers.emplace_back("Content-Encoding", "gzip");
  ScriptedResponse response = ScriptedResponse::body(200, "", headers);
  // An odd piece size keeps the cuts away from round buffer sizes. An uncompressed body of the
  // limit, 8,388,608 bytes, goes out as eight full pieces and a last one of 388,584.
  for (std::size_t at = 0; at < sent.size(); at += 1000003) {
    response.pieces.push_back({sent.substr(at, 1000003), {}});
  }
  response.chunked = test.chunked;
  server_.enqueue(response);
  expectOutcome(call({"--output", file.string()}),
                answerLine(fileObject(decoded.size(), R"("application/octet-stream")", file,
                                      sha256Hex(decoded)),
                           true, "r-out", 200),
                0);
  EXPECT_EQ(readFile(file), decoded);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
}

// Sizes on both sides of the limit show that with --output nothing changes at 8 MiB. The gzip rows
// place the boundary in the decoded size, and the JSON row must be stored byte for byte, not
// written anew.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, OutputBoundaryTest,
    testing::Values(BoundaryCase{"BinaryOfTheLimit", limit, false, false, false},
                    BoundaryCase{"BinaryOneByteOver", limit + 1, false, false, false},
                    BoundaryCase{"ChunkedOneByteOver", limit + 1, false, false, true},
                    BoundaryCase{"GzipDecodingToTheLimit", limit, false, true, true},
                    BoundaryCase{"GzipDecodingToOneByteOver", limit + 1, false, true, false},
                    BoundaryCase{"JSONOneByteOver", limit + 1, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the output file's directory held when the server was about to send
// the last 8 MiB of a body.
struct DirectoryWhileSending {
  // Empty if the file could not be read at that moment.
  std::optional<std::string> target;  // the target's content
  std::vector<fs::path> others;
  std::uintmax_t othersBytes = 0;
};

TEST_F(LargeResponseTest, ALargeDownloadStreamsIntoTheFile) {
  // 67,108,867 bytes: the odd 3 leave a short remainder at the end of any buffer of a round size.
  constexpr std::uint64_t total = 64 * mebibyte + 3;
  fs::path file = directory_ / "download.bin";
  std::ofstream(file) << "old";
  ScriptedResponse response;
  response.headers = {{"Content-Length", std::to_string(total)}, {"X-Request-ID", "r-out"}};
  auto source = testsupport::patternSource(total);
  // Shared pointers, because the lambda is copied along with the response: the count must stay one
  // count, and the test reads `seen` after the server has filled it.
  auto sent = std::make_shared<std::uint64_t>(0);
  auto seen = std::make_shared<std::optional<DirectoryWhileSending>>();
  response.source = [source, sent, seen, file]() -> std::optional<std::string> {
    // True from the first call at which at least 58,720,259 bytes have been handed out. The second
    // condition keeps that first snapshot from being overwritten by later calls.
    if (*sent + 8 * mebibyte >= total && !*seen) {
      DirectoryWhileSending& now = seen->emplace();
      now.target = readFile(file);
      for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path() == file) continue;
        now.others.push_back(entry.path());
        now.othersBytes += entry.file_size();
      }
    }
    // Fetched after the snapshot, so `sent` counts only pieces from earlier calls while the
    // directory is inspected.
    std::optional<std::string> piece = source();
    if (piece) *sent += piece->size();
    return piece;
  };
  server_.enqueue(response);
  expectOutcome(call({"--output", file.string()}),
                answerLine(fileObject(total, "null", file, testsupport::patternDigest(total)), true,
                           "r-out", 200),
                0);
  std::optional<std::string> written = readFile(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), total);
  // EXPECT_TRUE on the comparison keeps 64 MiB of bytes out of a failure message.
  EXPECT_TRUE(*written == testsupport::patternBytes(0, total));
  EXPECT_EQ(entries(), std::vector<std::string>{"download.bin"});
  // While it arrived, the body was going into one temporary file beside the
  // old one, which stayed as it was until the end.
  ASSERT_TRUE(server_.waitForServed(1, 10s));
  // Has to come after the wait, when the source is no longer writing to it, and as an ASSERT,
  // since the lines below dereference it.
  ASSERT_TRUE(seen->has_value());
  EXPECT_EQ((*seen)->target, "old");
  EXPECT_EQ((*seen)->others.size(), 1u);
  // About 56 MiB had been handed out by then, but part of that may still sit in socket buffers, so
  // the bound is lower. It rules out a program that gathers the body in memory and writes it at
  // the end.
  EXPECT_GT((*seen)->othersBytes, 32 * mebibyte);
}

TEST_F(LargeResponseTest, AFileSizeLimitMidDownloadKeepsTheOldFileAndStopsReceiving) {
  fs::path file = directory_ / "out.bin";
  std::ofstream(file) << "the old content";
  ScriptedResponse response;
  response.headers = {{"X-Request-ID", "r-w"}};
  response.chunked = true;
  response.source = testsupport::patternSource(std::uint64_t{256} << 20);
  server_.enqueue(response);
  // 12 MiB, in blocks of 512 bytes: the spool fails part-way.
  BinaryRun binary = withFileSizeLimit(
      invocation({"call", "GET", "/api/files/1", "--output", file.string()}, withToken()), 24576);
  // The limit is 24576 × 512 = 12,582,912 bytes. On Linux a write past it raises SIGXFSZ, which by
  // default ends the process, so a written line and exit 2 also show that the program survived the
  // signal.
  expectOutcome(testsupport::runBinary(binary), writeFailedLine, 2);
  EXPECT_EQ(readFile(file), "the old content");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
  ServedResponse sent = served();
  EXPECT_FALSE(sent.whole);
  // The source could give 256 MiB. Staying below 64 shows that receiving ended soon after the
  // write failed, without the rest being drained.
  EXPECT_LT(sent.bodyBytes, 64 * mebibyte);
}

TEST_F(LargeResponseTest, AnExchangeBrokenMidDownloadLeavesTheOldFileWhole) {
  fs::path file = directory_ / "out.bin";
  std::ofstream(file) << "the old content";
  // Announces 24 MiB and closes after 12.
  server_.enqueue(
      ScriptedResponse::closingMidBody(200, testsupport::patternBytes(0, 24 * mebibyte)));
  // A status of 200 had already arrived, but the line is the plain failure with null for status
  // and request id, because the body never became whole.
  expectOutcome(call({"--output", file.string()}), failureLine("transport_error", readDetail), 3);
  EXPECT_EQ(readFile(file), "the old content");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
}

TEST_F(LargeResponseTest, AFileThatCannotBePutInPlaceIsAFailedWrite) {
  fs::path file = directory_ / "out.bin";
  ScriptedResponse response;
  response.headers = {{"X-Request-ID", "r-w"}};
  response.chunked = true;
  // Something else takes the name once the body is being spooled.
  auto source = testsupport::patternSource(24 * mebibyte);
  auto sent = std::make_shared<std::uint64_t>(0);
  response.source = [source, sent, file]() -> std::optional<std::string> {
    std::optional<std::string> piece = source();
    // `sent` grows inside the condition, for every piece. Later pieces call create_directories()
    // again, which does nothing once the path exists. The inner directory matters: a file cannot
    // be renamed over a directory, and one that is not empty cannot simply be removed first.
    if (piece && (*sent += piece->size()) > 12 * mebibyte) fs::create_directories(file / "inside");
    return piece;
  };
  server_.enqueue(response);
  expectOutcome(call({"--output", file.string()}), writeFailedLine, 2);
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  // The one entry is the directory made by the server's source, so the spooled temporary file is
  // gone after the failure.
  EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
}

// --- the head -------------------------------------------------------------------

TEST_F(LargeResponseTest, SixtyThousandHeaderLinesAreReadPromptly) {
  ScriptedResponse response =
      ScriptedResponse::json(200, R"({"ok":1})", {{"X-Request-ID", "r-many"}});
  // These lines come on top of the ordinary fields. The request id must still be found among them,
  // as the expected r-many shows.
  response.rawFields = testsupport::shortHeaderLines(60000);
  server_.enqueue(response);
  // The run is ended after 20 s: reading a head of that size used to take longer.
  expectOutcome(call({"--timeout", "2"}), answerLine(R"({"ok":1})", true, "r-many", 200), 0);
}

}  // namespace
}  // namespace quendaline::endtoend
