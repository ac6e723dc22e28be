#include "api/URLSessionTransport.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "api/ASCIICase.h"
#include "api/ContentDecoder.h"
#include "api/CurlLibrary.h"
#include "api/ReceivedBody.h"
#include "api/ResponseHeaders.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* exchangeFailed = "API request could not be completed";
constexpr const char* notHTTP = "API response was not HTTP";

// The content codings offered and undone here rather than by libcurl, whose
// decoder takes a body that ends before its compressed stream does as
// complete: a cut-off answer would pass for a whole one.
constexpr const char* offeredEncodings = "Accept-Encoding: deflate, gzip";

[[noreturn]] void fail(const char* detail) {
  throw CLIError("transport_error", detail, ExitCode::apiFailure, std::nullopt, std::nullopt);
}

bool sameName(std::string_view lhs, std::string_view rhs) {
  return lhs.size() == rhs.size() &&
         std::equal(lhs.begin(), lhs.end(), rhs.begin(),
                    [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

// Inactivity limit in whole milliseconds, at least one; NaN and negative
// values expire at once rather than never.
long limitMilliseconds(double seconds) {
  if (!(seconds > 0)) return 1;
  double milliseconds = std::ceil(std::min(seconds, 1e9) * 1000.0);
  return std::max(1L, static_cast<long>(milliseconds));
}

// Transfer codings as libcurl reads them: a list, blanks around each name.
bool namesChunked(std::string_view codings) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!codings.empty()) {
    std::size_t comma = codings.find(',');
    std::string_view coding = codings.substr(0, comma);
    codings.remove_prefix(comma == std::string_view::npos ? codings.size() : comma + 1);
    while (!coding.empty() && isSpace(coding.front())) coding.remove_prefix(1);
    while (!coding.empty() && isSpace(coding.back())) coding.remove_suffix(1);
    if (asciiLowercased(coding) == "chunked") return true;
  }
  return false;
}

// What the callbacks of one exchange share.
struct Exchange {
  Exchange(const CurlLibrary& curl, CURL* easy, const APIRequest& request)
      : curl(curl), easy(easy), body(request.inlineLimit, request.outputFile) {}

  const CurlLibrary& curl;
  CURL* easy;
  ResponseHeaders headers;
  ReceivedBody body;
  // Made when the body begins, from the head's Content-Encoding.
  std::unique_ptr<ContentDecoder> decoder;
  // The body's own rules ended receiving (the limit, or the output file):
  // the answer stands, without the rest of its body.
  bool stopped = false;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t sent = 0;
  curl_off_t received = 0;
  // The TLS connection of this exchange (OpenSSL's SSL), once its answer
  // began, and whether the peer then ended it with close_notify.
  const void* tls = nullptr;
  bool closeNotified = false;

  void moved() { lastActivity = Clock::now(); }

  void noteConnection() {
    if (tls != nullptr) return;
    curl_tlssessioninfo* session = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session != nullptr &&
        session->backend == CURLSSLBACKEND_OPENSSL) {
      tls = session->internals;
    }
  }

  // Whether the body ends where the connection does (HTTP/1, neither a
  // length nor chunks). libcurl takes any end of the connection for the end
  // of such a body, so only the peer's close_notify shows it whole. For the
  // answers without a body (204, 304) libcurl's own length is 0; what it
  // cannot tell counts as ended by the connection.
  bool closeDelimited(const APIRequest& request) const {
    if (request.method == "HEAD") return false;  // no body was read
    long version = 0;
    curl_off_t length = -1;
    if (curl.easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        curl.easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
      return true;
    }
    if ((version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) || length >= 0) {
      return false;
    }
    auto codings = headers.fields().find("transfer-encoding");
    return codings == headers.fields().end() || !namesChunked(codings->second);
  }

  void beginBody() {
    headers.bodyBegins();
    curl_off_t announced = -1;
    if (curl.easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      body.reserveFor(static_cast<std::uint64_t>(announced));
    }
    auto encoding = headers.fields().find("content-encoding");
    decoder = std::make_unique<ContentDecoder>(
        encoding == headers.fields().end() ? std::string_view() : encoding->second,
        [this](std::string_view decoded) {
          if (body.append(decoded)) return true;
          stopped = true;
          return false;
        });
  }
};

