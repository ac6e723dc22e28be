// Answers that a careless client would take at their word: interim heads
// written oddly, a switch of protocols nobody asked for, bodies that end
// with the connection but were cut, and codings stacked on codings. The
// line must describe the answer libcurl took as final, and a body counts
// only when it is known to be whole; otherwise the old output file stays
// and nothing is left beside it.

#include <filesystem>
#include <fstream>

#include "FileSystem.h"
#include "api/SHA256Digest.h"
#include "end-to-end/EndToEndTest.h"
#include "support/LargeBodies.h"

namespace quendaline::endtoend {
namespace {

namespace fs = std::filesystem;
using testsupport::gzipped;
using testsupport::Headers;
using testsupport::mebibyte;

constexpr std::string_view oldContent = "the old content";

class HostileServerTest : public EndToEndTest {
 protected:
  HostileServerTest() { std::ofstream(file_) << oldContent; }

  BinaryOutcome call(std::string method, bool output) {
    std::vector<std::string> arguments{"call", std::move(method), "/api/files/1"};
    if (output) arguments.insert(arguments.end(), {"--output", file_.string()});
    return run(arguments, withToken());
  }
  // The output file's directory holds the old file and nothing else.
  void expectOldFileAlone() const {
    EXPECT_EQ(readFile(file_), std::string(oldContent));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"out.bin"});
  }

  fs::path file_ = directory_ / "out.bin";
};

// --- which head is the answer's ---------------------------------------------------

class InterimHeadTest : public HostileServerTest,
                        public testing::WithParamInterface<const char*> {};

