/*
 * Pins down how JSON values and objects behave as data: which accessor answers for which case, how
 * copies and moves treat their source, what counts as equal, and how object keys are ordered and
 * kept unique. Values are mostly built straight through constructors and then queried. The last
 * test feeds the same members through decoding and through construction and expects one result
 * from both. The tests share no state and can run in any order.
 */
#include "values/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quendaline {
namespace {

TEST(JSONValue, CasesAndAccessors) {
  EXPECT_TRUE(JSONValue().isNull());
  EXPECT_TRUE(JSONValue(nullptr).isNull());
  EXPECT_EQ(JSONValue(true).boolean(), true);
  // The kind follows the C++ type of the argument, not its numeric value: 7 is an integer, while
  // 2.0 stays a number although it is whole.
  EXPECT_EQ(JSONValue(7).kind(), JSONValue::Kind::integer);
  EXPECT_EQ(JSONValue(std::int64_t{-9}).integer(), -9);
  EXPECT_EQ(JSONValue(2.0).kind(), JSONValue::Kind::number);
  EXPECT_EQ(JSONValue("x").kind(), JSONValue::Kind::string);

  // Each accessor answers only for its own case.
  EXPECT_FALSE(JSONValue(2.0).integer().has_value());
  EXPECT_EQ(JSONValue(2).integer(), 2);
  // An integer is not offered as a number either, so a caller that accepts both has to ask both
  // accessors.
  EXPECT_FALSE(JSONValue(2).number().has_value());
  EXPECT_FALSE(JSONValue("1").integer().has_value());
  EXPECT_FALSE(JSONValue(1).string().has_value());
  // The container accessors return pointers instead of optionals, and a null pointer means another
  // case.
  EXPECT_EQ(JSONValue(1).object(), nullptr);
  EXPECT_EQ(JSONValue(1).array(), nullptr);
  EXPECT_FALSE(JSONValue(0).boolean().has_value());
}

TEST(JSONValue, StringsOfEveryLengthSurviveCopyAndMove) {
  // The run from 13 to 16 moves one byte at a time, so an off-by-one between a short and a long
  // representation in that range would show.
  for (std::size_t length : {0, 1, 13, 14, 15, 16, 100, 5000}) {
    std::string text(length, 'a');
    // Cycling letters make a shifted or lost byte visible, which a run of one letter would hide:
    // index 27 gives 'b'.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    JSONValue original(text);
    JSONValue copy = original;
    JSONValue moved = std::move(original);
    EXPECT_EQ(copy.string(), text) << length;
    EXPECT_EQ(moved.string(), text) << length;
    EXPECT_TRUE(original.isNull());  // NOLINT(bugprone-use-after-move): moved-from is null
    // Assigning onto a value that already holds text must replace that text, not just fill an
    // empty value.
    copy = moved;
    EXPECT_EQ(copy.string(), text);
  }
}

TEST(JSONValue, CopiesAreDeep) {
  JSONValue original(JSONObject{{"list", JSONValue(JSONArray{JSONValue(1)})}});
  JSONValue copy = original;
  // The change goes through pointers into the copy's own tree. A shared inner array would make the
  // original grow to 2 as well.
  copy.object()->find("list")->array()->push_back(JSONValue(2));
  EXPECT_EQ(original.object()->find("list")->array()->size(), 1u);
  EXPECT_EQ(copy.object()->find("list")->array()->size(), 2u);
}

TEST(JSONValue, Equality) {
  EXPECT_NE(JSONValue(1), JSONValue(1.0));
  // Equal values need not encode alike: the writer keeps the sign and writes "-0" for the second
  // one.
  EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(JSONValue(nan), JSONValue(nan));
  EXPECT_NE(JSONValue(false), JSONValue(0));
  EXPECT_NE(JSONValue(nullptr), JSONValue(false));
  EXPECT_EQ(JSONValue(nullptr), JSONValue());
  EXPECT_NE(JSONValue("1"), JSONValue(1));

  // Canonically equivalent texts are equal: e with acute, precomposed and
  // decomposed.
  EXPECT_EQ(JSONValue("caf\xC3\xA9"), JSONValue("cafe\xCC\x81"));
  // Equivalence joins spellings of the same letter; it does not ignore accents.
  EXPECT_NE(JSONValue("cafe"), JSONValue("caf\xC3\xA9"));

  EXPECT_EQ(JSONValue(JSONArray{JSONValue(1), JSONValue(2)}),
            JSONValue(JSONArray{JSONValue(1), JSONValue(2)}));
  EXPECT_NE(JSONValue(JSONArray{JSONValue(1), JSONValue(2)}),
            JSONValue(JSONArray{JSONValue(2), JSONValue(1)}));

  // Member order is irrelevant; keys compare as text.
  EXPECT_EQ(JSONValue(JSONObject{{"a", JSONValue(1)}, {"b", JSONValue(2)}}),
            JSONValue(JSONObject{{"b", JSONValue(2)}, {"a", JSONValue(1)}}));
  // The accented key has different bytes on the two sides, so a bytewise key comparison would
  // wrongly call these objects different.
  EXPECT_EQ(JSONValue(JSONObject{{"caf\xC3\xA9", JSONValue(1)}, {"d", JSONValue(2)}}),
            JSONValue(JSONObject{{"d", JSONValue(2)}, {"cafe\xCC\x81", JSONValue(1)}}));
  EXPECT_NE(JSONValue(JSONObject{{"a", JSONValue(1)}}),
            JSONValue(JSONObject{{"a", JSONValue(1.0)}}));
  // A member holding null still counts as a member, so it is not the same as an absent one.
  EXPECT_NE(JSONValue(JSONObject{{"a", JSONValue(1)}}),
            JSONValue(JSONObject{{"a", JSONValue(1)}, {"b", JSONValue()}}));
}

TEST(JSONObject, KeepsKeysSortedAndUnique) {
  // The bytes are B 0x42, _ 0x5F, a 0x61 and b 0x62, hence the order expected below, with capitals
  // first.
  JSONObject object{{"b", JSONValue(1)}, {"B", JSONValue(2)}, {"_", JSONValue(3)},
                    {"a", JSONValue(4)}, {"b", JSONValue(5)}};
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b"}));
  EXPECT_EQ(*object.find("b"), JSONValue(1));  // the first of repeated keys wins

  // set overwrites an existing member, while insert refuses and leaves the old value in place.
  object.set("b", JSONValue(9));
  EXPECT_EQ(*object.find("b"), JSONValue(9));
  EXPECT_TRUE(object.insert("c", JSONValue(0)));
  EXPECT_FALSE(object.insert("c", JSONValue(1)));
  EXPECT_EQ(*object.find("c"), JSONValue(0));
  EXPECT_TRUE(object.erase("B"));
  EXPECT_FALSE(object.erase("B"));
  EXPECT_FALSE(object.contains("B"));
  // Four keys at first, plus c, minus B, leaves _, a, b and c.
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object.find("missing"), nullptr);
}

}  // namespace
}  // namespace quendaline

