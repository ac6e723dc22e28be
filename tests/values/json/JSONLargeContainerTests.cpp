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

#include "values/JSONValue.h"
#include "support/OneCPU.h"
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

struct ShapeCase {
  const char* name;
  std::string text;
  bool valid = true;
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

std::vector<ShapeCase> shapes() {
  const std::string a = records(large);
  const std::string b = records(large, 100000);
  const std::string o = members(large);
  // Elements stand at level 3 here: 2 + 510 levels are the reader's limit,
  // 2 + 509 the writer's.
  auto withElement = [&a](const std::string& element) { return "[" + element + "," + a.substr(1); };
  return {
      {"ListEnvelope",
       "{\"data\":" + a +
           ",\"meta\":{\"page\":1,\"total\":9},\"links\":{\"next\":null},\"warnings\":[],"
           "\"schema_version\":\"3\"}"},
      {"EventsEnvelope", "{\"events\":" + a + ",\"next_after\":123456}"},
      {"TwoArraysSideBySide", "{\"b\":" + a + ",\"a\":" + b + "}"},
      {"ArrayOfArrays", "[" + a + ",[1,2]," + b + "]"},
      {"ArrayThreeLevelsDown", "{\"result\":{\"items\":" + a + ",\"count\":2}}"},
      {"ArrayFourLevelsDown", "[[{\"k\":" + a + "}],0]"},
      {"ObjectAsElement", "[1," + o + ",{\"x\":" + b + "}]"},
      {"ObjectAsMemberValue", "{\"result\":" + o + "}"},
      {"RepeatedKeyFirstSmall", "{\"data\":1,\"data\":" + a + "}"},
      {"RepeatedKeyFirstLarge", "{\"data\":" + a + ",\"data\":2}"},
      {"EscapedKeyOfALargeValue", "{\"d\\u0061ta\":" + a + ",\"x\":1}"},
      {"NestedToTheWritersLimit", "{\"data\":" + withElement(nested(509)) + "}"},
      {"NestedToTheReadersLimit", "{\"data\":" + withElement(nested(510)) + "}"},
      {"NestedPastTheLimit", "{\"data\":" + withElement(nested(511)) + "}", false},
  };
}

class LargeContainerShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(LargeContainerShape, ReadsAndWritesAsOnOneThread) {
  if (usableCPUs() < 2) GTEST_SKIP() << "one CPU: nothing to compare";
  expectAsOnOneThread(GetParam().text, GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeContainerShape, testing::ValuesIn(shapes()),
                         [](const auto& info) { return std::string(info.param.name); });

// Broken inside a large container one or two levels down: refused, as on
// one thread.
std::vector<ShapeCase> brokenShapes() {
  const std::string a = records(large);
  auto in = [&a](std::string inner) { return "{\"data\":" + inner + ",\"meta\":{}}"; };
  auto withElement = [&a](const std::string& element) {
    std::string text = a;
    text.insert(text.size() / 2 + text.substr(text.size() / 2).find("},{") + 2, element + ",");
    return text;
  };
  std::string truncated = a;
  truncated.pop_back();  // the array never closes
  std::string closedEarly = a;
  closedEarly.replace(closedEarly.find("},{", a.size() / 2), 3, "}],{");
  std::string strayQuote = a;
  strayQuote.insert(a.size() / 2, "\"");
  std::string o = members(large);
  std::string badKey = o;
  badKey.insert(o.size() / 2 + o.substr(o.size() / 2).find(",\"") + 1, "\"tab\tin key\":1,");
  return {
      {"MemberWithoutColon", in(withElement("{\"x\" 2}"))},
      {"NumberTooLarge", in(withElement("{\"n\":1e400}"))},
      {"InvalidUTF8", in(withElement("\"\xC3(\""))},
      {"BadEscape", in(withElement("\"bad \\q escape\""))},
      {"EmptyElement", in(withElement(""))},
      {"ArrayNeverCloses", in(truncated)},
      {"ArrayClosedEarly", in(closedEarly)},
      {"StrayQuotationMark", in(strayQuote)},
      {"TextAfterTheLargeValue", "{\"data\":" + a + " x,\"meta\":{}}"},
      {"NoColonBeforeTheLargeValue", "{\"data\" " + a + "}"},
      {"ControlCharacterInAKey", "[" + badKey + "]"},
      {"BrokenThreeLevelsDown", "{\"result\":{\"items\":" + withElement("tru") + "}}"},
  };
}

class BrokenLargeContainer : public testing::TestWithParam<ShapeCase> {};

TEST_P(BrokenLargeContainer, IsRefusedAsOnOneThread) {
  expectAsOnOneThread(GetParam().text, false);
}

INSTANTIATE_TEST_SUITE_P(Broken, BrokenLargeContainer, testing::ValuesIn(brokenShapes()),
                         [](const auto& info) { return std::string(info.param.name); });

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
