/*
 * Runs URLSessionTransport against a TLS server on the loopback interface that plays back queued
 * responses in order and records what it received. A test queues its answers, sends requests and
 * then compares both sides: the APIResponse or the single transport error on one, the recorded
 * requests and connections on the other. Timed tests bound the duration from both sides to tell a
 * time-out from an early failure. The later tests give the request an inline limit, and check that
 * larger bodies are cut off or spooled into a file.
 */
#include "api/URLSessionTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "FileSystem.h"
#include "api/SHA256Digest.h"
#include "support/LargeBodies.h"
#include "support/LoopbackTLSServer.h"
#include "support/TemporaryDirectory.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

using namespace std::chrono_literals;
using testsupport::Headers;
using testsupport::LoopbackTLSServer;
using testsupport::mebibyte;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScriptedResponse;
using Clock = std::chrono::steady_clock;

// Declaration order matters: the certificate variable needs the server's authority file, and
// members are destroyed in reverse, so the transport goes before the server it may still be
// connected to.
class URLSessionTransportTest : public testing::Test {
 protected:
  APIRequest request(std::string method, std::string target,
                     std::map<std::string, std::string> headers = {},
                     std::optional<std::string> body = std::nullopt, double timeout = 10) {
    // The target is appended to the origin as it stands, so it has to start with a slash.
    return APIRequest(std::move(method), server_.origin() + target, std::move(headers),
                      std::move(body), timeout);
  }
  APIRequest get(std::string target, double timeout = 10) {
    return request("GET", target, {}, {}, timeout);
  }

