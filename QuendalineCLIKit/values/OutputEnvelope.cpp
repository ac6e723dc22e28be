#include "values/OutputEnvelope.h"

#include "values/json/JSONWriter.h"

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
  // The envelope's own fields and a long request id fit in well under 1 KiB more.
  return JSONWriter::render(true, JSONWriter::expectedSize(body) + 1024,
                            [this](JSONWriter& writer) {
                              encode(writer);
                              writer.writeRaw("\n");
                            });
}

void OutputEnvelope::writeLine(JSONWriter::Output output, void* context) const {
  JSONWriter::check(body, 1);
  JSONWriter::stream(true, output, context, [this](JSONWriter& writer) {
    encode(writer);
    writer.writeRaw("\n");
  });
}

}  // namespace quendaline
