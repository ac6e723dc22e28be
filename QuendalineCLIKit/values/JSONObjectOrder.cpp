#include "values/JSONObjectOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quendaline {
namespace {

// The first 16 key bytes as two big-endian numbers (zeros past the end), so
// most key comparisons are integer comparisons; keys whose first 16 bytes
// agree fall back to their bytes, and equal keys to their position.
struct Entry {
  std::uint64_t high;
  std::uint64_t low;
  std::size_t index;
};

// Objects up to this size sort packed words: the first seven key bytes
// above the member's position.
constexpr std::size_t smallObject = 256;

}  // namespace

// Reads the first 16 bytes of a key straight from its storage: an inline
// key's unused bytes are zero, a long key has at least 15 bytes.
struct JSONKeyPrefix {
  static std::uint64_t load(const void* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  }

  static std::uint64_t high(const JSONObject::Member& member) noexcept {
    const JSONValue& key = member.key_;
    if (key.form() == JSONValue::inlined) {
      return __builtin_bswap64(load(reinterpret_cast<const char*>(&key) + 2));
    }
    return __builtin_bswap64(load(key.text().data()));
  }

  static Entry of(const JSONObject::Member& member, std::size_t index) noexcept {
    const JSONValue& key = member.key_;
    if (key.form() == JSONValue::inlined) {
      const char* bytes = reinterpret_cast<const char*>(&key);
      return Entry{__builtin_bswap64(load(bytes + 2)), __builtin_bswap64(load(bytes + 8) >> 16),
                   index};
    }
    std::string_view text = key.text();
    std::uint64_t low = text.size() >= 16 ? load(text.data() + 8) : load(text.data() + 7) >> 8;
    return Entry{__builtin_bswap64(load(text.data())), __builtin_bswap64(low), index};
  }
};

namespace {

// Of equal keys, side by side in `sorted` order, the first given comes first
// and is the one kept.
template <class Index, class SamePrefix>
std::span<const std::size_t> withoutRepeats(std::span<const JSONObject::Member> members,
                                            std::size_t count, Index index, SamePrefix samePrefix) {
  thread_local std::vector<std::size_t> order;
  order.resize(count);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && samePrefix(i) && members[index(i)].key() == members[order[kept - 1]].key()) {
      continue;
    }
    order[kept++] = index(i);
  }
  return std::span<const std::size_t>(order.data(), kept);
}

// Most objects: a handful of members. An insertion sort of one word each,
// then the bytes of keys whose first seven bytes agree.
std::span<const std::size_t> smallOrder(std::span<const JSONObject::Member> members) {
  const std::size_t count = members.size();
  std::uint64_t words[smallObject];
  bool sorted = true;
  for (std::size_t i = 0; i < count; ++i) {
    words[i] = (JSONKeyPrefix::high(members[i]) & ~std::uint64_t{0xFF}) | i;
    sorted = sorted && (i == 0 || words[i - 1] < words[i]);
  }
  if (!sorted) {
    for (std::size_t i = 1; i < count; ++i) {
      std::uint64_t moving = words[i];
      std::size_t j = i;
      for (; j > 0 && moving < words[j - 1]; --j) words[j] = words[j - 1];
      words[j] = moving;
    }
  }
  auto index = [&words](std::size_t i) { return static_cast<std::size_t>(words[i] & 0xFF); };
  auto samePrefix = [&words](std::size_t i) { return (words[i] >> 8) == (words[i - 1] >> 8); };
  for (std::size_t start = 0; start < count;) {
    std::size_t end = start + 1;
    while (end < count && samePrefix(end)) ++end;
    if (end - start > 1) {  // stable: equal keys stay in their given order
      std::stable_sort(words + start, words + end, [&members](std::uint64_t a, std::uint64_t b) {
        return members[a & 0xFF].key() < members[b & 0xFF].key();
      });
    }
    start = end;
  }
  return withoutRepeats(members, count, index, samePrefix);
}

std::span<const std::size_t> largeOrder(std::span<const JSONObject::Member> members) {
  const std::size_t count = members.size();
  thread_local std::vector<Entry> entries;
  entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) entries[i] = JSONKeyPrefix::of(members[i], i);
  std::sort(entries.begin(), entries.end(), [&members](const Entry& a, const Entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    int order = members[a.index].key().compare(members[b.index].key());
    return order != 0 ? order < 0 : a.index < b.index;
  });
  return withoutRepeats(
      members, count, [](std::size_t i) { return entries[i].index; },
      [](std::size_t i) {
        return entries[i].high == entries[i - 1].high && entries[i].low == entries[i - 1].low;
      });
}

}  // namespace

std::span<const std::size_t> sortedMemberOrder(std::span<const JSONObject::Member> members) {
  return members.size() <= smallObject ? smallOrder(members) : largeOrder(members);
}

}  // namespace quendaline
