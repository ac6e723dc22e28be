#include "values/json/JSONWriter.h"

#include <simdjson.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "values/json/JSONArena.h"
#include "values/json/OnThreads.h"
#include "values/json/OrderedPieces.h"

namespace quendaline {
namespace {

enum : unsigned char { plain = 0, escaped = 1, multibyte = 2 };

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
  auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t found = ((word - ones * 0x20) & ~word & highs) | hasZero(word ^ (ones * '"')) |
                        hasZero(word ^ (ones * '\\'));
  if (escapeSolidus) found |= hasZero(word ^ (ones * '/'));
  return found != 0;
}

constexpr double twoTo53 = 9007199254740992.0;

constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of most numbers in API data without the general shortest-form
// search: a double between 1e-4 and 1e15 that is a decimal of at most 15
// significant digits. No other decimal of at most 15 digits reads back as
// the same double, so that decimal is the shortest form. Scaled to 15
// integer digits, such a double rounds to them exactly and divides back to
// itself; a double that does not is left to the general way. Gives the
// digits without trailing zeros and the count of them after the point
// (negative for trailing zeros before it), or false.
bool shortDecimal(double magnitude, std::uint64_t& digits, int& scale) noexcept {
  if (!(magnitude >= 1e-4 && magnitude < 1e15)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  int binaryExponent = static_cast<int>((bits >> 52) & 0x7FF) - 1022;
  // floor(log10(magnitude)) is this or one more (1233 / 4096 ~ log10 2).
  int decimalExponent = ((binaryExponent - 1) * 1233) >> 12;
  scale = 14 - decimalExponent;
  // Below 2^53 a product within 0.5 of a whole number rounds to it here.
  auto nearestWhole = [](double x) { return static_cast<std::uint64_t>(x + 0.5); };
  digits = nearestWhole(magnitude * powersOfTen[scale]);
  if (digits >= 1000000000000000) {
    // 16 digits: the exponent was one too low, or, at scale 0, the
    // magnitude (at least 999999999999999.5) rounds up to 1e15 and so is no
    // decimal of 15 digits.
    if (scale == 0) return false;
    digits = nearestWhole(magnitude * powersOfTen[--scale]);
  }
  if (digits >= 1000000000000000 ||
      static_cast<double>(digits) / powersOfTen[scale] != magnitude) {
    return false;
  }
  while (digits % 10 == 0) {
    digits /= 10;
    --scale;
  }
  return true;
}

}  // namespace

void JSONWriter::flush() {
  if (cursor_ != buffer_) {
    output_(context_, std::string_view(buffer_, static_cast<std::size_t>(cursor_ - buffer_)));
  }
  cursor_ = buffer_;
}

void JSONWriter::putEscape(unsigned char c) {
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
  std::int64_t runStart = 0;
  std::int64_t i = 0;
  auto flush = [&] { put(text.data() + runStart, static_cast<std::size_t>(i - runStart)); };
  while (i < length) {
    if (knownValid) {
      std::uint64_t word;
      while (i + 8 <= length) {
        std::memcpy(&word, bytes + i, 8);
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
    if (string.form() == JSONValue::inlined) {
      // All inline bytes at once, a fixed-size copy; the cursor then moves
      // past the text only.
      reserve(JSONValue::inlineCapacity + 2);
      *cursor_++ = '"';
      std::memcpy(cursor_, text.data(), JSONValue::inlineCapacity);
      cursor_ += text.size();
      *cursor_++ = '"';
    } else if (text.size() + 2 <= bufferSize) {
      reserve(text.size() + 2);
      *cursor_++ = '"';
      std::memcpy(cursor_, text.data(), text.size());
      cursor_ += text.size();
      *cursor_++ = '"';
    } else {
      put('"');
      put(text.data(), text.size());
      put('"');
    }
  } else {
    writeString(text);
  }
}

void JSONWriter::writeInteger(std::int64_t value) {
  reserve(20);  // the longest, -9223372036854775808
  cursor_ = std::to_chars(cursor_, end_, value).ptr;
}

void JSONWriter::writeNumber(double value) {
  if (!std::isfinite(value)) throw JSONEncodingError("A number is not finite");
  reserve(32);  // more than the longest form, e.g. -2.2250738585072014e-308
  if (value == 0) {
    if (std::signbit(value)) *cursor_++ = '-';
    *cursor_++ = '0';
    return;
  }
  std::uint64_t decimal;
  int scale;
  if (shortDecimal(std::fabs(value), decimal, scale)) {
    if (value < 0) *cursor_++ = '-';
    char digits[20];
    char* digitsEnd = std::to_chars(digits, digits + sizeof digits, decimal).ptr;
    int count = static_cast<int>(digitsEnd - digits);
    int integerDigits = count - scale;
    if (scale <= 0) {  // whole: the digits, then zeros
      std::memcpy(cursor_, digits, static_cast<std::size_t>(count));
      cursor_ += count;
      for (int zeros = -scale; zeros > 0; --zeros) *cursor_++ = '0';
    } else if (integerDigits > 0) {
      std::memcpy(cursor_, digits, static_cast<std::size_t>(integerDigits));
      cursor_ += integerDigits;
      *cursor_++ = '.';
      std::memcpy(cursor_, digits + integerDigits, static_cast<std::size_t>(scale));
      cursor_ += scale;
    } else {
      *cursor_++ = '0';
      *cursor_++ = '.';
      for (int zeros = -integerDigits; zeros > 0; --zeros) *cursor_++ = '0';
      std::memcpy(cursor_, digits, static_cast<std::size_t>(count));
      cursor_ += count;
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
  std::from_chars(exponentMark + (exponentMark[1] == '+' ? 2 : 1), end, exponent);
  if (std::fabs(value) > twoTo53 || exponent <= -5) {
    std::memcpy(cursor_, text, static_cast<std::size_t>(end - text));
    cursor_ += end - text;
    return;
  }
  // Plain form from the same digits; at most 17 digits and 4 zeros after
  // the point, or 16 digits before it.
  const char* mantissa = text;
  if (*mantissa == '-') {
    *cursor_++ = '-';
    ++mantissa;
  }
  char digits[20];
  int count = 0;
  for (const char* p = mantissa; p != exponentMark; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  auto copy = [this](const char* from, int length) {
    std::memcpy(cursor_, from, static_cast<std::size_t>(length));
    cursor_ += length;
  };
  if (exponent < 0) {
    *cursor_++ = '0';
    *cursor_++ = '.';
    for (int zeros = -exponent - 1; zeros > 0; --zeros) *cursor_++ = '0';
    copy(digits, count);
    return;
  }
  int integerDigits = exponent + 1;
  if (count <= integerDigits) {
    copy(digits, count);
    for (int zeros = integerDigits - count; zeros > 0; --zeros) *cursor_++ = '0';
  } else {
    copy(digits, integerDigits);
    *cursor_++ = '.';
    copy(digits + integerDigits, count - integerDigits);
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
      if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
      const JSONArray& array = *value.array();
      put('[');
      writeItemsOf(value, array.begin(), array.end(), depth + 1);
      put(']');
      return;
    }
    case JSONValue::Kind::object: {
      if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
      const JSONObject& object = *value.object();
      put('{');
      writeItemsOf(value, object.begin(), object.end(), depth + 1);
      put('}');
      return;
    }
  }
}

void JSONWriter::writeItem(const JSONValue& element, int depth) { write(element, depth); }

void JSONWriter::writeItem(const JSONObject::Member& member, int depth) {
  writeText(member.key_);
  put(':');
  write(member.value, depth);
}

// Members are stored in key byte order already.
template <class Item>
void JSONWriter::writeItems(const Item* first, const Item* last, int depth, bool commaFirst) {
  for (const Item* item = first; item != last; ++item) {
    if (item != first || commaFirst) put(',');
    writeItem(*item, depth);
  }
}

namespace {

// A container read on several threads is written on several threads too.
constexpr unsigned mostHelpers = 4;
// Pieces of about this much text each, and this many made ahead of the
// output per helper: enough to keep every helper busy, little to hold.
constexpr std::size_t pieceBytes = std::size_t{32} << 10;
constexpr std::size_t piecesAheadPerHelper = 2;

const JSONValue& valueOf(const JSONValue& element) noexcept { return element; }
const JSONValue& valueOf(const JSONObject::Member& member) noexcept { return member.value; }

}  // namespace

std::size_t JSONWriter::largeTextSize(const JSONValue& value) noexcept {
  if (value.form() != JSONValue::Form::arena) return 0;
  const std::vector<JSONArena::LargeNode>& large = value.arenaOf()->facts.large;
  const JSONArena::LargeNode wanted{reinterpret_cast<const void*>(value.payload_), 0};
  auto found = std::lower_bound(large.begin(), large.end(), wanted);
  return found != large.end() && found->node == wanted.node ? found->textSize : 0;
}

template <class Item>
void JSONWriter::writeItemsOf(const JSONValue& container, const Item* first, const Item* last,
                              int depth) {
  const std::size_t textSize = largeTextSize(container);
  const unsigned helpers = textSize == 0 ? 1 : std::min(mostHelpers, usableCPUs());
  if (helpers < 2) {
    writeItems(first, last, depth);
    return;
  }
  // Counts stand in for sizes: a large body is mostly alike records.
  const std::size_t count = static_cast<std::size_t>(last - first);
  const std::size_t perPiece = std::max<std::size_t>(1, count * pieceBytes / textSize);
  // A large container inside is written in turn by the same rule; the
  // items between such ones go out in pieces made on the helpers. (Only
  // large containers hold large ones, so a piece never does.)
  const Item* run = first;
  auto writeRun = [&](const Item* end) {
    const std::size_t items = static_cast<std::size_t>(end - run);
    const bool commaFirst = run != first;
    if (items < 2 * helpers) {
      writeItems(run, end, depth, commaFirst);
      return;
    }
    flush();  // what is written so far goes first
    makeInOrder(
        (items + perPiece - 1) / perPiece, helpers, piecesAheadPerHelper * helpers,
        [&](std::size_t index, std::string& text) {
          const Item* begin = run + index * perPiece;
          const Item* pieceEnd = begin + std::min(perPiece, items - index * perPiece);
          JSONWriter writer(!escapeSolidus_, &appendTo, &text);
          writer.writeItems(begin, pieceEnd, depth, index > 0 || commaFirst);
          writer.flush();
        },
        [this](std::string_view text) { output_(context_, text); });
  };
  for (const Item* item = first; item != last; ++item) {
    if (largeTextSize(valueOf(*item)) == 0) continue;
    writeRun(item);
    writeItems(item, item + 1, depth, item != first);
    run = item + 1;
  }
  writeRun(last);
}

void JSONWriter::check(const JSONValue& value, int depth) {
  switch (value.kind()) {
    case JSONValue::Kind::number:
      if (!std::isfinite(*value.number())) throw JSONEncodingError("A number is not finite");
      return;
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
      break;
    default:
      return;
  }
  bool decoded = value.form() == JSONValue::Form::arena;
  if (decoded && depth + value.arenaOf()->facts.nesting <= maxDepth) return;
  if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
  if (const JSONArray* array = value.array()) {
    for (const JSONValue& element : *array) check(element, depth + 1);
  } else {
    for (const JSONObject::Member& member : *value.object()) check(member.value, depth + 1);
  }
}

namespace {

// Sizes of the containers the program built, down to maxDepth levels.
std::size_t expectedSizeWithin(const JSONValue& value, int depth) noexcept {
  switch (value.kind()) {
    case JSONValue::Kind::null:
    case JSONValue::Kind::boolean:
      return 5;
    case JSONValue::Kind::integer:
      return 20;
    case JSONValue::Kind::number:
      return 24;
    case JSONValue::Kind::string:
      return value.string()->size() + 2;
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
      break;
  }
  if (depth > JSONWriter::maxDepth) return 2;
  std::size_t size = 2;
  if (const JSONArray* array = value.array()) {
    for (const JSONValue& element : *array) size += expectedSizeWithin(element, depth + 1) + 1;
  } else {
    for (const JSONObject::Member& member : *value.object()) {
      size += member.key().size() + 4 + expectedSizeWithin(member.value, depth + 1);
    }
  }
  return size;
}

}  // namespace

std::size_t JSONWriter::expectedSize(const JSONValue& value) noexcept {
  if (value.form() == JSONValue::Form::arena) {
    const JSONArena::Facts& facts = value.arenaOf()->facts;
    // Only the whole document's size is known; a part gets a small start.
    return reinterpret_cast<const void*>(value.payload_) == facts.root ? facts.textSize + 64 : 256;
  }
  return expectedSizeWithin(value, 0);
}

std::string JSONValue::encoded(bool sorted) const {
  return JSONWriter::render(sorted, JSONWriter::expectedSize(*this),
                            [this](JSONWriter& writer) { writer.write(*this); });
}

}  // namespace quendaline
