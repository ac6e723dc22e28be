/*
 * Turns an API response into the JSON value handed back to the caller. An empty body gives null
 * and a small JSON body gives its decoded value. Bytes that are too large or not JSON go to
 * writeResponse when a path was given, and otherwise raise a CLIError. writeResponse stores the
 * bytes first, then returns a summary of them in place of the content.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "FileSystem.h"
#include "api/QuendalineHTTPClient.h"
#include "values/CLIError.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

namespace fs = std::filesystem;

CLIError bodyError(const APIResponse& response, const char* code, const char* detail,
                   std::int32_t exitCode) {
  std::optional<std::string> requestID;
  if (auto id = response.requestID()) requestID.emplace(*id);
  return CLIError(code, detail, exitCode, response.status(), std::move(requestID));
}

// 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first, so byte 0xA3 becomes "a3".
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0F];
  }
  return text;
}

// Absolute, "//" and "." gone, no trailing "/"; ".." resolved after the
// symbolic links before it, as the kernel resolves them.
std::string standardPath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, error);
  if (error) absolute = path;
  fs::path normal;
  if (std::any_of(absolute.begin(), absolute.end(),
                  [](const fs::path& part) { return part == ".."; })) {
    // If /a/link points to /x/y, "/a/link/../b" becomes "/x/b" here; purely textual cleanup would
    // give "/a/b".
    normal = fs::weakly_canonical(absolute, error);
  }
  // Serves paths without ".." and those that could not be resolved: "/tmp//a/./b/" becomes
  // "/tmp/a/b/", and the loop below drops the last slash but keeps a lone "/".
  if (normal.empty() || error) normal = absolute.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

JSONValue QuendalineHTTPClient::responseBody(const APIResponse& response,
                                             const std::optional<fs::path>& outputURL) {
  const std::string& data = response.data();
  if (data.empty()) return nullptr;
  // Tested before decoding, so an oversized body is never parsed, even if it is valid JSON; one
  // exactly at the limit still is.
  if (data.size() > static_cast<std::size_t>(maxInlineResponseBytes)) {
    if (outputURL) return writeResponse(response, *outputURL);
    throw bodyError(response, "response_too_large",
                    "Responses larger than 8 MiB require --output FILE", ExitCode::apiFailure);
  }
  try {
    // Success returns here even when outputURL is set, so no file is written for small JSON.
    return JSONValue::decode(response.sharedData());
  } catch (const JSONDecodingError&) {
    // not JSON: the bytes go to the file, or the caller must name one
  }
  if (outputURL) return writeResponse(response, *outputURL);
  throw bodyError(response, "binary_output_required", "Non-JSON responses require --output FILE",
                  ExitCode::apiFailure);
}

JSONValue QuendalineHTTPClient::writeResponse(const APIResponse& response, const fs::path& path) {
  const std::string& data = response.data();
  try {
    // Must succeed before the summary is built; only system errors become output_write_failed, and
    // other exceptions pass through.
    writeFileAtomically(path, data);
  } catch (const std::system_error&) {
    throw bodyError(response, "output_write_failed",
                    "Response could not be written to the requested file", ExitCode::localFailure);
  }
  JSONValue contentType;
  if (auto type = response.contentType()) contentType = JSONValue(*type);
  return JSONObject{{"byte_count", static_cast<std::int64_t>(data.size())},
                    {"content_type", std::move(contentType)},
                    {"path", standardPath(path)},
                    {"sha256", sha256Hex(data)}};
}

}  // namespace quendaline
