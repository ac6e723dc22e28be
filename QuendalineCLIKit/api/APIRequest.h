#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quendaline {

// One HTTP request as the transport sends it: nothing here is checked or
// changed, so the method and header names go out exactly as held.
struct APIRequest {
  // The default and the largest time-out of a request, in seconds; the
  // command line bounds --timeout with the same two values.
  static constexpr double defaultTimeout = 30.0;
  static constexpr double maxTimeout = 600.0;

  APIRequest(std::string method, std::string url, std::map<std::string, std::string> headers,
             std::optional<std::string> body, double timeout,
             std::optional<std::int64_t> inlineLimit = std::nullopt,
             std::optional<std::filesystem::path> outputFile = std::nullopt)
      : method(std::move(method)),
        url(std::move(url)),
        headers(std::move(headers)),
        body(std::move(body)),
        timeout(timeout),
        inlineLimit(inlineLimit),
        outputFile(std::move(outputFile)) {}

  std::string method;                          // not upper-cased, not validated
  std::string url;                             // absolute, query included
  std::map<std::string, std::string> headers;  // name -> value
  std::optional<std::string> body;             // absent: no body is sent
  // Seconds of inactivity after which the exchange fails; connecting and the
  // TLS handshake count, and every header line or body piece restarts it.
  double timeout;
  // What the answer's body may cost: at most `inlineLimit` decoded bytes are
  // kept in memory. Past that the body goes, as it arrives, into the
  // temporary file of `outputFile`, or, with no file, receiving stops; the
  // answer tells which (APIResponse::oversized). No limit: the whole body is
  // kept, however large.
  std::optional<std::int64_t> inlineLimit;
  std::optional<std::filesystem::path> outputFile;

  friend bool operator==(const APIRequest&, const APIRequest&) = default;
};

}  // namespace quendaline
