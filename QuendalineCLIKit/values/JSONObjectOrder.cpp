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

}  // namespace

// Reads the first 16 bytes of a key straight from its storage: an inline
// key's unused bytes are zero, a long key has at least 15 bytes.
struct JSONKeyPrefix {
  static std::uint64_t load(const void* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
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

std::span<const std::size_t> sortedMemberOrder(std::span<const JSONObject::Member> members) {
  auto before = [&members](const Entry& a, const Entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    int order = members[a.index].key().compare(members[b.index].key());
    return order != 0 ? order < 0 : a.index < b.index;
  };
  const std::size_t count = members.size();
  // Reused between calls: most objects are small and there are many.
  thread_local std::vector<Entry> entries;
  thread_local std::vector<std::size_t> order;
  entries.resize(count);
  bool sorted = true;
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = JSONKeyPrefix::of(members[i], i);
    sorted = sorted && (i == 0 || before(entries[i - 1], entries[i]));
  }
  if (!sorted) {
    if (count <= 32) {  // insertion sort beats the library's sort here
      for (std::size_t i = 1; i < count; ++i) {
        Entry moving = entries[i];
        std::size_t j = i;
        for (; j > 0 && before(moving, entries[j - 1]); --j) entries[j] = entries[j - 1];
        entries[j] = moving;
      }
    } else {
      std::sort(entries.begin(), entries.end(), before);
    }
  }
  // Of equal keys, now side by side, the first given comes first and wins.
  order.resize(count);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    if (i > 0 && entry.high == entries[i - 1].high && entry.low == entries[i - 1].low &&
        members[entry.index].key() == members[entries[i - 1].index].key()) {
      continue;
    }
    order[kept++] = entry.index;
  }
  return std::span<const std::size_t>(order.data(), kept);
}

}  // namespace quendaline
