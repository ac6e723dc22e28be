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
  // A wait before the piece goes out; it ends early, and the response with
  // it, when the peer closes the connection.
  std::chrono::milliseconds delayBefore{0};
};

// A body made while it is sent, for bodies too large to hold: called for
// each next piece until it gives nothing (or the peer goes).
using BodySource = std::function<std::optional<std::string>()>;

struct ScriptedResponse {
  enum class Action {
    respond,       // the head, then each piece after its delay
    staySilent,    // read the request, then send nothing until the server stops
    closeMidBody,  // announce the whole body, send its first half, close
  };

  Action action = Action::respond;
  int status = 200;
  Headers headers;  // sent as written, in order
  // Written after `headers` as it stands, for heads that `headers` cannot
  // spell (continuation lines, no space after the colon, ...).
  std::string rawFields;
  // Interim (1xx) answers written before the head, each complete as it stands.
  std::vector<std::string> interimHeads;
  std::vector<BodyPiece> pieces;
  // After `pieces`, the pieces it makes; `headers` must then frame the body
  // (a Content-Length) unless it is chunked.
  BodySource source;
  // Each piece one chunk of Transfer-Encoding: chunked; otherwise a
  // Content-Length of all pieces is added unless `headers` has one.
  bool chunked = false;
  Headers trailers;  // after the last chunk
  // Neither framing: no Content-Length is added, and the connection ends
  // after the last piece, so the body is what came before its end.
  bool closeDelimited = false;
  // Whether the server says TLS close_notify when it ends the connection
  // after this response (close-delimited, or "Connection: close"); without
  // it the connection just ends, as when it is cut.
  bool closeNotify = true;
  std::chrono::milliseconds delayBeforeHead{0};

  static ScriptedResponse json(int status, std::string body, Headers headers = {});
  static ScriptedResponse body(int status, std::string bytes, Headers headers = {});
  static ScriptedResponse silent();
  static ScriptedResponse trickle(int status, std::vector<std::string> pieces,
                                  std::chrono::milliseconds every, Headers headers = {});
  static ScriptedResponse closingMidBody(int status, std::string bytes);
};

// How much of a response's body went out.
struct ServedResponse {
  std::size_t connection = 0;
  std::uint64_t bodyBytes = 0;  // written to the connection (chunk framing not counted)
  bool whole = false;           // false when the peer went before the end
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
  // The responses sent or given up so far, in the order they ended, and
  // whether `count` of them have ended within `timeout`.
  std::vector<ServedResponse> served() const;
  bool waitForServed(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct TLSContext;
  struct Connection {
    int descriptor;
    std::thread thread;
  };

  void acceptLoop();
  void serve(int descriptor, std::size_t index);
  ScriptedResponse responseFor(const RecordedRequest& request);
  // Waits `delay` unless the server stops or the peer closes the connection
  // first; false then.
  bool pause(int descriptor, std::chrono::milliseconds delay);
  void recordServed(const ServedResponse& response);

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
  std::vector<ServedResponse> served_;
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