// libcurl reads the code past any white space: a 103 so written is interim
// for it, and the line and the file come from the head after it.
TEST_P(InterimHeadTest, TheFinalHeadGivesTheRequestIDTypeAndCoding) {
  std::string interim = std::string("HTTP/1.1 ") + GetParam() +
                        "103 Early Hints\r\nX-Request-ID: r-interim\r\nContent-Type: "
                        "text/html\r\nLink: </style.css>\r\n\r\n";
  std::string bytes = testsupport::patternBytes(0, 100000);
  ScriptedResponse binary = ScriptedResponse::body(200, gzipped(bytes),
                                                   {{"X-Request-ID", "r-final"},
                                                    {"Content-Type", "application/octet-stream"},
                                                    {"Content-Encoding", "gzip"}});
  binary.interimHeads = {interim};
  server_.enqueue(binary);
  expectOutcome(
      call("GET", true),
      answerLine(fileObject(bytes.size(), R"("application/octet-stream")", file_, sha256Hex(bytes)),
                 true, "r-final", 200),
      0);
  EXPECT_EQ(readFile(file_), bytes);

  ScriptedResponse json = ScriptedResponse::json(
      200, gzipped(R"({"a":1})"), {{"X-Request-ID", "r-final"}, {"Content-Encoding", "gzip"}});
  json.interimHeads = {interim};
  server_.enqueue(json);
  expectOutcome(call("GET", false), answerLine(R"({"a":1})", true, "r-final", 200), 0);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, InterimHeadTest, testing::Values("\t", "\v", "\f", " \t"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(HostileServerTest, AnUnaskedSwitchOfProtocolsIsTheAnswerWithItsOwnHead) {
  ScriptedResponse response =
      ScriptedResponse::json(101, "{}", {{"X-Request-ID", "r-101"}, {"Upgrade", "other"}});
  response.closeDelimited = true;
  server_.enqueue(response);
  expectOutcome(call("GET", false), answerLine("{}", false, "r-101", 101), 3);
}

// --- bodies that end where the connection does ----------------------------------

struct CutCase {
  const char* name;
  const char* method;
  std::size_t size;
  bool output;
};

void PrintTo(const CutCase& test, std::ostream* out) { *out << test.name; }

class CutBodyTest : public HostileServerTest, public testing::WithParamInterface<CutCase> {};

// Neither a length nor chunks frame the body: only TLS close_notify tells
// its end from a cut connection.
TEST_P(CutBodyTest, ABodyWithoutCloseNotifyIsATransportFailure) {
  const CutCase& test = GetParam();
  ScriptedResponse response;
  response.headers = {{"X-Request-ID", "r-cut"}, {"Content-Type", "application/octet-stream"}};
  response.closeDelimited = true;
  response.closeNotify = false;
  response.source = testsupport::patternSource(test.size);
  server_.enqueue(response);
  std::string_view detail = std::string_view(test.method) == "GET" ? readDetail : writeDetail;
  expectOutcome(call(test.method, test.output), failureLine("transport_error", detail), 3);
  expectOldFileAlone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CutBodyTest,
                         testing::Values(CutCase{"SmallWithoutOutput", "GET", 1000, false},
                                         CutCase{"SmallWritten", "GET", 1000, true},
                                         CutCase{"TenMiBWritten", "GET", 10 * mebibyte, true},
                                         CutCase{"TenMiBWrittenByPost", "POST", 10 * mebibyte,
                                                 true},
                                         CutCase{"EmptyByPut", "PUT", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileServerTest, ABodyEndedWithCloseNotifyIsWhole) {
  constexpr std::uint64_t size = 10 * mebibyte;
  ScriptedResponse response;
  response.headers = {{"X-Request-ID", "r-whole"}};
  response.closeDelimited = true;
  response.source = testsupport::patternSource(size);
  server_.enqueue(response);
  expectOutcome(call("GET", true),
                answerLine(fileObject(size, "null", file_, testsupport::patternDigest(size)), true,
                           "r-whole", 200),
                0);
  EXPECT_TRUE(readFile(file_) == testsupport::patternBytes(0, size));

  ScriptedResponse json = ScriptedResponse::json(200, R"({"b":2})", {{"X-Request-ID", "r-whole"}});
  json.closeDelimited = true;
  server_.enqueue(json);
  expectOutcome(call("GET", false), answerLine(R"({"b":2})", true, "r-whole", 200), 0);
}

// --- content codings ----------------------------------------------------------------

struct CodingCase {
  const char* name;
  const char* encoding;
  int layers;  // of gzip over the body
};

void PrintTo(const CodingCase& test, std::ostream* out) { *out << test.name; }

class StackedCodingTest : public HostileServerTest,
                          public testing::WithParamInterface<CodingCase> {};

// Each gzip layer may multiply the body by a thousand: three of them turn a
// few hundred bytes into gigabytes. One coding is all that is undone.
TEST_P(StackedCodingTest, MoreThanOneCodingIsATransportFailure) {
  const CodingCase& test = GetParam();
  std::string body = testsupport::patternBytes(0, 100000);
  for (int i = 0; i < test.layers; ++i) body = gzipped(body);
  server_.enqueue(ScriptedResponse::body(
      200, body, {{"X-Request-ID", "r-coded"}, {"Content-Encoding", test.encoding}}));
  expectOutcome(call("GET", true), failureLine("transport_error", readDetail), 3);
  expectOldFileAlone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StackedCodingTest,
                         testing::Values(CodingCase{"TwoGzip", "gzip, gzip", 2},
                                         CodingCase{"ThreeGzip", "gzip, gzip, gzip", 3},
                                         CodingCase{"AroundIdentity", "gzip, identity, gzip", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileServerTest, OneCodingBesideIdentityIsUndone) {
  std::string bytes = testsupport::patternBytes(0, 100000);
  for (const char* encoding : {"gzip", "identity, gzip", "x-gzip, identity"}) {
    server_.enqueue(ScriptedResponse::body(
        200, gzipped(bytes), {{"X-Request-ID", "r-coded"}, {"Content-Encoding", encoding}}));
    expectOutcome(
        call("GET", true),
        answerLine(fileObject(bytes.size(), "null", file_, sha256Hex(bytes)), true, "r-coded", 200),
        0);
    EXPECT_EQ(readFile(file_), bytes) << encoding;
  }
}

}  // namespace
}  // namespace quendaline::endtoend
