// A container of 1 MiB of text or more is read and written on several
// threads wherever it stands: at the top, as a member's value or as an
// element, one level down or deeper. Whatever the placement, the value, its
// written text and every failure must be what the text read on one thread
// gives.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/OneCPU.h"
#include "support/PrintedValue.h"
#include "values/JSONValue.h"
#include "values/OutputEnvelope.h"
#include "values/json/OnThreads.h"

namespace quendaline {
namespace {

using testsupport::onOneCPU;

struct Outcome {
  std::optional<JSONValue> value;  // none when the text was refused
  std::string sorted;
  std::string unsorted;
  std::string line;
};

Outcome outcomeOf(const std::string& text) {
  Outcome outcome;
  // Shared with spare room, as the program hands over a response body.
  std::string copy = text;
  copy.reserve(copy.size() + 64);
  try {
    outcome.value = JSONValue::decode(std::make_shared<const std::string>(std::move(copy)));
  } catch (const JSONDecodingError&) {
    return outcome;
  }
  // Nesting that the reader takes may be too deep for the writer.
  auto written = [](auto write) -> std::string {
    try {
      return write();
    } catch (const JSONEncodingError& error) {
      return std::string("refused: ") + error.what();
    }
  };
  const JSONValue& value = *outcome.value;
  outcome.sorted = written([&] { return value.encoded(true); });
  outcome.unsorted = written([&] { return value.encoded(false); });
  outcome.line = written([&] { return OutputEnvelope{true, 200, "req", value}.encodedLine(); });
  return outcome;
}

// What the text gives read on several threads, against one.
void expectAsOnOneThread(const std::string& text, bool valid) {
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  const Outcome parallel = outcomeOf(text);
  const Outcome reference = onOneCPU([&] { return outcomeOf(text); });
  ASSERT_EQ(reference.value.has_value(), valid);
  ASSERT_EQ(parallel.value.has_value(), valid);
  if (!valid) return;
  EXPECT_EQ(*parallel.value, *reference.value);
  EXPECT_EQ(parallel.sorted, reference.sorted);
  EXPECT_EQ(parallel.unsorted, reference.unsorted);
  EXPECT_EQ(parallel.line, reference.line);
}

// API-like records, with escapes, non-ASCII text, numbers of every form,
// nested containers and a repeated key, until the array's text passes
// `bytes`.
std::string records(std::size_t bytes, int seed = 0) {
  std::string text = "[";
  for (int i = seed; text.size() < bytes; ++i) {
    if (text.size() > 1) text += i % 3 ? "," : " ,\n ";
    const std::string n = std::to_string(i);
    text += "{\"id\":" + n + ",\"name\":\"record \\u00e9\\n na\xC3\xAFve " + n +
            " with some text\",\"score\":" + n + ".25,\"big\":1e" + std::to_string(i % 300) +
            ",\"tags\":[\"a/b\",\"c\"," + std::to_string(i % 7) +
            "],\"z\":{\"y\":null,\"x\":true,\"x\":false},\"path\":\"/api/items/" + n + "\"}";
  }
  return text + "]";
}

// An object of many members, some keys escaped, every key given twice
// (the first wins), until its text passes `bytes`.
std::string members(std::size_t bytes) {
  std::string text = "{";
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ",";
    const std::string n = std::to_string((i * 7919) % 30000);
    text += (i % 2 ? "\"key_" : "\"k\\u0065y_") + n + "\":" +
            (i % 3 ? std::to_string(i) : "{\"v\":[" + n + ",\"x\"]}");
  }
  return text + "}";
}

std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

constexpr std::size_t large = std::size_t{5} << 18;  // 1.25 MiB

// A case names its text and builds it in the test body: CTest runs every
// case in a process of its own, and each of them would otherwise build every
// case's megabytes before it starts.
struct ShapeCase {
  const char* name;
  std::string (*text)();
  bool valid = true;
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

// The large parts of the shapes: two different arrays of records and an
// object of many members.
std::string arrayA() { return records(large); }
std::string arrayB() { return records(large, 100000); }
std::string objectO() { return members(large); }
// Elements stand at level 3 here: 2 + 510 levels are the reader's limit,
// 2 + 509 the writer's.
std::string withElement(const std::string& element) {
  return "[" + element + "," + arrayA().substr(1);
}

const ShapeCase shapes[] = {
    {"ListEnvelope",
     [] {
       return "{\"data\":" + arrayA() +
              ",\"meta\":{\"page\":1,\"total\":9},\"links\":{\"next\":null},\"warnings\":[],"
              "\"schema_version\":\"3\"}";
     }},
    {"EventsEnvelope", [] { return "{\"events\":" + arrayA() + ",\"next_after\":123456}"; }},
    {"TwoArraysSideBySide", [] { return "{\"b\":" + arrayA() + ",\"a\":" + arrayB() + "}"; }},
    {"ArrayOfArrays", [] { return "[" + arrayA() + ",[1,2]," + arrayB() + "]"; }},
    {"ArrayThreeLevelsDown",
     [] { return "{\"result\":{\"items\":" + arrayA() + ",\"count\":2}}"; }},
    {"ArrayFourLevelsDown", [] { return "[[{\"k\":" + arrayA() + "}],0]"; }},
    {"ObjectAsElement", [] { return "[1," + objectO() + ",{\"x\":" + arrayB() + "}]"; }},
    {"ObjectAsMemberValue", [] { return "{\"result\":" + objectO() + "}"; }},
    {"RepeatedKeyFirstSmall", [] { return "{\"data\":1,\"data\":" + arrayA() + "}"; }},
    {"RepeatedKeyFirstLarge", [] { return "{\"data\":" + arrayA() + ",\"data\":2}"; }},
    {"EscapedKeyOfALargeValue", [] { return "{\"d\\u0061ta\":" + arrayA() + ",\"x\":1}"; }},
    {"NestedToTheWritersLimit", [] { return "{\"data\":" + withElement(nested(509)) + "}"; }},
    {"NestedToTheReadersLimit", [] { return "{\"data\":" + withElement(nested(510)) + "}"; }},
    {"NestedPastTheLimit", [] { return "{\"data\":" + withElement(nested(511)) + "}"; }, false},
};

class LargeContainerShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(LargeContainerShape, ReadsAndWritesAsOnOneThread) {
  if (usableCPUs() < 2) GTEST_SKIP() << "one CPU: nothing to compare";
  expectAsOnOneThread(GetParam().text(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeContainerShape, testing::ValuesIn(shapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Broken inside a large container one or two levels down: refused, as on
// one thread.
std::string inData(const std::string& inner) { return "{\"data\":" + inner + ",\"meta\":{}}"; }
std::string withElementInside(const std::string& element) {
  std::string text = arrayA();
  text.insert(text.size() / 2 + text.substr(text.size() / 2).find("},{") + 2, element + ",");
  return text;
}

const ShapeCase brokenShapes[] = {
    {"MemberWithoutColon", [] { return inData(withElementInside("{\"x\" 2}")); }},
    {"NumberTooLarge", [] { return inData(withElementInside("{\"n\":1e400}")); }},
    {"InvalidUTF8", [] { return inData(withElementInside("\"\xC3(\"")); }},
    {"BadEscape", [] { return inData(withElementInside("\"bad \\q escape\"")); }},
    {"EmptyElement", [] { return inData(withElementInside("")); }},
    {"ArrayNeverCloses",
     [] {
       std::string truncated = arrayA();
       truncated.pop_back();  // the array never closes
       return inData(truncated);
     }},
    {"ArrayClosedEarly",
     [] {
       std::string closedEarly = arrayA();
       closedEarly.replace(closedEarly.find("},{", closedEarly.size() / 2), 3, "}],{");
       return inData(closedEarly);
     }},
    {"StrayQuotationMark",
     [] {
       std::string strayQuote = arrayA();
       strayQuote.insert(strayQuote.size() / 2, 1, '"');
       return inData(strayQuote);
     }},
    {"TextAfterTheLargeValue", [] { return "{\"data\":" + arrayA() + " x,\"meta\":{}}"; }},
    {"NoColonBeforeTheLargeValue", [] { return "{\"data\" " + arrayA() + "}"; }},
    {"ControlCharacterInAKey",
     [] {
       std::string badKey = objectO();
       badKey.insert(badKey.size() / 2 + badKey.substr(badKey.size() / 2).find(",\"") + 1,
                     "\"tab\tin key\":1,");
       return "[" + badKey + "]";
     }},
    {"BrokenThreeLevelsDown",
     [] { return "{\"result\":{\"items\":" + withElementInside("tru") + "}}"; }},
    // One closing brace too many, after a record's inner object: the record
    // ends early, and the name of its next member stands as an element
    // before a colon.
    {"StrayBraceInAnEventsEnvelope",
     [] {
       std::string events = arrayA();
       const std::string inner = "\"x\":false}";
       events.insert(events.find(inner, events.size() / 2) + inner.size(), "}");
       return "{\"events\":" + events + ",\"next_after\":123456}";
     }},
};

class BrokenLargeContainer : public testing::TestWithParam<ShapeCase> {};

TEST_P(BrokenLargeContainer, IsRefusedAsOnOneThread) {
  expectAsOnOneThread(GetParam().text(), false);
}

INSTANTIATE_TEST_SUITE_P(Broken, BrokenLargeContainer, testing::ValuesIn(brokenShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Not JSON, small, inside a large container one and several levels down:
// a value followed by a colon and, later, one closing bracket more than
// opened. Read on several threads or on one, the whole text is refused.
struct PlacementCase {
  const char* text;
  const char* placement;
  std::string (*around)(const std::string& text);
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
  *out << c.placement << " " << testsupport::printedText(c.text);
}

std::vector<PlacementCase> placedTexts() {
  const char* texts[] = {
      "[1,\"b\":1},2]", "{\"k\":\"a\" : [1,{\"x\":2}]}, \"z\":3}", "[\"a\":\"b\"},2]",
      "{\"a\":\"b\":1},\"c\":2}", "[[\"a\":1]],2]", "[{\"a\":\"b\":1}},2]",
      "[\"a\\n\":1},2]", "[1:1},2]", "[null:1},2]", "{\"a\":[]:2},\"b\":3}"};
  struct Placement {
    const char* name;
    std::string (*around)(const std::string& text);
  };
  const Placement placements[] = {
      {"ElementOfALargeArray", [](const std::string& text) { return withElementInside(text); }},
      {"ElementTwoLevelsDown",
       [](const std::string& text) { return inData(withElementInside(text)); }},
      {"InsideARecordFourLevelsDown",
       [](const std::string& text) {
         return "{\"result\":{\"items\":" + withElementInside("{\"id\":0,\"extra\":" + text + "}") +
                "}}";
       }},
      {"MemberOfALargeObject",
       [](const std::string& text) {
         std::string object = objectO();
         object.insert(object.size() / 2 + object.substr(object.size() / 2).find(",\"") + 1,
                       "\"bad\":" + text + ",");
         return "[" + object + "]";
       }},
  };
  std::vector<PlacementCase> cases;
  for (const Placement& placement : placements) {
    for (const char* text : texts) cases.push_back({text, placement.name, placement.around});
  }
  return cases;
}

class PlacedInALargeContainer : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacedInALargeContainer, IsRefusedAsOnOneThread) {
  expectAsOnOneThread(GetParam().around(GetParam().text), false);
}

INSTANTIATE_TEST_SUITE_P(ValueFollowedByAColon, PlacedInALargeContainer,
                         testing::ValuesIn(placedTexts()));

// A large container one and two levels down is split in stretches on
// several threads too. Long strings full of brackets, commas, escaped
// quotation marks and runs of backslashes put the stretch and piece
// boundaries inside strings and next to escapes, wherever the white space
// before the container moves them.
TEST(LargeContainerSplits, StretchesInsideStringsReadAsOnOneThread) {
  if (usableCPUs() < 2) GTEST_SKIP() << "one CPU: nothing to compare";
  std::string elements;
  for (int i = 0; elements.size() < (std::size_t{5} << 19); ++i) {
    std::string text = "\"";
    while (text.size() < 30000) {
      text += "[{,}] \\\" \\\\ \\\\\\\" \\\\\\\\\\\" x" + std::to_string(i);
    }
    elements += text + "\",{\"k\":[" + std::to_string(i) + ",{\"s\":\"]}\\\\\"}]},";
  }
  elements.pop_back();
  for (std::size_t shift : {0u, 1u, 2u, 7u, 31u, 63u}) {
    const std::string array = "[" + std::string(shift, ' ') + elements + "]";
    expectAsOnOneThread("{\"data\":" + std::string(shift, '\n') + array + "}", true);
    expectAsOnOneThread("[{\"a\":1,\"data\":" + array + "}," + array + "]", true);
  }
}

}  // namespace
}  // namespace quendaline
