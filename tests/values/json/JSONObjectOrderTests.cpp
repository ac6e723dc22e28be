// The member order of large objects, checked against the plainest possible
// ordering: a stable sort by key bytes that then drops later repeats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "values/json/JSONObjectOrder.h"

namespace quendaline {
namespace {

std::vector<std::size_t> referenceOrder(const std::vector<JSONObject::Member>& members) {
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&members](std::size_t a, std::size_t b) {
    return members[a].key() < members[b].key();
  });
  auto repeats = std::unique(order.begin(), order.end(), [&members](std::size_t a, std::size_t b) {
    return members[a].key() == members[b].key();
  });
  order.erase(repeats, order.end());
  return order;
}

using KeyMaker = std::function<std::string(std::mt19937&, std::size_t index)>;

std::string randomBytes(std::mt19937& random, std::size_t length, unsigned lowest,
                        unsigned highest) {
  std::uniform_int_distribution<unsigned> byte(lowest, highest);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(byte(random));
  return text;
}

std::size_t below(std::mt19937& random, std::size_t limit) {
  return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
}

// Any bytes, 0x80 and above among them, 0-40 long (inline and stored keys).
std::string anyBytes(std::mt19937& random, std::size_t) {
  return randomBytes(random, below(random, 41), 0x00, 0xFF);
}

// Few distinct bytes, so keys agree on long runs and tie often.
std::string fewLetters(std::mt19937& random, std::size_t) {
  return randomBytes(random, below(random, 41), 'a', 'c');
}

// The same 20 bytes, then something that tells keys apart (or not): the
// 16-byte prefixes of all keys tie.
std::string longCommonPrefix(std::mt19937& random, std::size_t) {
  return std::string("0123456789abcdef\xC3\xA9\xC3\xA9") +
         randomBytes(random, below(random, 5), 0x7E, 0x81);
}

// Keys that differ only past their 16th byte, some of them exactly 16 bytes
// (the longest prefix that is all key) and zero bytes against the zeros
// that fill a short key's prefix.
std::string tiesAtSixteen(std::mt19937& random, std::size_t) {
  std::string key = randomBytes(random, 16, 0x00, 0x01);
  return key + randomBytes(random, below(random, 3), 0x00, 0xFF);
}

// Short keys with zero bytes: "a" and "a\0" share their prefix words.
std::string zerosAndShortKeys(std::mt19937& random, std::size_t) {
  return randomBytes(random, below(random, 4), 0x00, 0x02);
}

// Mostly repeated keys, the empty key among them.
std::string manyRepeats(std::mt19937& random, std::size_t) {
  static const char* const keys[] = {"",     "id", "name", "a key longer than sixteen bytes",
                                     "東京", "Zoë"};
  return keys[below(random, std::size(keys))];
}

// The shape of a large API body: words and a running number.
std::string wordAndNumber(std::mt19937& random, std::size_t index) {
  static const char* const words[] = {"alpha", "Zoë", "status", "naïve", "東京", "señal"};
  return std::string(words[below(random, std::size(words))]) + "_" + std::to_string(index);
}

enum class Arrangement { given, sorted, reversed };

struct OrderCase {
  const char* name;
  std::size_t count;
  KeyMaker key;
  Arrangement arrangement;
};

void PrintTo(const OrderCase& row, std::ostream* out) { *out << row.name; }

std::vector<JSONObject::Member> membersOf(const OrderCase& c, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < c.count; ++i) keys.push_back(c.key(random, i));
  if (c.arrangement != Arrangement::given) std::sort(keys.begin(), keys.end());
  if (c.arrangement == Arrangement::reversed) std::reverse(keys.begin(), keys.end());
  std::vector<JSONObject::Member> members;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    members.emplace_back(std::string_view(keys[i]), JSONValue(static_cast<std::int64_t>(i)));
  }
  return members;
}

