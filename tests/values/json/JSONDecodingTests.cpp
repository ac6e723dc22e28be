#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/PrintedValue.h"
#include "support/ReaderVerdict.h"
#include "support/StrictJSONGrammar.h"
#include "values/JSONValue.h"
#include "values/OutputEnvelope.h"

namespace quendaline {
namespace {

struct ReadCase {
  std::string text;
  JSONValue expected;
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << testsupport::printedText(row.text); }

class DecodesAs : public testing::TestWithParam<ReadCase> {};

TEST_P(DecodesAs, ExpectedValue) {
  const ReadCase& c = GetParam();
  JSONValue value = JSONValue::decode(c.text);
  EXPECT_EQ(value, c.expected) << c.text << " gave " << value.encoded(true);
  EXPECT_EQ(value.kind(), c.expected.kind()) << c.text;
}

// The integer rule: digits-only texts within 64 bits are exact; anything
// else goes through the nearest double, and at 2^53 and above through the
// exact decimal value.
INSTANTIATE_TEST_SUITE_P(
    IntegerRule, DecodesAs,
    testing::Values(
        ReadCase{"0", JSONValue(0)}, ReadCase{"-0", JSONValue(0)}, ReadCase{"1.0", JSONValue(1)},
        ReadCase{"-0.0", JSONValue(0)}, ReadCase{"1e3", JSONValue(1000)},
        ReadCase{"1E+3", JSONValue(1000)}, ReadCase{"10.000", JSONValue(10)},
        ReadCase{"1.0000000000000000001", JSONValue(1)}, ReadCase{"1.5", JSONValue(1.5)},
        ReadCase{"9223372036854775807", JSONValue(std::int64_t{9223372036854775807})},
        ReadCase{"-9223372036854775808", JSONValue(std::numeric_limits<std::int64_t>::min())},
        ReadCase{"9223372036854775808", JSONValue(9223372036854775808.0)},
        ReadCase{"-9223372036854775809", JSONValue(-9223372036854775808.0)},
        ReadCase{"9007199254740993.0", JSONValue(std::int64_t{9007199254740993})},
        ReadCase{"9007199254740993.5", JSONValue(9007199254740994.0)},
        ReadCase{"90071992547409930e-1", JSONValue(std::int64_t{9007199254740993})},
        ReadCase{"9.007199254740993e15", JSONValue(std::int64_t{9007199254740993})},
        ReadCase{"-9007199254740993.000", JSONValue(std::int64_t{-9007199254740993})},
        ReadCase{"9223372036854775807.0", JSONValue(9223372036854775808.0)},
        ReadCase{"-9223372036854775808.0", JSONValue(std::numeric_limits<std::int64_t>::min())},
        ReadCase{"1e19", JSONValue(1e19)}, ReadCase{"1e-400", JSONValue(0)},
        ReadCase{"-1e-400", JSONValue(0)}, ReadCase{"0e99999999999999999999", JSONValue(0)},
        ReadCase{"1e-10000000000000000000", JSONValue(0)},
        ReadCase{"1e-10669999999999999999", JSONValue(0)},
        ReadCase{"1.5e-99999999999999999999999", JSONValue(0)},
        ReadCase{"2.5e-324", JSONValue(5e-324)}, ReadCase{"1e-5", JSONValue(1e-05)},
        ReadCase{"123456789012345678901234567890", JSONValue(1.2345678901234568e29)},
        ReadCase{"1.7976931348623157e308", JSONValue(1.7976931348623157e308)}));

INSTANTIATE_TEST_SUITE_P(
    Documents, DecodesAs,
    testing::Values(
        ReadCase{"", JSONValue()}, ReadCase{"true", JSONValue(true)},
        ReadCase{" false ", JSONValue(false)}, ReadCase{"null", JSONValue()},
        ReadCase{"\"a\\u00e9\\/\\n\"", JSONValue("a\xC3\xA9/\n")},
        ReadCase{"\"\\ud83d\\ude80\"", JSONValue("\xF0\x9F\x9A\x80")},
        ReadCase{"[]", JSONValue(JSONArray{})}, ReadCase{"{}", JSONValue(JSONObject{})},
        ReadCase{"[1,\"x\",null,[true]]",
                 JSONValue(JSONArray{JSONValue(1), JSONValue("x"), JSONValue(),
                                     JSONValue(JSONArray{JSONValue(true)})})},
        // The first of repeated keys wins.
        ReadCase{"{\"a\":1,\"b\":{},\"a\":2}",
                 JSONValue(JSONObject{{"a", JSONValue(1)}, {"b", JSONValue(JSONObject{})}})},
        ReadCase{" \t\r\n{\"k\" : [ 1 , 2 ] }\n",
                 JSONValue(JSONObject{{"k", JSONValue(JSONArray{JSONValue(1), JSONValue(2)})}})},
        // Top-level literals followed by white space (a body of "true\r\n").
        ReadCase{"true\r\n", JSONValue(true)}, ReadCase{"false \n\t ", JSONValue(false)},
        ReadCase{"null ", JSONValue()}, ReadCase{"null" + std::string(3000, '\n'), JSONValue()}));

class FailsToDecode : public testing::TestWithParam<std::string> {};

TEST_P(FailsToDecode, ThrowsTheReadersError) {
  EXPECT_THROW(JSONValue::decode(GetParam()), JSONDecodingError) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FailsToDecode,
    testing::Values(" ", "\n\t", "1e400", "-1e400", "1e10669999999999999999",
                    "-2.5E+99999999999999999999999", "[1,2,1e400]", "{\"a\":1e999}", "01", "1.",
                    ".5", "+1", "-", "1e", "NaN", "Infinity", "tru", "nul", "true false", "1 2",
                    "truex ", "nulll", "t\\u0072ue", "true\v", "false\f",
                    "[1] x", "{} {}", "[1,]", "{\"a\":1,}", "{'a':1}", "[1 2]", "\"abc",
                    "\"\\x\"", "\"a\tb\"", "[\"\xFF\"]", "/* c */ 1", "{\"a\" 1}", "[",
                    "]", "{\"a\":1e400,\"a\":1}",
                    // Exponents past 64 bits are still far too large.
                    "1e10000000000000000000", "-1e10000000000000000000",
                    "[0.4e000000000000000000000000100000000000000000000000000000018446744013709549627]",
                    // Every occurrence of a repeated key must read.
                    "{\"a\":1,\"a\":1e400}"));

// Not JSON: a value followed by a colon, with one closing bracket more
// than opened somewhere after it, so that a reader skipping the value by
// counting brackets (and taking the string for a key) would lose the
// tokens up to that bracket and give a document. Strings with and without
// escapes and every other kind of value, in arrays, as member values and
// inside containers nested in them.
INSTANTIATE_TEST_SUITE_P(
    ValueFollowedByAColon, FailsToDecode,
    testing::Values("[1,\"b\":1},2]", "{\"k\":\"a\" : [1,{\"x\":2}]}, \"z\":3}",
                    "[\"a\":1},2]", "[\"a\":\"b\"},2]", "[\"a\":[1,2]},2]",
                    "[\"a\":{\"x\":1}},2]", "[\"a\":true},2]", "[\"a\":null},2]",
                    "[\"a\":-1.5e3},2]", "[\"a\" : 1 } , 2]", "[\"\":1},2]", "[\"a\\n\":1},2]",
                    "[[\"a\":1]],2]", "[[[\"a\":1]]],2]", "[1,[\"a\":1]}],2]",
                    "{\"a\":\"b\":1}}", "{\"a\":\"b\":1},\"c\":2}", "{\"a\":\"b\":1}],\"c\":2}",
                    "{\"a\":\"\":1},\"d\":1}", "{\"a\":\"b\\n\":1},\"c\":2}",
                    "{\"a\":\"b\":\"c\"},\"d\":1}", "{\"a\":\"b\":{}},\"d\":1}",
                    "{\"a\":\"b\":[]},\"d\":1}", "[{\"a\":\"b\":1}}]", "[{\"a\":\"b\":1}},2]",
                    "{\"a\":{\"b\":\"c\":1}},\"d\":2}", "{\"a\":[{\"b\":\"c\":1}}],\"d\":2}",
                    "[1:1},2]", "[true:1},2]", "[false:1},2]", "[null:1},2]", "[[]:1},2]",
                    "[{}:1},2]", "{\"a\":1:2},\"b\":3}", "{\"a\":true:2},\"b\":3}",
                    "{\"a\":[]:2},\"b\":3}", "[\"a\",\"b\":1]", "{\"a\":\"b\",\"c\":\"d\":1}",
                    // A colon after a value with no bracket to make up for it.
                    "[\"a\":1]", "{\"a\":\"b\":1}", "\"a\":1", "[\"a\":\"b\"]"));

// Colons and brackets inside strings, and white space around the commas
// and brackets after string values, are JSON.
INSTANTIATE_TEST_SUITE_P(
    StringValuesBeforeCommasAndBrackets, DecodesAs,
    testing::Values(
        ReadCase{"[\"b\",\":\",\"}\",\"a:1}\"]",
                 JSONValue(JSONArray{JSONValue("b"), JSONValue(":"), JSONValue("}"),
                                     JSONValue("a:1}")})},
        ReadCase{"{\"k\":\"a\" , \"z\":[1,{\"x\":\"2\"} ] }",
                 JSONValue(JSONObject{
                     {"k", JSONValue("a")},
                     {"z", JSONValue(JSONArray{JSONValue(1),
                                               JSONValue(JSONObject{{"x", JSONValue("2")}})})}})},
        ReadCase{"[ \"a\"\t,\n\"b\\n\" ]",
                 JSONValue(JSONArray{JSONValue("a"), JSONValue("b\n")})},
        ReadCase{"{\"a\":\"b\"\r\n}", JSONValue(JSONObject{{"a", JSONValue("b")}})}));

// Every text of up to five tokens from a small alphabet (up to four with
// white space between them): the reader takes exactly those that the
// grammar takes. Brackets that do not match, colons after values, values
// where keys belong, strings with and without escapes. One case for each
// first token, so that the cases run side by side.
const std::string shortTextTokens[] = {"[", "]", "{", "}", ",", ":", "\"a\"", "\"\\u0041\"",
                                       "1", "null"};

class ShortTexts : public testing::TestWithParam<std::string> {};

TEST_P(ShortTexts, ReadExactlyWhenTheGrammarTakesThem) {
  constexpr std::size_t alphabet = std::size(shortTextTokens);
  for (const char* separator : {"", " "}) {
    const std::size_t longest = *separator ? 3 : 4;  // tokens after the first
    std::vector<std::size_t> picks;
    // Each pass advances `picks` like an odometer, lengthening it when it
    // wraps around, until it is longer than `longest`.
    while (picks.size() <= longest) {
      std::string text = GetParam();
      for (std::size_t pick : picks) text += separator + shortTextTokens[pick];
      ASSERT_EQ(testsupport::readerAccepts(text), testsupport::StrictJSONGrammar::accepts(text))
          << text;
      std::size_t at = 0;
      while (at < picks.size() && ++picks[at] == alphabet) picks[at++] = 0;
      if (at == picks.size()) picks.push_back(0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FirstToken, ShortTexts, testing::ValuesIn(shortTextTokens));

std::string nestedArrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JSONDecoding, NestsUpTo512Levels) {
  EXPECT_NO_THROW(JSONValue::decode(nestedArrays(512)));
  EXPECT_THROW(JSONValue::decode(nestedArrays(513)), JSONDecodingError);

  std::string objects;
  for (int i = 0; i < 511; ++i) objects += "{\"k\":";
  objects += "[]";
  for (int i = 0; i < 511; ++i) objects += "}";
  EXPECT_NO_THROW(JSONValue::decode(objects));
  EXPECT_THROW(JSONValue::decode("[" + objects + "]"), JSONDecodingError);
}

TEST(JSONDecoding, HugeNestingFailsWithoutOverflowingTheStack) {
  EXPECT_THROW(JSONValue::decode(std::string(100000, '[')), JSONDecodingError);
  EXPECT_THROW(JSONValue::decode(nestedArrays(100000)), JSONDecodingError);
}

TEST(JSONDecoding, TextReadRawOrUnescapedIsWrittenBackAlike) {
  // Raw text, escaped text, and escapes that the output line must escape
  // again, in values and keys, around the 14 bytes stored inline.
  const char* text =
      "{\"k\\\"ey\":\"x\\u0022y\",\"fourteen bytes\":\"abcdefghijklmn\","
      "\"fifteen bytes..\":\"abcdefghijklmno\",\"tab\":\"a\\tb\",\"\":\"\","
      "\"\\u00e9\":\"caf\\u00e9 \xE2\x82\xAC\",\"plain\":\"/ stays raw\"}";
  EXPECT_EQ(JSONValue::decode(text).encoded(true),
            "{\"\":\"\",\"fifteen bytes..\":\"abcdefghijklmno\","
            "\"fourteen bytes\":\"abcdefghijklmn\","
            "\"k\\\"ey\":\"x\\\"y\",\"plain\":\"/ stays raw\",\"tab\":\"a\\tb\","
            "\"\xC3\xA9\":\"caf\xC3\xA9 \xE2\x82\xAC\"}");
  EXPECT_EQ(JSONValue::decode("\"top level \\n text\" ").string(), "top level \n text");
  EXPECT_EQ(JSONValue::decode(" \"raw top level text\"").string(), "raw top level text");
}

TEST(JSONDecoding, ReadsInPlaceWhenPaddingIsReadable) {
  std::string text = "{\"b\":[1,2.5,\"x\"],\"a\":null}";
  std::string padded = text;
  padded.reserve(text.size() + 64);
  EXPECT_EQ(JSONValue::decode(padded, padded.capacity()), JSONValue::decode(text));
  // Too little padding falls back to a copy.
  EXPECT_EQ(JSONValue::decode(text, text.size() + 3), JSONValue::decode(text));
}

TEST(JSONDecoding, WritingAndReadingBackGivesAnEqualValue) {
  const char* texts[] = {"{\"z\":[1,-2,3.25,1e300,\"\\u001f\\\"\",{\"\":null}],\"A\":false}",
                         "[0.1,1e-07,-0.0,123456.789,\"\xE2\x82\xAC\"]"};
  for (const char* text : texts) {
    JSONValue value = JSONValue::decode(text);
    EXPECT_EQ(JSONValue::decode(value.encoded(true)), value) << text;
  }
  // A whole number comes back as an integer.
  EXPECT_EQ(JSONValue::decode(JSONValue(2.0).encoded(true)), JSONValue(2));
  EXPECT_EQ(JSONValue::decode(JSONValue(9007199254740994.0).encoded(true)),
            JSONValue(std::int64_t{9007199254740994}));
}

}  // namespace
}  // namespace quendaline

namespace quendaline {
namespace {

// A text of over 1 MiB whose top level is an array: read by several
// threads, written by several. Every element must read and write exactly as
// it does on its own.
std::vector<std::string> largeArrayElements() {
  std::vector<std::string> elements;
  for (int i = 0; elements.size() < 40000; ++i) {
    elements.push_back("{\"id\":" + std::to_string(i) +
                       ",\"name\":\"record \\u00e9\\n number " + std::to_string(i) +
                       " with some text\",\"score\":" + std::to_string(i) + ".25,\"tags\":[\"a\",\"b\"," +
                       std::to_string(i % 7) + "],\"b\":{\"z\":null,\"a\":true,\"a\":false}}");
    elements.push_back("\"a string/element " + std::to_string(i) + "\"");
    elements.push_back(std::to_string(i) + ".5e1");
    elements.push_back("[[[" + std::to_string(i) + "]]]");
  }
  return elements;
}

std::string arrayText(const std::vector<std::string>& elements, const char* separator) {
  std::string text = " [ ";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text += separator;
    text += elements[i];
  }
  return text + " ]\n";
}

TEST(JSONDecoding, LargeArraysReadAndWriteAsTheirElementsDo) {
  std::vector<std::string> elements = largeArrayElements();
  for (const char* separator : {",", " ,\n\t"}) {
    std::string text = arrayText(elements, separator);
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    JSONValue value = JSONValue::decode(text);
    const JSONArray& array = *std::as_const(value).array();
    ASSERT_EQ(array.size(), elements.size());
    // Large arrays are also written on several threads: in both forms, and
    // streamed, the text is the elements' own, in order.
    std::string expected = "[";
    std::string expectedUnsorted = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
      JSONValue alone = JSONValue::decode(elements[i]);
      ASSERT_EQ(array[i], alone) << elements[i];
      if (i > 0) {
        expected += ',';
        expectedUnsorted += ',';
      }
      expected += alone.encoded(true);
      expectedUnsorted += alone.encoded(false);
    }
    expected += ']';
    expectedUnsorted += ']';
    EXPECT_EQ(value.encoded(true), expected);
    EXPECT_EQ(value.encoded(false), expectedUnsorted);
    OutputEnvelope envelope{true, 200, std::nullopt, value};
    const std::string line =
        "{\"body\":" + expected + ",\"ok\":true,\"request_id\":null,\"status\":200}\n";
    EXPECT_EQ(envelope.encodedLine(), line);
    std::string streamed;
    envelope.writeLine(
        [](void* text, std::string_view piece) { static_cast<std::string*>(text)->append(piece); },
        &streamed);
    EXPECT_EQ(streamed, line);
  }
}

TEST(JSONDecoding, LargeArraysFailAsAWhole) {
  std::vector<std::string> elements = largeArrayElements();
  std::vector<std::string> broken = elements;
  broken[broken.size() - 3] = "{\"a\":1e400}";
  EXPECT_THROW(JSONValue::decode(arrayText(broken, ",")), JSONDecodingError);
  broken = elements;
  broken[5000] = "{\"a\" 1}";
  EXPECT_THROW(JSONValue::decode(arrayText(broken, ",")), JSONDecodingError);
  std::string text = arrayText(elements, ",");
  EXPECT_THROW(JSONValue::decode(text.substr(0, text.size() - 3)), JSONDecodingError);
  EXPECT_THROW(JSONValue::decode(text + "1"), JSONDecodingError);
  EXPECT_THROW(JSONValue::decode(text.replace(text.find("},"), 2, "}}")), JSONDecodingError);

  // Elements stand one level deep: 511 levels inside one make 512.
  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  broken = elements;
  broken[100] = nested(511);
  EXPECT_NO_THROW(JSONValue::decode(arrayText(broken, ",")));
  broken[100] = nested(512);
  EXPECT_THROW(JSONValue::decode(arrayText(broken, ",")), JSONDecodingError);
}

TEST(JSONDecoding, LargeArraysWithOneHugeElementRead) {
  // Most of the text in the last element, or in the first.
  std::vector<std::string> elements(100, "1");
  elements.push_back("\"" + std::string(std::size_t{2} << 20, 'x') + "\"");
  JSONValue value = JSONValue::decode(arrayText(elements, ","));
  EXPECT_EQ(std::as_const(value).array()->size(), 101u);
  EXPECT_EQ(std::as_const(value).array()->back().string()->size(), std::size_t{2} << 20);
  std::rotate(elements.begin(), elements.end() - 1, elements.end());
  value = JSONValue::decode(arrayText(elements, ","));
  EXPECT_EQ(std::as_const(value).array()->front().string()->size(), std::size_t{2} << 20);
  EXPECT_EQ(std::as_const(value).array()->back(), JSONValue(1));
}

TEST(JSONDecoding, PartsOfALargeArrayOutliveIt) {
  JSONValue element;
  {
    JSONValue value = JSONValue::decode(arrayText(largeArrayElements(), ","));
    element = std::as_const(value).array()->at(30000);
  }
  EXPECT_EQ(element, JSONValue::decode(largeArrayElements()[30000]));
}

// A text handed over whole is read in place: long strings without escapes
// point into it, and whatever part of the document is kept keeps the text.
TEST(JSONDecoding, SharedTextKeepsLongStringsInPlace) {
  auto shared = [](std::string text) {
    text.reserve(text.size() + 64);
    return std::make_shared<const std::string>(std::move(text));
  };
  auto inside = [](std::string_view part, const std::string& text) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
  };
  const std::string small =
      "{\"plain\":\"a string longer than fourteen bytes\",\"escaped\":\"long \\\"escaped\\\" text\","
      "\"a key longer than fourteen bytes\":[\"another long plain string\"]}";
  const std::string large = arrayText(largeArrayElements(), ",");
  for (const std::string* text : {&small, &large}) {
    std::shared_ptr<const std::string> kept = shared(*text);
    JSONValue value = JSONValue::decode(kept);
    EXPECT_EQ(value, JSONValue::decode(*text));
    EXPECT_EQ(value.encoded(true), JSONValue::decode(*text).encoded(true));
  }

