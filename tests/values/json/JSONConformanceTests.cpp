// The JSONTestSuite parsing corpus: every y_ text reads, every n_ text fails,
// and every i_ text gives the outcome recorded below without crashing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/ReaderVerdict.h"
#include "values/JSONValue.h"

namespace quendaline {
namespace {

using testsupport::readerAccepts;
namespace fs = std::filesystem;

const fs::path corpus = fs::path(QUENDALINE_TEST_DATA_DIR) / "json-test-suite" / "parsing";

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fs::path> filesWithPrefix(const std::string& prefix) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(JSONConformance, AcceptsEveryYText) {
  auto files = filesWithPrefix("y_");
  ASSERT_GT(files.size(), 90u);
  for (const auto& file : files) EXPECT_TRUE(readerAccepts(contents(file))) << file.filename();
}

TEST(JSONConformance, RejectsEveryNText) {
  auto files = filesWithPrefix("n_");
  ASSERT_GT(files.size(), 180u);
  for (const auto& file : files) {
    // Zero bytes are the one exception: they stand for an empty body and
    // read as null without being parsed.
    if (file.filename() == "n_structure_no_data.json") {
      ASSERT_TRUE(contents(file).empty());
      EXPECT_EQ(JSONValue::decode(contents(file)), JSONValue());
      continue;
    }
    EXPECT_FALSE(readerAccepts(contents(file))) << file.filename();
  }
}

// What each implementation-defined text gives: true when it reads.
const std::map<std::string, bool> implementationDefined = {
#include "values/json/JSONConformanceOutcomes.inc"
};

TEST(JSONConformance, ImplementationDefinedTextsGiveTheRecordedOutcome) {
  auto files = filesWithPrefix("i_");
  ASSERT_EQ(files.size(), implementationDefined.size());
  for (const auto& file : files) {
    auto expected = implementationDefined.find(file.filename().string());
    ASSERT_NE(expected, implementationDefined.end()) << file.filename();
    EXPECT_EQ(readerAccepts(contents(file)), expected->second) << file.filename();
  }
}

}  // namespace
}  // namespace quendaline
