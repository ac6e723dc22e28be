#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/APIRequest.h"
#include "command-line/QueryItem.h"
#include "values/JSONValue.h"

namespace quendaline {

// One REST request as the command line or a fixed command word describes
// it; the runner sends it unchanged.
struct RequestCommand {
  // All six fields, no defaults: builders apply the 30-second time-out and
  // the absent output file themselves.
  RequestCommand(std::string method, std::string path, std::vector<QueryItem> query,
                 std::optional<JSONValue> body, std::optional<std::filesystem::path> outputURL,
                 double timeout)
      : method(std::move(method)),
        path(std::move(path)),
        query(std::move(query)),
        body(std::move(body)),
        outputURL(std::move(outputURL)),
        timeout(timeout) {}

  // A request of a fixed command word: no output file, the default time-out.
  static RequestCommand fixed(std::string method, std::string path,
                              std::vector<QueryItem> query = {},
                              std::optional<JSONValue> body = std::nullopt) {
    return RequestCommand(std::move(method), std::move(path), std::move(query), std::move(body),
                          std::nullopt, APIRequest::defaultTimeout);
  }

  std::string method;                 // upper-case letters
  std::string path;                   // below the base URL; the client checks it
  std::vector<QueryItem> query;       // empty means no query
  std::optional<JSONValue> body;      // absent: no body; a JSON null is a body
  std::optional<std::filesystem::path> outputURL;  // --output FILE, made absolute
  double timeout;                     // seconds

  friend bool operator==(const RequestCommand&, const RequestCommand&) = default;
};

}  // namespace quendaline
