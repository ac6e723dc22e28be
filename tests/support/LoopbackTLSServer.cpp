#include "support/LoopbackTLSServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quendaline::testsupport {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void failed(const std::string& what) {
  throw std::runtime_error("loopback TLS server: " + what);
}

// Covers ASCII alone, so comparing names does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal reads as many characters from `rhs` as `lhs`
// has.
bool sameName(std::string_view lhs, std::string_view rhs) {
  return lhs.size() == rhs.size() &&
         std::equal(lhs.begin(), lhs.end(), rhs.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

// Returns a view into the caller's bytes, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A write to a peer that has gone raises SIGPIPE in the writing thread; the
// server's threads block it so the write fails instead. The mask is per
// thread, so the test process and programs it starts keep their own.
void blockBrokenPipeSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Makes a C free function into a stateless deleter type, so the pointers below are released on an
// exception as well.
template <class T, void (*Free)(T*)>
struct Freeing {
  void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Freeing<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freeing<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freeing<SSL_CTX, SSL_CTX_free>>;

Key newKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) failed("key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) failed("certificate extension");
  // The certificate receives a copy, so the extension made here still has to be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuerKey`, valid
// for the host names and addresses `alternativeNames`; with no issuer it
// signs itself.
Certificate newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                           const char* alternativeNames = nullptr) {
  Certificate certificate(X509_new());
  if (!certificate) failed("certificate");
  X509* raw = certificate.get();
  // The field counts from zero: 2 means version 3, the one that has extensions.
  X509_set_version(raw, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(raw));
  BN_free(number);
  // Valid from an hour ago, so a clock that is slightly behind still accepts it, until seven days
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(raw), -3600);
  X509_gmtime_adj(X509_getm_notAfter(raw), 7 * 86400);
  X509_set_pubkey(raw, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(raw), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : raw;
  X509_set_issuer_name(raw, X509_get_subject_name(signer));
  // Hashed from the public key, which therefore has to be set before this. The authority's own
  // identifier, made here, is what "keyid:always" later copies into the server's certificate.
  addExtension(raw, signer, NID_subject_key_identifier, "hash");
  // Without an issuer the result may sign certificates; with one it is an end certificate for a
  // TLS server. In that second case `alternativeNames` must not be null.
  if (issuer == nullptr) {
    addExtension(raw, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(raw, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(raw, signer, NID_authority_key_identifier, "keyid:always");
    addExtension(raw, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(raw, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(raw, signer, NID_ext_key_usage, "serverAuth");
    addExtension(raw, signer, NID_subject_alt_name, alternativeNames);
  }
  // Comes last because the signature covers the fields and extensions set above.
  if (X509_sign(raw, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) failed("signing");
  return certificate;
}

void writePEM(const fs::path& path, X509* certificate) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) failed("writing " + path.string());
  bool written = PEM_write_X509(file, certificate) == 1;
  // fclose runs first so the file is closed either way, and its result counts because buffered
  // bytes may fail to be written only then.
  if (std::fclose(file) != 0 || !written) failed("writing " + path.string());
}

// Buffered reading and whole writes over one TLS connection.
class Channel {
 public:
  // Borrows the connection: `ssl` has to outlive the channel, as it does in serve(), where it is
  // declared first.
  explicit Channel(SSL* ssl) : ssl_(ssl) {}

  // Reads until `delimiter` is buffered; false at the end of the stream.
  bool fillUntil(std::string_view delimiter, std::size_t limit) {
    while (buffer_.find(delimiter) == std::string::npos) {
      // The limit is tested before a read, so the buffer can pass it by one chunk: a limit of
      // 65536 allows up to 81920 bytes.
      if (buffer_.size() > limit || !fill()) return false;
    }
    return true;
  }
  bool fillTo(std::size_t size) {
    while (buffer_.size() < size) {
      if (!fill()) return false;
    }
    return true;
  }
  // Bytes beyond `size` stay buffered, so a request the peer sent early is there for the next
  // readRequest.
  std::string take(std::size_t size) {
    std::string taken = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return taken;
  }
  const std::string& buffered() const { return buffer_; }

  bool write(std::string_view bytes) {
    // Steps of at most 1 MiB keep the length within the int that SSL_write takes. Empty input
    // succeeds without a call to it.
    while (!bytes.empty()) {
      int count = SSL_write(ssl_, bytes.data(),
                            static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

 private:
  bool fill() {
    char chunk[16384];
    int count = SSL_read(ssl_, chunk, sizeof chunk);
    // An orderly close, a broken connection and an error are not told apart; the callers take them
    // all as the end of the stream.
    if (count <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(count));
    return true;
  }

  SSL* ssl_;
  std::string buffer_;
};

// One request from the channel, or nothing when the peer closed or sent
// something that is not HTTP/1.1. Bodies are framed by Content-Length.
std::optional<RecordedRequest> readRequest(Channel& channel, std::size_t connection) {
  if (!channel.fillUntil("\r\n\r\n", 1 << 16)) return std::nullopt;
  std::size_t end = channel.buffered().find("\r\n\r\n");
  std::string head = channel.take(end + 4);
  RecordedRequest request;
  request.connection = connection;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line(head.data(), lineEnd);
  std::size_t space = line.find(' ');
  std::size_t secondSpace = line.rfind(' ');
  // A single space makes both positions equal. In "GET /a HTTP/1.1" they are 3 and 6, so the
  // target is the 2 characters from position 4.
  if (space == line.npos || secondSpace == space) return std::nullopt;
  request.method = line.substr(0, space);
  request.target = line.substr(space + 1, secondSpace - space - 1);
  std::size_t length = 0;
  // `head` still holds the blank line, so the search for a line's end succeeds for the last field
  // too. With no fields, `start` is already past `end` and the loop is skipped.
  for (std::size_t start = lineEnd + 2; start < end;) {
    std::size_t stop = head.find("\r\n", start);
    std::string_view field(head.data() + start, stop - start);
    start = stop + 2;
    std::size_t colon = field.find(':');
    if (colon == field.npos) return std::nullopt;
    std::string name(field.substr(0, colon));
    std::string value(trimmed(field.substr(colon + 1)));
    if (sameName(name, "Content-Length")) {
      auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The whole value must be a number that fits: "12x", an empty value or an overflow ends the
      // connection. Without the field, `length` stays 0 and the body is empty.
      if (error != std::errc() || last != value.data() + value.size()) return std::nullopt;
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  if (!channel.fillTo(length)) return std::nullopt;
  request.body = channel.take(length);
  return request;
}

const char* reason(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Clients go by the number, so a status without an entry gets a placeholder phrase.
    default: return "Status";
  }
}

bool hasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return sameName(header.first, name); });
}

// Compresses in a single call. deflateBound leaves room for the whole result, so a return value
// other than Z_STREAM_END is a failure. The input size must fit zlib's uInt.
std::string compressed(std::string_view bytes, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    failed("zlib");
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Tested after deflateEnd, so the stream's memory is released before the exception.
  if (result != Z_STREAM_END) failed("zlib");
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [fieldName, value] : headers) {
    // With repeated fields the first one wins.
    if (sameName(fieldName, name)) return value;
  }
  return std::nullopt;
}

ScriptedResponse ScriptedResponse::json(int status, std::string body, Headers headers) {
  // Put in front of the caller's headers and not merged with them: a Content-Type passed in as
  // well would be sent as a second field.
  headers.insert(headers.begin(), {"Content-Type", "application/json"});
  return ScriptedResponse::body(status, std::move(body), std::move(headers));
}

ScriptedResponse ScriptedResponse::body(int status, std::string bytes, Headers headers) {
  ScriptedResponse response;
  response.status = status;
  response.headers = std::move(headers);
  // An empty body adds no piece; serve() then still announces a Content-Length of 0.
  if (!bytes.empty()) response.pieces.push_back({std::move(bytes), {}});
  return response;
}

ScriptedResponse ScriptedResponse::silent() {
  ScriptedResponse response;
  // The request is recorded, but no served record follows, so waitForServed does not count it.
  response.action = Action::staySilent;
  return response;
}

ScriptedResponse ScriptedResponse::trickle(int status, std::vector<std::string> pieces,
                                           std::chrono::milliseconds every, Headers headers) {
  ScriptedResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.chunked = true;
  // The delay comes before each piece, the first included: three pieces at 50 ms take at least 150
  // ms. Pieces must not be empty, as a chunk of size 0 ends a chunked body.
  for (std::string& piece : pieces) response.pieces.push_back({std::move(piece), every});
  return response;
}

ScriptedResponse ScriptedResponse::closingMidBody(int status, std::string bytes) {
  ScriptedResponse response = body(status, std::move(bytes));
  response.action = Action::closeMidBody;
  return response;
}

// Completed only here, so the class can hold it through a pointer without naming OpenSSL's types.
struct LoopbackTLSServer::TLSContext {
  Context context;
};

LoopbackTLSServer::LoopbackTLSServer(const std::string& certificateNames)
    : tls_(std::make_unique<TLSContext>()) {
  // The authority and the server's certificate, new for every server.
  Key authorityKey = newKey();
  Certificate authority =
      newCertificate(authorityKey.get(), "Quendaline Loopback Test CA", nullptr, nullptr);
  Key serverKey = newKey();
  Certificate server = newCertificate(serverKey.get(), "127.0.0.1", authority.get(),
                                      authorityKey.get(), certificateNames.c_str());

  std::string pattern = (fs::temp_directory_path() / "quendaline-tls-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) failed("temporary directory");
  directory_ = pattern;
  // A new name for every authority: libcurl caches a trust store by file name.
  caFile_ = directory_ / "ca.pem";
  writePEM(caFile_, authority.get());

  tls_->context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* context = tls_->context.get();
  if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(context, server.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, serverKey.get()) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    failed("TLS context");
  }

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) failed("socket");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname reads back below, so servers can
  // run side by side.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    failed("listening on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, as the loop uses the listening socket. A client that connects before the first
  // accept waits in the backlog.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackTLSServer::~LoopbackTLSServer() {
  // The threads use this object's members, so they have to end before it goes. The removal below
  // reports through an error code because a destructor must not throw.
  stop();
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

void LoopbackTLSServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Makes a second call harmless, such as the destructor's after a test has stopped the server
    // itself.
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  // Reaches the connections that sleep on changed_ for `stopping_`: stalled handshakes and silent
  // responses.
  changed_.notify_all();
  // Wakes the blocked accept; the loop then sees `stopping_`.
  ::shutdown(listener_, SHUT_RDWR);
  // The listener is closed after the join, since its number could otherwise be reused while the
  // loop still accepts on it.
  acceptor_.join();
  ::close(listener_);
  // No new connection can start now; wake the blocked reads of the others.
  {
    std::lock_guard lock(mutex_);
    for (Connection& connection : connections_) ::shutdown(connection.descriptor, SHUT_RDWR);
  }
  changed_.notify_all();
  // Joins without the lock, because ending threads still take it in recordServed. The list no
  // longer changes once the acceptor has ended.
  for (Connection& connection : connections_) {
    connection.thread.join();
    ::close(connection.descriptor);
  }
}

std::string LoopbackTLSServer::origin() const {
  // A client that verifies names needs a certificate whose names include this address.
  return "https://127.0.0.1:" + std::to_string(port_);
}

void LoopbackTLSServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void LoopbackTLSServer::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void LoopbackTLSServer::setStallHandshakes(bool stall) {
  std::lock_guard lock(mutex_);
  // Read once by each connection before its handshake, so a change does not affect connections
  // already past that point.
  stallHandshakes_ = stall;
}

std::vector<RecordedRequest> LoopbackTLSServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, so the caller can go through it while connections add more.
  return requests_;
}

std::size_t LoopbackTLSServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  // Counts the connections accepted since the start, ended ones included, because entries are not
  // removed.
  return connections_.size();
}

bool LoopbackTLSServer::waitForRequests(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `count` is a total since the start, not a number of new requests. On a timeout the result is
  // false.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackTLSServer::acceptLoop() {
  blockBrokenPipeSignals();
  for (;;) {
    int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Locked only after accept4 returns, so a blocked accept does not keep others out. As stop()
    // sets `stopping_` under the same lock, a connection is either listed before that or closed
    // here.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (descriptor >= 0) ::close(descriptor);
      return;
    }
    if (descriptor < 0) continue;  // EINTR, ECONNABORTED and the like
    std::size_t index = connections_.size();
    connections_.push_back({descriptor, std::thread()});
    // The entry exists before its thread does, and `index`, its position in the list, later marks
    // the records of this connection.
    connections_.back().thread =
        std::thread([this, descriptor, index] { serve(descriptor, index); });
  }
}

std::vector<ServedResponse> LoopbackTLSServer::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

bool LoopbackTLSServer::waitForServed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return served_.size() >= count; });
}

