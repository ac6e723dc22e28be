// Exchanges that break: every way ends as "transport_error" with the
// method's detail, exit code 3 and nothing on standard error.

#include <functional>

#include "end-to-end/EndToEndTest.h"

namespace quendaline::endtoend {
namespace {

using namespace std::chrono_literals;

// Runs the program's call command through a table of faults, each combined with GET, POST and
// PATCH. A fault function prepares the server or changes the trust settings, and the environment
// it returns is then given to the program. The flags in each row say whether the request should
// have been recorded and whether the one-second timeout must have ended the run. A separate
// fixture covers a certificate with the wrong host name, because that needs a server built
// differently.
const std::string json = R"({"items":[)" + std::string(4000, '1') + "]}";

// Prepares the server (or the trust the program is given) for one fault;
// gives the program's environment.
using Fault = std::function<Environment(LoopbackTLSServer& server, const Environment& trusting)>;

struct FaultCase {
  const char* name;
  Fault fault;
  bool reachesTheServer;  // whether the request arrives before the fault
  // Defaults to false, so rows for faults that are noticed at once can leave it out.
  bool endsByTheTimeout = false;
};

struct MethodCase {
  const char* method;
  std::string_view detail;
};

// GoogleTest finds these overloads by the argument's type and uses them to show a failing
// parameter; without them it would print the raw bytes of the structs.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }
void PrintTo(const MethodCase& method, std::ostream* out) { *out << method.method; }

class FaultInjectionTest : public EndToEndTest,
                           public testing::WithParamInterface<std::tuple<FaultCase, MethodCase>> {};

TEST_P(FaultInjectionTest, IsATransportErrorWithTheMethodsDetail) {
  const auto& [fault, method] = GetParam();
  // Must come before the run, since this call queues the answer or sets the stall.
  Environment environment = fault.fault(server_, withToken());
  // The method is a C string, so it is wrapped in a string_view to compare the characters and not
  // the pointers.
  bool writes = std::string_view(method.method) != "GET";
  BinaryOutcome outcome = run({"call", method.method, "/api/things", "--timeout", "1"}, environment,
                              BinaryRun::Pipe{writes ? R"({"name":"n"})" : ""});
  expectOutcome(outcome, failureLine("transport_error", method.detail), 3);
  // The upper bound catches a run that ignores --timeout: the longest scripted delay is 30
  // seconds.
  EXPECT_LT(outcome.elapsed, 5s);
  if (fault.endsByTheTimeout) {
    // The lower bound shows that the run really lasted until the timeout and did not fail early
    // for another reason.
    EXPECT_GE(outcome.elapsed, 1s);
  }
  if (fault.reachesTheServer) {
    // Exactly one request also means that the program did not retry, which matters most for POST
    // and PATCH, whose outcome is unknown.
    ASSERT_EQ(server_.requests().size(), 1u);
    expectRequest(server_.requests()[0], method.method, "/api/things",
                  writes ? std::optional<std::string_view>(R"({"name":"n"})") : std::nullopt);
  } else {
    EXPECT_TRUE(server_.requests().empty());
  }
}

Environment without(Environment environment, std::string_view name) {
  // Works on the by-value copy, so the caller's environment keeps its variable.
  std::erase_if(environment, [&](const auto& variable) { return variable.first == name; });
  return environment;
}

const FaultCase faults[] = {
    {"ConnectionClosedMidBody",
     [](LoopbackTLSServer& server, const Environment& environment) {
       server.enqueue(ScriptedResponse::closingMidBody(200, json));
       return environment;
     },
     true},
    {"ContentLengthLongerThanTheBody",
     [](LoopbackTLSServer& server, const Environment& environment) {
       // The body is 10 + 4000 + 2 = 4012 bytes, but 4112 are announced. Closing the connection
       // lets the program notice the missing 100 bytes instead of waiting for them.
       server.enqueue(ScriptedResponse::json(
           200, json,
           {{"Content-Length", std::to_string(json.size() + 100)}, {"Connection", "close"}}));
       return environment;
     },
     true},
    {"TruncatedGzipBody",
     [](LoopbackTLSServer& server, const Environment& environment) {
       std::string compressed = testsupport::gzipped(json);
       // The cut is made after compression, so the compressed data itself stops halfway.
       server.enqueue(ScriptedResponse::json(200, compressed.substr(0, compressed.size() / 2),
                                             {{"Content-Encoding", "gzip"}}));
       return environment;
     },
     true},
    {"GzipBodyWithoutItsTrailer",
     [](LoopbackTLSServer& server, const Environment& environment) {
       // The whole deflate stream, but not the eight bytes of checksum and
       // length that end a gzip member.
       std::string compressed = testsupport::gzipped(json);
       // All of the JSON can be decompressed from what is sent, so a program that looked only at
       // the resulting text would wrongly report success.
       server.enqueue(ScriptedResponse::json(200, compressed.substr(0, compressed.size() - 8),
                                             {{"Content-Encoding", "gzip"}}));
       return environment;
     },
     true},
    {"StallAfterTheHeaders",
     [](LoopbackTLSServer& server, const Environment& environment) {
       ScriptedResponse response = ScriptedResponse::json(200, json);
       response.pieces.front().delayBefore = 30s;  // ended early when the server stops
       server.enqueue(std::move(response));
       return environment;
     },
     true, true},
    {"SilentServer",
     [](LoopbackTLSServer& server, const Environment& environment) {
       server.enqueue(ScriptedResponse::silent());
       return environment;
     },
     true, true},
    {"StalledHandshake",
     [](LoopbackTLSServer& server, const Environment& environment) {
       // The TLS handshake never completes, so no HTTP request can be recorded and the row expects
       // none.
       server.setStallHandshakes(true);
       return environment;
     },
     false, true},
    {"CertificateFromAnUntrustedAuthority",
     [](LoopbackTLSServer&, const Environment& environment) {
       // The system's store, which does not hold the test's authority.
       return without(environment, "SSL_CERT_FILE");
     },
     false},
    {"CertificateFromAnotherAuthority",
     [](LoopbackTLSServer&, const Environment& environment) {
       // Another server's authority, made once for the process.
       static const LoopbackTLSServer other;
       // The old entry is removed first; otherwise the variable would be in the list twice.
       Environment changed = without(environment, "SSL_CERT_FILE");
       changed.emplace_back("SSL_CERT_FILE", other.caFile().string());
       return changed;
     },
     false},
};

const MethodCase methods[] = {{"GET", readDetail}, {"POST", writeDetail}, {"PATCH", writeDetail}};

// Nine faults and three methods make 27 tests, with names such as SilentServer_POST.
INSTANTIATE_TEST_SUITE_P(EndToEnd, FaultInjectionTest,
                         testing::Combine(testing::ValuesIn(faults), testing::ValuesIn(methods)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).method;
                         });

// A certificate that the trusted authority issued, but for another host.
class WrongHostTest : public testing::Test {
 protected:
  // The program is told to trust this server's authority, so the host name is the only thing left
  // to refuse.
  LoopbackTLSServer server_{"DNS:api.elsewhere.invalid"};
};

TEST_F(WrongHostTest, ACertificateForAnotherNameIsRefused) {
  for (const MethodCase& method : methods) {
    BinaryRun binary;
    binary.program = QUENDALINE_BINARY;
    binary.arguments = {"--base-url", server_.origin(), "call", method.method, "/api/things"};
    binary.environment = {{"SSL_CERT_FILE", server_.caFile().string()},
                          {"QUENDALINE_TOKEN", secret}};
    expectOutcome(testsupport::runBinary(binary), failureLine("transport_error", method.detail), 3);
  }
  // Checked after all three methods: the token must not have been sent to a host whose name does
  // not match.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quendaline::endtoend
