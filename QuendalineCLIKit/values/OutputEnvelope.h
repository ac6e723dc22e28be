#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values/CLIError.h"
#include "values/JSONValue.h"
#include "values/json/JSONWriter.h"

namespace quendaline {

// The one JSON object printed by every run, success or failure.
struct OutputEnvelope {
  bool ok;
  std::optional<std::int64_t> status;    // of the response the result concerns
  std::optional<std::string> requestID;  // written under the key "request_id"
  JSONValue body;

  // ok false, status and request id of the error, body
  // {"error": {"code": ..., "detail": ...}}.
  static OutputEnvelope failure(const CLIError& error);

  // Writes the envelope as one object with exactly the keys "body", "ok",
  // "request_id" and "status"; an absent status or request id is null.
  // The envelope is the outermost level.
  void encode(JSONWriter& writer) const;

  // The output line: the envelope, then one line feed byte. Built whole in
  // memory; throws JSONEncodingError (and yields nothing) when the body holds
  // a NaN or infinite number or nests more than 510 levels.
  std::string encodedLine() const;

  // The same line handed to `output` in pieces as it is produced, so a
  // large body is never held twice. Throws JSONEncodingError before any
  // piece is handed over, exactly when encodedLine() would.
  void writeLine(JSONWriter::Output output, void* context) const;

  friend bool operator==(const OutputEnvelope&, const OutputEnvelope&) = default;
};

}  // namespace quendaline