  // Sends and expects the transport's failure; gives the seconds it took.
  double failingSeconds(const APIRequest& request) {
    // A steady clock keeps the measured time free of changes to the system's time.
    auto start = Clock::now();
    try {
      transport_.send(request);
      ADD_FAILURE() << "the exchange succeeded";
    } catch (const CLIError& error) {
      // Every failed exchange gives this same error, without status or ID, even if a head had
      // already arrived.
      EXPECT_EQ(error, CLIError("transport_error", "API request could not be completed",
                                ExitCode::apiFailure, std::nullopt, std::nullopt));
    }
    // Reached after an unexpected success too, so that case is reported by ADD_FAILURE while the
    // caller still gets a duration.
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  LoopbackTLSServer server_;
  ScopedEnvironmentVariable certificates_{"SSL_CERT_FILE", server_.caFile().string()};
  URLSessionTransport transport_;
};

TEST_F(URLSessionTransportTest, ARedirectIsTheAnswerAndIsNotFollowed) {
  // The second answer is there for a transport that follows the redirect; it must stay unused,
  // which the single recorded request shows.
  server_.enqueue(ScriptedResponse::body(302, "moved", {{"Location", server_.origin() + "/next"}}));
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  APIResponse response = transport_.send(get("/first"));
  EXPECT_EQ(response.status(), 302);
  EXPECT_EQ(response.headers().at("location"), server_.origin() + "/next");
  EXPECT_EQ(response.data(), "moved");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/first");
}

TEST_F(URLSessionTransportTest, ErrorStatusesAreNormalAnswers) {
  // A 401, 404 or 500 must come back as a response; whether it counts as an error is left to the
  // caller.
  for (int status : {401, 404, 500}) {
    server_.enqueue(ScriptedResponse::json(status, R"({"error":"x"})"));
    APIResponse response = transport_.send(get("/status"));
    EXPECT_EQ(response.status(), status);
    EXPECT_EQ(response.data(), R"({"error":"x"})");
  }
}

TEST_F(URLSessionTransportTest, HeaderNamesArriveLowerCased) {
  server_.enqueue(ScriptedResponse::body(200, "{}",
                                         {{"X-Request-ID", "req-1"},
                                          {"Content-Type", "application/json; charset=utf-8"},
                                          {"X-Custom-Field", "Mixed Case"}}));
  APIResponse response = transport_.send(get("/"));
  EXPECT_EQ(response.requestID(), "req-1");
  EXPECT_EQ(response.contentType(), "application/json; charset=utf-8");
  EXPECT_EQ(response.headers().at("x-custom-field"), "Mixed Case");
  // Goes through every name, so that fields added by the server itself are covered as well.
  for (const auto& [name, value] : response.headers()) {
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        << name;
  }

  // The second answer has neither field, which must give empty optionals and nothing left over
  // from the first response on the same transport.
  server_.enqueue(ScriptedResponse::body(200, "{}"));
  APIResponse bare = transport_.send(get("/"));
  EXPECT_EQ(bare.requestID(), std::nullopt);
  EXPECT_EQ(bare.contentType(), std::nullopt);
}

TEST_F(URLSessionTransportTest, RepeatedFieldsBecomeOneEntry) {
  // The names differ in case, yet they are one field; the values are joined in the order sent.
  server_.enqueue(ScriptedResponse::body(200, "", {{"Vary", "Accept"}, {"vary", "Origin"}}));
  APIResponse response = transport_.send(get("/"));
  EXPECT_EQ(response.headers().at("vary"), "Accept, Origin");
}

TEST_F(URLSessionTransportTest, GzipAndDeflateBodiesArriveDecoded) {
  std::string json = R"({"items":[)" + std::string(20000, '7') + "]}";
  server_.enqueue(
      ScriptedResponse::body(200, testsupport::gzipped(json), {{"Content-Encoding", "gzip"}}));
  APIResponse gzip = transport_.send(get("/gzip"));
  EXPECT_EQ(gzip.data(), json);
  EXPECT_EQ(gzip.headers().at("content-encoding"), "gzip");  // fields stay as sent

  server_.enqueue(
      ScriptedResponse::body(200, testsupport::deflated(json), {{"Content-Encoding", "deflate"}}));
  EXPECT_EQ(transport_.send(get("/deflate")).data(), json);

  // The offer is compared as an exact string, so a libcurl built with further codings must not
  // widen it.
  EXPECT_EQ(server_.requests()[0].header("Accept-Encoding"), "deflate, gzip");
}

TEST_F(URLSessionTransportTest, EveryFormOfTheOfferedCodingsIsDecoded) {
  std::string json = R"({"items":[)" + std::string(20000, '7') + "]}";
  // Both halves are compressed separately below to form a gzip body of two members, which has to
  // decode to the halves joined.
  std::string half = json.substr(0, json.size() / 2), rest = json.substr(json.size() / 2);
  std::string zlib = testsupport::deflated(json);
  std::string gzip = testsupport::gzipped(json);
  struct Case {
    std::string body;
    std::string encoding;
  };
  // The zlib wrapper has two bytes in front and a four-byte checksum behind, so the bare deflate
  // data is substr(2, size - 6). Names of codings are matched in any case, x-gzip stands for gzip,
  // and identity counts for nothing.
  const Case cases[] = {
      {zlib.substr(2, zlib.size() - 6), "deflate"},  // bare, without the zlib wrapper
      {testsupport::gzipped(half) + testsupport::gzipped(rest), "gzip"},  // two members
      {gzip, "identity, X-GZIP"},
      {gzip, "gzip, identity"},
      {gzip + std::string(5, '\0'), "gzip"},  // what follows the member is not one
  };
  for (const Case& c : cases) {
    server_.enqueue(ScriptedResponse::body(200, c.body, {{"Content-Encoding", c.encoding}}));
    EXPECT_EQ(transport_.send(get("/")).data(), json) << c.encoding;
  }
  std::vector<std::string> pieces;
  // Pieces of 100 bytes make the decoder carry its state from one chunk to the next.
  for (std::size_t at = 0; at < gzip.size(); at += 100) pieces.push_back(gzip.substr(at, 100));
  server_.enqueue(ScriptedResponse::trickle(200, pieces, 0ms, {{"Content-Encoding", "gzip"}}));
  EXPECT_EQ(transport_.send(get("/chunked")).data(), json);
  // An empty body labelled gzip holds no gzip data at all, but must not be taken for a truncated
  // one.
  server_.enqueue(ScriptedResponse::body(204, "", {{"Content-Encoding", "gzip"}}));
  EXPECT_EQ(transport_.send(get("/empty")).data(), "");
}

TEST_F(URLSessionTransportTest, ABodyThatDoesNotDecodeCompletelyFails) {
  std::string json = R"({"items":[)" + std::string(20000, '7') + "]}";
  std::string gzip = testsupport::gzipped(json);
  std::string zlib = testsupport::deflated(json);
  std::string corrupt = gzip;
  // XOR with a value other than zero is certain to change the byte, so the copy really is damaged.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  struct Case {
    std::string body;
    std::string encoding;
  };
  // A gzip member ends with eight bytes of checksum and length, and zlib data with a four-byte
  // checksum. The cases that lack just these hold all the content and must fail all the same.
  const Case cases[] = {
      {gzip.substr(0, gzip.size() / 2), "gzip"},
      {gzip.substr(0, gzip.size() - 8), "gzip"},  // no checksum and length
      {zlib.substr(0, zlib.size() - 4), "deflate"},
      {zlib.substr(2, zlib.size() / 2), "deflate"},
      {corrupt, "gzip"},
      {json, "gzip"},
      {gzip, "br"},  // not offered
      // One coding at most: each may multiply what the last gave.
      {testsupport::gzipped(gzip), "gzip, gzip"},
      {testsupport::gzipped(testsupport::gzipped(gzip)), "gzip, gzip, gzip"},
      {testsupport::deflated(gzip), "gzip, deflate"},
  };
  for (const Case& c : cases) {
    server_.enqueue(ScriptedResponse::body(200, c.body, {{"Content-Encoding", c.encoding}}));
    // The duration is of no interest here; the call is made for its check that the exchange fails.
    failingSeconds(get("/"));
  }
  // One request for each case shows that every failure came after the request went out and that
  // none was retried.
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

TEST_F(URLSessionTransportTest, ASilentServerTimesOutAfterTheTimeout) {
  server_.enqueue(ScriptedResponse::silent());
  double seconds = failingSeconds(get("/silent", 1.0));
  // The lower bound sits slightly under one second to allow for coarse timers, and the upper one
  // leaves room for a slow machine.
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 2.5);
  // A time-out must not lead to a second attempt.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(URLSessionTransportTest, AHeadThatComesTooLateTimesOut) {
  ScriptedResponse late = ScriptedResponse::json(200, "{}");
  // The head would come after 2.5 s, so ending before 2.3 s shows that the transport gave up and
  // did not wait for it.
  late.delayBeforeHead = 2500ms;
  server_.enqueue(late);
  double seconds = failingSeconds(get("/late", 1.0));
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 2.3);
}

