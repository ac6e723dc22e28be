#include "api/QuendalineHTTPClient.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "FileSystem.h"
#include "api/URLSessionTransport.h"
#include "support/FileSizeLimit.h"
#include "support/LargeBodies.h"
#include "support/LoopbackTLSServer.h"
#include "support/PrintedValue.h"
#include "support/RecordingTransport.h"
#include "support/TemporaryDirectory.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "support/ThrownCLIError.h"

namespace quendaline {
namespace {

using testsupport::RecordingTransport;

const CLIError invalidBaseURL("invalid_base_url", "Base URL must be an HTTPS origin",
                              ExitCode::localFailure, std::nullopt, std::nullopt);
const CLIError badPathShape("invalid_argument",
                            "Path must start with one /; pass query parameters with --query",
                            ExitCode::localFailure, std::nullopt, std::nullopt);
constexpr const char* readDetail = "API request could not be completed";
constexpr const char* writeDetail =
    "The write's outcome is unknown. Read its receipt or current state before retrying; the API "
    "may have accepted it.";

template <class Action>
CLIError caught(Action&& action) {
  return testsupport::thrownCLIError(std::forward<Action>(action));
}

// --- the origin check ------------------------------------------------------

class AcceptedOriginTest : public testing::TestWithParam<const char*> {};

TEST_P(AcceptedOriginTest, IsKeptExactlyAsWritten) {
  QuendalineHTTPClient client(GetParam(), std::make_shared<RecordingTransport>());
  EXPECT_EQ(client.baseURL().buffer(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Origins, AcceptedOriginTest,
                         testing::Values("https://quendaline.com", "https://quendaline.com/",
                                         "https://quendaline.com:8443", "https://127.0.0.1:9/",
                                         "https://[::1]:8443"));

class RefusedOriginTest : public testing::TestWithParam<const char*> {};

TEST_P(RefusedOriginTest, IsAnInvalidBaseURL) {
  auto transport = std::make_shared<RecordingTransport>();
  EXPECT_EQ(caught([&] { QuendalineHTTPClient(GetParam(), transport); }), invalidBaseURL);
  EXPECT_EQ(transport.use_count(), 1);  // the failed creation let go of it
}

INSTANTIATE_TEST_SUITE_P(NotOrigins, RefusedOriginTest,
                         testing::Values("http://quendaline.com", "HTTPS://quendaline.com",
                                         "ftp://quendaline.com", "https://quendaline.com/api",
                                         "https://quendaline.com//", "https://user@quendaline.com",
                                         "https://user:secret@quendaline.com",
                                         "https://:secret@quendaline.com",
                                         "https://@quendaline.com", "https://quendaline.com?",
                                         "https://quendaline.com/?", "https://quendaline.com?a=b",
                                         "https://quendaline.com#", "https://quendaline.com/#top",
                                         "https://", "https:///", "https:quendaline.com",
                                         "//quendaline.com", "quendaline.com", "not a url", ""));

TEST(QuendalineHTTPClientTest, AcceptsAParsedURLValue) {
  auto origin = boost::urls::parse_uri("https://quendaline.com:444");
  ASSERT_TRUE(origin);
  QuendalineHTTPClient client(*origin, std::make_shared<RecordingTransport>());
  EXPECT_EQ(client.baseURL().buffer(), "https://quendaline.com:444");
  auto other = boost::urls::parse_uri("https://quendaline.com/x");
  ASSERT_TRUE(other);
  EXPECT_EQ(caught([&] { QuendalineHTTPClient(*other, std::make_shared<RecordingTransport>()); }),
            invalidBaseURL);
}

// --- request URLs ----------------------------------------------------------

struct URLCase {
  const char* path;
  std::vector<QueryItem> query;
  const char* url;  // below the origin
};

// What the row gives, the path and the query items; the URL follows from them.
void PrintTo(const URLCase& row, std::ostream* out) {
  *out << testsupport::printedText(row.path);
  for (const QueryItem& item : row.query) {
    *out << " " << testsupport::printedText(item.name);
    if (item.value) *out << "=" << testsupport::printedText(*item.value);
  }
}

class MakeURLTest : public testing::TestWithParam<URLCase> {};

TEST_P(MakeURLTest, EncodesPathAndQuery) {
  for (const char* base : {"https://quendaline.com", "https://quendaline.com/"}) {
    QuendalineHTTPClient client(base, std::make_shared<RecordingTransport>());
    EXPECT_EQ(client.makeURL(GetParam().path, GetParam().query).buffer(),
              std::string("https://quendaline.com") + GetParam().url)
        << base;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MakeURLTest,
    testing::Values(
        URLCase{"/api/users/me", {}, "/api/users/me"}, URLCase{"/", {}, "/"},
        URLCase{"/api/x/", {}, "/api/x/"}, URLCase{"/a b", {}, "/a%20b"},
        URLCase{"/a%20b", {}, "/a%2520b"}, URLCase{"/caf\xC3\xA9", {}, "/caf%C3%A9"},
        URLCase{"/a//b/./../c", {}, "/a//b/./../c"},
        URLCase{"/-._~!$&'()*+,;=:@/AZaz09", {}, "/-._~!$&'()*+,;=:@/AZaz09"},
        URLCase{"/\"<>[\\]^`{|}%\x7F", {}, "/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%25%7F"},
        URLCase{"/search", {{"q", "a b&c=d+e"}, {"q", "x"}}, "/search?q=a%20b%26c%3Dd+e&q=x"},
        URLCase{"/s", {{"flag", std::nullopt}, {"empty", ""}}, "/s?flag&empty="},
        URLCase{"/s", {{"k", "-._~!$'()*+,;:@/?AZaz09"}}, "/s?k=-._~!$'()*+,;:@/?AZaz09"},
        URLCase{"/s",
                {{"k", "&=#% \"<>[\\]^`{|}\xC3\xA9"}},
                "/s?k=%26%3D%23%25%20%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%C3%A9"},
        URLCase{"/s", {{"a b=", "v"}}, "/s?a%20b%3D=v"}));

class BadPathTest : public testing::TestWithParam<const char*> {};

TEST_P(BadPathTest, IsRefusedAndNothingIsSent) {
  auto transport = std::make_shared<RecordingTransport>();
  QuendalineHTTPClient client("https://quendaline.com", transport);
  EXPECT_EQ(caught([&] { client.makeURL(GetParam(), {}); }), badPathShape);
  EXPECT_EQ(caught([&] {
              client.request("GET", GetParam(), {}, std::nullopt, std::nullopt, "qdl_x",
                             std::nullopt, 30);
            }),
            badPathShape);
  EXPECT_TRUE(transport->requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, BadPathTest,
                         testing::Values("", "api/users", "//api", "//", "/a?b", "/a?", "/a#b",
                                         "/#", "?", "#"));

// --- one call, through a recording transport --------------------------------

class RequestTest : public testing::Test {
 protected:
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  QuendalineHTTPClient client_{"https://quendaline.com", transport_};

  const APIRequest& sent() {
    EXPECT_EQ(transport_->requests.size(), 1u);
    return transport_->requests.back();
  }
};

TEST_F(RequestTest, SendsTheDefaultHeadersAndNoAuthorizationWithoutAToken) {
  client_.request("GET", "/api/users/me", {}, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, 30);
  EXPECT_EQ(sent(), APIRequest("GET", "https://quendaline.com/api/users/me",
                               {{"Accept", "application/json"}, {"User-Agent", "quendaline/1"}},
                               std::nullopt, 30, QuendalineHTTPClient::maxInlineResponseBytes,
                               std::nullopt));
}

TEST_F(RequestTest, SendsTheTokenUnchangedAsBearer) {
  client_.request("GET", "/", {}, std::nullopt, std::nullopt, " qdl_a b ", std::nullopt, 30);
  EXPECT_EQ(sent().headers.at("Authorization"), "Bearer  qdl_a b ");
}

TEST_F(RequestTest, WritesJSONBodiesSortedAndCompact) {
  JSONValue body = JSONObject{{"b", 1}, {"a", "x/y"}};
  client_.request("POST", "/api/things", {}, body, std::nullopt, "qdl_t", std::nullopt, 12.5);
  const APIRequest& request = sent();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"a":"x/y","b":1})");
  EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(request.timeout, 12.5);
}

TEST_F(RequestTest, AJSONNullIsABody) {
  client_.request("PUT", "/x", {}, JSONValue(), std::nullopt, std::nullopt, std::nullopt, 30);
  EXPECT_EQ(sent().body, "null");
}

TEST_F(RequestTest, WritesFormBodiesLikeQueries) {
  std::vector<QueryItem> form{{"grant", "a b&c"}, {"flag", std::nullopt}};
  client_.request("POST", "/oauth", {}, std::nullopt, form, std::nullopt, std::nullopt, 30);
  EXPECT_EQ(sent().body, "grant=a%20b%26c&flag");
  EXPECT_EQ(sent().headers.at("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(RequestTest, AJSONBodyWinsOverFormItems) {
  client_.request("POST", "/x", {}, JSONValue(true), std::vector<QueryItem>{{"a", "b"}},
                  std::nullopt, std::nullopt, 30);
  EXPECT_EQ(sent().body, "true");
  EXPECT_EQ(sent().headers.at("Content-Type"), "application/json");
}

TEST_F(RequestTest, NoBodyMeansNoContentType) {
  client_.request("DELETE", "/x", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 30);
  EXPECT_EQ(sent().body, std::nullopt);
  EXPECT_FALSE(sent().headers.contains("Content-Type"));
}

TEST_F(RequestTest, TheMethodGoesOutAsGiven) {
  client_.request("patch", "/x", {{"a", "1"}}, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, 1);
  EXPECT_EQ(sent().method, "patch");
  EXPECT_EQ(sent().url, "https://quendaline.com/x?a=1");
}

TEST_F(RequestTest, AJSONWriterFailurePassesThroughAndNothingIsSent) {
  JSONValue body = JSONArray{JSONValue(std::nan(""))};
  EXPECT_THROW(
      client_.request("POST", "/x", {}, body, std::nullopt, std::nullopt, std::nullopt, 30),
      JSONEncodingError);
  EXPECT_TRUE(transport_->requests.empty());
}

TEST_F(RequestTest, EveryStatusIsAResult) {
  for (int status : {101, 204, 302, 404, 500}) {
    transport_->answer = [&](const APIRequest&) {
      return APIResponse(status, {{"X-Request-Id", "r-" + std::to_string(status)}}, R"({"s":1})");
    };
    HTTPResult result =
        client_.request("GET", "/", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 30);
    EXPECT_EQ(result, (HTTPResult{status, "r-" + std::to_string(status), JSONObject{{"s", 1}}}));
  }
  transport_->answer = [](const APIRequest&) { return APIResponse(204, {}, ""); };
  EXPECT_EQ(
      client_.request("GET", "/", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 30),
      (HTTPResult{204, std::nullopt, JSONValue()}));
}

TEST_F(RequestTest, BodyErrorsCarryTheResponsesStatusAndRequestID) {
  transport_->answer = [](const APIRequest&) {
    return APIResponse(502, {{"x-request-id", "r-9"}}, "<html>bad gateway</html>");
  };
  EXPECT_EQ(caught([&] {
              client_.request("GET", "/", {}, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, 30);
            }),
            CLIError("binary_output_required", "Non-JSON responses require --output FILE",
                     ExitCode::apiFailure, 502, "r-9"));
}

struct FailureCase {
  const char* method;
  const char* detail;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.method; }

class TransportFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(TransportFailureTest, IsWordedByTheMethod) {
  const CLIError expected("transport_error", GetParam().detail, ExitCode::apiFailure, std::nullopt,
                          std::nullopt);
  std::vector<RecordingTransport::Answer> failures{
      [](const APIRequest&) -> APIResponse {
        throw CLIError("transport_error", readDetail, ExitCode::apiFailure, std::nullopt,
                       std::nullopt);
      },
      [](const APIRequest&) -> APIResponse {
        throw CLIError("transport_error", "API response was not HTTP", ExitCode::apiFailure,
                       std::nullopt, std::nullopt);
      },
      [](const APIRequest&) -> APIResponse { throw std::runtime_error("socket closed"); },
  };
  for (auto& failure : failures) {
    auto transport = std::make_shared<RecordingTransport>(failure);
    QuendalineHTTPClient client("https://quendaline.com", transport);
    EXPECT_EQ(caught([&] {
                client.request(GetParam().method, "/x", {}, std::nullopt, std::nullopt, "qdl_t",
                               std::nullopt, 30);
              }),
              expected);
    EXPECT_EQ(transport->requests.size(), 1u);  // no retry
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, TransportFailureTest,
    testing::Values(FailureCase{"GET", readDetail}, FailureCase{"get", readDetail},
                    FailureCase{"Head", readDetail}, FailureCase{"OPTIONS", readDetail},
                    FailureCase{"options", readDetail}, FailureCase{"POST", writeDetail},
                    FailureCase{"PATCH", writeDetail}, FailureCase{"PUT", writeDetail},
                    FailureCase{"DELETE", writeDetail}, FailureCase{"post", writeDetail},
                    FailureCase{"GETS", writeDetail}));

TEST(QuendalineHTTPClientTest, OtherTransportErrorsPassUnchanged) {
  const CLIError own("credential_read_failed", "detail", ExitCode::localFailure, 7, "r");
  auto transport =
      std::make_shared<RecordingTransport>([&](const APIRequest&) -> APIResponse { throw own; });
  QuendalineHTTPClient client("https://quendaline.com", transport);
  EXPECT_EQ(caught([&] {
              client.request("POST", "/x", {}, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, 30);
            }),
            own);
}

TEST(HTTPResultTest, SucceedsExactlyForTwoHundredToTwoNinetyNine) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t status : {std::int64_t{200}, std::int64_t{201}, std::int64_t{299}}) {
    EXPECT_TRUE((HTTPResult{status, std::nullopt, JSONValue()}.succeeded())) << status;
  }
  for (std::int64_t status : {std::int64_t{0}, std::int64_t{199}, std::int64_t{300},
                              std::int64_t{-1}, std::int64_t{-200}, lowest, highest}) {
    EXPECT_FALSE((HTTPResult{status, std::nullopt, JSONValue()}.succeeded())) << status;
  }
}

// --- against the loopback server -------------------------------------------

using testsupport::LoopbackTLSServer;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScriptedResponse;

class LoopbackRequestTest : public testing::Test {
 protected:
  HTTPResult call(const char* method, const char* path, std::vector<QueryItem> query = {},
                  std::optional<std::string> token = std::nullopt,
                  std::optional<JSONValue> body = std::nullopt,
                  std::optional<std::filesystem::path> output = std::nullopt, double timeout = 10) {
    return client_.request(method, path, query, body, std::nullopt, token, output, timeout);
  }

  LoopbackTLSServer server_;
  ScopedEnvironmentVariable certificates_{"SSL_CERT_FILE", server_.caFile().string()};
  QuendalineHTTPClient client_{server_.origin(), std::make_shared<URLSessionTransport>()};
};

TEST_F(LoopbackRequestTest, TheServerReceivesTheEncodedPathAndQuery) {
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  call("GET", "/api/a b/%20", {{"q", "a b&c=d+e"}, {"q", "x"}});
  call("GET", "/api/caf\xC3\xA9", {{"flag", std::nullopt}});
  auto received = server_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].target, "/api/a%20b/%2520?q=a%20b%26c%3Dd+e&q=x");
  EXPECT_EQ(received[1].target, "/api/caf%C3%A9?flag");
}

TEST_F(LoopbackRequestTest, AuthorizationIsSentOnlyWithAToken) {
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  server_.enqueue(ScriptedResponse::json(200, "{}"));
  call("GET", "/api/users/me");
  call("POST", "/api/things", {}, "qdl_token1", JSONObject{{"b", 1}, {"a", "x/y"}});
  auto received = server_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(received[0].header("Accept"), "application/json");
  EXPECT_EQ(received[0].header("User-Agent"), "quendaline/1");
  EXPECT_EQ(received[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(received[1].header("Authorization"), "Bearer qdl_token1");
  EXPECT_EQ(received[1].header("Content-Type"), "application/json");
  EXPECT_EQ(received[1].body, R"({"a":"x/y","b":1})");
}

TEST_F(LoopbackRequestTest, AnswersComeBackWithStatusRequestIDAndBody) {
  server_.enqueue(
      ScriptedResponse::json(401, R"({"error":"expired"})", {{"X-Request-ID", "req-401"}}));
  EXPECT_EQ(call("GET", "/api/users/me"),
            (HTTPResult{401, "req-401", JSONObject{{"error", "expired"}}}));
}

TEST_F(LoopbackRequestTest, TheEightMebibyteBoundary) {
  testsupport::TemporaryDirectory directory;
  // A JSON string of exactly the limit, and one byte more.
  std::string inline_(QuendalineHTTPClient::maxInlineResponseBytes, 'a');
  inline_.front() = inline_.back() = '"';
  std::string over = inline_ + " ";  // trailing white space is still JSON
  server_.enqueue(ScriptedResponse::json(200, inline_));
  server_.enqueue(ScriptedResponse::json(200, over, {{"X-Request-ID", "big"}}));
  server_.enqueue(ScriptedResponse::json(200, over));

  HTTPResult small = call("GET", "/inline", {}, std::nullopt, std::nullopt, directory / "unused");
  EXPECT_EQ(small.body.string()->size(), inline_.size() - 2);
  EXPECT_FALSE(std::filesystem::exists(directory / "unused"));

  EXPECT_EQ(caught([&] { call("GET", "/over"); }),
            CLIError("response_too_large", "Responses larger than 8 MiB require --output FILE",
                     ExitCode::apiFailure, 200, "big"));

  HTTPResult written =
      call("GET", "/over", {}, std::nullopt, std::nullopt, directory / "over.json");
  ASSERT_NE(written.body.object(), nullptr);
  EXPECT_EQ(written.body.object()->find("byte_count")->integer(), 8388609);
  EXPECT_EQ(std::filesystem::file_size(directory / "over.json"), 8388609u);
}

TEST_F(LoopbackRequestTest, NonJSONBodiesNeedAnOutputFile) {
  testsupport::TemporaryDirectory directory;
  server_.enqueue(ScriptedResponse::body(
      404, "<html>missing</html>", {{"Content-Type", "text/html"}, {"X-Request-ID", "r-404"}}));
  server_.enqueue(
      ScriptedResponse::body(500, "<html>broken</html>", {{"Content-Type", "text/html"}}));
  EXPECT_EQ(caught([&] { call("GET", "/page"); }),
            CLIError("binary_output_required", "Non-JSON responses require --output FILE",
                     ExitCode::apiFailure, 404, "r-404"));
  HTTPResult result = call("GET", "/page", {}, std::nullopt, std::nullopt, directory / "page.html");
  EXPECT_EQ(result.status, 500);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.body,
            JSONValue(JSONObject{
                {"byte_count", 19},
                {"content_type", "text/html"},
                {"path", (directory / "page.html").string()},
                // sha256 of "<html>broken</html>"
                {"sha256", "aaff31780694f5b5c9bd7a9bedc57842082cc6c89e467c860301b0b3b9a42230"}}));
  EXPECT_EQ(readFile(directory / "page.html"), "<html>broken</html>");
}

TEST_F(LoopbackRequestTest, AnUnwritableOutputLocationFails) {
  testsupport::TemporaryDirectory directory;
  server_.enqueue(ScriptedResponse::body(200, "binary\x01", {{"X-Request-ID", "r-1"}}));
  EXPECT_EQ(caught([&] {
              call("GET", "/file", {}, std::nullopt, std::nullopt, directory / "missing" / "f");
            }),
            CLIError("output_write_failed", "Response could not be written to the requested file",
                     ExitCode::localFailure, 200, "r-1"));
  EXPECT_FALSE(std::filesystem::exists(directory / "missing"));
}

TEST_F(LoopbackRequestTest, TheTransportIsToldTheInlineLimitAndTheOutputFile) {
  testsupport::TemporaryDirectory directory;
  auto transport = std::make_shared<RecordingTransport>();
  QuendalineHTTPClient client(server_.origin(), transport);
  client.request("GET", "/", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10);
  client.request("GET", "/", {}, std::nullopt, std::nullopt, std::nullopt, directory / "f", 10);
  ASSERT_EQ(transport->requests.size(), 2u);
  for (const APIRequest& request : transport->requests) {
    EXPECT_EQ(request.inlineLimit, QuendalineHTTPClient::maxInlineResponseBytes);
  }
  EXPECT_EQ(transport->requests[0].outputFile, std::nullopt);
  EXPECT_EQ(transport->requests[1].outputFile, directory / "f");
}

TEST_F(LoopbackRequestTest, AFileThatStopsTakingTheBodyMidWayKeepsItsOldContent) {
  testsupport::TemporaryDirectory directory;
  std::filesystem::path target = directory / "out.bin";
  writeFileAtomically(target, "the old content");
  testsupport::ScriptedResponse response;
  response.headers = {{"X-Request-ID", "r-fs"}};
  response.chunked = true;
  response.source = testsupport::patternSource(std::uint64_t{256} << 20);
  server_.enqueue(response);
  {
    // Past 12 MiB every write fails, as on a full disk.
    testsupport::FileSizeLimit limit(12 << 20);
    EXPECT_EQ(caught([&] { call("GET", "/file", {}, std::nullopt, std::nullopt, target); }),
              CLIError("output_write_failed", "Response could not be written to the requested file",
                       ExitCode::localFailure, 200, "r-fs"));
  }
  EXPECT_EQ(readFile(target), "the old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                          std::filesystem::directory_iterator()),
            1);
  // Receiving stopped with the failed write.
  ASSERT_TRUE(server_.waitForServed(1, std::chrono::seconds(10)));
  EXPECT_FALSE(server_.served()[0].whole);
  EXPECT_LT(server_.served()[0].bodyBytes, std::uint64_t{64} << 20);
}

TEST_F(LoopbackRequestTest, ATimedOutWriteHasTheUnknownOutcomeDetail) {
  server_.enqueue(ScriptedResponse::silent());
  EXPECT_EQ(
      caught([&] { call("POST", "/api/things", {}, "qdl_t", JSONObject{}, std::nullopt, 1.0); }),
      CLIError("transport_error", writeDetail, ExitCode::apiFailure, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace quendaline