void LoopbackTLSServer::recordServed(const ServedResponse& response) {
  {
    std::lock_guard lock(mutex_);
    served_.push_back(response);
  }
  // Notifies after the lock is released, so a woken waiter does not run straight into it.
  changed_.notify_all();
}

// Waits for `delay` while watching the connection; false tells serve() to give it up. It polls in
// slices of at most 100 ms and checks `stopping_` between them: 250 ms become about 100, 100 and
// 50, then a last poll of 0.
bool LoopbackTLSServer::pause(int descriptor, std::chrono::milliseconds delay) {
  // The peer's end of the connection shows as POLLRDHUP; stop() shuts the
  // socket down, which shows as POLLHUP.
  auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Readable data is not asked for, so a request that arrives early does not end the wait.
    pollfd watched{descriptor, POLLRDHUP, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100)));
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return false;
    // `left` was measured before the poll, so even a delay of 0 looks at the peer once.
    if (left.count() <= 0) {
      std::lock_guard lock(mutex_);
      return !stopping_;
    }
  }
}

// Queued responses come first, handed out in the order requests arrive, whichever connection they
// come on. Then the responder is asked, and without one the answer is a 404.
ScriptedResponse LoopbackTLSServer::responseFor(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      ScriptedResponse response = std::move(queue_.front());
      queue_.pop_front();
      return response;
    }
    // Copied so that it runs without the lock: it may then call enqueue() or requests() itself.
    // Several connections can be running it at the same time.
    responder = responder_;
  }
  if (responder) return responder(request);
  return ScriptedResponse::json(404, R"({"error":"no scripted response"})");
}

