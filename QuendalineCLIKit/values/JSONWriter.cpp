/*
 * Turns a JSONValue into compact JSON text by a recursive walk that render runs twice, first with
 * a null cursor to add up a size, then into a buffer of that size. All output goes through put,
 * which checks no room, so the first pass must never count fewer bytes than the second writes.
 * Integers and numbers add a fixed upper bound while measuring, and render cuts off the surplus.
 * Strings are copied in runs, broken only where a byte needs an escape or a sequence is
 * ill-formed.
 */
#include "values/JSONWriter.h"

#include <simdjson.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>

namespace quendaline {
namespace {

enum : unsigned char { plain = 0, escaped = 1, multibyte = 2 };

// The solidus stays plain here because its escape depends on the writer's mode; writeString tests
// for it separately.
constexpr std::array<unsigned char, 256> byteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = escaped;
  classes['"'] = escaped;
  classes['\\'] = escaped;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = multibyte;
  return classes;
}();

constexpr char hexDigits[] = "0123456789abcdef";

// Whether any of the eight bytes needs an escape: below 0x20, a quotation
// mark, a backslash, or (when escaped) a solidus. Exact for detection.
bool wordNeedsEscape(std::uint64_t word, bool escapeSolidus) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  // Marks the high bit of a zero byte; the XOR below makes matching bytes zero. A borrow may also
  // mark a byte above a real hit, so the result tells whether there is one, not where.
  auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  // The subtraction finds control bytes: 0x1F - 0x20 wraps to 0xFF and is marked, 0x20 gives 0 and
  // is not. `~word` drops bytes from 0x80 up.
  std::uint64_t found = ((word - ones * 0x20) & ~word & highs) | hasZero(word ^ (ones * '"')) |
                        hasZero(word ^ (ones * '\\'));
  if (escapeSolidus) found |= hasZero(word ^ (ones * '/'));
  return found != 0;
}

constexpr double twoTo53 = 9007199254740992.0;

}  // namespace

void JSONWriter::putEscape(unsigned char c) noexcept {
  switch (c) {
    case '"': put("\\\"", 2); return;
    case '\\': put("\\\\", 2); return;
    case '/': put("\\/", 2); return;
    case '\b': put("\\b", 2); return;
    case '\t': put("\\t", 2); return;
    case '\n': put("\\n", 2); return;
    case '\f': put("\\f", 2); return;
    case '\r': put("\\r", 2); return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 0xF]};
      put(escape, 6);
    }
  }
}