const OrderCase orderCases[] = {
    {"AnyBytesSmallestLarge", 257, anyBytes, Arrangement::given},
    {"AnyBytes", 5000, anyBytes, Arrangement::given},
    {"FewLetters", 3000, fewLetters, Arrangement::given},
    {"LongCommonPrefix", 2000, longCommonPrefix, Arrangement::given},
    {"TiesAtSixteen", 4000, tiesAtSixteen, Arrangement::given},
    {"ZerosAndShortKeys", 1000, zerosAndShortKeys, Arrangement::given},
    {"ManyRepeats", 5000, manyRepeats, Arrangement::given},
    {"WordAndNumber", 5000, wordAndNumber, Arrangement::given},
    {"AlreadySorted", 5000, anyBytes, Arrangement::sorted},
    {"ReverseSorted", 5000, anyBytes, Arrangement::reversed},
    {"SortedWithRepeats", 3000, fewLetters, Arrangement::sorted},
    {"ReversedWithRepeats", 3000, manyRepeats, Arrangement::reversed},
};

class JSONObjectOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(JSONObjectOrderTest, MatchesAStableSortWithoutLaterRepeats) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::vector<JSONObject::Member> members = membersOf(GetParam(), seed);
    std::span<const std::size_t> order = sortedMemberOrder(members);
    EXPECT_EQ(std::vector<std::size_t>(order.begin(), order.end()), referenceOrder(members))
        << "seed " << seed;
  }
}

// Read in runs on several threads: the runs' prefixes, cut into key ranges
// and ordered range by range, must give the same order, however uneven the
// runs and however poorly the sample cuts the keys (repeats across runs,
// all keys alike).
TEST_P(JSONObjectOrderTest, RangesOfRunsMatchTheWholeOrder) {
  std::vector<JSONObject::Member> members = membersOf(GetParam(), 7);
  for (std::size_t runCount : {1u, 3u, 8u}) {
    std::vector<MemberPrefixes> runs;
    for (std::size_t r = 0; r < runCount; ++r) {
      // Uneven runs: the first takes a sliver, the rest share what is left.
      std::size_t first = r == 0 ? 0 : members.size() / 10 + (r - 1) * members.size() / runCount;
      std::size_t last = r + 1 == runCount ? members.size()
                                           : members.size() / 10 + r * members.size() / runCount;
      runs.push_back(memberPrefixes(members, first, std::min(last, members.size())));
    }
    for (unsigned rangeCount : {1u, 2u, 5u, 8u}) {
      std::vector<MemberOrderEntry> bounds = keyRanges(runs, rangeCount);
      ASSERT_LE(bounds.size() + 1, rangeCount);
      std::vector<std::size_t> order;
      for (unsigned range = 0; range <= bounds.size(); ++range) {
        std::vector<std::size_t> part = rangeOrder(members, runs, bounds, range);
        order.insert(order.end(), part.begin(), part.end());
      }
      EXPECT_EQ(order, referenceOrder(members)) << runCount << " runs, " << rangeCount << " ranges";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, JSONObjectOrderTest, testing::ValuesIn(orderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every count around the switch between the small and the large ordering.
TEST(JSONObjectOrder, SizesAroundTheSmallLimit) {
  for (std::size_t count = 250; count <= 262; ++count) {
    std::vector<JSONObject::Member> members =
        membersOf({"", count, fewLetters, Arrangement::given}, static_cast<unsigned>(count));
    std::span<const std::size_t> order = sortedMemberOrder(members);
    EXPECT_EQ(std::vector<std::size_t>(order.begin(), order.end()), referenceOrder(members))
        << count << " members";
  }
}

// A single key given many times keeps only its first member.
TEST(JSONObjectOrder, OneKeyRepeatedKeepsTheFirst) {
  std::vector<JSONObject::Member> members;
  for (int i = 0; i < 1000; ++i) members.emplace_back(std::string_view("same"), JSONValue(i));
  std::span<const std::size_t> order = sortedMemberOrder(members);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], 0u);
}

}  // namespace
}  // namespace quendaline
