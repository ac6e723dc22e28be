#include "api/QuendalineHTTPClient.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <map>
#include <utility>

#include "values/CLIError.h"
#include "values/ExitCode.h"
#include "values/json/UnicodeText.h"

namespace quendaline {
namespace {

namespace urls = boost::urls;

// Characters written as they are; every other byte becomes %XX (upper case).
// "%" is in neither set, so escapes already in the text are encoded again.
constexpr urls::grammar::lut_chars pathCharacters = urls::unreserved_chars + "!$&'()*+,;=:@/";
// "&" is left out because it separates items: a value "a&b" is written "a%26b" and stays one item.
constexpr urls::grammar::lut_chars queryCharacters = urls::unreserved_chars + "!$'()*+,;:@/?";

constexpr const char* readOnlyMethods[] = {"GET", "HEAD", "OPTIONS"};

CLIError invalidBaseURL() {
  return CLIError("invalid_base_url", "Base URL must be an HTTPS origin", ExitCode::localFailure,
                  std::nullopt, std::nullopt);
}

CLIError invalidPath(const char* detail) {
  return CLIError("invalid_argument", detail, ExitCode::localFailure, std::nullopt, std::nullopt);
}

constexpr const char* pathShape = "Path must start with one /; pass query parameters with --query";
constexpr const char* pathNotURL = "Path is not a valid URL path";

bool isOrigin(urls::url_view url) {
  return url.has_scheme() && url.scheme() == "https" && url.has_authority() &&
         !url.encoded_host().empty() && !url.has_userinfo() && !url.has_password() &&
         !url.has_query() && !url.has_fragment() &&
         (url.encoded_path().empty() || url.encoded_path() == "/");
}

// Items in order, repeats kept, joined by "&"; a value follows its name
// after "=", an item without one is the name alone.
std::string encodedItems(const std::vector<QueryItem>& items) {
  std::string text;
  for (const QueryItem& item : items) {
    if (!text.empty()) text += '&';
    text += urls::encode(item.name, queryCharacters);
    // An absent value and an empty one differ: a=1, a without a value and b with an empty one give
    // "a=1&a&b=".
    if (item.value) {
      text += '=';
      text += urls::encode(*item.value, queryCharacters);
    }
  }
  return text;
}

// Compares without regard to case, so "get" counts as reading; a method that is not valid UTF-8 is
// compared as it stands. The result only picks the error wording, and the method is sent as given.
bool onlyReads(std::string_view method) {
  std::string upper = isValidUTF8(method) ? uppercased(method) : std::string(method);
  for (const char* readOnly : readOnlyMethods) {
    if (upper == readOnly) return true;
  }
  return false;
}

// A failed read can simply be reported, but a write may have reached the service before the
// exchange broke, so its message warns against a blind retry.
CLIError transportFailure(std::string_view method) {
  const char* detail = onlyReads(method)
                           ? "API request could not be completed"
                           : "The write's outcome is unknown. Read its receipt or current state "
                             "before retrying; the API may have accepted it.";
  return CLIError("transport_error", detail, ExitCode::apiFailure, std::nullopt, std::nullopt);
}

// The result is a view into the caller's text, which must outlive it; the constructor below copies
// it into baseURL_.
urls::url_view parsedBaseURL(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) throw invalidBaseURL();
  return *parsed;
}

}  // namespace

QuendalineHTTPClient::QuendalineHTTPClient(std::string_view baseURL,
                                           std::shared_ptr<HTTPTransport> transport)
    : QuendalineHTTPClient(parsedBaseURL(baseURL), std::move(transport)) {}

QuendalineHTTPClient::QuendalineHTTPClient(urls::url_view baseURL,
                                           std::shared_ptr<HTTPTransport> transport)
    : baseURL_(baseURL), transport_(std::move(transport)) {
  if (!isOrigin(baseURL_)) throw invalidBaseURL();
}

urls::url QuendalineHTTPClient::makeURL(std::string_view path,
                                        const std::vector<QueryItem>& query) const {
  // An empty path fails the first test too. A "?" would otherwise be encoded as %3F and become
  // part of the path, so it is refused with a hint instead.
  if (!path.starts_with('/') || path.starts_with("//") || path.find('?') != path.npos ||
      path.find('#') != path.npos) {
    throw invalidPath(pathShape);
  }
  // The base path is empty or "/", so the result is the origin, "/" and the
  // rest. The text is composed here and parsed back: the URL library's own
  // path setter writes a lone "/" as "/./".
  std::string text(baseURL_.encoded_origin());
  text += '/';
  text += urls::encode(path.substr(1), pathCharacters);
  if (!urls::parse_uri(text)) throw invalidPath(pathNotURL);
  if (!query.empty()) {
    text += '?';
    text += encodedItems(query);
  }
  auto composed = urls::parse_uri(text);
  if (!composed) throw invalidPath(pathNotURL);
  // The parse result only points into the local text, so an owning copy is returned.
  return urls::url(*composed);
}

HTTPResult QuendalineHTTPClient::request(std::string_view method, std::string_view path,
                                         const std::vector<QueryItem>& query,
                                         const std::optional<JSONValue>& body,
                                         const std::optional<std::vector<QueryItem>>& form,
                                         const std::optional<std::string>& token,
                                         const std::optional<std::filesystem::path>& outputURL,
                                         double timeout) const {
  urls::url url = makeURL(path, query);

  std::map<std::string, std::string> headers{{"Accept", "application/json"},
                                             {"User-Agent", "quendaline/1"}};
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  std::optional<std::string> bytes;
  if (body) {
    bytes = body->encoded(true);
    headers.emplace("Content-Type", "application/json");
  } else if (form) {
    bytes = encodedItems(*form);
    headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  }

  // The transport keeps no more of the body than may be returned inline;
  // past that it goes to the output file as it arrives, or stops.
  APIRequest exchange(std::string(method), std::string(url.buffer()), std::move(headers),
                      std::move(bytes), timeout, maxInlineResponseBytes, outputURL);
  std::optional<APIResponse> response;
  try {
    response.emplace(transport_->send(exchange));
  } catch (const CLIError& error) {
    if (error.code != "transport_error") throw;
    throw transportFailure(method);
  } catch (...) {
    throw transportFailure(method);
  }

  std::optional<std::string> requestID;
  if (auto id = response->requestID()) requestID.emplace(*id);
  JSONValue value = responseBody(*response, outputURL);
  return HTTPResult{response->status(), std::move(requestID), std::move(value)};
}

}  // namespace quendaline