  JSONValue plain;
  JSONValue escaped;
  JSONValue element;
  {
    std::shared_ptr<const std::string> kept = shared(small);
    JSONValue value = JSONValue::decode(kept);
    const JSONObject& object = *std::as_const(value).object();
    EXPECT_TRUE(inside(*object.find("plain")->string(), *kept));
    EXPECT_TRUE(inside(object.begin()->key(), *kept));  // "a key longer..." sorts first
    EXPECT_FALSE(inside(*object.find("escaped")->string(), *kept));
    plain = *object.find("plain");
    escaped = *object.find("escaped");

    std::shared_ptr<const std::string> keptLarge = shared(large);
    JSONValue array = JSONValue::decode(keptLarge);
    element = std::as_const(array).array()->at(30000);  // read by one of several threads
  }
  // Document and caller's reference gone: the copies keep the text alive.
  EXPECT_EQ(plain.string(), "a string longer than fourteen bytes");
  EXPECT_EQ(escaped.string(), "long \"escaped\" text");
  EXPECT_EQ(element, JSONValue::decode(largeArrayElements()[30000]));

  // Without spare capacity the text is copied and not kept.
  auto tight = std::make_shared<const std::string>(small.substr(0));
  ASSERT_LT(tight->capacity(), tight->size() + 64);
  JSONValue copied = JSONValue::decode(tight);
  EXPECT_FALSE(inside(*std::as_const(copied).object()->find("plain")->string(), *tight));
  EXPECT_EQ(copied, JSONValue::decode(small));
  EXPECT_TRUE(JSONValue::decode(shared("")).isNull());
}


// A large object is read by several threads too: members in runs, sorted
// together afterwards, so the first of repeated keys must win across runs
// and keys must be checked as the whole-text reader checks them.
std::vector<std::pair<std::string, std::string>> largeObjectMembers() {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; members.size() < 60000; ++i) {
    std::string n = std::to_string((i * 7919) % 20000);  // every key three times
    members.emplace_back("\"key_" + n + "\"", std::to_string(i));
    members.emplace_back("\"k\\u0065y_" + n + "_escaped\"", "\"value " + n + "\"");
    members.emplace_back("\"a long key of the object, na\xC3\xAFve " + n + "\"",
                         "{\"nested\":[" + n + ",{\"b\":null,\"a\":true}],\"x\":1.5}");
  }
  return members;
}

