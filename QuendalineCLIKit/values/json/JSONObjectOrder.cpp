#include "values/json/JSONObjectOrder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quendaline {
namespace {

// The first 16 key bytes as two big-endian numbers (zeros past the end), so
// most key comparisons are integer comparisons; keys whose first 16 bytes
// agree fall back to their bytes, and equal keys to their position.
using Entry = MemberOrderEntry;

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

bool prefixBefore(const Entry& a, const Entry& b) noexcept {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

bool samePrefix(const Entry& a, const Entry& b) noexcept {
  return a.high == b.high && a.low == b.low;
}

// Groups this small cost less to insert one by one than to count into
// buckets.
constexpr std::size_t radixGroup = 32;

void insertionSort(Entry* first, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    Entry moving = first[i];
    std::size_t j = i;
    for (; j > 0 && prefixBefore(moving, first[j - 1]); --j) first[j] = first[j - 1];
    first[j] = moving;
  }
}

// Puts the entries of a group in order of one byte of one prefix word, the
// byte `shift` bits up, of which only the bits of `spread` vary (the bits
// above it are the same in every entry): its values are its `spread` bits,
// 0 to `spread`. Sets `ends` to where each value's entries end. The word is
// a template argument so that the inner loops read it straight from the
// entry they hold.
template <std::uint64_t Entry::*word>
void splitByByte(Entry* first, std::size_t count, int shift, std::size_t spread,
                 std::size_t (&ends)[256]) {
  auto bucket = [shift, spread](const Entry& entry) { return (entry.*word >> shift) & spread; };
  std::fill_n(ends, spread + 1, 0);
  for (std::size_t i = 0; i < count; ++i) ++ends[bucket(first[i])];
  std::size_t next[256];
  for (std::size_t b = 0, total = 0; b <= spread; ++b) {
    next[b] = total;
    total += ends[b];
    ends[b] = total;
  }
  // Each entry taken out of place is carried to its bucket, displacing the
  // entry found there, until one belongs where the cycle began.
  for (std::size_t b = 0; b <= spread; ++b) {
    while (next[b] < ends[b]) {
      Entry moving = first[next[b]];
      for (std::size_t to = bucket(moving); to != b; to = bucket(moving)) {
        std::swap(moving, first[next[to]++]);
      }
      first[next[b]++] = moving;
    }
  }
}

// Orders entries by their prefix words alone: a radix sort, most significant
// byte first and in place. Each group is split by the first byte where its
// prefixes differ; random keys make a comparison sort's branches
// unpredictable, counting bytes has no such branches.
void sortPrefixes(std::span<Entry> entries) {
  struct Group {
    std::size_t begin;
    std::size_t end;
  };
  thread_local std::vector<Group> groups;  // still to order; disjoint
  groups.assign(1, Group{0, entries.size()});
  while (!groups.empty()) {
    const Group group = groups.back();
    groups.pop_back();
    Entry* first = entries.data() + group.begin;
    const std::size_t count = group.end - group.begin;
    if (count <= radixGroup) {
      insertionSort(first, count);
      continue;
    }
    std::uint64_t highs = 0;  // the bits where some prefix differs from the first
    std::uint64_t lows = 0;
    for (std::size_t i = 1; i < count; ++i) {
      highs |= first[i].high ^ first[0].high;
      lows |= first[i].low ^ first[0].low;
    }
    if ((highs | lows) == 0) continue;
    // The first differing byte holds the top differing bit. Counting only
    // its differing bits keeps the buckets few (ten digits take 16, not 256).
    const bool inHigh = highs != 0;
    const std::uint64_t differing = inHigh ? highs : lows;
    const int shift = 56 - (std::countl_zero(differing) & ~7);
    const std::size_t spread = (differing >> shift) & 0xFF;
    std::size_t ends[256];
    if (inHigh) {
      splitByByte<&Entry::high>(first, count, shift, spread, ends);
    } else {
      splitByByte<&Entry::low>(first, count, shift, spread, ends);
    }
    for (std::size_t b = 0, begin = 0; b <= spread; begin = ends[b++]) {
      if (ends[b] - begin > 1) groups.push_back(Group{group.begin + begin, group.begin + ends[b]});
    }
  }
}

// Entries in key order, then position.
void sortEntries(std::span<const JSONObject::Member> members, std::span<Entry> entries) {
  const std::size_t count = entries.size();
  sortPrefixes(entries);
  // Entries whose 16 bytes tie, side by side now, go by their key bytes and
  // then by position (the radix sort moved them out of their given order).
  for (std::size_t start = 0; start < count;) {
    std::size_t end = start + 1;
    while (end < count && samePrefix(entries[end], entries[start])) ++end;
    if (end - start > 1) {
      std::sort(entries.begin() + start, entries.begin() + end,
                [&members](const Entry& a, const Entry& b) {
                  int order = members[a.index].key().compare(members[b.index].key());
                  return order != 0 ? order < 0 : a.index < b.index;
                });
    }
    start = end;
  }
}

std::span<const std::size_t> withoutRepeats(std::span<const JSONObject::Member> members,
                                            const std::vector<Entry>& entries) {
  return withoutRepeats(
      members, entries.size(), [&entries](std::size_t i) { return entries[i].index; },
      [&entries](std::size_t i) { return samePrefix(entries[i], entries[i - 1]); });
}

std::span<const std::size_t> largeOrder(std::span<const JSONObject::Member> members) {
  const std::size_t count = members.size();
  thread_local std::vector<Entry> entries;
  entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) entries[i] = JSONKeyPrefix::of(members[i], i);
  sortEntries(members, entries);
  return withoutRepeats(members, entries);
}

}  // namespace

