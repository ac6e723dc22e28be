#include "values/json/JSONContainerSplit.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "values/json/OnThreads.h"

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

// What one stretch of the container's inside holds, under one assumption
// about whether its first byte is inside a string. Depths are relative to
// its start; the container's inside never goes below the top level, so
// the commas at the lowest depth reached are the separating ones whenever
// that depth is the top level, and those one level further in separate the
// pieces of the containers inside the pieces. Each on a cache line of its
// own: the threads of neighbouring stretches write theirs all the time.
struct alignas(64) Scan {
  bool refused = false;  // a backslash outside a string
  bool endsInside = false;
  int depth = 0;
  int lowest = 0;
  std::vector<const char*> commas;  // at depth `lowest`, in order
  // At depth `lowest` + 1 when asked for (`largePiece` > 0), in order, but
  // for those inside a piece at depth `lowest` that is found to be smaller
  // than `largePiece` bytes.
  std::vector<const char*> innerCommas;
  std::size_t largePiece = 0;
  const char* pieceStart = nullptr;  // of the piece at depth `lowest`, if it began in this stretch
  std::size_t pieceInnerCommas = 0;  // innerCommas before it

  void take(const Block& bits, std::uint64_t inString, const char* block) {
    if (refused) return;
    if (bits.backslashes & ~inString) {
      refused = true;
      return;
    }
    const std::uint64_t openers = bits.openers & ~inString;
    const std::uint64_t closers = bits.closers & ~inString;
    const int closes = bitCount(closers);
    // No comma of this block at a depth looked at, none lower.
    if (depth - closes > lowest + (largePiece > 0)) {
      depth += bitCount(openers) - closes;
      return;
    }
    int now = depth;  // in registers through the loop
    int low = lowest;
    for (std::uint64_t b = openers | closers | (bits.commas & ~inString); b != 0; b &= b - 1) {
      const int offset = __builtin_ctzll(b);
      const std::uint64_t bit = std::uint64_t{1} << offset;
      if (openers & bit) {
        ++now;
      } else if (closers & bit) {
        if (--now < low) {
          // What was the lowest depth is one level in now, inside a piece
          // that began before this stretch.
          low = now;
          innerCommas.swap(commas);
          commas.clear();
          pieceStart = nullptr;
          pieceInnerCommas = 0;
        }
      } else if (now == low) {
        const char* comma = block + offset;
        if (pieceStart != nullptr && static_cast<std::size_t>(comma - pieceStart) < largePiece) {
          innerCommas.resize(pieceInnerCommas);
        }
        commas.push_back(comma);
        pieceStart = comma;
        pieceInnerCommas = innerCommas.size();
      } else if (now == low + 1 && largePiece > 0) {
        innerCommas.push_back(block + offset);
      }
    }
    depth = now;
    lowest = low;
  }
};

// Scans [first, last) under both assumptions, or only the first (starting
// outside a string) when `inside` is null. 64 bytes past `last` are
// readable.
void scan(const char* first, const char* last, Scan& outside, Scan* inside) {
  // Room for a comma every 16 bytes; pages past those used are never touched.
  outside.commas.reserve(static_cast<std::size_t>(last - first) / 16);
  // The byte after an odd run of backslashes is escaped.
  std::uint64_t escapedFirst = 0;
  for (const char* p = first; p[-1] == '\\'; --p) escapedFirst ^= 1;
  std::uint64_t insideBefore = 0;  // all ones when a block starts inside a string
  for (const char* block = first; block < last; block += 64) {
    Block bits = classify(block);
    if (last - block < 64) {  // nothing past the end
      const std::uint64_t valid = (std::uint64_t{1} << (last - block)) - 1;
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
    const std::uint64_t inString = prefixXor(bits.quotes & ~escaped) ^ insideBefore;
    insideBefore = static_cast<std::uint64_t>(static_cast<std::int64_t>(inString) >> 63);
    outside.take(bits, inString, block);
    if (inside) inside->take(bits, ~inString, block);  // every byte's state the other way
  }
  outside.endsInside = insideBefore != 0;
  if (inside) inside->endsInside = insideBefore == 0;
}

std::string_view trimmed(const char* first, const char* last) noexcept {
  while (first < last && isWhiteSpace(*first)) ++first;
  while (last > first && isWhiteSpace(last[-1])) --last;
  return std::string_view(first, static_cast<std::size_t>(last - first));
}

// Stretches of a large text are scanned on several threads, each under both
// assumptions; joined in order, each stretch's real start is known from the
// one before.
constexpr std::size_t stretchBytes = std::size_t{1} << 20;
constexpr unsigned mostStretches = 8;

}  // namespace

