#include "values/json/JSONContainerSplit.h"
#include "values/JSONValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quendaline {
namespace {

using Pieces = std::vector<std::string>;

struct Split {
  ContainerShape shape;
  Pieces pieces;
  friend bool operator==(const Split&, const Split&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Split& split) {
    out << static_cast<int>(split.shape) << ":";
    for (const std::string& piece : split.pieces) out << " [" << piece << "]";
    return out;
  }
};

// The split of `text`, read from a copy with the readable padding the
// function needs; the pieces only when it accepts the shape.
Split split(const std::string& text) {
  std::string padded = text + std::string(64, '\0');
  std::vector<std::string_view> pieces;
  ContainerShape shape = splitContainer(std::string_view(padded.data(), text.size()), pieces);
  if (shape == ContainerShape::other) return {shape, {}};
  return {shape, Pieces(pieces.begin(), pieces.end())};
}

TEST(JSONContainerSplit, FindsTheTopLevelPieces) {
  struct Case {
    std::string text;
    Split expected;
  };
  const Case cases[] = {
      {"[1]", {ContainerShape::array, {"1"}}},
      {" \n[ 1 , 2\t,3 ]\r\n ", {ContainerShape::array, {"1", "2", "3"}}},
      {"[[1,2],{\"a\":[3,4],\"b\":{}},5]", {ContainerShape::array, {"[1,2]", "{\"a\":[3,4],\"b\":{}}", "5"}}},
      {"[\"a,b\",\"c]d\",\"{\"]", {ContainerShape::array, {"\"a,b\"", "\"c]d\"", "\"{\""}}},
      {"[\"quote \\\" , still inside\",2]", {ContainerShape::array, {"\"quote \\\" , still inside\"", "2"}}},
      {"[\"ends in a backslash \\\\\",\"x\"]",
       {ContainerShape::array, {"\"ends in a backslash \\\\\"", "\"x\""}}},
      {"[\"\\\\\\\"\",1]", {ContainerShape::array, {"\"\\\\\\\"\"", "1"}}},
      {"{\"a\":1, \"b,\" : [2,3] ,\"c\":{\"d\":4}}",
       {ContainerShape::object, {"\"a\":1", "\"b,\" : [2,3]", "\"c\":{\"d\":4}"}}},
      // Pieces are only candidates: what is between the commas, trimmed.
      {"[1 2,tru,{]]", {ContainerShape::array, {"1 2", "tru", "{]"}}},
      {"{1,\"a\"}", {ContainerShape::object, {"1", "\"a\""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.expected) << c.text;
}

TEST(JSONContainerSplit, RefusesWhatIsNotAContainerOfPieces) {
  const char* refused[] = {
      "",      "   ",     "1",       "\"[1]\"", "[]",      "[ ]",      "{}",      "[1,]",
      "[,1]",  "[1,,2]",  "[1",      "[1,[2]",  "[\"1]",   "[1]x",     "[1] [2]", "[1}",
      "{\"a\":1]", "[[1],2}", "[1]]", "[\\\"a\"]", "{\"a\":1,}",
  };
  for (const char* text : refused) EXPECT_EQ(split(text).shape, ContainerShape::other) << text;
}

// The pass reads 64 bytes at a time and carries a pending escape over a
// block boundary: every structure must split alike wherever it falls.
TEST(JSONContainerSplit, SplitsAlikeAtEveryAlignment) {
  const Pieces elements = {"\"\\\\\"",          "\"a\\\"b,c]\"", "{\"k\":[1,{\"x\":\"]\"}]}",
                           "\"\\u0041\\\\\\\\\"", "-1.5e3",      "[\"\\\\\",\"\\\"\"]",
                           "null"};
  for (std::size_t shift = 0; shift < 140; ++shift) {
    std::string text = std::string(shift, ' ') + "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) text += std::string(shift % 3, ' ') + ",";
      text += elements[i];
    }
    text += "]";
    EXPECT_EQ(split(text), (Split{ContainerShape::array, elements})) << text;
  }
}


// A large text is scanned in stretches on several threads, each stretch
// under both assumptions about starting inside a string. Pieces that are
// mostly long strings full of brackets, commas, escaped quotation marks and
// runs of backslashes put the stretch boundaries inside strings and next to
// escapes, wherever the leading white space moves them.
TEST(JSONContainerSplit, LargeTextsSplitAlikeInStretches) {
  Pieces elements;
  for (int i = 0; elements.size() < 120; ++i) {
    std::string text = "\"";
    while (text.size() < 60000) {
      text += "[{,}] \\\" \\\\ \\\\\\\" x";
      text += std::to_string(i);
    }
    elements.push_back(text + "\"");
    std::string record = "{\"k\":[";
    record += std::to_string(i);
    record += ",{\"s\":\"]}\"}]}";
    elements.push_back(record);
  }
  for (std::size_t shift : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u}) {
    std::string text = std::string(shift, ' ') + "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) text += ',';
      text += elements[i];
    }
    text += "]";
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    EXPECT_EQ(split(text), (Split{ContainerShape::array, elements})) << shift;

    // Broken in the middle: a stray quotation mark (the split may accept
    // the shape, but then a piece is not JSON), a bracket closed too early.
    std::string open = text;
    open.insert(text.size() / 2 + shift, "\"");
    EXPECT_THROW(JSONValue::decode(open), JSONDecodingError) << shift;
    std::string closed = text;
    std::size_t middle = closed.find(",{\"k\"", text.size() / 2);
    closed.replace(middle, 1, "],");
    EXPECT_EQ(split(closed).shape, ContainerShape::other) << shift;
  }
}

// The same pass also gives the commas one level further in, inside the
// large pieces only: split by them, each large piece that is a container,
// or a member whose value is one, gives what a pass of its own gives.
// `largePiece` is small here so that short texts have large pieces.
Split splitWithInnerCommas(const std::string& text, std::size_t largePiece,
                           std::vector<Split>& inner) {
  std::string padded = text + std::string(64, '\0');
  std::vector<std::string_view> pieces;
  std::vector<const char*> innerCommas;
  ContainerShape shape = splitContainer(std::string_view(padded.data(), text.size()), pieces,
                                        &innerCommas, largePiece);
  inner.clear();
  if (shape == ContainerShape::other) return {shape, {}};
  EXPECT_TRUE(std::is_sorted(innerCommas.begin(), innerCommas.end()));
  std::size_t used = 0;
  for (std::string_view piece : pieces) {
    std::size_t here = 0;
    for (const char* comma : innerCommas) {
      here += comma > piece.data() && comma < piece.data() + piece.size();
    }
    used += here;
    if (piece.size() < largePiece) {
      EXPECT_EQ(here, 0u) << "commas kept inside the small piece " << piece;
      continue;
    }
    std::string_view value = piece.substr(piece.front() == '"' ? piece.find(':') + 1 : 0);
    value.remove_prefix(std::min(value.find_first_not_of(" \t\n\r"), value.size()));
    std::vector<std::string_view> parts;
    ContainerShape innerShape = innerSplit(value, innerCommas, parts);
    if (innerShape == ContainerShape::other) parts.clear();
    inner.push_back({innerShape, Pieces(parts.begin(), parts.end())});
  }
  EXPECT_EQ(used, innerCommas.size()) << "commas outside every piece";
  return {shape, Pieces(pieces.begin(), pieces.end())};
}

TEST(JSONContainerSplit, InnerCommasSplitTheLargePieces) {
  struct Case {
    std::string text;
    std::vector<Split> inner;  // of each large piece, in order
  };
  // Over 30 bytes, and its pieces.
  const std::string big = "[\"a,b\",{\"k\":[1,2]},\"\\\\\",3 , \"x]\"]";
  const Split bigPieces{ContainerShape::array,
                        {"\"a,b\"", "{\"k\":[1,2]}", "\"\\\\\"", "3", "\"x]\""}};
  const Case cases[] = {
      {"{\"data\":" + big + ",\"meta\":{\"a\":1,\"b\":2}}", {bigPieces}},
      {"[" + big + " , [1,2], " + big + "]", {bigPieces, bigPieces}},
      {"{\"o\" : {\"a\":[1,2] , \"b\":\"a string, long enough\"}}",
       {{ContainerShape::object, {"\"a\":[1,2]", "\"b\":\"a string, long enough\""}}}},
      // A string is no container; an empty piece is refused. A bracket
      // closed too early (which a pass of its own refuses) leaves a piece
      // that fails to read.
      {"[\"a string of more than thirty bytes, with commas\"]", {{ContainerShape::other, {}}}},
      {"[[1,2] [3,4,5,6,7,8,9,10,11,12,13]]",
       {{ContainerShape::array,
         {"1", "2] [3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}}}},
      {"[[1,2,3,4,5,6,7,8,9,10,11,12,,13]]", {{ContainerShape::other, {}}}},
  };
  for (const Case& c : cases) {
    for (std::size_t shift = 0; shift < 70; shift += 3) {
      const std::string text = std::string(shift, ' ') + c.text;
      std::vector<Split> inner;
      EXPECT_EQ(splitWithInnerCommas(text, 30, inner), split(text)) << text;
      EXPECT_EQ(inner, c.inner) << text;
    }
  }
}

// In stretches too: a large member value one level down, with long strings
// full of brackets, commas and escapes around the stretch boundaries.
TEST(JSONContainerSplit, InnerCommasAlikeInStretches) {
  std::string elements;
  Pieces expected;
  for (int i = 0; elements.size() < (std::size_t{3} << 20); ++i) {
    std::string text = "\"";
    while (text.size() < 60000) {
      text += "[{,}] \\\" \\\\ \\\\\\\" x" + std::to_string(i);
    }
    text += "\"";
    std::string record = "{\"k\":[" + std::to_string(i) + ",{\"s\":\"]}\"}]}";
    for (const std::string& piece : {text, record}) {
      if (!elements.empty()) elements += ",";
      elements += piece;
      expected.push_back(piece);
    }
  }
  for (std::size_t shift : {0u, 1u, 5u, 21u, 55u}) {
    const std::string text =
        "{\"small\":[1,2]," + std::string(shift, ' ') + "\"data\":[" + elements + "],\"n\":3}";
    std::vector<Split> inner;
    Split outer = splitWithInnerCommas(text, std::size_t{1} << 20, inner);
    ASSERT_EQ(outer.pieces.size(), 3u) << shift;
    EXPECT_EQ(inner, (std::vector<Split>{{ContainerShape::array, expected}})) << shift;
  }
}

}  // namespace
}  // namespace quendaline
