#include "values/JSONElementSplit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quendaline {
namespace {

// The split of `text`, read from a copy with the readable padding the
// function needs, or nothing when it refuses the shape.
std::optional<std::vector<std::string>> split(const std::string& text) {
  std::string padded = text + std::string(16, '\0');
  std::vector<std::string_view> pieces;
  if (!splitArrayElements(std::string_view(padded.data(), text.size()), pieces)) return std::nullopt;
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

using Pieces = std::vector<std::string>;

TEST(JSONElementSplit, FindsTheTopLevelElements) {
  struct Case {
    std::string text;
    Pieces pieces;
  };
  const Case cases[] = {
      {"[1]", {"1"}},
      {" \n[ 1 , 2\t,3 ]\r\n ", {"1", "2", "3"}},
      {"[[1,2],{\"a\":[3,4],\"b\":{}},5]", {"[1,2]", "{\"a\":[3,4],\"b\":{}}", "5"}},
      {"[\"a,b\",\"c]d\",\"{\"]", {"\"a,b\"", "\"c]d\"", "\"{\""}},
      {"[\"quote \\\" , still inside\",2]", {"\"quote \\\" , still inside\"", "2"}},
      {"[\"ends in a backslash \\\\\",\"x\"]", {"\"ends in a backslash \\\\\"", "\"x\""}},
      {"[\"\\\\\\\"\",1]", {"\"\\\\\\\"\"", "1"}},
      // Pieces are only candidates: what is between the commas, trimmed.
      {"[1 2,tru,{]]", {"1 2", "tru", "{]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.pieces) << c.text;
}

TEST(JSONElementSplit, RefusesWhatIsNotAnArrayOfElements) {
  const char* refused[] = {
      "",         "   ",         "{\"a\":1}", "1",          "[]",       "[ ]",
      "[1,]",     "[,1]",        "[1,,2]",    "[1",         "[1,[2]",   "[\"1]",
      "[1]x",     "[1] [2]",     "[1}",       "[[1],2}",    "[1]]",     "[\\\"a\"]",
  };
  for (const char* text : refused) EXPECT_EQ(split(text), std::nullopt) << text;
}

// The pass reads 16 bytes at a time and carries a pending escape over a
// block boundary: every structure must split alike wherever it falls.
TEST(JSONElementSplit, SplitsAlikeAtEveryAlignment) {
  const Pieces elements = {"\"\\\\\"",          "\"a\\\"b,c]\"", "{\"k\":[1,{\"x\":\"]\"}]}",
                           "\"\\u0041\\\\\\\\\"", "-1.5e3",      "[\"\\\\\",\"\\\"\"]",
                           "null"};
  for (std::size_t shift = 0; shift < 40; ++shift) {
    std::string text = std::string(shift, ' ') + "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) text += std::string(shift % 3, ' ') + ",";
      text += elements[i];
    }
    text += "]";
    EXPECT_EQ(split(text), elements) << text;
  }
}

}  // namespace
}  // namespace quendaline
