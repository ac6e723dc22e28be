#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "values/JSONValue.h"

namespace quendaline {

// Appends compact JSON text to a string: no white space, object keys in
// UTF-8 byte order, the escapes of the output line, shortest round-trip
// numbers. Text that is not UTF-8 is written with U+FFFD in place of each
// ill-formed sequence, so the output is always valid UTF-8.
class JSONWriter {
 public:
  // Containers may nest this many levels, counting the outermost as 1.
  static constexpr int maxDepth = 511;

  // Sorted is the output line's form: "/" raw. Unsorted escapes "/".
  JSONWriter(std::string& out, bool sorted) noexcept : out_(out), escapeSolidus_(!sorted) {}

  // Writes a value that stands inside `depth` containers the caller opened.
  // Throws JSONEncodingError for NaN, infinity or nesting beyond maxDepth.
  void write(const JSONValue& value, int depth = 0);
  void writeString(std::string_view text);
  void writeInteger(std::int64_t value);
  void writeNumber(double value);
  void writeRaw(std::string_view text) { out_.append(text); }

 private:
  std::string& out_;
  bool escapeSolidus_;
};

}  // namespace quendaline