// Decodes as the body arrives, so no more than the body's rules allow is
// ever held. Returning less than was given ends the exchange with a write
// error: a body that does not decode, or one whose rules stopped it.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t length = size * count;
  try {
    if (!exchange.decoder) exchange.beginBody();
    if (!exchange.decoder->write(std::string_view(data, length))) return 0;
  } catch (...) {
    return 0;
  }
  exchange.moved();
  return length;
}

// Every line of every head, trailers included, one at a time.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t length = size * count;
  try {
    exchange.noteConnection();
    // A trailer may look like a status line ("HTTP/1.1 200 OK: x" is a field
    // to libcurl), and an empty body leaves no sign of its start. libcurl
    // files each trailer before it hands the line over.
    if (exchange.headers.betweenHeads() &&
        exchange.curl.easy_nextheader(exchange.easy, CURLH_TRAILER, -1, nullptr) != nullptr) {
      exchange.headers.bodyBegins();
    }
    exchange.headers.add(std::string_view(data, length));
  } catch (...) {
    return 0;
  }
  exchange.moved();
  return length;
}

// The exchange being driven on this thread, whose connection's alerts count.
thread_local Exchange* watched = nullptr;

struct Watching {
  explicit Watching(Exchange& exchange) noexcept { watched = &exchange; }
  ~Watching() { watched = nullptr; }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
};

// Called by OpenSSL for every connection libcurl makes, on the thread that
// drives it; a connection of an earlier exchange may be read (and its
// alerts seen) while this one connects.
void onTLSInfo(const SSL* ssl, int where, int value) noexcept {
  Exchange* exchange = watched;
  if (exchange != nullptr && where == SSL_CB_READ_ALERT && exchange->tls != nullptr &&
      static_cast<const void*>(ssl) == exchange->tls &&
      value == (SSL3_AL_WARNING << 8 | SSL_AD_CLOSE_NOTIFY)) {
    exchange->closeNotified = true;
  }
}

// Each new connection's TLS context, before its handshake.
CURLcode onTLSContext(CURL*, void* context, void* exchange) noexcept {
  static_cast<Exchange*>(exchange)->curl.ssl_ctx_set_info_callback(static_cast<SSL_CTX*>(context),
                                                                   onTLSInfo);
  return CURLE_OK;
}

int onProgress(void* context, curl_off_t, curl_off_t received, curl_off_t,
               curl_off_t sent) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  if (sent != exchange.sent || received != exchange.received) {
    exchange.sent = sent;
    exchange.received = received;
    exchange.moved();
  }
  return 0;
}

class HeaderList {
 public:
  explicit HeaderList(const CurlLibrary& curl) : curl_(curl) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_.slist_free_all(list_); }

  void append(const std::string& line) {
    curl_slist* extended = curl_.slist_append(list_, line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    list_ = extended;
  }
  curl_slist* get() const noexcept { return list_; }

 private:
  const CurlLibrary& curl_;
  curl_slist* list_ = nullptr;
};

// A name or value that could end the header line early would let its text
// write header fields of its own; such a request is not sent.
bool isSafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The caller's headers and nothing more: libcurl's own "Accept: */*", its
// "Expect: 100-continue" and the form content type it gives to any body are
// withdrawn unless the caller sets those names.
void buildHeaders(const APIRequest& request, HeaderList& list) {
  bool accept = false, expect = false, contentType = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !isSafeHeaderText(name) ||
        !isSafeHeaderText(value)) {
      fail(exchangeFailed);
    }
    accept = accept || sameName(name, "Accept");
    expect = expect || sameName(name, "Expect");
    contentType = contentType || sameName(name, "Content-Type");
    // "Name;" is libcurl's way of sending a field with an empty value.
    list.append(value.empty() ? name + ";" : name + ": " + value);
  }
  list.append(offeredEncodings);
  if (!accept) list.append("Accept:");
  if (!expect) list.append("Expect:");
  if (request.body && !contentType) list.append("Content-Type:");
}

