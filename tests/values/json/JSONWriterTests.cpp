/*
 * Checks the exact text that JSON values are written as, and which values are refused. Numbers are
 * tested twice: against a table of fixed texts, and in a sweep around the powers of ten against a
 * second form that generalShortestForm builds from std::to_chars. Calls to encoded(true) expect
 * keys in byte order and a plain solidus, and one call to encoded(false) expects the solidus
 * escaped. JSONWriter is also used directly: the pieces from stream must join to the text encoded
 * returns, and check must throw for non-finite numbers and for nesting past maxDepth.
 */
#include "values/json/JSONWriter.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/PrintedValue.h"
#include "values/JSONValue.h"

namespace quendaline {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of NumberCase.
void PrintTo(const NumberCase& row, std::ostream* out) {
  *out << testsupport::printedNumber(row.value) << " -> " << testsupport::printedText(row.text);
}

class WritesNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(WritesNumber, ShortestDigitsInTheRightForm) {
  EXPECT_EQ(JSONValue(GetParam().value).encoded(true), GetParam().text);
}

// Neighbouring rows pin the change of form: 0.0001 is plain but 0.00009 is 9e-05, and 2^53 =
// 9007199254740992 is plain but the next double, ending in 994, is exponential. Texts are
// compared, not values, so -0.0 must keep its sign.
INSTANTIATE_TEST_SUITE_P(
    PlainAndExponentialForms, WritesNumber,
    testing::Values(NumberCase{2.0, "2"}, NumberCase{0.1, "0.1"}, NumberCase{0.5, "0.5"},
                    NumberCase{1e21, "1e+21"}, NumberCase{0.00001, "1e-05"},
                    NumberCase{0.0001, "0.0001"}, NumberCase{0.00012, "0.00012"},
                    NumberCase{1.5e-7, "1.5e-07"}, NumberCase{123.456, "123.456"},
                    NumberCase{-123.456, "-123.456"}, NumberCase{1e15, "1000000000000000"},
                    NumberCase{1e16, "1e+16"}, NumberCase{9007199254740992.0, "9007199254740992"},
                    NumberCase{9007199254740994.0, "9.007199254740994e+15"},
                    NumberCase{-9007199254740994.0, "-9.007199254740994e+15"},
                    NumberCase{9223372036854775808.0, "9.223372036854776e+18"},
                    NumberCase{1e19, "1e+19"},
                    NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    NumberCase{5e-324, "5e-324"}, NumberCase{0.0, "0"}, NumberCase{-0.0, "-0"},
                    NumberCase{1234567.0, "1234567"}, NumberCase{100.25, "100.25"},
                    // Decimals of up to 15 digits, on both sides of each form's bounds.
                    NumberCase{-0.0001, "-0.0001"},
                    NumberCase{0.000123456789012345, "0.000123456789012345"},
                    NumberCase{0.001, "0.001"}, NumberCase{-0.5, "-0.5"},
                    NumberCase{99999999999999.9, "99999999999999.9"},
                    NumberCase{123456789012345.0, "123456789012345"},
                    NumberCase{999999999999999.0, "999999999999999"},
                    NumberCase{1e14, "100000000000000"}, NumberCase{4.35, "4.35"},
                    // More digits than that take the general way.
                    NumberCase{0.1 + 0.2, "0.30000000000000004"},
                    NumberCase{0.8444218515250481, "0.8444218515250481"},
                    NumberCase{1234567890123456.0, "1234567890123456"},
                    NumberCase{0.00009, "9e-05"}));

// The output line's form of the shortest digits that read back as `value`,
// built from the standard library's shortest scientific digits: exponential
// above 2^53 and below 1e-4, plain otherwise.
std::string generalShortestForm(double value) {
  // The longest result is 24 characters: a sign, 17 digits, a point and an exponent such as e-324.
  // to_chars writes no terminating zero, so the string is built from the returned end.
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const std::string scientific(text, end);
  // The value must be finite: infinity and NaN are written without an exponent, and stoi below
  // would throw on them.
  const std::size_t mark = scientific.find('e');
  const bool negative = scientific.front() == '-';
  std::string digits;
  // Sign and point are dropped here and put back later: -123.456 arrives as -1.23456e+02 and gives
  // the digits 123456 and the exponent 2.
  for (char c : scientific.substr(negative ? 1 : 0, mark - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(scientific.substr(mark + 1));
  std::string form = negative ? "-" : "";
  if (std::fabs(value) > 9007199254740992.0 || exponent <= -5) {
    form += digits.substr(0, 1);
    if (digits.size() > 1) form += "." + digits.substr(1);
    // The exponent has at least two digits, so 1.5e-7 ends in e-07, while 5e-324 needs no filling.
    const std::string magnitude = std::to_string(std::abs(exponent));
    return form + "e" + (exponent < 0 ? "-" : "+") + (magnitude.size() < 2 ? "0" : "") +
           magnitude;
  }
  if (exponent < 0) {
    // For 0.00012 the exponent is -4, so three zeros go between the point and the digits 12.
    return form + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  // When the digits end before the units place, zeros fill the gap: 100 has the digit 1 and the
  // exponent 2, so two zeros follow. Otherwise the point goes after the integer digits, as in
  // 123.456.
  if (digits.size() <= integerDigits) {
    return form + digits + std::string(integerDigits - digits.size(), '0');
  }
  return form + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

// Doubles between 1e-4 and 1e15 of at most 15 significant digits take a
// short way to their digits; at its edges, and on both sides of every power
// of ten within it, the text must be the general shortest form, whether the
// short way takes the value or leaves it.
TEST(JSONWriter, NumbersAtTheShortWaysEdgesInTheGeneralShortestForm) {
  // Doubles just below 1e15 are 0.125 apart, so 999999999999999.7 is held as 999999999999999.75.
  // Both .7 and .8 read back as that value and lie equally near it; the last check of this test
  // expects .8.
  std::vector<double> values = {999999999999999.7, 999999999999999.5, 999999999999999.9,
                                999999999999999.0, 999999999999998.0, 123456789012345.6,
                                0.000100000000000001, 0.0001000000000000001,
                                0.000123456789012345, 0.0001234567890123456};
  // The exponents run past both ends of the short way's range. The digit strings come in pairs of
  // 15 and 16 significant digits, so each scale has values on either side of the digit limit.
  for (int exponent = -5; exponent <= 16; ++exponent) {
    const std::string e = std::string("e").append(std::to_string(exponent));
    const double power = std::stod("1" + e);
    for (const char* digits : {"9.99999999999999", "9.999999999999999", "1.00000000000001",
                               "1.000000000000001", "1.23456789012345", "1.234567890123456"}) {
      values.push_back(std::stod(digits + e));
    }
    values.push_back(power);
    // These are the doubles directly below and above the power, where a wrong guess of the decimal
    // exponent would show.
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, 1e300));
  }
  for (double value : values) {
    for (double number : {value, -value}) {
      EXPECT_EQ(JSONValue(number).encoded(true), generalShortestForm(number))
          << testsupport::printedNumber(number);
    }
  }
  // As read from a body, too.
  EXPECT_EQ(JSONValue::decode("[999999999999999.7]").encoded(true), "[999999999999999.8]");
}

TEST(JSONWriter, StreamsTheSameTextInPieces) {
  JSONArray elements;
  for (int i = 0; i < 20000; ++i) {
    elements.push_back(JSONValue("element number " + std::to_string(i)));
  }
  elements.push_back(JSONValue(std::string(100000, 'x')));  // longer than one piece
  JSONValue value(std::move(elements));
  std::string whole = value.encoded(true);
  std::vector<std::string> pieces;
  // The sink captures nothing and gets its vector through the context pointer, so the cast must
  // match the type of &pieces. Each view is copied into a string of its own.
  JSONWriter::stream(
      true, [](void* context, std::string_view piece) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(piece);
      },
      &pieces, [&value](JSONWriter& writer) { writer.write(value); });
  // Without this, a writer that handed over all the text at once would also pass the comparison
  // below.
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, whole);
}

TEST(JSONWriter, CheckFindsWhatWritingWouldRefuse) {
  EXPECT_NO_THROW(JSONWriter::check(JSONValue(JSONArray{JSONValue(1.5), JSONValue("x")})));
  JSONValue infinite(JSONArray{JSONValue(std::numeric_limits<double>::infinity())});
  // The infinity sits in an array inside an object, so check has to descend to find it.
  EXPECT_THROW(JSONWriter::check(JSONValue(JSONObject{{"a", infinite}})), JSONEncodingError);
  // A decoded document is judged by how deeply it nests, wherever it stands.
  std::string deepest =
      std::string(JSONWriter::maxDepth, '[') + std::string(JSONWriter::maxDepth, ']');
  JSONValue decoded = JSONValue::decode(deepest);
  EXPECT_NO_THROW(JSONWriter::check(decoded));
  // The second argument counts levels already around the value. One level plus maxDepth brackets
  // is too deep, just as when a real array is wrapped around the document on the next line.
  EXPECT_THROW(JSONWriter::check(decoded, 1), JSONEncodingError);
  EXPECT_THROW(JSONWriter::check(JSONValue(JSONArray{decoded})), JSONEncodingError);
  const JSONValue& inner = std::as_const(decoded).array()->front();
  EXPECT_NO_THROW(JSONWriter::check(inner, 1));  // one level less deep
}

TEST(JSONWriter, Integers) {
  EXPECT_EQ(JSONValue(0).encoded(true), "0");
  EXPECT_EQ(JSONValue(-42).encoded(true), "-42");
  // The magnitude of this value does not fit in std::int64_t, so it can't be written by negating
  // it first.
  EXPECT_EQ(JSONValue(std::numeric_limits<std::int64_t>::min()).encoded(true),
            "-9223372036854775808");
}

TEST(JSONWriter, EscapesExactlyTheTable) {
  std::string all;
  // The zero byte comes first, so the text must be carried by its length and not end at a
  // terminator.
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(JSONValue(all).encoded(true),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  // Only the quote, the backslash and bytes below 0x20 are escaped here; 0x7F and the UTF-8 bytes
  // pass unchanged.
  EXPECT_EQ(JSONValue("a/b\"c\\d\te\x1F\xC3\xA9\x7F").encoded(true),
            "\"a/b\\\"c\\\\d\\te\\u001f\xC3\xA9\x7F\"");
  EXPECT_EQ(JSONValue("\xF0\x9F\x9A\x80\xE2\x80\xA8").encoded(true),
            "\"\xF0\x9F\x9A\x80\xE2\x80\xA8\"");
  // Unsorted is the writer's default form, which escapes the solidus.
  EXPECT_EQ(JSONValue("a/b").encoded(false), "\"a\\/b\"");
}

TEST(JSONWriter, TextThatIsNotUTF8IsRepaired) {
  // The literals are split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(JSONValue("a\xFF" "b").encoded(true), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(JSONValue("\xC3").encoded(true), "\"\xEF\xBF\xBD\"");
  // Each of the three bytes is replaced on its own, giving three U+FFFD and not one for the
  // sequence.
  EXPECT_EQ(JSONValue("\xED\xA0\x80!").encoded(true),  // an encoded surrogate
            "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\"");
  // Keys are repaired like string values.
  EXPECT_EQ(JSONValue(JSONObject{{"\xC0\xAF", JSONValue(1)}}).encoded(true),
            "{\"\xEF\xBF\xBD\xEF\xBF\xBD\":1}");
}

TEST(JSONWriter, KeysInByteOrderAtEveryLevel) {
  JSONValue value(JSONObject{
      {"b", JSONValue(1)},
      {"B", JSONValue(2)},
      {"_", JSONValue(3)},
      {"a", JSONValue(JSONArray{JSONValue(JSONObject{{"a9", JSONValue(0)}, {"a10", JSONValue(0)}}),
                                JSONValue(JSONObject{})})},
      {"\xC3\xA9", JSONValue(4)},
      {"z", JSONValue(JSONArray{})}});
  // Order is by byte, not by alphabet or number: B (0x42), _ (0x5F), a (0x61), and 0xC3 after z.
  // a10 precedes a9 because 1 sorts before 9.
  EXPECT_EQ(value.encoded(true),
            "{\"B\":2,\"_\":3,\"a\":[{\"a10\":0,\"a9\":0},{}],\"b\":1,\"z\":[],\"\xC3\xA9\":4}");
}

TEST(JSONWriter, RefusesWhatTheLineCannotCarry) {
  EXPECT_THROW(JSONValue(std::numeric_limits<double>::quiet_NaN()).encoded(true),
               JSONEncodingError);
  EXPECT_THROW(JSONValue(JSONArray{JSONValue(-std::numeric_limits<double>::infinity())}).encoded(true),
               JSONEncodingError);

  auto nested = [](int levels) {
    // The innermost array is already one level, so the loop starts at 1 and adds levels - 1 more.
    JSONValue value(JSONArray{});
    for (int i = 1; i < levels; ++i) value = JSONValue(JSONArray{std::move(value)});
    return value;
  };
  // Nested empty arrays are written as one opening and one closing bracket a level, so the size
  // shows that maxDepth itself is still allowed; one level more must throw.
  EXPECT_EQ(nested(JSONWriter::maxDepth).encoded(true).size(), 2u * JSONWriter::maxDepth);
  EXPECT_THROW(nested(JSONWriter::maxDepth + 1).encoded(true), JSONEncodingError);
}

}  // namespace
}  // namespace quendaline