TEST_F(URLSessionTransportTest, AStalledHandshakeCountsTowardsTheTimeout) {
  // The connection is accepted but TLS never completes, so the time-out has to cover the handshake
  // as well as the wait for an answer.
  server_.setStallHandshakes(true);
  double seconds = failingSeconds(get("/", 1.0));
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 2.5);
  // With no finished handshake there was no channel on which a request could arrive.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(URLSessionTransportTest, ATricklingServerDoesNotTimeOut) {
  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 8; ++i) {
    pieces.push_back("piece" + std::to_string(i) + ";");
    whole += pieces.back();
  }
  // Eight pieces 300 ms apart take 2.4 s, more than twice the limit.
  server_.enqueue(ScriptedResponse::trickle(200, pieces, 300ms));
  // The time-out of one second bounds the silence between bytes, not the whole exchange: each gap
  // of 300 ms is well below it.
  auto start = Clock::now();
  APIResponse response = transport_.send(get("/trickle", 1.0));
  // Guards the test itself: a server that sent the pieces faster would prove nothing about a
  // transfer longer than the time-out.
  EXPECT_GE(Clock::now() - start, 2300ms);
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.data(), whole);
}

TEST_F(URLSessionTransportTest, ARefusedConnectionFails) {
  // A port that was just free and has no listener.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Value initialisation leaves the port at zero, which asks the system to pick a free one;
  // getsockname then tells which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(probe);
  // The port is stored in network byte order, so it is converted before it goes into the URL.
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  double seconds = failingSeconds(APIRequest("GET", url, {}, std::nullopt, 10));
  // Half the time-out of ten seconds: a refusal must be reported when it happens.
  EXPECT_LT(seconds, 5.0);
}

TEST_F(URLSessionTransportTest, AConnectionClosedMidBodyFails) {
  // The server closes before the announced body is complete, so the bytes already received must
  // not be passed off as an answer.
  server_.enqueue(ScriptedResponse::closingMidBody(200, std::string(10000, 'x')));
  EXPECT_LT(failingSeconds(get("/cut")), 5.0);  // well before the time-out
}

