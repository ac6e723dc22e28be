#pragma once

// What the end-to-end tests share: the built program run as a child process
// against a loopback HTTPS server of the test's own, and the checks every
// run gets (the exact line, the exit code, nothing on standard error, no
// signal, the token nowhere in the output).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BuildSettings.h"
#include "support/BinaryRun.h"
#include "support/LoopbackTLSServer.h"
#include "support/TemporaryDirectory.h"

namespace quendaline::endtoend {

using testsupport::BinaryOutcome;
using testsupport::BinaryRun;
using testsupport::LoopbackTLSServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedResponse;
using Environment = std::vector<std::pair<std::string, std::string>>;

// A token of the service's form. Arguments can never carry it (the parser
// refuses the prefix there), so it only ever travels through the environment.
inline const std::string secret = std::string(buildSettings::serviceTokenPrefix) + "E2e-Secret_42";

inline constexpr std::string_view readDetail = "API request could not be completed";
inline constexpr std::string_view writeDetail =
    "The write's outcome is unknown. Read its receipt or current state before retrying; the API "
    "may have accepted it.";

// The line of a failure that concerns no response.
inline std::string failureLine(std::string_view code, std::string_view detail) {
  return std::string(R"({"body":{"error":{"code":")") + std::string(code) + R"(","detail":")" +
         std::string(detail) + R"("}},"ok":false,"request_id":null,"status":null})" + "\n";
}

// The line of an answer passed through; `body` is already in output form.
inline std::string answerLine(std::string_view body, bool ok, std::optional<std::string> requestID,
                              int status) {
  return std::string(R"({"body":)") + std::string(body) + R"(,"ok":)" + (ok ? "true" : "false") +
         R"(,"request_id":)" + (requestID ? "\"" + *requestID + "\"" : std::string("null")) +
         R"(,"status":)" + std::to_string(status) + "}\n";
}

// The output-file object as the line shows it; `contentType` is already in
// output form (a quoted text, or null).
inline std::string fileObject(std::uint64_t byteCount, std::string_view contentType,
                              const std::filesystem::path& path, std::string_view sha256) {
  return R"({"byte_count":)" + std::to_string(byteCount) + R"(,"content_type":)" +
         std::string(contentType) + R"(,"path":")" + path.string() + R"(","sha256":")" +
         std::string(sha256) + R"("})";
}

class EndToEndTest : public testing::Test {
 protected:
  // Trust in the server's authority, and `extra`.
  Environment trusting(Environment extra = {}) const {
    extra.emplace_back("SSL_CERT_FILE", server_.caFile().string());
    return extra;
  }
  // Trust in the server's authority, the token in QUENDALINE_TOKEN, and `extra`.
  Environment withToken(Environment extra = {}) const {
    extra.emplace_back("QUENDALINE_TOKEN", secret);
    return trusting(std::move(extra));
  }

  // The program aimed at the server with --base-url, then `arguments`.
  BinaryRun invocation(std::vector<std::string> arguments, Environment environment) const {
    BinaryRun run;
    run.program = QUENDALINE_BINARY;
    run.arguments = {"--base-url", server_.origin()};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.environment = std::move(environment);
    return run;
  }
  BinaryOutcome run(std::vector<std::string> arguments, Environment environment,
                    BinaryRun::Input input = BinaryRun::DevNull{}) const {
    BinaryRun binary = invocation(std::move(arguments), std::move(environment));
    binary.input = std::move(input);
    return testsupport::runBinary(binary);
  }

  // `binary` started by a shell that first limits the size of files it may
  // write to `blocks` of 512 bytes, then becomes the program.
  static BinaryRun withFileSizeLimit(BinaryRun binary, int blocks) {
    binary.arguments.insert(
        binary.arguments.begin(),
        {"-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"", binary.program});
    binary.program = "/bin/sh";
    return binary;
  }

  LoopbackTLSServer server_;
  testsupport::TemporaryDirectory directory_;
};

// Exactly `line` on standard output, nothing on standard error, the exit
// code `exitCode`, no signal; the token appears nowhere.
inline void expectOutcome(const BinaryOutcome& outcome, std::string_view line, int exitCode) {
  EXPECT_EQ(outcome.standardOutput, line);
  EXPECT_EQ(outcome.exitCode, exitCode);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(outcome.signal, std::nullopt);
  EXPECT_EQ(outcome.standardOutput.find(secret), std::string::npos);
  EXPECT_EQ(outcome.standardOutput.find(buildSettings::serviceTokenPrefix), std::string::npos);
}

inline std::set<std::string> lowerCaseNames(const testsupport::Headers& headers) {
  std::set<std::string> names;
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.insert(std::move(lower));
  }
  return names;
}

// One request of the program: the method, the target with its exact query,
// the fixed headers and the bearer token, "Content-Type" exactly when there
// is a body, the body's bytes, and no other header field than the protocol's.
inline void expectRequest(const RecordedRequest& request, std::string_view method,
                          std::string_view target, std::optional<std::string_view> body = {},
                          std::string_view token = secret) {
  EXPECT_EQ(request.method, method);
  EXPECT_EQ(request.target, target);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "quendaline/1");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(token));
  std::set<std::string> names{"host", "accept", "user-agent", "authorization", "accept-encoding"};
  if (body) {
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, *body);
    names.insert({"content-type", "content-length"});
  } else {
    EXPECT_EQ(request.body, "");
  }
  EXPECT_EQ(lowerCaseNames(request.headers), names) << method << " " << target;
}

}  // namespace quendaline::endtoend
