/*
 * Turns a received body into the JSON value the caller gets: null, the decoded JSON, or an object
 * describing the file the bytes went to. responseBody() first sorts out bodies already settled
 * during receiving, then decides by size and finally by whether the bytes decode. Both ways of
 * producing a file end in outputFileObject(), and failures go through bodyError(), so they carry
 * the response's status and request id.
 */
#include <algorithm>
#include <string>
#include <system_error>
#include <variant>

#include "FileSystem.h"
#include "api/QuendalineHTTPClient.h"
#include "api/SHA256Digest.h"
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

// Absolute, "//" and "." gone, no trailing "/"; ".." resolved after the
// symbolic links before it, as the kernel resolves them.
std::string standardPath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, error);
  if (error) absolute = path;
  fs::path normal;
  // Only a path with ".." needs the file system: if "link" points to another directory,
  // "link/../f" is not simply "f", which is what lexical clean-up would make of it.
  if (std::any_of(absolute.begin(), absolute.end(),
                  [](const fs::path& part) { return part == ".."; })) {
    normal = fs::weakly_canonical(absolute, error);
  }
  // Reached with an empty path when there was no "..", or with an error when resolving failed; the
  // lexical form then has to do.
  if (normal.empty() || error) normal = absolute.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

CLIError tooLarge(const APIResponse& response) {
  return bodyError(response, "response_too_large",
                   "Responses larger than 8 MiB require --output FILE", ExitCode::apiFailure);
}

// Counts as a local failure, unlike the other body errors here, which are API failures.
CLIError writeFailed(const APIResponse& response) {
  return bodyError(response, "output_write_failed",
                   "Response could not be written to the requested file", ExitCode::localFailure);
}

JSONValue outputFileObject(const APIResponse& response, const fs::path& path,
                           std::int64_t byteCount, std::string sha256) {
  JSONValue contentType;
  if (auto type = response.contentType()) contentType = JSONValue(*type);
  return JSONObject{{"byte_count", byteCount},
                    {"content_type", std::move(contentType)},
                    {"path", standardPath(path)},
                    {"sha256", std::move(sha256)}};
}

// A body past the limit is already settled: cut off, not written, or in the
// output file's temporary file, which only needs putting in place.
JSONValue oversizedBody(const APIResponse& response, const OversizedBody& oversized,
                        const std::optional<fs::path>& outputURL) {
  const auto* spooled = std::get_if<SpooledBody>(&oversized);
  // Tested before the missing spool below, or a failed write would be reported as a body that is
  // too large.
  if (std::holds_alternative<BodyNotWritten>(oversized)) throw writeFailed(response);
  if (spooled == nullptr || !outputURL) throw tooLarge(response);
  try {
    spooled->file->commit();
  } catch (const std::system_error&) {
    throw writeFailed(response);
  }
  // Size and digest were gathered while the bytes were spooled, so the file is not read again.
  return outputFileObject(response, *outputURL, spooled->byteCount, spooled->sha256);
}

}  // namespace

JSONValue QuendalineHTTPClient::responseBody(const APIResponse& response,
                                             const std::optional<fs::path>& outputURL) {
  if (const auto& oversized = response.oversized()) {
    return oversizedBody(response, *oversized, outputURL);
  }
  const std::string& data = response.data();
  if (data.empty()) return nullptr;
  // A body of exactly 8388608 bytes is still decoded; one byte more goes to the file or fails,
  // even if it is valid JSON.
  if (data.size() > static_cast<std::size_t>(maxInlineResponseBytes)) {
    if (outputURL) return writeResponse(response, *outputURL);
    throw tooLarge(response);
  }
  try {
    return JSONValue::decode(response.sharedData());
  } catch (const JSONDecodingError&) {
    // not JSON: the bytes go to the file, or the caller must name one
  }
  if (outputURL) return writeResponse(response, *outputURL);
  throw bodyError(response, "binary_output_required", "Non-JSON responses require --output FILE",
                  ExitCode::apiFailure);
}

// The digest is taken from the bytes in memory, not read back from the file. Only
// std::system_error becomes "output_write_failed"; other exceptions pass through.
JSONValue QuendalineHTTPClient::writeResponse(const APIResponse& response, const fs::path& path) {
  const std::string& data = response.data();
  try {
    writeFileAtomically(path, data);
  } catch (const std::system_error&) {
    throw writeFailed(response);
  }
  return outputFileObject(response, path, static_cast<std::int64_t>(data.size()), sha256Hex(data));
}

}  // namespace quendaline