ScriptedResponse endedByTheConnection(int status, std::string bytes, bool closeNotify) {
  ScriptedResponse response = ScriptedResponse::body(status, std::move(bytes));
  // With neither a length nor chunks, the end of the connection is the sole mark of the body's
  // end. TLS's close_notify then separates a finished body from one that was cut.
  response.closeDelimited = true;
  response.closeNotify = closeNotify;
  return response;
}

TEST_F(URLSessionTransportTest, ABodyEndedByTheConnectionIsWholeOnlyAfterCloseNotify) {
  // The first two of the five end with close_notify and succeed, even with an empty body. The last
  // three lack it and fail, whether the body is short, empty or long and whatever the status.
  server_.enqueue(endedByTheConnection(200, R"({"whole":true})", true));
  server_.enqueue(endedByTheConnection(200, "", true));
  server_.enqueue(endedByTheConnection(200, R"({"whole":false})", false));
  server_.enqueue(endedByTheConnection(200, "", false));
  server_.enqueue(endedByTheConnection(500, std::string(100000, 'x'), false));
  EXPECT_EQ(transport_.send(get("/")).data(), R"({"whole":true})");
  EXPECT_EQ(transport_.send(get("/")).data(), "");
  for (int i = 0; i < 3; ++i) EXPECT_LT(failingSeconds(get("/")), 5.0);
  EXPECT_EQ(server_.requests().size(), 5u);
}

TEST_F(URLSessionTransportTest, FramedBodiesNeedNoCloseNotify) {
  // A Content-Length or a final chunk already proves the body complete, so a connection that ends
  // without close_notify is no loss here.
  ScriptedResponse length = ScriptedResponse::body(200, "{}", {{"Connection", "close"}});
  length.closeNotify = false;
  ScriptedResponse chunked =
      ScriptedResponse::trickle(200, {"[1,", "2]"}, 0ms, {{"Connection", "close"}});
  chunked.closeNotify = false;
  // Answers without a body end at their head, however the connection ends.
  ScriptedResponse noContent = endedByTheConnection(204, "", false);
  ScriptedResponse notModified = endedByTheConnection(304, "", false);
  // The answers are queued in the order in which the calls below expect them.
  for (const ScriptedResponse& response : {length, chunked, noContent, notModified}) {
    server_.enqueue(response);
  }
  EXPECT_EQ(transport_.send(get("/")).data(), "{}");
  EXPECT_EQ(transport_.send(get("/")).data(), "[1,2]");
  EXPECT_EQ(transport_.send(get("/")).status(), 204);
  EXPECT_EQ(transport_.send(get("/")).status(), 304);
  // The same answer makes a GET fail for want of close_notify. For HEAD it succeeds, as such a
  // response has no body that could be cut short.
  server_.enqueue(endedByTheConnection(200, "", false));
  EXPECT_EQ(transport_.send(request("HEAD", "/")).status(), 200);
}

TEST_F(URLSessionTransportTest, AnUntrustedCertificateFails) {
  // A second server brings its own authority, which did not sign the certificate of server_.
  LoopbackTLSServer other;
  // The transport already exists at this point, so the failure also shows that the variable is
  // read later than its construction.
  ScopedEnvironmentVariable wrongAuthority("SSL_CERT_FILE", other.caFile().string());
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  failingSeconds(get("/"));
  // Verification has to fail inside the handshake, before the request and any credentials in it
  // are sent.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(URLSessionTransportTest, TheMethodAndBodyGoOutExactlyAsGiven) {
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  // Methods are case-sensitive in HTTP, so "get" must not be turned into "GET".
  transport_.send(request("get", "/lower"));
  transport_.send(
      request("PATCH", "/with-body", {{"Content-Type", "application/json"}}, R"({"a":1})"));
  transport_.send(request("POST", "/no-body"));
  auto received = server_.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "get");
  EXPECT_EQ(received[1].method, "PATCH");
  EXPECT_EQ(received[1].body, R"({"a":1})");
  EXPECT_EQ(received[1].header("Content-Type"), "application/json");
  // The seven bytes of {"a":1}.
  EXPECT_EQ(received[1].header("Content-Length"), "7");
  EXPECT_EQ(received[2].method, "POST");
  EXPECT_EQ(received[2].body, "");
  // A POST without a body announces no length at all, not a length of zero.
  EXPECT_EQ(received[2].header("Content-Length"), std::nullopt);
}

