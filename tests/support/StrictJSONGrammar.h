#pragma once

// Whether a text is JSON as the program's reader must take it, decided
// without any of the reader's code: the grammar of RFC 8259 by recursive
// descent over the bytes, with the reader's own limits on top. Slow and
// plain on purpose; it is the reference that tests and a fuzz target hold
// the reader to.
//
// Beyond the grammar, a text is refused when
// - it is not UTF-8 (overlong forms, encoded surrogates and code points
//   past U+10FFFF included), or begins with a byte-order mark;
// - a \u escape holds a surrogate that is not a high one followed by an
//   escaped low one;
// - arrays and objects nest deeper than 512 levels;
// - a number's value rounds to infinity as a double (1e400).

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quendaline::testsupport {

class StrictJSONGrammar {
 public:
  static constexpr int maxDepth = 512;

  static bool accepts(std::string_view text) {
    StrictJSONGrammar grammar(text);
    grammar.space();
    if (!grammar.value(1)) return false;
    grammar.space();
    return grammar.at_ == text.size();
  }

 private:
  explicit StrictJSONGrammar(std::string_view text) : text_(text) {}

  bool more() const { return at_ < text_.size(); }
  char peek() const { return more() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (!more() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool word(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }

  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  // `depth` is the level a container here would stand at.
  bool value(int depth) {
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool array(int depth) {
    if (depth > maxDepth) return false;
    take('[');
    space();
    if (take(']')) return true;
    for (;;) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool object(int depth) {
    if (depth > maxDepth) return false;
    take('{');
    space();
    if (take('}')) return true;
    for (;;) {
      space();
      if (peek() != '"' || !string()) return false;
      space();
      if (!take(':')) return false;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, finite as a double.
  bool number() {
    const std::size_t start = at_;
    take('-');
    if (!more() || !isDigit(peek())) return false;
    if (!take('0')) {
      while (more() && isDigit(peek())) ++at_;
    }
    if (take('.')) {
      if (!more() || !isDigit(peek())) return false;
      while (more() && isDigit(peek())) ++at_;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!more() || !isDigit(peek())) return false;
      while (more() && isDigit(peek())) ++at_;
    }
    // strtod rounds correctly and gives infinity for what overflows (in the
    // C locale, which nothing here changes).
    const std::string digits(text_.substr(start, at_ - start));
    return std::isfinite(std::strtod(digits.c_str(), nullptr));
  }

  // Four hex digits after "\u".
  bool escapedUnit(unsigned& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = more() ? hexValue(peek()) : -1;
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
      ++at_;
    }
    return true;
  }

  // One UTF-8 sequence of two to four bytes, starting at a byte of 0x80 or
  // more: shortest form only, no surrogates, at most U+10FFFF.
  bool multibyte() {
    const auto byte = [this](std::size_t i) {
      return static_cast<unsigned char>(at_ + i < text_.size() ? text_[at_ + i] : 0);
    };
    const unsigned char lead = byte(0);
    int length = 0;
    unsigned lowest = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, lowest = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, lowest = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, lowest = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    for (int i = 1; i < length; ++i) {
      const unsigned char next = byte(static_cast<std::size_t>(i));
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at_ += static_cast<std::size_t>(length);
    return true;
  }

  bool string() {
    take('"');
    for (;;) {
      if (!more()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!multibyte()) return false;
        continue;
      }
      ++at_;
      if (c != '\\') continue;
      if (!more()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          continue;
        case 'u': {
          unsigned unit = 0;
          if (!escapedUnit(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low one alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (!word("\\u") || !escapedUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          continue;
        }
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace quendaline::testsupport
