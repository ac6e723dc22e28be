// Reading a JSON text: whole on this thread, or, when it is large, on
// several.

#include <simdjson.h>

#include <memory>
#include <string>

#include "values/JSONValue.h"
#include "values/json/JSONReader.h"

namespace quendaline {
namespace reading {

// Also the fallback of readLarge, so a malformed large text gets its precise failure here.
JSONValue readWhole(simdjson::padded_string_view input,
                    const std::shared_ptr<const std::string>& text) {
  ondemand::document doc;
  if (threadParser().iterate(input).get(doc) != simdjson::SUCCESS) {
    fail("The text is not valid JSON");
  }
  ArenaReference reference{JSONArena::create(input.length())};
  reference.arena->facts.textSize = input.length();
  // With `text` given, strings may point into it, so the arena must hold it as long as any value
  // lives.
  if (text) reference.arena->keep(text);
  JSONReader reader(reference.arena, input.data() + input.length(), text != nullptr,
                    threadStacks(input.length()));
  return reader.document(doc);
}

}  // namespace reading

namespace {

JSONValue read(simdjson::padded_string_view input,
               const std::shared_ptr<const std::string>& text = nullptr) {
  const unsigned readers = reading::readerCount();
  // Size alone does not settle it: readLarge returns to readWhole when the text yields under four
  // pieces per reader, 32 for 8 readers.
  if (input.length() >= reading::largeTextBytes && readers > 1) {
    return reading::readLarge(input, readers, text);
  }
  return reading::readWhole(input, text);
}

}  // namespace

// Claims no readable bytes past the end, so a text that isn't empty is copied.
JSONValue JSONValue::decode(std::string_view bytes) { return decode(bytes, bytes.size()); }

JSONValue JSONValue::decode(std::string_view bytes, std::size_t readable) {
  if (bytes.empty()) return JSONValue();
  // `readable` counts from the start of the text: with 64 bytes of padding, 100 bytes of text need
  // 164.
  if (readable >= bytes.size() + simdjson::SIMDJSON_PADDING) {
    return read(simdjson::padded_string_view(bytes, readable));
  }
  // This copy dies on return, so `read` gets no text to keep and strings must not point into it.
  simdjson::padded_string padded(bytes);
  return read(padded);
}

JSONValue JSONValue::decode(std::shared_ptr<const std::string> text) {
  if (!text || text->empty()) return JSONValue();
  // Too little spare capacity: the padded copy is read instead, and `text` is not kept.
  if (text->capacity() < text->size() + simdjson::SIMDJSON_PADDING) return decode(*text);
  return read(simdjson::padded_string_view(text->data(), text->size(), text->capacity()), text);
}

}  // namespace quendaline
