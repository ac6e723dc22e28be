#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/APIResponse.h"
#include "api/HTTPResult.h"
#include "api/HTTPTransport.h"
#include "command-line/QueryItem.h"
#include "values/JSONValue.h"

namespace quendaline {

// The one road to the service's REST API: checks the API path, builds the
// URL, sets the fixed headers and the bearer token, writes the body, makes
// one exchange and turns the answer into an HTTPResult. It judges no status.
//
// The client shares ownership of its transport (normally the process-wide
// URLSessionTransport::platformDefault()). It is immutable after creation,
// so copies are interchangeable and may be used from any thread.
class QuendalineHTTPClient {
 public:
  // The largest body decoded and returned inline: 8 MiB.
  static constexpr std::int64_t maxInlineResponseBytes = 8388608;

  // Both check that the base URL is a bare HTTPS origin: scheme exactly
  // "https", a host, no user or password, no query or fragment (not even an
  // empty one), path empty or "/"; any port. Throws CLIError
  // "invalid_base_url". The URL is kept exactly as written.
  QuendalineHTTPClient(std::string_view baseURL, std::shared_ptr<HTTPTransport> transport);
  QuendalineHTTPClient(boost::urls::url_view baseURL, std::shared_ptr<HTTPTransport> transport);

  const boost::urls::url& baseURL() const noexcept { return baseURL_; }

  // The request URL: the origin, the percent-encoded path (which must start
  // with exactly one "/" and hold no "?" or "#") and, when `query` is not
  // empty, the percent-encoded query items in order. Throws CLIError
  // "invalid_argument".
  boost::urls::url makeURL(std::string_view path, const std::vector<QueryItem>& query) const;

  // One API call. Every HTTP answer returns; a failed exchange throws
  // CLIError "transport_error" (exit code 3) worded by whether the method
  // only reads; the body rules of responseBody apply. A JSON body wins over
  // form items. Throws JSONEncodingError when the body cannot be written.
  HTTPResult request(std::string_view method, std::string_view path,
                     const std::vector<QueryItem>& query, const std::optional<JSONValue>& body,
                     const std::optional<std::vector<QueryItem>>& form,
                     const std::optional<std::string>& token,
                     const std::optional<std::filesystem::path>& outputURL, double timeout) const;

  // The body as a value: empty -> null; JSON of at most maxInlineResponseBytes
  // -> the value (no file written, even with `outputURL`); anything else ->
  // written to `outputURL`, or CLIError "response_too_large" /
  // "binary_output_required" carrying the response's status and request id.
  // A body the transport already settled (APIResponse::oversized) is, when
  // spooled, committed to its file and described like a written one; cut
  // off (or spooled with no `outputURL`) it is "response_too_large", and not
  // written it is "output_write_failed".
  static JSONValue responseBody(const APIResponse& response,
                                const std::optional<std::filesystem::path>& outputURL);

  // Writes the body atomically to `path` and describes the file:
  // {"byte_count", "content_type", "path", "sha256"}. Throws CLIError
  // "output_write_failed" (exit code 2) with the response's status and
  // request id; the old file then stays whole.
  static JSONValue writeResponse(const APIResponse& response, const std::filesystem::path& path);

 private:
  boost::urls::url baseURL_;
  std::shared_ptr<HTTPTransport> transport_;
};

}  // namespace quendaline