void JSONWriter::writeString(std::string_view text) {
  put('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  // Long texts that are valid UTF-8 need only the escape scan, eight bytes
  // at a time; everything else goes byte by byte with the UTF-8 check.
  const bool knownValid = text.size() >= 16 && simdjson::validate_utf8(text.data(), text.size());
  // Bytes from runStart up to i are accepted but not yet written. A branch that writes something
  // else must flush first, then move runStart past the input it replaced.
  std::int64_t runStart = 0;
  std::int64_t i = 0;
  auto flush = [&] { put(text.data() + runStart, static_cast<std::size_t>(i - runStart)); };
  while (i < length) {
    if (knownValid) {
      std::uint64_t word;
      while (i + 8 <= length) {
        std::memcpy(&word, bytes + i, 8);
        // Leaves i at the start of the word; the byte steps below then advance to the escape
        // itself.
        if (wordNeedsEscape(word, escapeSolidus_)) break;
        i += 8;
      }
      if (i >= length) break;
    }
    unsigned char c = bytes[i];
    unsigned char kind = byteClasses[c];
    if (kind == plain && !(c == '/' && escapeSolidus_)) {
      ++i;
      continue;
    }
    if (kind == multibyte) {
      if (knownValid) {
        ++i;
        continue;
      }
      // A copy, because U8_NEXT advances its index even over an ill-formed sequence, while flush
      // must still end before that sequence.
      std::int64_t next = i;
      UChar32 scalar;
      U8_NEXT(bytes, next, length, scalar);
      if (scalar >= 0) {
        i = next;
        continue;
      }
      flush();
      put("\xEF\xBF\xBD", 3);  // U+FFFD for the ill-formed sequence
      i = runStart = next;
      continue;
    }
    flush();
    putEscape(c);
    runStart = ++i;
  }
  flush();
  put('"');
}

void JSONWriter::writeText(const JSONValue& string) {
  // Most strings need nothing but copying; only the sorted form can rely on
  // that, since the unsorted one also escapes "/".
  std::string_view text = string.text();
  if (string.isPlainText() && !escapeSolidus_) {
    put('"');
    put(text.data(), text.size());
    put('"');
  } else {
    writeString(text);
  }
}

void JSONWriter::writeInteger(std::int64_t value) {
  if (!cursor_) {
    size_ += 20;  // the longest, -9223372036854775808
    return;
  }
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  put(digits, static_cast<std::size_t>(result.ptr - digits));
}

void JSONWriter::writeNumber(double value) {
  // Stands ahead of the cursor test so that the measuring pass already throws.
  if (!std::isfinite(value)) throw JSONEncodingError("A number is not finite");
  // The bound covers the plain form too: sign, "0.", three zeros and 17 digits make 23.
  if (!cursor_) {
    size_ += 24;  // the longest shortest form, e.g. -2.2250738585072014e-308
    return;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      put("-0", 2);
    } else {
      put('0');
    }
    return;
  }
  // The shortest digits that read back as the same double, in scientific
  // form: [-]d[.ddd]e(+|-)XX.
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* exponentMark =
      std::char_traits<char>::find(text, static_cast<std::size_t>(end - text), 'e');
  int exponent = 0;
  // from_chars rejects a leading plus, so that sign is skipped; a minus is kept and parsed.
  std::from_chars(exponentMark + (exponentMark[1] == '+' ? 2 : 1), end, exponent);
  // 0.0001 and 2^53 itself still get the plain form; 0.00001 becomes 1e-05 and 1e16 becomes 1e+16.
  if (std::fabs(value) > twoTo53 || exponent <= -5) {
    put(text, static_cast<std::size_t>(end - text));
    return;
  }
  // Plain form from the same digits.
  const char* mantissa = text;
  if (*mantissa == '-') {
    put('-');
    ++mantissa;
  }
  char digits[20];
  int count = 0;
  for (const char* p = mantissa; p != exponentMark; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  // 0.00123 arrives as 1.23e-03: digits 123, exponent -3, so two zeros follow the point.
  if (exponent < 0) {
    put("0.", 2);
    for (int zeros = -exponent - 1; zeros > 0; --zeros) put('0');
    put(digits, static_cast<std::size_t>(count));
    return;
  }
  // 1500 has digits 15 and four integer digits, so two zeros are added and no fraction; 12.5 has
  // digits 125, split after the second.
  int integerDigits = exponent + 1;
  if (count <= integerDigits) {
    put(digits, static_cast<std::size_t>(count));
    for (int zeros = integerDigits - count; zeros > 0; --zeros) put('0');
  } else {
    put(digits, static_cast<std::size_t>(integerDigits));
    put('.');
    put(digits + integerDigits, static_cast<std::size_t>(count - integerDigits));
  }
}

void JSONWriter::write(const JSONValue& value, int depth) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      put("null", 4);
      return;
    case JSONValue::Kind::boolean:
      if (*value.boolean()) {
        put("true", 4);
      } else {
        put("false", 5);
      }
      return;
    case JSONValue::Kind::integer:
      writeInteger(*value.integer());
      return;
    case JSONValue::Kind::number:
      writeNumber(*value.number());
      return;
    case JSONValue::Kind::string:
      writeText(value);
      return;
    case JSONValue::Kind::array: {
      // A container at depth 510 is the 511th level and passes; one at 511 throws, even when
      // empty.
      if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
      put('[');
      bool first = true;
      for (const JSONValue& element : *value.array()) {
        if (!first) put(',');
        first = false;
        write(element, depth + 1);
      }
      put(']');
      return;
    }
    case JSONValue::Kind::object: {
      if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
      put('{');
      bool first = true;
      // Members are stored in key byte order already.
      for (const JSONObject::Member& member : *value.object()) {
        if (!first) put(',');
        first = false;
        writeText(member.key_);
        put(':');
        write(member.value, depth + 1);
      }
      put('}');
      return;
    }
  }
}

// The lambda runs once per pass, so it must produce the same output both times.
std::string JSONValue::encoded(bool sorted) const {
  return JSONWriter::render(sorted, [this](JSONWriter& writer) { writer.write(*this); });
}

}  // namespace quendaline