std::set<std::string> lowerCaseNames(const Headers& headers) {
  // A set hides order and repetition, so the comparison is about which names were sent and not how
  // often.
  std::set<std::string> names;
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    names.insert(lower);
  }
  return names;
}

TEST_F(URLSessionTransportTest, OnlyTheCallersHeadersAndTheProtocolsAreSent) {
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  // libcurl drops a header written as a name and colon with nothing after it, so an empty value
  // needs its own form to reach the server.
  transport_.send(request("GET", "/", {{"User-Agent", "quendaline/1"}, {"X-Empty", ""}}));
  transport_.send(request("PUT", "/", {}, std::string(2 << 20, 'b')));  // large enough for Expect
  auto received = server_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(lowerCaseNames(received[0].headers),
            (std::set<std::string>{"host", "user-agent", "x-empty", "accept-encoding"}));
  EXPECT_EQ(received[0].header("X-Empty"), "");
  // libcurl would add Accept, and a Content-Type or Expect for some bodies, by itself; none of
  // them may appear unless the caller set it.
  EXPECT_EQ(lowerCaseNames(received[1].headers),
            (std::set<std::string>{"host", "accept-encoding", "content-length"}));
  EXPECT_EQ(received[1].body.size(), std::size_t{2 << 20});
}

TEST_F(URLSessionTransportTest, HeaderTextThatWouldEndTheLineIsNotSent) {
  for (const std::string& value :
       std::vector<std::string>{"a\r\nX-Injected: 1", std::string("a\0b", 3), "a\nb"}) {
    // A line break in the value would start a header of its own, and a NUL would cut the value
    // short. The request is refused rather than sent in altered form.
    failingSeconds(request("GET", "/", {{"Authorization", value}}));
  }
  failingSeconds(request("GET", "/", {{"X-Bad\r\nName", "v"}}));
  // A colon inside the name would move the boundary between name and value.
  failingSeconds(request("GET", "/", {{"X:Colon", "v"}}));
  // None of the five requests may reach the server, not even without the offending header.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(URLSessionTransportTest, HeadDoesNotWaitForTheAnnouncedBody) {
  server_.enqueue(ScriptedResponse::body(200, std::string(5000, 'x')));
  // The answer announces 5000 bytes that do not belong to a HEAD response; waiting for them would
  // run into the two-second time-out and fail.
  APIResponse response = transport_.send(request("HEAD", "/head", {}, std::nullopt, 2.0));
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.data(), "");
  EXPECT_EQ(response.headers().at("content-length"), "5000");
}

TEST_F(URLSessionTransportTest, RequestsShareOneConnection) {
  for (int i = 0; i < 3; ++i) {
    server_.enqueue(ScriptedResponse::json(200, "{}"));
    transport_.send(get("/again"));
  }
  // Reuse spares a TLS handshake for each request, and works only if the previous response was
  // read to its end.
  EXPECT_EQ(server_.connectionCount(), 1u);
}

TEST_F(URLSessionTransportTest, AFailedExchangeLeavesTheTransportUsable) {
  server_.enqueue(ScriptedResponse::silent());
  // The server has this request but gives no answer, so its connection cannot serve the next
  // exchange.
  failingSeconds(get("/silent", 1.0));
  server_.enqueue(ScriptedResponse::json(200, R"({"ok":true})"));
  // The second answer must belong to the second request, with nothing carried over from the failed
  // one.
  EXPECT_EQ(transport_.send(get("/after")).data(), R"({"ok":true})");
}

TEST_F(URLSessionTransportTest, BodiesKeepSpareCapacityForInPlaceReading) {
  // Chunks announce no total, so the buffer has to grow as they come; 70000 + 3 gives the 70003
  // expected below.
  ScriptedResponse chunked =
      ScriptedResponse::trickle(200, {std::string(70000, 'a'), std::string(3, 'b')}, 0ms);
  server_.enqueue(ScriptedResponse::body(204, ""));
  server_.enqueue(ScriptedResponse::body(200, std::string(1 << 20, 'z')));
  server_.enqueue(chunked);
  // The sizes follow the order of the queued answers: empty, announced in advance, and chunked.
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, std::size_t{70003}}) {
    APIResponse response = transport_.send(get("/"));
    EXPECT_EQ(response.data().size(), size);
    // The spare room has to be there even for an empty body.
    EXPECT_GE(response.data().capacity() - response.data().size(), 64u);
  }
}

