/*
 * Cuts the text of a JSON array at its depth-one commas into views that point into the caller's
 * text, so they last only as long as that text. SSE2 compares reduce each block to a bit mask, and
 * a small state machine visits just the set bits, carrying string state, depth and a pending
 * escape across blocks. Pieces are pushed as commas are met, before the closing bracket and what
 * follows it are checked.
 */
#include "values/JSONElementSplit.h"

#include <emmintrin.h>

#include <cstdint>

namespace quendaline {
namespace {

bool isWhiteSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A bit for each of the 16 bytes at `block` that matters to the pass:
// quotation marks, backslashes, brackets, braces and commas.
unsigned interestingBytes(const char* block) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  auto equal = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i strings = _mm_or_si128(equal('"'), equal('\\'));
  const __m128i nesting = _mm_or_si128(_mm_or_si128(equal('['), equal(']')),
                                       _mm_or_si128(equal('{'), equal('}')));
  const __m128i any = _mm_or_si128(_mm_or_si128(strings, nesting), equal(','));
  // Bit i stands for byte i, so taking the lowest set bit first visits the bytes in text order.
  return static_cast<unsigned>(_mm_movemask_epi8(any));
}

std::string_view trimmed(const char* first, const char* last) noexcept {
  while (first < last && isWhiteSpace(*first)) ++first;
  while (last > first && isWhiteSpace(last[-1])) --last;
  return std::string_view(first, static_cast<std::size_t>(last - first));
}

}  // namespace

bool splitArrayElements(std::string_view text, std::vector<std::string_view>& elements) {
  elements.clear();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end && isWhiteSpace(*p)) ++p;
  if (p == end || *p != '[') return false;

  const char* pieceStart = p + 1;
  int depth = 1;
  bool inString = false;
  bool skipNext = false;  // the byte after a backslash inside a string
  const char* closing = nullptr;
  for (const char* block = p + 1; block < end && closing == nullptr; block += 16) {
    unsigned bits = interestingBytes(block);
    // With 5 bytes left the mask is 0x1F; a full block skips this, keeping the shift below 16.
    if (end - block < 16) bits &= (1u << (end - block)) - 1;  // none past the end
    if (skipNext) {
      bits &= ~1u;
      skipNext = false;
    }
    while (bits != 0) {
      const int offset = __builtin_ctz(bits);
      bits &= bits - 1;
      const char* at = block + offset;
      const char c = *at;
      if (inString) {
        if (c == '"') {
          inString = false;
        } else if (c == '\\') {
          if (offset == 15) {
            skipNext = true;
          } else {
            // Dropping the escaped byte's bit makes a second backslash inert: in `\\"` the
            // quotation mark still ends the string.
            bits &= ~(1u << (offset + 1));
          }
        }
        continue;
      }
      switch (c) {
        case '"':
          inString = true;
          break;
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        // Either kind closes a level, so `[{]]` yields the piece `{]`, left for the element's own
        // reading to reject.
        case '}':
          if (--depth == 0) {
            closing = at;
            bits = 0;
          }
          break;
        case ',':
          if (depth == 1) {
            elements.push_back(trimmed(pieceStart, at));
            pieceStart = at + 1;
          }
          break;
        default:  // a backslash outside a string
          return false;
      }
    }
  }
  // Null here means the array or a string never ended; a closing brace is refused too.
  if (closing == nullptr || *closing != ']') return false;
  elements.push_back(trimmed(pieceStart, closing));
  for (const char* rest = closing + 1; rest < end; ++rest) {
    if (!isWhiteSpace(*rest)) return false;
  }
  for (std::string_view element : elements) {
    if (element.empty()) return false;  // "[]", "[1,,2]", "[1,]"
  }
  return true;
}

}  // namespace quendaline
