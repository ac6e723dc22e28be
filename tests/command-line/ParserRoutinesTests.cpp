/*
 * Pins down the helpers that take options out of an argument list and turn their text into numbers
 * or an HTTP method. Lookups work on a mutable list, and leftovers are reported by requireEmpty,
 * so options have to be taken before that call. Refusals are compared by their exact text, which
 * makes the wording part of the contract.
 */
#include "command-line/ParserRoutines.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/ParserFailure.h"
#include "support/PrintedValue.h"

namespace quendaline::cliparser {
namespace {

using testsupport::parserFailureDetail;

std::string failureDetail(auto&& call) { return parserFailureDetail(call); }

TEST(TakeOption, TakesTheFirstOccurrenceAndTheNextArgument) {
  // An option takes whatever follows it, even another option name. Here the first --x takes --y
  // and both vanish, leaving a, --x, 2.
  Arguments arguments{"a", "--x", "--y", "--x", "2"};
  EXPECT_EQ(takeOption("--x", arguments), "--y");
  EXPECT_EQ(arguments, (Arguments{"a", "--x", "2"}));
  EXPECT_EQ(takeOption("--z", arguments), std::nullopt);
  EXPECT_EQ(arguments.size(), 3u);

  // A name has to match a whole argument, so the joined form is no occurrence.
  Arguments joined{"--x=1"};
  EXPECT_EQ(takeOption("--x", joined), std::nullopt);

  Arguments last{"a", "--x"};
  EXPECT_EQ(failureDetail([&] { takeOption("--x", last); }), "--x requires a value");

  // An empty argument still counts as a value; the refusal above is for a name that ends the list.
  Arguments empty{"--x", ""};
  EXPECT_EQ(takeOption("--x", empty), "");
}

TEST(RequireEmpty, NamesTheFirstLeftover) {
  EXPECT_NO_THROW(requireEmpty({}));
  EXPECT_EQ(failureDetail([] { requireEmpty({"b", "c"}); }), "Unexpected argument: b");
}

struct NumberCase {
  const char* text;
  std::optional<double> value;  // nothing: refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumberCase.
void PrintTo(const NumberCase& row, std::ostream* out) {
  *out << testsupport::printedText(row.text) << " -> "
       << (row.value ? testsupport::printedNumber(*row.value) : "refused");
}

class NumberOption : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberOption, ReadsFiniteNumbersOnly) {
  // The default 7 equals no expected value, so a wrong fall back to it shows up.
  Arguments arguments{"--n", GetParam().text};
  if (GetParam().value) {
    EXPECT_EQ(numberOption("--n", arguments, 7), *GetParam().value) << GetParam().text;
  } else {
    EXPECT_EQ(failureDetail([&] { numberOption("--n", arguments, 7); }), "--n must be a number")
        << GetParam().text;
  }
}

// 0X1p4 is 1 times 2 to the 4th, 16, and -0x.8 is minus 8/16. Underflow is accepted, 1e-400
// reading as 0, while overflow such as 1e400 is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberOption,
    testing::Values(NumberCase{"2", 2}, NumberCase{"+2", 2}, NumberCase{"-2", -2},
                    NumberCase{".5", 0.5}, NumberCase{"5.", 5}, NumberCase{"1e3", 1000},
                    NumberCase{"1E-2", 0.01}, NumberCase{"0x10", 16}, NumberCase{"0X1p4", 16},
                    NumberCase{"-0x.8", -0.5}, NumberCase{"1e-400", 0},
                    NumberCase{"inf", std::nullopt}, NumberCase{"-Infinity", std::nullopt},
                    NumberCase{"nan", std::nullopt}, NumberCase{"NaN", std::nullopt},
                    NumberCase{"1e400", std::nullopt}, NumberCase{" 2", std::nullopt},
                    NumberCase{"2 ", std::nullopt}, NumberCase{"\t2", std::nullopt},
                    NumberCase{"", std::nullopt}, NumberCase{"abc", std::nullopt},
                    NumberCase{"0x", std::nullopt}, NumberCase{"1,5", std::nullopt},
                    NumberCase{"+-1", std::nullopt},
                    NumberCase{"1e99999999999999999999", std::nullopt}));

TEST(NumberOption, AbsentGivesTheDefault) {
  Arguments arguments{"x"};
  EXPECT_EQ(numberOption("--n", arguments, 180), 180);
  // readNumber lets infinity and NaN through although numberOption refuses them, so its direct
  // callers have to check for finite values themselves.
  EXPECT_EQ(readNumber("inf"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*readNumber("nan")));
  // The explicit length keeps the NUL in the view; parsing that stopped there would read 1.
  EXPECT_EQ(readNumber(std::string_view("1\0", 2)), std::nullopt);
}

TEST(IntegerOption, DecimalDigitsWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Leading zeros do not mean octal, and one past INT64_MAX is refused, not wrapped or clamped.
  const Case cases[] = {{"+5", 5},
                        {"-0", 0},
                        {"007", 7},
                        {"9223372036854775807", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN},
                        {"9223372036854775808", std::nullopt},
                        {"5.0", std::nullopt},
                        {"1e3", std::nullopt},
                        {" 5", std::nullopt},
                        {"5 ", std::nullopt},
                        {"+", std::nullopt},
                        {"-", std::nullopt},
                        {"+-5", std::nullopt},
                        {"++5", std::nullopt},
                        {"", std::nullopt},
                        {"0x10", std::nullopt}};
  for (const Case& c : cases) {
    Arguments arguments{"--i", c.text};
    if (c.value) {
      EXPECT_EQ(integerOption("--i", arguments, 0), *c.value) << c.text;
    } else {
      EXPECT_EQ(failureDetail([&] { integerOption("--i", arguments, 0); }),
                "--i must be an integer")
          << c.text;
    }
  }
  Arguments none;
  EXPECT_EQ(integerOption("--i", none, 200), 200);
}

TEST(HTTPMethod, UpperCasedLettersOnly) {
  EXPECT_EQ(httpMethod("get"), "GET");
  EXPECT_EQ(httpMethod("PaTcH"), "PATCH");
  EXPECT_EQ(httpMethod("d\xC3\xA9l\xC3\xA8te"), "D\xC3\x89L\xC3\x88TE");
  EXPECT_EQ(httpMethod("e\xCC\x81"), "E\xCC\x81");  // a combining mark is a mark
  // One letter can become two, so the result may have more letters than the input. The literal is
  // split because the e would otherwise extend the hex escape.
  EXPECT_EQ(httpMethod("stra\xC3\x9F" "e"), "STRASSE");
  for (const char* bad : {"", "GET-X", "GET1", "G T", "\xFF", "G\xC3"}) {
    EXPECT_EQ(failureDetail([&] { httpMethod(bad); }), "HTTP method must contain letters only")
        << bad;
  }
}

}  // namespace
}  // namespace quendaline::cliparser