namespace quendaline {
namespace {

// Keys that agree in their first bytes, keys with zero bytes, repeats among
// them, in objects small and large: read and built alike, they come out in
// byte order with the first of each repeated key.
TEST(JSONObject, OrdersKeysThatShareLongPrefixes) {
  // The same keys are tried among 13 members and among 313, so a method chosen by size must give
  // the same order.
  for (std::size_t extra : {0, 300}) {
    // Keys with a zero byte need an explicit length, since a plain literal would end at that byte.
    // Three entries repeat an earlier key, so 10 distinct keys remain without the fillers.
    std::vector<std::pair<std::string, int>> given{
        {"created_by", 1}, {"created", 2},    {"created_at", 3}, {"created_by", 4},
        {"created", 5},    {"createdZ", 6},   {std::string("a\0b", 3), 7},
        {"a", 8},          {std::string("a\0", 2), 9}, {"sixteen bytes ab", 10},
        {"sixteen bytes aa", 11}, {"sixteen bytes ab", 12}, {"", 13}};
    for (std::size_t i = 0; i < extra; ++i) given.emplace_back("filler " + std::to_string(i), 0);

    std::vector<JSONObject::Member> members;
    std::string text = "{";
    for (const auto& [key, number] : given) {
      members.emplace_back(std::string_view(key), JSONValue(number));
      // The text starts as a lone brace of size 1, so only the first member goes without a comma.
      if (text.size() > 1) text += ',';
      // Encoding the key turns its zero bytes into escapes, which JSON requires inside a string.
      text += JSONValue(key).encoded(true) + ":" + std::to_string(number);
    }
    text += "}";

    // emplace leaves an existing key alone, so the map keeps the first of each repeat, in byte
    // order: "created" keeps 2, not 5.
    std::map<std::string, int> firsts;
    for (const auto& [key, number] : given) firsts.emplace(key, number);
    using Pairs = std::vector<std::pair<std::string, int>>;
    const Pairs expected(firsts.begin(), firsts.end());
    auto pairs = [](const JSONObject& object) {
      Pairs seen;
      for (const auto& member : object) seen.emplace_back(member.key(), *member.value.integer());
      return seen;
    };
    const JSONValue decoded = JSONValue::decode(text);
    EXPECT_EQ(pairs(*decoded.object()), expected) << "read, with " << extra << " more keys";
    EXPECT_EQ(pairs(JSONObject(std::move(members))), expected)
        << "built, with " << extra << " more keys";
  }
}

}  // namespace
}  // namespace quendaline
