#include "values/JSONWriter.h"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>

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

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '/': out += "\\/"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      char escape[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 0xF]};
      out.append(escape, 6);
    }
  }
}

}  // namespace

void JSONWriter::writeString(std::string_view text) {
  out_.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t runStart = 0;
  std::int64_t i = 0;
  auto flush = [&] { out_.append(text.data() + runStart, static_cast<std::size_t>(i - runStart)); };
  while (i < length) {
    unsigned char c = bytes[i];
    unsigned char kind = byteClasses[c];
    if (kind == plain && !(c == '/' && escapeSolidus_)) {
      ++i;
      continue;
    }
    if (kind == multibyte) {
      std::int64_t next = i;
      UChar32 scalar;
      U8_NEXT(bytes, next, length, scalar);
      if (scalar >= 0) {
        i = next;
        continue;
      }
      flush();
      out_.append("\xEF\xBF\xBD");  // U+FFFD for the ill-formed sequence
      i = runStart = next;
      continue;
    }
    flush();
    appendEscape(out_, c);
    runStart = ++i;
  }
  flush();
  out_.push_back('"');
}

void JSONWriter::writeInteger(std::int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
}

void JSONWriter::writeNumber(double value) {
  if (!std::isfinite(value)) throw JSONEncodingError("A number is not finite");
  if (value == 0) {
    out_.append(std::signbit(value) ? "-0" : "0");
    return;
  }
  // The shortest digits that read back as the same double, in scientific
  // form: [-]d[.ddd]e(+|-)XX.
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  constexpr double twoTo53 = 9007199254740992.0;
  const char* exponentMark = std::char_traits<char>::find(text, static_cast<std::size_t>(end - text), 'e');
  int exponent = 0;
  std::from_chars(exponentMark + (exponentMark[1] == '+' ? 2 : 1), end, exponent);
  if (std::fabs(value) > twoTo53 || exponent <= -5) {
    out_.append(text, end);
    return;
  }
  const char* mantissa = text;
  if (*mantissa == '-') {
    out_.push_back('-');
    ++mantissa;
  }
  char digits[20];
  int count = 0;
  for (const char* p = mantissa; p != exponentMark; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  if (exponent < 0) {
    out_.append("0.");
    out_.append(static_cast<std::size_t>(-exponent - 1), '0');
    out_.append(digits, static_cast<std::size_t>(count));
    return;
  }
  int integerDigits = exponent + 1;
  if (count <= integerDigits) {
    out_.append(digits, static_cast<std::size_t>(count));
    out_.append(static_cast<std::size_t>(integerDigits - count), '0');
  } else {
    out_.append(digits, static_cast<std::size_t>(integerDigits));
    out_.push_back('.');
    out_.append(digits + integerDigits, static_cast<std::size_t>(count - integerDigits));
  }
}

void JSONWriter::write(const JSONValue& value, int depth) {
  switch (value.kind()) {
    case JSONValue::Kind::null:
      out_.append("null");
      return;
    case JSONValue::Kind::boolean:
      out_.append(*value.boolean() ? "true" : "false");
      return;
    case JSONValue::Kind::integer:
      writeInteger(*value.integer());
      return;
    case JSONValue::Kind::number:
      writeNumber(*value.number());
      return;
    case JSONValue::Kind::string:
      writeString(*value.string());
      return;
    case JSONValue::Kind::array: {
      if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
      out_.push_back('[');
      bool first = true;
      for (const JSONValue& element : *value.array()) {
        if (!first) out_.push_back(',');
        first = false;
        write(element, depth + 1);
      }
      out_.push_back(']');
      return;
    }
    case JSONValue::Kind::object: {
      if (depth + 1 > maxDepth) throw JSONEncodingError("The value nests too deeply");
      out_.push_back('{');
      bool first = true;
      // Members are stored in key byte order already.
      for (const JSONObject::Member& member : *value.object()) {
        if (!first) out_.push_back(',');
        first = false;
        writeString(member.key());
        out_.push_back(':');
        write(member.value, depth + 1);
      }
      out_.push_back('}');
      return;
    }
  }
}

std::string JSONValue::encoded(bool sorted) const {
  std::string out;
  JSONWriter(out, sorted).write(*this);
  return out;
}

}  // namespace quendaline
