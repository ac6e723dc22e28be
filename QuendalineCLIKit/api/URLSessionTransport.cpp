#include "api/URLSessionTransport.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/json/LargeBlocks.h"
#include "api/CurlLibrary.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* exchangeFailed = "API request could not be completed";
constexpr const char* notHTTP = "API response was not HTTP";

// Spare capacity kept behind every body so the JSON reader can work in place.
constexpr std::size_t spareBytes = 64;
// A Content-Length above this is not trusted for the first reservation.
constexpr curl_off_t largestReservation = curl_off_t{1} << 30;

// The content codings offered and undone here rather than by libcurl, whose
// decoder takes a body that ends before its compressed stream does as
// complete: a cut-off answer would pass for a whole one.
constexpr const char* offeredEncodings = "Accept-Encoding: deflate, gzip";

[[noreturn]] void fail(const char* detail) {
  throw CLIError("transport_error", detail, ExitCode::apiFailure, std::nullopt, std::nullopt);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

// What the callbacks of one exchange share.
struct Exchange {
  Exchange(const CurlLibrary& curl, CURL* easy) : curl(curl), easy(easy) {}

  const CurlLibrary& curl;
  CURL* easy;
  std::string body;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t sent = 0;
  curl_off_t received = 0;

  void moved() { lastActivity = Clock::now(); }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t length = size * count;
  std::string& body = exchange.body;
  try {
    if (body.capacity() - body.size() < length + spareBytes) {
      std::size_t wanted = std::max(body.size() + length + spareBytes, 2 * body.capacity());
      if (body.empty()) {
        curl_off_t announced = -1;
        if (exchange.curl.easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                       &announced) == CURLE_OK &&
            announced > 0) {
          std::size_t hint = static_cast<std::size_t>(std::min(announced, largestReservation));
          wanted = std::max(wanted, hint + spareBytes);
        }
      }
      try {
        body.reserve(wanted);
      } catch (const std::bad_alloc&) {
        body.reserve(body.size() + length + spareBytes);  // the hint was too generous
      }
      if (body.capacity() >= largeBlockBytes) adviseHugePages(body.data(), body.capacity());
    }
    body.append(data, length);
  } catch (...) {
    return 0;  // ends the exchange with a write error
  }
  exchange.moved();
  return length;
}

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* context) noexcept {
  static_cast<Exchange*>(context)->moved();
  return size * count;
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
}

// The fields of the final answer, names lower-cased, repeated fields joined
// with ", ". Fields of interim (1xx) answers and trailers are not included.
std::map<std::string, std::string> responseHeaders(const CurlLibrary& curl, CURL* easy) {
  std::map<std::string, std::string> fields;
  curl_header* previous = nullptr;
  while (curl_header* field = curl.easy_nextheader(easy, CURLH_HEADER, -1, previous)) {
    std::string name = field->name;
    for (char& c : name) c = asciiLower(c);
    auto [entry, inserted] = fields.try_emplace(std::move(name), field->value);
    if (!inserted) {
      entry->second += ", ";
      entry->second += field->value;
    }
    previous = field;
  }
  return fields;
}

// Inflates all of `input` into `output`; false unless it is one complete
// stream (or, for gzip, complete members one after another).
bool inflated(std::string_view input, int windowBits, bool members, std::string& output) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return false;
  struct End {
    z_stream* stream;
    ~End() { inflateEnd(stream); }
  } end{&stream};
  auto feed = [&] {
    std::size_t size = std::min<std::size_t>(input.size(), UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(size);
    input.remove_prefix(size);
  };
  feed();
  char buffer[65536];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    int result = inflate(&stream, Z_NO_FLUSH);
    output.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0 && input.empty()) return true;
      // What follows a stream is ignored unless it begins another gzip member.
      if (!members || stream.avail_in < 2 || stream.next_in[0] != 0x1F ||
          stream.next_in[1] != 0x8B) {
        return true;
      }
      if (inflateReset(&stream) != Z_OK) return false;
    } else if (result == Z_BUF_ERROR && stream.avail_in == 0) {
      if (input.empty()) return false;  // the body ended inside the stream
      feed();
    } else if (result != Z_OK) {
      return false;
    }
  }
}

// Undoes the codings the answer names, the last one applied first; false for
// a body that does not decode completely or a coding that was not offered.
bool decodeContent(std::string& body, std::string_view encodings) {
  std::vector<std::string> codings;
  while (!encodings.empty()) {
    std::size_t comma = encodings.find(',');
    std::string_view coding = encodings.substr(0, comma);
    encodings.remove_prefix(comma == std::string_view::npos ? encodings.size() : comma + 1);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
      coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    std::string lower(coding);
    for (char& c : lower) c = asciiLower(c);
    codings.push_back(std::move(lower));
  }
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    if (coding->empty() || *coding == "identity") continue;
    std::string decoded;
    decoded.reserve(body.size() * 4 + spareBytes);
    if (*coding == "gzip" || *coding == "x-gzip") {
      if (!inflated(body, 16 + MAX_WBITS, true, decoded)) return false;
    } else if (*coding == "deflate") {
      // With the zlib wrapper, as the coding is defined, or bare, as some
      // servers send it.
      if (!inflated(body, MAX_WBITS, false, decoded)) {
        decoded.clear();
        if (!inflated(body, -MAX_WBITS, false, decoded)) return false;
      }
    } else {
      return false;
    }
    body = std::move(decoded);
  }
  return true;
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
    Exchange exchange(curl, easy);
    configure(easy, request, headers, exchange);

    // The multi interface is driven here rather than curl_easy_perform so the
    // inactivity limit is checked to the millisecond: libcurl's own
    // CURLOPT_TIMEOUT limits the whole exchange instead.
    const auto limit = std::chrono::milliseconds(limitMilliseconds(request.timeout));
    exchange.moved();
    if (curl.multi_add_handle(multi, easy) != CURLM_OK) fail(exchangeFailed);
    Attachment attachment{curl, multi, easy};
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
    if (*result != CURLE_OK) fail(exchangeFailed);

    long status = 0;
    if (curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
      fail(notHTTP);
    }
    std::map<std::string, std::string> fields = responseHeaders(curl, easy);
    std::string& body = exchange.body;
    if (auto encoding = fields.find("content-encoding");
        encoding != fields.end() && !body.empty()) {
      if (!decodeContent(body, encoding->second)) fail(exchangeFailed);
    }
    if (body.capacity() - body.size() < spareBytes) body.reserve(body.size() + spareBytes);
    return APIResponse(status, fields, std::move(body));
  } catch (const CLIError&) {
    throw;
  } catch (...) {
    fail(exchangeFailed);
  }
}

}  // namespace quendaline
