// call, wiki and source: requests passed through to the API as the command
// line describes them.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command-line/Grammars.h"
#include "command-line/ParserRoutines.h"
#include "values/JSONValue.h"
#include "values/json/UnicodeText.h"

namespace quendaline::cliparser {
namespace {

// The smallest --timeout, in seconds; the default and the largest are the
// transport's own.
constexpr double minTimeout = 1;

bool isJSONWhitespace(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

RequestCommand fixedRequest(std::string method, std::string path,
                            std::vector<QueryItem> query = {}) {
  return RequestCommand::fixed(std::move(method), std::move(path), std::move(query));
}

// A relative FILE is taken relative to the working directory. Should the
// working directory be gone, the path stays as written and writing it
// fails later, where file failures are reported. The line names the file by
// this path and carries only UTF-8, so a path that is not UTF-8 (the name,
// or the working directory before a relative one) is refused before
// anything is sent or written.
std::filesystem::path outputLocation(const std::string& file) {
  std::filesystem::path path(file);
  if (!path.is_absolute()) {
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    if (!error) path = directory / path;
  }
  if (!isValidUTF8(path.native())) fail("--output FILE must be a UTF-8 path");
  return path;
}

void readQueryItem(const std::string& text, std::vector<QueryItem>& query) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) fail("Query must be KEY=VALUE");
  query.push_back(QueryItem{text.substr(0, equals), text.substr(equals + 1)});
}

double readTimeout(const std::string& text) {
  std::optional<double> seconds = readNumber(text);
  // Written so that NaN fails too.
  if (!seconds || !(*seconds >= minTimeout && *seconds <= APIRequest::maxTimeout)) {
    fail("--timeout must be seconds between 1 and " +
         std::to_string(static_cast<int>(APIRequest::maxTimeout)));
  }
  return *seconds;
}

// A path already under "/api/" is kept; any other goes below the prefix.
std::string prefixedPath(std::string_view path, std::string_view prefix) {
  if (path.starts_with("/api/")) return std::string(path);
  std::string result(prefix);
  if (!path.starts_with('/')) result += '/';
  result += path;
  return result;
}

// The one argument of a fixed request, used unchanged whatever it looks like.
const std::string& soleArgument(const Arguments& arguments, std::string_view usage) {
  if (arguments.size() != 1) fail(std::string(usage));
  return arguments.front();
}

}  // namespace

std::string_view trimmingJSONWhitespace(std::string_view bytes) noexcept {
  std::size_t start = 0;
  while (start < bytes.size() && isJSONWhitespace(bytes[start])) ++start;
  if (start == bytes.size()) return {};
  std::size_t end = bytes.size();
  while (isJSONWhitespace(bytes[end - 1])) --end;
  return bytes.substr(start, end - start);
}

RequestCommand parseRequest(Arguments& arguments, std::string_view stdinBytes,
                            std::optional<std::string_view> prefix) {
  if (arguments.size() < 2) fail("call requires METHOD PATH");
  std::string method = httpMethod(arguments[0]);
  std::string path = std::move(arguments[1]);

  // Read left to right: --query repeats, a later --output or --timeout
  // replaces an earlier one.
  std::vector<QueryItem> query;
  std::optional<std::filesystem::path> outputURL;
  double timeout = APIRequest::defaultTimeout;
  for (std::size_t i = 2; i < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (option == "--query") {
      if (!hasValue) fail("--query requires KEY=VALUE");
      readQueryItem(arguments[i + 1], query);
    } else if (option == "--output") {
      if (!hasValue) fail("--output requires FILE");
      outputURL = outputLocation(arguments[i + 1]);
    } else if (option == "--timeout") {
      if (!hasValue) fail("--timeout requires SECONDS");
      timeout = readTimeout(arguments[i + 1]);
    } else {
      fail("Unknown option: " + option);
    }
  }
  arguments.clear();

  // Read only after every option, so an option error wins over a body error.
  std::optional<JSONValue> body;
  if (std::string_view text = trimmingJSONWhitespace(stdinBytes); !text.empty()) {
    try {
      body = JSONValue::decode(text);
    } catch (const JSONDecodingError&) {
      fail("Request body must be valid JSON");
    }
  }

  if (prefix) path = prefixedPath(path, *prefix);
  return RequestCommand(std::move(method), std::move(path), std::move(query), std::move(body),
                        std::move(outputURL), timeout);
}

CLICommand parseWiki(Arguments& arguments, std::string_view stdinBytes) {
  static constexpr std::string_view usage = "wiki requires list, search, get, or call";
  if (arguments.empty()) fail(std::string(usage));
  std::string word = std::move(arguments.front());
  arguments.erase(arguments.begin());

  if (word == "list") {
    requireEmpty(arguments);
    return CLICommand{fixedRequest("GET", "/api/wiki/tree")};
  }
  if (word == "search") {
    const std::string& text = soleArgument(arguments, "wiki search requires QUERY");
    return CLICommand{fixedRequest("GET", "/api/wiki/search", {QueryItem{"q", text}})};
  }
  if (word == "get") {
    const std::string& page = soleArgument(arguments, "wiki get requires PAGE_ID");
    return CLICommand{fixedRequest("GET", "/api/wiki/pages/" + wikiPageReference(page))};
  }
  if (word == "call") return CLICommand{parseRequest(arguments, stdinBytes, "/api/wiki")};
  fail(std::string(usage));
}

CLICommand parseSource(Arguments& arguments, std::string_view stdinBytes) {
  static constexpr std::string_view usage = "source requires list, get, sync, or call";
  if (arguments.empty()) fail(std::string(usage));
  std::string word = std::move(arguments.front());
  arguments.erase(arguments.begin());

  if (word == "list") {
    requireEmpty(arguments);
    return CLICommand{fixedRequest("GET", "/api/connections/readable")};
  }
  if (word == "get") {
    const std::string& ref = soleArgument(arguments, "source get requires CONNECTION_REF");
    return CLICommand{fixedRequest("GET", "/api/connections/readable/" + ref)};
  }
  if (word == "sync") {
    const std::string& ref = soleArgument(arguments, "source sync requires CONNECTION_REF");
    return CLICommand{fixedRequest("POST", "/api/connections/" + ref + "/sync")};
  }
  if (word == "call") return CLICommand{parseRequest(arguments, stdinBytes, "/api/connections")};
  fail(std::string(usage));
}

}  // namespace quendaline::cliparser
