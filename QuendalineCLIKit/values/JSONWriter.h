#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "values/JSONValue.h"

namespace quendaline {

// Writes compact JSON text: no white space, object keys in UTF-8 byte order,
// the escapes of the output line, shortest round-trip numbers. Text that is
// not UTF-8 is written with U+FFFD in place of each ill-formed sequence, so
// the output is always valid UTF-8.
//
// Output is produced in two passes over the same code. The first checks the
// value (so errors surface before anything is allocated) and bounds the
// size cheaply: plain strings and integers exactly, numbers by their longest
// form. The second writes into a buffer of that size, which never grows.
class JSONWriter {
 public:
  // Containers may nest this many levels, counting the outermost as 1.
  static constexpr int maxDepth = 511;

  // Runs `produce(writer)` to measure, then again to write, and gives the
  // text. Sorted is the output line's form ("/" raw); unsorted escapes "/".
  // Throws JSONEncodingError for NaN, infinity or nesting beyond maxDepth.
  template <class Produce>
  static std::string render(bool sorted, Produce&& produce) {
    JSONWriter bounding(sorted, nullptr);
    produce(bounding);
    std::string text(bounding.size_, '\0');
    JSONWriter writing(sorted, text.data());
    produce(writing);
    text.resize(static_cast<std::size_t>(writing.cursor_ - text.data()));
    return text;
  }

  // Writes a value that stands inside `depth` containers the caller opened.
  void write(const JSONValue& value, int depth = 0);
  void writeString(std::string_view text);
  void writeInteger(std::int64_t value);
  void writeNumber(double value);
  void writeRaw(std::string_view text) { put(text.data(), text.size()); }

 private:
  JSONWriter(bool sorted, char* out) noexcept : cursor_(out), escapeSolidus_(!sorted) {}

  void put(const char* data, std::size_t count) noexcept {
    if (cursor_) {
      std::memcpy(cursor_, data, count);
      cursor_ += count;
    } else {
      size_ += count;
    }
  }
  void put(char c) noexcept {
    if (cursor_) {
      *cursor_++ = c;
    } else {
      ++size_;
    }
  }
  void putEscape(unsigned char c) noexcept;

  void writeText(const JSONValue& string);

  char* cursor_;  // null while bounding
  std::size_t size_ = 0;
  bool escapeSolidus_;
};

}  // namespace quendaline