TEST_F(URLSessionTransportTest, OnlyTheFinalAnswersFieldsAreTaken) {
  ScriptedResponse response = ScriptedResponse::body(200, "{}", {{"X-Request-ID", "final"}});
  // Two interim heads in a row; their fields must be dropped when the final head starts.
  response.interimHeads = {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n",
                           "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"};
  // Sent as raw text because it tests the wire form: no blank after the colon, a folded line and
  // an empty value.
  response.rawFields = "Link:</b>\r\nX-Folded: one\r\n   two  \r\nEmpty:\r\n";
  response.chunked = true;
  // Link also occurs in the head, so a trailer that was taken would show up as a joined value.
  response.trailers = {{"X-Trailer", "t"}, {"Link", "</c>"}};
  server_.enqueue(response);
  APIResponse answer = transport_.send(get("/"));
  EXPECT_EQ(answer.data(), "{}");
  // The whole map is compared, so any interim or trailer field that slipped in would fail the
  // test.
  EXPECT_EQ(answer.headers(),
            (std::map<std::string, std::string>{{"x-request-id", "final"},
                                                {"link", "</b>"},
                                                {"x-folded", "one two"},
                                                {"empty", ""},
                                                {"transfer-encoding", "chunked"}}));
}

TEST_F(URLSessionTransportTest, AnInterimCodeAfterOtherWhiteSpaceIsStillInterim) {
  std::string json = R"({"items":[)" + std::string(20000, '7') + "]}";
  for (const char* space : {"\t", "\v", "\f", " \t"}) {
    // The body is compressed because the coding is named in the final head alone: losing track of
    // which head is final would leave the data undecoded.
    ScriptedResponse response = ScriptedResponse::body(200, testsupport::gzipped(json),
                                                       {{"X-Request-ID", "final"},
                                                        {"Content-Type", "application/json"},
                                                        {"Content-Encoding", "gzip"}});
    response.interimHeads = {std::string("HTTP/1.1 ") + space +
                             "103 Early Hints\r\nX-Request-ID: interim\r\nContent-Type: "
                             "text/html\r\nLink: </a>\r\n\r\n"};
    server_.enqueue(response);
    APIResponse answer = transport_.send(get("/"));
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.requestID(), "final");
    EXPECT_EQ(answer.contentType(), "application/json");
    // Link was sent in the interim head and not in the final one, so its absence shows that the
    // earlier fields were discarded.
    EXPECT_EQ(answer.headers().count("link"), 0u);
    EXPECT_EQ(answer.data(), json);
  }
}

TEST_F(URLSessionTransportTest, AnUnaskedSwitchOfProtocolsIsTheAnswerWithItsOwnFields) {
  // Although 101 is in the 1xx range, no further head follows it, so it is the final answer. Its
  // body ends with the connection and needs close_notify to count as whole.
  ScriptedResponse response = endedByTheConnection(101, "{}", true);
  // Assigning the map replaces whatever fields the helper had set.
  response.headers = {{"X-Request-ID", "r-101"}, {"Upgrade", "other"}};
  server_.enqueue(response);
  APIResponse answer = transport_.send(get("/"));
  EXPECT_EQ(answer.status(), 101);
  EXPECT_EQ(answer.requestID(), "r-101");
  EXPECT_EQ(answer.headers().at("upgrade"), "other");
  EXPECT_EQ(answer.data(), "{}");
}

