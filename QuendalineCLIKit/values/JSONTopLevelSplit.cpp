#include "values/JSONTopLevelSplit.h"

#include <emmintrin.h>

#include <cstdint>

namespace quendaline {
namespace {

bool isWhiteSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One bit per byte of a 64-byte block, for each kind of byte the pass
// looks at.
struct Block {
  std::uint64_t quotes, backslashes, openers, closers, commas;
};

Block classify(const char* at) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i comma = _mm_set1_epi8(',');
  // '[' and '{', and ']' and '}', differ only in bit 5.
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i opener = _mm_set1_epi8('{');
  const __m128i closer = _mm_set1_epi8('}');
  Block bits{};
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at) + i);
    const __m128i folded = _mm_or_si128(bytes, bit5);
    auto lane = [i](__m128i matches) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(matches))} << (16 * i);
    };
    bits.quotes |= lane(_mm_cmpeq_epi8(bytes, quote));
    bits.backslashes |= lane(_mm_cmpeq_epi8(bytes, backslash));
    bits.commas |= lane(_mm_cmpeq_epi8(bytes, comma));
    bits.openers |= lane(_mm_cmpeq_epi8(folded, opener));
    bits.closers |= lane(_mm_cmpeq_epi8(folded, closer));
  }
  return bits;
}

// Each bit set from there to the next bit of `x` (exclusive), alternately:
// the bytes from an opening quotation mark up to its closing one.
std::uint64_t prefixXor(std::uint64_t x) noexcept {
  for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

// A block holds few brackets; without a popcount instruction in the
// baseline instruction set this beats the library's generic count.
int bitCount(std::uint64_t bits) noexcept {
  int count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

std::string_view trimmed(const char* first, const char* last) noexcept {
  while (first < last && isWhiteSpace(*first)) ++first;
  while (last > first && isWhiteSpace(last[-1])) --last;
  return std::string_view(first, static_cast<std::size_t>(last - first));
}

}  // namespace

TopLevel splitTopLevel(std::string_view text, std::vector<std::string_view>& pieces) {
  constexpr TopLevel refused = TopLevel::other;
  pieces.clear();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end && isWhiteSpace(*p)) ++p;
  if (p == end || (*p != '[' && *p != '{')) return refused;
  const char closer = *p == '[' ? ']' : '}';

  const char* pieceStart = p + 1;
  const char* closing = nullptr;
  int depth = 1;
  std::uint64_t escapedFirst = 0;  // 1 when a block's first byte follows a backslash
  std::uint64_t insideBefore = 0;  // all ones when a block starts inside a string
  for (const char* block = p + 1; block < end && closing == nullptr; block += 64) {
    Block bits = classify(block);
    if (end - block < 64) {  // nothing past the end
      const std::uint64_t valid = (std::uint64_t{1} << (end - block)) - 1;
      bits = Block{bits.quotes & valid, bits.backslashes & valid, bits.openers & valid,
                   bits.closers & valid, bits.commas & valid};
    }
    // The byte after a backslash is escaped, unless that backslash is
    // itself escaped; backslashes are rare, so they are taken one by one.
    std::uint64_t escaped = escapedFirst;
    escapedFirst = 0;
    for (std::uint64_t b = bits.backslashes & ~escaped; b != 0; b &= b - 1) {
      const int at = __builtin_ctzll(b);
      if (at == 63) {
        escapedFirst = 1;
      } else {
        escaped |= std::uint64_t{2} << at;
        b &= ~(std::uint64_t{2} << at);
      }
    }
    const std::uint64_t inside = prefixXor(bits.quotes & ~escaped) ^ insideBefore;
    insideBefore = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    if (bits.backslashes & ~inside) return refused;  // a backslash outside a string

    const std::uint64_t openers = bits.openers & ~inside;
    const std::uint64_t closers = bits.closers & ~inside;
    const int closes = bitCount(closers);
    if (depth - closes >= 2) {  // no comma of this block is at the top, nothing closes it
      depth += bitCount(openers) - closes;
      continue;
    }
    for (std::uint64_t b = openers | closers | (bits.commas & ~inside); b != 0; b &= b - 1) {
      const char* at = block + __builtin_ctzll(b);
      switch (*at) {
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        case '}':
          if (--depth == 0) {
            closing = at;
            b = 1;  // ends the loop
          }
          break;
        default:  // a comma
          if (depth == 1) {
            pieces.push_back(trimmed(pieceStart, at));
            pieceStart = at + 1;
          }
      }
    }
  }
  if (closing == nullptr || *closing != closer) return refused;
  pieces.push_back(trimmed(pieceStart, closing));
  for (const char* rest = closing + 1; rest < end; ++rest) {
    if (!isWhiteSpace(*rest)) return refused;
  }
  for (std::string_view piece : pieces) {
    if (piece.empty()) return refused;  // "[]", "[1,,2]", "[1,]"
  }
  return closer == ']' ? TopLevel::array : TopLevel::object;
}

}  // namespace quendaline
