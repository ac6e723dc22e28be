#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "values/json/LargeBlocks.h"
#include "values/JSONValue.h"

namespace quendaline {

// Writes compact JSON text: no white space, object keys in UTF-8 byte order,
// the escapes of the output line, shortest round-trip numbers. Text that is
// not UTF-8 is written with U+FFFD in place of each ill-formed sequence, so
// the output is always valid UTF-8.
//
// One pass: the text gathers in a 64 KiB buffer that is handed to an output
// each time it fills, so a large document never needs a second copy of its
// text in memory unless the caller wants one (render).
class JSONWriter {
 public:
  // Containers may nest this many levels, counting the outermost as 1.
  static constexpr int maxDepth = 511;

  // Where filled pieces go.
  using Output = void (*)(void* context, std::string_view piece);

  // Runs `produce(writer)` and gives the whole text. Sorted is the output
  // line's form ("/" raw); unsorted escapes "/". `expectedSize` reserves
  // the result up front. Throws JSONEncodingError for NaN, infinity or
  // nesting beyond maxDepth.
  template <class Produce>
  static std::string render(bool sorted, std::size_t expectedSize, Produce&& produce) {
    std::string text;
    text.reserve(expectedSize);
    if (text.capacity() >= largeBlockBytes) adviseHugePages(text.data(), text.capacity());
    JSONWriter writer(sorted, &appendTo, &text);
    produce(writer);
    writer.flush();
    return text;
  }

  // Runs `produce(writer)` and hands the text to `output` piece by piece.
  // A failure thrown while producing leaves earlier pieces delivered, so a
  // caller that must deliver all or nothing checks first (check()).
  template <class Produce>
  static void stream(bool sorted, Output output, void* context, Produce&& produce) {
    JSONWriter writer(sorted, output, context);
    produce(writer);
    writer.flush();
  }

  // Throws the JSONEncodingError that writing `value` inside `depth`
  // containers would throw, writing nothing. A decoded document whose
  // nesting fits is accepted without a walk: its numbers are all finite.
  static void check(const JSONValue& value, int depth = 0);

  // A size to reserve for the text of `value`: exact for most scalars,
  // the text size for a decoded document, small otherwise. Never walks a
  // decoded document.
  static std::size_t expectedSize(const JSONValue& value) noexcept;

  // Writes a value that stands inside `depth` containers the caller opened.
  void write(const JSONValue& value, int depth = 0);
  void writeString(std::string_view text);
  void writeInteger(std::int64_t value);
  void writeNumber(double value);
  void writeRaw(std::string_view text) { put(text.data(), text.size()); }

  JSONWriter(const JSONWriter&) = delete;
  JSONWriter& operator=(const JSONWriter&) = delete;

 private:
  static constexpr std::size_t bufferSize = 65536;

  JSONWriter(bool sorted, Output output, void* context) noexcept
      : output_(output), context_(context), escapeSolidus_(!sorted) {}

  static void appendTo(void* text, std::string_view piece) {
    static_cast<std::string*>(text)->append(piece);
  }

  // Room for `count` more bytes in the buffer.
  void reserve(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) flush();
  }
  void put(const char* data, std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) {
      flush();
      if (count >= bufferSize) {  // too large to gather: straight through
        output_(context_, std::string_view(data, count));
        return;
      }
    }
    std::memcpy(cursor_, data, count);
    cursor_ += count;
  }
  void put(char c) {
    reserve(1);
    *cursor_++ = c;
  }
  void flush();
  void putEscape(unsigned char c);
  void writeText(const JSONValue& string);
  void writeItem(const JSONValue& element, int depth);
  void writeItem(const JSONObject::Member& member, int depth);
  // The elements or members from `first` to `last`, with commas between
  // them (and before the first when `commaFirst`).
  template <class Item>
  void writeItems(const Item* first, const Item* last, int depth, bool commaFirst = false);
  // All of a container's items: those of a container read on several
  // threads are written on several threads too.
  template <class Item>
  void writeItemsOf(const JSONValue& container, const Item* first, const Item* last, int depth);
  // The text size of a container read on several threads, else 0.
  static std::size_t largeTextSize(const JSONValue& value) noexcept;

  Output output_;
  void* context_;
  bool escapeSolidus_;
  char* cursor_ = buffer_;
  char* end_ = buffer_ + bufferSize;
  char buffer_[bufferSize];
};

}  // namespace quendaline