TEST_F(URLSessionTransportTest, TrailersThatLookLikeAStatusLineStartNoHead) {
  // With the empty body no data arrives between head and trailers, so the start of the body cannot
  // be what keeps the trailers out.
  for (std::string body : {"", "{}"}) {
    ScriptedResponse response = ScriptedResponse::body(200, body, {{"X-Request-ID", "final"}});
    response.chunked = true;
    // The first trailer's name reads like a status line. If it started a new head, the ID and
    // content type after it would replace the real ones.
    response.trailers = {
        {"HTTP/1.1 200 OK", "x"}, {"X-Request-ID", "trailer"}, {"Content-Type", "text/html"}};
    server_.enqueue(response);
    APIResponse answer = transport_.send(get("/"));
    EXPECT_EQ(answer.requestID(), "final") << body;
    EXPECT_EQ(answer.contentType(), std::nullopt) << body;
    EXPECT_EQ(answer.data(), body);
  }
}

TEST_F(URLSessionTransportTest, SixtyThousandHeaderLinesGiveTheirJoinedFields) {
  ScriptedResponse response = ScriptedResponse::body(200, "{}");
  response.rawFields = testsupport::shortHeaderLines(60000);
  server_.enqueue(response);
  APIResponse answer = transport_.send(get("/", 2));
  auto expected = testsupport::shortHeaderFields(60000);
  // The server adds the length of "{}" itself, so it has to join the expected fields.
  expected.emplace("content-length", "2");
  EXPECT_EQ(answer.headers(), expected);
  EXPECT_EQ(answer.data(), "{}");
}

// --- bodies past the request's inline limit ----------------------------------

constexpr std::int64_t inlineLimit = 8 * mebibyte;

// Adds a request with an inline limit and, optionally, a file for what exceeds it. A failed
// exchange throws, whereas a body that is cut off or cannot be written still gives a response,
// with its status and headers.
class LargeBodyTest : public URLSessionTransportTest {
 protected:
  APIRequest limited(std::optional<std::filesystem::path> file = std::nullopt,
                     std::int64_t limit = inlineLimit) {
    return APIRequest("GET", server_.origin() + "/large", {}, std::nullopt, 10, limit,
                      std::move(file));
  }
  // How the one response went out, once it has ended.
  testsupport::ServedResponse served() {
    // send can return while the server is still writing, so what was sent is final only after this
    // wait.
    EXPECT_TRUE(server_.waitForServed(1, 10s));
    auto all = server_.served();
    // If the wait failed, an empty record lets the remaining checks run instead of reading past
    // the end of the list.
    return all.empty() ? testsupport::ServedResponse{} : all.front();
  }
  std::vector<std::string> entries() const { return testsupport::namesIn(directory_.path()); }

  testsupport::TemporaryDirectory directory_;
};

TEST_F(LargeBodyTest, AGzipBombIsCutOffOnceItsDecodedBodyPassesTheLimit) {
  server_.enqueue(testsupport::gzipBomb(16, 10s, {{"X-Request-ID", "r-bomb"}}));
  APIResponse response = transport_.send(limited());
  // Being cut off is an outcome and not a transport error: status and ID must still be there for
  // the caller's message.
  EXPECT_EQ(response.oversized(), OversizedBody(BodyCutOff{}));
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.requestID(), "r-bomb");
  testsupport::ServedResponse sent = served();
  EXPECT_FALSE(sent.whole);  // the connection closed during the grace
  EXPECT_LE(sent.bodyBytes, testsupport::gzipBombMember().size());  // the rest never went
}

TEST_F(LargeBodyTest, AnEndlessChunkedBodyIsCutOff) {
  ScriptedResponse endless;
  endless.status = 206;
  endless.chunked = true;
  // Without a total the source does not end by itself, so this test finishes only if the transport
  // closes the connection.
  endless.source = testsupport::patternSource(std::nullopt);
  server_.enqueue(endless);
  APIResponse response = transport_.send(limited());
  EXPECT_EQ(response.oversized(), OversizedBody(BodyCutOff{}));
  EXPECT_EQ(response.status(), 206);
  testsupport::ServedResponse sent = served();
  EXPECT_FALSE(sent.whole);
  // Much more than the 8 MiB limit, since socket buffers and data under way let the server send
  // further than the client reads.
  EXPECT_LT(sent.bodyBytes, 64 * mebibyte);
}

