#pragma once

// A runner wired to fakes: a scripted transport behind a real HTTP client, a
// credential store whose answers are set per test, and a clock whose sleep
// only moves its own time forward. Every step lands in one log, so tests can
// check the order of loads, exchanges, deletions and sleeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/QuendalineHTTPClient.h"
#include "runner/QuendalineCLI.h"
#include "runner/RunnerClock.h"
#include "support/RecordingTransport.h"
#include "values/CLIError.h"
#include "values/CommandResult.h"
#include "values/ExitCode.h"
#include "values/JSONValue.h"

namespace quendaline::testsupport {

inline constexpr std::string_view baseURL = "https://api.example";
inline constexpr const char* readFailureDetail = "API request could not be completed";
inline constexpr const char* writeFailureDetail =
    "The write's outcome is unknown. Read its receipt or current state before retrying; the API "
    "may have accepted it.";

// One scripted answer of the transport.
struct Reply {
  std::int64_t status = 200;
  std::string body;
  std::optional<std::string> requestID;
  double lasts = 0;    // seconds the exchange takes on the fake clock
  bool fails = false;  // the exchange fails instead of answering

  static Reply json(std::int64_t status, std::string body,
                    std::optional<std::string> requestID = std::nullopt) {
    return Reply{status, std::move(body), std::move(requestID)};
  }
  static Reply failure() {
    Reply reply;
    reply.fails = true;
    return reply;
  }
};

// What the fake store answers. Each load takes the next entry of `loads`;
// the last one repeats. An error entry is thrown.
struct StoreScript {
  using Load = std::variant<std::optional<std::string>, CLIError>;

  CredentialKind kind = CredentialKind::apiKey;
  bool externallyManaged = true;
  std::vector<Load> loads{std::optional<std::string>("qdl_token")};
  std::optional<CLIError> removeFailure;  // thrown by remove()

  int loadCount = 0;
  int removeCount = 0;
};

class FakeCredentialStore final : public CredentialStore {
 public:
  FakeCredentialStore(StoreScript& script, std::vector<std::string>& log)
      : script_(script), log_(log) {}

  CredentialKind kind() const override {
    log_.push_back("kind");
    return script_.kind;
  }
  bool isExternallyManaged() const override { return script_.externallyManaged; }

  std::optional<std::string> load() override {
    log_.push_back("load");
    std::size_t index = std::min<std::size_t>(script_.loadCount, script_.loads.size() - 1);
    ++script_.loadCount;
    const StoreScript::Load& entry = script_.loads.at(index);
    if (const CLIError* error = std::get_if<CLIError>(&entry)) throw *error;
    return std::get<std::optional<std::string>>(entry);
  }
  void save(std::string_view) override { ADD_FAILURE() << "the runner never saves a token"; }
  void remove() override {
    log_.push_back("remove");
    ++script_.removeCount;
    if (script_.removeFailure) throw *script_.removeFailure;
  }

 private:
  StoreScript& script_;
  std::vector<std::string>& log_;
};

// "code | detail | exit | status | request id": one text, so a mismatch
// shows every field.
inline std::string shown(const CLIError& error) {
  return error.code + " | " + error.detail + " | " + std::to_string(error.exitCode) + " | " +
         (error.status ? std::to_string(*error.status) : "-") + " | " +
         error.requestID.value_or("-");
}

inline CLIError localError(std::string code, std::string detail) {
  return CLIError(std::move(code), std::move(detail), ExitCode::localFailure, std::nullopt,
                  std::nullopt);
}

inline JSONValue json(std::string_view text) { return JSONValue::decode(text); }

// The whole output line of a result.
inline std::string line(const CommandResult& result) { return result.envelope.encodedLine(); }

class RunnerHarness {
 public:
  RunnerHarness() {
    transport->answer = [this](const APIRequest& request) { return answer(request); };
  }
  RunnerHarness(const RunnerHarness&) = delete;
  RunnerHarness& operator=(const RunnerHarness&) = delete;

  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::deque<Reply> replies;  // answered in order; a request beyond them fails the test
  StoreScript store;
  CLIAuthority authority = CLIAuthority::company;
  std::optional<std::int64_t> companyID;

  // The fake wall clock, in seconds since 1970; only sleeps and the
  // scripted length of exchanges move it.
  double now = 1'700'000'000.0;
  std::vector<std::uint64_t> sleeps;
  std::vector<double> sendTimes;  // the fake time at which each exchange began
  std::vector<std::string> log;   // "kind", "load", "remove", "GET <url>", "sleep <ns>"

  CommandResult run(const CLICommand& command) {
    RunnerClock clock{[this] { return now; },
                      [this](std::uint64_t nanoseconds) {
                        log.push_back("sleep " + std::to_string(nanoseconds));
                        sleeps.push_back(nanoseconds);
                        now += static_cast<double>(nanoseconds) / 1e9;
                      }};
    QuendalineCLI runner(QuendalineHTTPClient(baseURL, transport),
                         std::make_unique<FakeCredentialStore>(store, log), authority, companyID,
                         std::move(clock));
    return runner.run(command);
  }

  // The CLIError that running the command throws.
  CLIError failure(const CLICommand& command) {
    try {
      CommandResult result = run(command);
      ADD_FAILURE() << "no error; the command answered " << line(result);
    } catch (const CLIError& error) {
      return error;
    }
    return CLIError("(none)", "", -1, std::nullopt, std::nullopt);
  }

  // The URLs requested, in order, below the base URL.
  std::vector<std::string> paths() const {
    std::vector<std::string> sent;
    for (const APIRequest& request : transport->requests) {
      std::string_view url = request.url;
      EXPECT_TRUE(url.starts_with(baseURL)) << url;
      url.remove_prefix(std::min(url.size(), baseURL.size()));
      sent.emplace_back(url);
    }
    return sent;
  }

  // Seconds after `start` at which each exchange began.
  std::vector<double> sendOffsets(double start) const {
    std::vector<double> offsets;
    for (double time : sendTimes) offsets.push_back(time - start);
    return offsets;
  }

 private:
  APIResponse answer(const APIRequest& request) {
    log.push_back(request.method + " " + request.url);
    sendTimes.push_back(now);
    if (replies.empty()) {
      ADD_FAILURE() << "unexpected request " << request.method << " " << request.url;
      throw CLIError("unexpected_request", request.url, -1, std::nullopt, std::nullopt);
    }
    Reply reply = std::move(replies.front());
    replies.pop_front();
    now += reply.lasts;
    if (reply.fails) {
      throw CLIError("transport_error", "connection reset by peer", ExitCode::apiFailure,
                     std::nullopt, std::nullopt);
    }
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    if (reply.requestID) headers.emplace("X-Request-ID", *reply.requestID);
    return APIResponse(reply.status, headers, std::move(reply.body));
  }
};

}  // namespace quendaline::testsupport