void LoopbackTLSServer::serve(int descriptor, std::size_t index) {
  blockBrokenPipeSignals();
  // The peer sees the end of the connection as soon as serving ends; the
  // descriptor itself is closed by stop(), after this thread has ended.
  struct EndOfStream {
    int descriptor;
    ~EndOfStream() { ::shutdown(descriptor, SHUT_RDWR); }
  } endOfStream{descriptor};
  // Heads and bodies go out in separate writes; no waiting for ACKs between.
  int yes = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    std::unique_lock lock(mutex_);
    if (stallHandshakes_) {
      // The wait releases the lock, so a stalled connection does not hold up the others.
      changed_.wait(lock, [&] { return stopping_; });
      return;
    }
  }
  std::unique_ptr<SSL, Freeing<SSL, SSL_free>> ssl(SSL_new(tls_->context.get()));
  // A client that rejects the certificate fails the handshake and leaves no recorded request.
  if (!ssl || SSL_set_fd(ssl.get(), descriptor) != 1 || SSL_accept(ssl.get()) != 1) return;
  Channel channel(ssl.get());
  for (;;) {
    std::optional<RecordedRequest> request = readRequest(channel, index);
    if (!request) break;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the response is chosen, so a responder that calls requests() finds the
      // current one there.
      requests_.push_back(*request);
    }
    changed_.notify_all();
    ScriptedResponse response = responseFor(*request);

    if (response.action == ScriptedResponse::Action::staySilent) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
      return;
    }
    if (!pause(descriptor, response.delayBeforeHead)) return;

    std::string head;
    // These heads and `rawFields` below are sent as they stand, so they must bring their own line
    // ends.
    for (const std::string& interim : response.interimHeads) head += interim;
    std::string whole;
    for (const BodyPiece& piece : response.pieces) whole += piece.bytes;
    head += "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += response.rawFields;
    if (response.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!response.closeDelimited && !hasHeader(response.headers, "Content-Length")) {
      head += "Content-Length: " + std::to_string(whole.size()) + "\r\n";
    }
    head += "\r\n";
    if (!channel.write(head)) return;

    ServedResponse served{index, 0, false};
    // From here on, leaving this round by return, break or its normal end records what was sent.
    // The returns above record nothing.
    struct Record {
      LoopbackTLSServer& server;
      ServedResponse& served;
      ~Record() { server.recordServed(served); }
    } record{*this, served};
    if (response.action == ScriptedResponse::Action::closeMidBody) {
      // The head announced the full length, so the client can tell that bytes are missing: of 5 it
      // gets 2.
      std::string_view half = std::string_view(whole).substr(0, whole.size() / 2);
      if (channel.write(half)) served.bodyBytes = half.size();
      return;  // no close_notify: the connection just ends
    }
    // For HEAD the head still describes the body, but none follows; the record is whole with 0
    // body bytes.
    if (request->method != "HEAD") {
      auto send = [&](std::string bytes) {
        // Taken before framing, so `bodyBytes` counts the body alone. A 26-byte chunk goes out as
        // "1a", a line end, the bytes and another line end.
        std::size_t size = bytes.size();
        if (response.chunked) {
          char framing[32];
          std::snprintf(framing, sizeof framing, "%zx\r\n", size);
          bytes = framing + bytes + "\r\n";
        }
        if (!channel.write(bytes)) return false;
        served.bodyBytes += size;
        return true;
      };
      for (const BodyPiece& piece : response.pieces) {
        if (!pause(descriptor, piece.delayBefore) || !send(piece.bytes)) return;
      }
      if (response.source) {
        // A piece is requested only after the one before it was written, so one is held at a time.
        // The pause of 0 ends an unbounded source once the peer has gone or the server stops.
        while (std::optional<std::string> piece = response.source()) {
          if (!pause(descriptor, std::chrono::milliseconds(0)) || !send(std::move(*piece))) return;
        }
      }
      if (response.chunked) {
        std::string last = "0\r\n";
        for (const auto& [name, value] : response.trailers) last += name + ": " + value + "\r\n";
        if (!channel.write(last + "\r\n")) return;
      }
    }
    // Reached only when nothing above returned early, so false in a record means the response was
    // cut short.
    served.whole = true;
    std::optional<std::string> connection;
    for (const auto& [name, value] : response.headers) {
      // The last Connection field decides. Unless it says "close", or the body is delimited by the
      // end of the connection, the loop goes on to the next request.
      if (sameName(name, "Connection")) connection = value;
    }
    if (response.closeDelimited || (connection && sameName(*connection, "close"))) {
      // Returning skips SSL_shutdown, so the client sees the stream end without a close_notify;
      // break leads to it.
      if (!response.closeNotify) return;
      break;
    }
  }
  SSL_shutdown(ssl.get());
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     std::optional<std::string> value)
    : name_(std::move(name)) {
  // Copied before the variable is changed, as getenv's pointer may not survive that. `old_` stays
  // absent for a variable that was unset, which keeps it apart from an empty one.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// The environment belongs to the whole process, so objects for the same name have to end in
// reverse order to bring the first value back.
ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// 15 is the largest window zlib has; adding 16 asks for a gzip wrapper.
std::string gzipped(std::string_view bytes) { return compressed(bytes, 15 + 16); }
// HTTP's "deflate" coding is this zlib format, not a bare deflate stream.
std::string deflated(std::string_view bytes) { return compressed(bytes, 15); }

}  // namespace quendaline::testsupport
