#include "values/JSONObjectOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quendaline {
namespace {

// The first eight key bytes as a big-endian number, so most key comparisons
// are one integer comparison; equal prefixes fall back to the bytes.
std::uint64_t keyPrefix(std::string_view key) noexcept {
  std::uint64_t word = 0;
  if (key.size() >= 8) {
    std::memcpy(&word, key.data(), 8);
  } else {
    for (std::size_t i = 0; i < key.size(); ++i) {
      reinterpret_cast<unsigned char*>(&word)[i] = static_cast<unsigned char>(key[i]);
    }
  }
  return __builtin_bswap64(word);
}

struct Entry {
  std::uint64_t prefix;
  std::size_t index;
};

}  // namespace

std::span<const std::size_t> sortedMemberOrder(std::span<const JSONObject::Member> members) {
  auto before = [&members](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return members[a.index].key() < members[b.index].key();
  };
  const std::size_t count = members.size();
  // Reused between calls: most objects are small and there are many.
  thread_local std::vector<Entry> entries;
  thread_local std::vector<std::size_t> order;
  entries.resize(count);
  bool sorted = true;
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = Entry{keyPrefix(members[i].key()), i};
    sorted = sorted && (i == 0 || !before(entries[i], entries[i - 1]));
  }
  if (!sorted) {
    if (count <= 32) {  // a stable insertion sort beats a merge sort here
      for (std::size_t i = 1; i < count; ++i) {
        Entry moving = entries[i];
        std::size_t j = i;
        for (; j > 0 && before(moving, entries[j - 1]); --j) entries[j] = entries[j - 1];
        entries[j] = moving;
      }
    } else {
      std::stable_sort(entries.begin(), entries.end(), before);
    }
  }
  order.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && members[entries[i].index].key() == members[entries[i - 1].index].key()) continue;
    order.push_back(entries[i].index);
  }
  return order;
}

}  // namespace quendaline