void configure(CURL* easy, const APIRequest& request, const HeaderList& headers,
               Exchange& exchange) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && exchange.curl.easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A proxy's answer to CONNECT is not the answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without this a HEAD answer's Content-Length makes libcurl wait for a body.
  if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  if (request.body) {
    // libcurl reads the caller's bytes in place; they outlive the exchange.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_CONNECTTIMEOUT_MS, limitMilliseconds(request.timeout));
  if (const char* certificates = std::getenv("SSL_CERT_FILE");
      certificates != nullptr && *certificates != '\0') {
    set(CURLOPT_CAINFO, certificates);
  }
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
  set(CURLOPT_XFERINFOFUNCTION, onProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange));
  set(CURLOPT_NOPROGRESS, 0L);
  if (!ok) fail(exchangeFailed);
  // Without it (libcurl's TLS is not OpenSSL's) no close_notify is ever seen,
  // and a body that only the connection's end frames never counts as whole.
  if (exchange.curl.ssl_ctx_set_info_callback != nullptr &&
      exchange.curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTLSContext) == CURLE_OK) {
    exchange.curl.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&exchange));
  }
}

// Removes the easy handle from the multi handle when the exchange ends in
// any way; an unfinished transfer's connection is closed, not reused.
struct Attachment {
  const CurlLibrary& curl;
  CURLM* multi;
  CURL* easy;
  ~Attachment() { curl.multi_remove_handle(multi, easy); }
};

}  // namespace

// Made at the first exchange, so a transport that sends nothing never loads
// libcurl.
struct URLSessionTransport::Handles {
  const CurlLibrary* curl = CurlLibrary::get();
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  Handles() {
    // A library that is missing shows as missing handles, and so as failed sends.
    if (curl == nullptr) return;
    multi = curl->multi_init();
    easy = curl->easy_init();
  }
  ~Handles() {
    if (easy != nullptr) curl->easy_cleanup(easy);
    if (multi != nullptr) curl->multi_cleanup(multi);
  }
};

URLSessionTransport::URLSessionTransport() = default;

URLSessionTransport::~URLSessionTransport() = default;

const std::shared_ptr<URLSessionTransport>& URLSessionTransport::platformDefault() {
  // Deliberately never destroyed: it lives until the process ends.
  static const auto* const instance =
      new std::shared_ptr<URLSessionTransport>(std::make_shared<URLSessionTransport>());
  return *instance;
}

APIResponse URLSessionTransport::send(const APIRequest& request) {
  std::lock_guard lock(exchange_);
  try {
    if (!handles_) handles_ = std::make_unique<Handles>();
    CURLM* multi = handles_->multi;
    CURL* easy = handles_->easy;
    if (multi == nullptr || easy == nullptr) fail(exchangeFailed);
    const CurlLibrary& curl = *handles_->curl;

    // Back to default options; the connections the multi handle keeps stay.
    curl.easy_reset(easy);
    HeaderList headers(curl);
    buildHeaders(request, headers);
    Exchange exchange(curl, easy, request);
    configure(easy, request, headers, exchange);

    // The multi interface is driven here rather than curl_easy_perform so the
    // inactivity limit is checked to the millisecond: libcurl's own
    // CURLOPT_TIMEOUT limits the whole exchange instead.
    const auto limit = std::chrono::milliseconds(limitMilliseconds(request.timeout));
    exchange.moved();
    if (curl.multi_add_handle(multi, easy) != CURLM_OK) fail(exchangeFailed);
    Attachment attachment{curl, multi, easy};
    Watching watching(exchange);
    std::optional<CURLcode> result;
    while (!result) {
      int running = 0;
      if (curl.multi_perform(multi, &running) != CURLM_OK) fail(exchangeFailed);
      int queued = 0;
      while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
        }
      }
      if (result) break;
      auto idle = Clock::now() - exchange.lastActivity;
      if (idle >= limit) fail(exchangeFailed);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - idle).count();
      int wait = static_cast<int>(std::clamp<long long>(left, 1, 1000));
      if (curl.multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) fail(exchangeFailed);
    }
    if (*result != CURLE_OK && !exchange.stopped) fail(exchangeFailed);

    long status = 0;
    if (curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
      fail(notHTTP);
    }
    if (!exchange.stopped && exchange.decoder && !exchange.decoder->finish()) fail(exchangeFailed);
    if (!exchange.stopped && exchange.closeDelimited(request) && !exchange.closeNotified) {
      fail(exchangeFailed);
    }
    return std::move(exchange.body).response(status, exchange.headers.fields());
  } catch (const CLIError&) {
    throw;
  } catch (...) {
    fail(exchangeFailed);
  }
}

}  // namespace quendaline