ContainerShape splitContainer(std::string_view text, std::vector<std::string_view>& pieces,
                              std::vector<const char*>* innerCommas, std::size_t largePiece) {
  constexpr ContainerShape refused = ContainerShape::other;
  pieces.clear();
  if (innerCommas) innerCommas->clear();
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && isWhiteSpace(*begin)) ++begin;
  while (end > begin && isWhiteSpace(end[-1])) --end;
  if (end - begin < 2) return refused;
  const char opener = *begin;
  const char closer = end[-1];
  if (!((opener == '[' && closer == ']') || (opener == '{' && closer == '}'))) return refused;
  // The inside: everything between the opening and the closing bracket.
  const char* const first = begin + 1;
  const char* const last = end - 1;

  const std::size_t size = static_cast<std::size_t>(last - first);
  const unsigned stretches = static_cast<unsigned>(std::clamp<std::size_t>(
      size / stretchBytes, 1, std::min(mostStretches, usableCPUs())));
  std::vector<Scan> outside(stretches);
  std::vector<Scan> inside(stretches);
  if (innerCommas) {
    for (Scan& stretch : outside) stretch.largePiece = std::max<std::size_t>(largePiece, 1);
    for (Scan& stretch : inside) stretch.largePiece = std::max<std::size_t>(largePiece, 1);
  }
  auto bound = [&](unsigned s) { return first + size * s / stretches; };
  onThreads(stretches, [&](unsigned s) noexcept {
    // The first stretch starts outside any string; the others may not.
    scan(bound(s), bound(s + 1), outside[s], s == 0 ? nullptr : &inside[s]);
  });

  // Each stretch as it really starts; its commas separate pieces when its
  // lowest depth is the top level, and pieces' pieces when it is one in.
  std::vector<const Scan*> chosen(stretches);
  std::vector<const std::vector<const char*>*> inner(stretches);
  std::size_t separators = 0;
  int depth = 1;
  bool inString = false;
  for (unsigned s = 0; s < stretches; ++s) {
    const Scan& stretch = inString ? inside[s] : outside[s];
    if (stretch.refused || depth + stretch.lowest < 1) return refused;  // closed too early
    if (depth + stretch.lowest == 1) {
      chosen[s] = &stretch;
      separators += stretch.commas.size();
      inner[s] = &stretch.innerCommas;
    } else if (depth + stretch.lowest == 2) {
      inner[s] = &stretch.commas;
    }
    depth += stretch.depth;
    inString = stretch.endsInside;
  }
  if (depth != 1 || inString) return refused;  // not closed by the last bracket

  pieces.reserve(separators + 1);
  const char* pieceStart = first;
  for (const Scan* stretch : chosen) {
    if (stretch == nullptr) continue;
    for (const char* separator : stretch->commas) {
      pieces.push_back(trimmed(pieceStart, separator));
      if (pieces.back().empty()) return refused;  // "[,1]", "[1,,2]"
      pieceStart = separator + 1;
    }
  }
  pieces.push_back(trimmed(pieceStart, last));
  if (pieces.back().empty()) return refused;  // "[]", "[1,]"
  if (innerCommas) {
    // Only those inside large pieces are kept.
    auto piece = pieces.begin();
    for (const std::vector<const char*>* commas : inner) {
      if (commas == nullptr) continue;
      for (const char* comma : *commas) {
        while (piece != pieces.end() && comma >= piece->data() + piece->size()) ++piece;
        if (piece == pieces.end()) break;
        if (piece->size() >= largePiece && comma > piece->data()) innerCommas->push_back(comma);
      }
    }
  }
  return opener == '[' ? ContainerShape::array : ContainerShape::object;
}

ContainerShape innerSplit(std::string_view value, const std::vector<const char*>& innerCommas,
                          std::vector<std::string_view>& pieces) {
  constexpr ContainerShape refused = ContainerShape::other;
  pieces.clear();
  if (value.size() < 2) return refused;
  const char opener = value.front();
  const char closer = value.back();
  if (!((opener == '[' && closer == ']') || (opener == '{' && closer == '}'))) return refused;
  const char* const first = value.data() + 1;
  const char* const last = value.data() + value.size() - 1;
  auto comma = std::lower_bound(innerCommas.begin(), innerCommas.end(), first);
  const char* pieceStart = first;
  for (; comma != innerCommas.end() && *comma < last; ++comma) {
    pieces.push_back(trimmed(pieceStart, *comma));
    if (pieces.back().empty()) return refused;
    pieceStart = *comma + 1;
  }
  pieces.push_back(trimmed(pieceStart, last));
  if (pieces.back().empty()) return refused;
  return opener == '[' ? ContainerShape::array : ContainerShape::object;
}

}  // namespace quendaline
