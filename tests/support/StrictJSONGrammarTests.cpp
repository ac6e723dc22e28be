// The reference grammar that the reader is held to must itself be right:
// the JSONTestSuite corpus as RFC 8259 decides it, the implementation-defined
// texts as the reader's recorded outcomes, and the reader's limits.

#include "support/StrictJSONGrammar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/PrintedValue.h"

namespace quendaline::testsupport {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the grammar the file's exact bytes, including malformed UTF-8 and carriage
// returns; an empty file gives an empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What each implementation-defined text gives the reader: true when it reads.
const std::map<std::string, bool> implementationDefined = {
#include "values/json/JSONConformanceOutcomes.inc"
};

TEST(StrictJSONGrammar, DecidesTheConformanceCorpusAsTheReaderMust) {
  const fs::path corpus = fs::path(QUENDALINE_TEST_DATA_DIR) / "json-test-suite" / "parsing";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const bool accepted = StrictJSONGrammar::accepts(contents(entry.path()));
    ++files;
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted) << name;
    } else {
      // Any name without a y_ or n_ prefix lands here, so a file with no recorded outcome stops
      // the test by name before at() could throw.
      ASSERT_EQ(implementationDefined.count(name), 1u) << name;
      EXPECT_EQ(accepted, implementationDefined.at(name)) << name;
    }
  }
  // An empty corpus directory would skip the loop and check nothing; this count makes that fail.
  EXPECT_GT(files, 300);
}

TEST(StrictJSONGrammar, HoldsTheReadersLimits) {
  // The outermost array stands at depth 1, so the innermost of 512 is still within maxDepth and
  // the 513th is refused.
  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_TRUE(StrictJSONGrammar::accepts(nested(512)));
  EXPECT_FALSE(StrictJSONGrammar::accepts(nested(513)));
  EXPECT_FALSE(StrictJSONGrammar::accepts("[" + std::string(512, '{') + "]"));
  EXPECT_FALSE(StrictJSONGrammar::accepts("[1e400]"));
  // No exponent is needed to overflow: this is -1e400, which strtod turns into negative infinity.
  // 1e308 below still fits a double.
  EXPECT_FALSE(StrictJSONGrammar::accepts("-1" + std::string(400, '0')));
  EXPECT_TRUE(StrictJSONGrammar::accepts("1" + std::string(308, '0')));
  // Underflow is no overflow: 1e-400 becomes zero or nearly so, and a zero mantissa stays zero
  // under any exponent.
  EXPECT_TRUE(StrictJSONGrammar::accepts("[1e-400,0e99999999999999999999]"));
  // The escaped pair and the four raw bytes both spell U+1F680.
  EXPECT_TRUE(StrictJSONGrammar::accepts("\"\\ud83d\\ude80 \xF0\x9F\x9A\x80\""));
  // In order: a high surrogate alone, a low one alone, a high one before a plain escape, an
  // overlong slash, an encoded U+D800, U+110000, a byte-order mark and no text.
  for (const char* text : {"\"\\ud83d\"", "\"\\ude80\"", "\"\\ud83d\\u0041\"", "\"\xC0\xAF\"",
                           "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\xEF\xBB\xBF{}", ""}) {
    EXPECT_FALSE(StrictJSONGrammar::accepts(text)) << printedText(text);
  }
}

// After a complete value an array or object takes only a comma or its closing bracket, so each
// text fails at the extra colon.
TEST(StrictJSONGrammar, RefusesAValueFollowedByAColon) {
  for (const char* text : {"[1,\"b\":1},2]", "{\"k\":\"a\" : [1,{\"x\":2}]}, \"z\":3}",
                           "[\"a\":}]", "{\"a\":1:2}"}) {
    EXPECT_FALSE(StrictJSONGrammar::accepts(text)) << text;
  }
  // A colon within a string is plain content.
  EXPECT_TRUE(StrictJSONGrammar::accepts(" {\"k\" : [\"a\" , \":\"] }\n"));
}

}  // namespace
}  // namespace quendaline::testsupport
