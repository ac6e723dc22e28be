#include "values/OutputEnvelope.h"

#include "values/JSONWriter.h"

namespace quendaline {

OutputEnvelope OutputEnvelope::failure(const CLIError& error) {
  JSONObject details{{"code", JSONValue(error.code)}, {"detail", JSONValue(error.detail)}};
  return OutputEnvelope{false, error.status, error.requestID,
                        JSONValue(JSONObject{{"error", JSONValue(std::move(details))}})};
}

void OutputEnvelope::encode(JSONWriter& writer) const {
  // The keys in UTF-8 byte order, as every object on the line.
  writer.writeRaw("{\"body\":");
  writer.write(body, 1);
  writer.writeRaw(ok ? ",\"ok\":true,\"request_id\":" : ",\"ok\":false,\"request_id\":");
  if (requestID) {
    writer.writeString(*requestID);
  } else {
    writer.writeRaw("null");
  }
  writer.writeRaw(",\"status\":");
  if (status) {
    writer.writeInteger(*status);
  } else {
    writer.writeRaw("null");
  }
  writer.writeRaw("}");
}

std::string OutputEnvelope::encodedLine() const {
  return JSONWriter::render(true, [this](JSONWriter& writer) {
    encode(writer);
    writer.writeRaw("\n");
  });
}

}  // namespace quendaline