TEST_F(LargeBodyTest, TheLimitIsOnTheDecodedBody) {
  // Both compress to a few kilobytes; only the decoded size counts.
  std::string largest(static_cast<std::size_t>(inlineLimit), 'j');
  // Exactly at the limit the body is still held; the second answer is one decoded byte longer and
  // must be cut off.
  server_.enqueue(
      ScriptedResponse::body(200, testsupport::gzipped(largest), {{"Content-Encoding", "gzip"}}));
  server_.enqueue(ScriptedResponse::body(200, testsupport::gzipped(largest + "j"),
                                         {{"Content-Encoding", "gzip"}}));
  APIResponse held = transport_.send(limited());
  EXPECT_EQ(held.oversized(), std::nullopt);
  EXPECT_EQ(held.data(), largest);
  EXPECT_EQ(transport_.send(limited()).oversized(), OversizedBody(BodyCutOff{}));
}

TEST_F(LargeBodyTest, ABodyPastTheLimitGoesIntoTheFileAsItArrives) {
  // 3145733 bytes; the odd five keep the end away from round buffer sizes.
  constexpr std::uint64_t total = 3 * mebibyte + 5;
  std::filesystem::path target = directory_ / "out.bin";
  writeFileAtomically(target, "old");
  ScriptedResponse response;
  response.chunked = true;
  response.source = testsupport::patternSource(total);
  server_.enqueue(response);
  // One mebibyte replaces the usual eight, so about two thirds of the body arrive after spooling
  // has begun.
  APIResponse answer = transport_.send(limited(target, mebibyte));
  const auto* spooled = std::get_if<SpooledBody>(&answer.oversized().value());
  ASSERT_NE(spooled, nullptr);
  EXPECT_EQ(spooled->byteCount, static_cast<std::int64_t>(total));
  // The digest must cover the bytes held before the limit was passed as well as those that
  // followed.
  EXPECT_EQ(spooled->sha256, testsupport::patternDigest(total));
  EXPECT_EQ(readFile(target), "old");  // until it is committed
  spooled->file->commit();
  // The content shows that the held first part and the later pieces were joined in order, with no
  // gap or repeat at the limit.
  EXPECT_EQ(readFile(target), testsupport::patternBytes(0, total));
  EXPECT_TRUE(served().whole);
}

TEST_F(LargeBodyTest, AFileThatCannotTakeTheBodyStopsReceiving) {
  ScriptedResponse endless;
  endless.chunked = true;
  endless.source = testsupport::patternSource(std::nullopt);
  server_.enqueue(endless);
  // The parent directory does not exist, so opening the file fails once the body outgrows memory.
  APIResponse answer = transport_.send(limited(directory_ / "missing" / "out.bin"));
  EXPECT_EQ(answer.oversized(), OversizedBody(BodyNotWritten{}));
  // The body has no end, so getting here at all means that the transport gave up after the failed
  // opening.
  EXPECT_FALSE(served().whole);
  EXPECT_TRUE(entries().empty());
}

TEST_F(LargeBodyTest, AnExchangeThatFailsWhileSpoolingLeavesNoTemporaryFile) {
  std::filesystem::path target = directory_ / "out.bin";
  writeFileAtomically(target, "old");
  // Eight mebibytes against a limit of one, so that a failure near the end strikes when a
  // temporary file already exists.
  std::string body = testsupport::patternBytes(0, 8 * mebibyte);
  std::string broken = testsupport::gzipped(body);
  broken.resize(broken.size() - 8);  // no checksum and length
  // The three answers fail at different points: in the transfer, in decoding, and at the end for
  // want of close_notify.
  server_.enqueue(ScriptedResponse::closingMidBody(200, body));
  server_.enqueue(ScriptedResponse::body(200, broken, {{"Content-Encoding", "gzip"}}));
  server_.enqueue(endedByTheConnection(200, body, false));
  for (int i = 0; i < 3; ++i) {
    failingSeconds(limited(target, mebibyte));
    EXPECT_EQ(readFile(target), "old");
    // Checked after every round, because the exception leaves no response that could own the
    // temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.bin"});
  }
}

TEST(URLSessionTransportDefaultTest, PlatformDefaultIsOneInstance) {
  const auto& first = URLSessionTransport::platformDefault();
  ASSERT_NE(first, nullptr);
  // Comparing pointers shows that callers share one transport, and with it the connections it
  // keeps open.
  EXPECT_EQ(first.get(), URLSessionTransport::platformDefault().get());
}

}  // namespace
}  // namespace quendaline