std::span<const std::size_t> sortedMemberOrder(std::span<const JSONObject::Member> members) {
  return members.size() <= smallObject ? smallOrder(members) : largeOrder(members);
}

MemberPrefixes memberPrefixes(std::span<const JSONObject::Member> members, std::size_t first,
                              std::size_t last) {
  MemberPrefixes prefixes(last - first);
  for (std::size_t i = first; i < last; ++i) prefixes[i - first] = JSONKeyPrefix::of(members[i], i);
  return prefixes;
}

std::vector<Entry> keyRanges(const std::vector<MemberPrefixes>& runs, unsigned count) {
  // A sample of evenly spaced members from every run, sorted; its quantiles
  // cut the keys. A poor cut costs balance, never correctness.
  std::vector<Entry> sample;
  constexpr std::size_t perRun = 64;
  for (const MemberPrefixes& run : runs) {
    for (std::size_t k = 0; k < perRun && !run.empty(); ++k) {
      sample.push_back(run[k * run.size() / perRun]);
    }
  }
  std::sort(sample.begin(), sample.end(), prefixBefore);
  std::vector<Entry> bounds;
  for (unsigned r = 1; r < count && !sample.empty(); ++r) {
    bounds.push_back(sample[r * sample.size() / count]);
  }
  return bounds;
}

std::vector<std::size_t> rangeOrder(std::span<const JSONObject::Member> members,
                                    const std::vector<MemberPrefixes>& runs,
                                    const std::vector<Entry>& bounds, unsigned range) {
  // Range r holds the prefixes p with bounds[r - 1] <= p < bounds[r].
  auto inRange = [&bounds, range](const Entry& entry) {
    return (range == 0 || !prefixBefore(entry, bounds[range - 1])) &&
           (range >= bounds.size() || prefixBefore(entry, bounds[range]));
  };
  std::size_t count = 0;  // counted first: growing would remap large memory
  for (const MemberPrefixes& run : runs) {
    for (const Entry& entry : run) count += inRange(entry);
  }
  std::vector<Entry> entries;
  entries.reserve(count);
  for (const MemberPrefixes& run : runs) {
    for (const Entry& entry : run) {
      if (inRange(entry)) entries.push_back(entry);
    }
  }
  sortEntries(members, entries);
  std::span<const std::size_t> order = withoutRepeats(members, entries);
  return std::vector<std::size_t>(order.begin(), order.end());
}

}  // namespace quendaline
