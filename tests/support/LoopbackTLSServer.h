#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// An HTTPS server on 127.0.0.1 for tests, in threads of the test process.
// It makes its own certificate authority and a certificate for 127.0.0.1 and
// localhost at start and writes the authority's PEM to caFile(), which tests
// put into SSL_CERT_FILE (of this process, or of a program they start). It
// answers each request with the next scripted response and records every
// request it receives.
namespace quendaline::testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::size_t connection = 0;  // which connection carried it, counted from 0
  std::string method;
  std::string target;  // path and query exactly as sent
  Headers headers;     // as received, in order
  std::string body;

  // The first value of a header whose name matches case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct BodyPiece {
  std::string bytes;
  std::chrono::milliseconds delayBefore{0};
};

struct ScriptedResponse {
  enum class Action {
    respond,       // the head, then each piece after its delay
    staySilent,    // read the request, then send nothing until the server stops
    closeMidBody,  // announce the whole body, send its first half, close
  };

  Action action = Action::respond;
  int status = 200;
  Headers headers;  // sent as written, in order
  std::vector<BodyPiece> pieces;
  // Each piece one chunk of Transfer-Encoding: chunked; otherwise a
  // Content-Length of all pieces is added unless `headers` has one.
  bool chunked = false;
  std::chrono::milliseconds delayBeforeHead{0};

  static ScriptedResponse json(int status, std::string body, Headers headers = {});
  static ScriptedResponse body(int status, std::string bytes, Headers headers = {});
  static ScriptedResponse silent();
  static ScriptedResponse trickle(int status, std::vector<std::string> pieces,
                                  std::chrono::milliseconds every, Headers headers = {});
  static ScriptedResponse closingMidBody(int status, std::string bytes);
};

class LoopbackTLSServer {
 public:
  using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Listens on an ephemeral port at once. `certificateNames` are the
  // subject alternative names of the server's certificate, in OpenSSL's
  // notation; other names make a server whose certificate is for another
  // host. Throws std::runtime_error.
  explicit LoopbackTLSServer(const std::string& certificateNames = "IP:127.0.0.1,DNS:localhost");
  ~LoopbackTLSServer();
  LoopbackTLSServer(const LoopbackTLSServer&) = delete;
  LoopbackTLSServer& operator=(const LoopbackTLSServer&) = delete;

  // Closes every connection and joins every thread; called by the destructor.
  void stop();

  std::uint16_t port() const noexcept { return port_; }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  const std::filesystem::path& caFile() const noexcept { return caFile_; }

  // Answers the next request without a response of its own, in order.
  void enqueue(ScriptedResponse response);
  // Answers when nothing is queued; by default a 404 with a JSON body.
  void setResponder(Responder responder);
  // Accepts connections but never starts TLS on them (a stalled handshake).
  void setStallHandshakes(bool stall);

  std::vector<RecordedRequest> requests() const;
  std::size_t connectionCount() const;
  // Whether `count` requests have arrived within `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct TLSContext;
  struct Connection {
    int descriptor;
    std::thread thread;
  };

  void acceptLoop();
  void serve(int descriptor, std::size_t index);
  ScriptedResponse responseFor(const RecordedRequest& request);
  // Waits `delay` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds delay);

  std::unique_ptr<TLSContext> tls_;
  std::filesystem::path directory_;
  std::filesystem::path caFile_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool stopped_ = false;
  bool stallHandshakes_ = false;
  std::list<Connection> connections_;
  std::deque<ScriptedResponse> queue_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
};

// Sets (or, with nothing, unsets) an environment variable for a scope and
// restores the old state afterwards.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The bytes in gzip and in zlib ("deflate") format.
std::string gzipped(std::string_view bytes);
std::string deflated(std::string_view bytes);

}  // namespace quendaline::testsupport