std::string objectText(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += i % 2 ? ", " : ",";
    text += members[i].first + (i % 3 ? ":" : " : ") + members[i].second;
  }
  return text + "}";
}

TEST(JSONDecoding, LargeObjectsReadAsSmallOnesDo) {
  const auto members = largeObjectMembers();
  const std::string text = objectText(members);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  std::vector<JSONObject::Member> given;  // the first of repeated keys wins
  for (const auto& [key, value] : members) {
    given.emplace_back(*JSONValue::decode(key).string(), JSONValue::decode(value));
  }
  const JSONObject expected(std::move(given));
  JSONValue value = JSONValue::decode(text);
  EXPECT_EQ(std::as_const(value).object()->size(), 3u * 20000);
  EXPECT_EQ(value, JSONValue(expected));
  // Written in pieces on several threads, in both forms, as a built object is.
  EXPECT_EQ(value.encoded(true), JSONValue(expected).encoded(true));
  EXPECT_EQ(value.encoded(false), JSONValue(expected).encoded(false));
  // The first of the three "key_N" members holds the lowest i.
  EXPECT_EQ(std::as_const(value).object()->find("key_0")->integer(), 0);

  auto keep = [](std::string bytes) {
    bytes.reserve(bytes.size() + 64);
    return std::make_shared<const std::string>(std::move(bytes));
  };
  EXPECT_EQ(JSONValue::decode(keep(text)), value);

  auto broken = [&members](std::size_t at, std::string key, std::string separator = ":") {
    auto changed = members;
    changed[at].first = std::move(key);
    std::string text = objectText(changed);
    if (separator != ":") {
      std::string piece = changed[at].first + ":" + changed[at].second;
      text.replace(text.find(piece), piece.size(), changed[at].first + separator + changed[at].second);
    }
    return text;
  };
  const std::size_t last = members.size() - 1;
  for (const std::string& text : {broken(5, "\"tab\tin key\""), broken(last, "\"\xC3\""),
                                  broken(40000, "\"bad \\q escape\""), broken(7, "key"),
                                  broken(30001, "\"k\"", " "), broken(2, "\"k\"", "::"),
                                  objectText(members).insert(1, "\"a\":1,,")}) {
    EXPECT_THROW(JSONValue::decode(text), JSONDecodingError);
  }
}

}  // namespace
}  // namespace quendaline
