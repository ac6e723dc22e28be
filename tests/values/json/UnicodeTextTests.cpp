/*
 * Checks the UTF-8 and character helpers against literal bytes, covering validation, decoding,
 * case mapping, letter classes and blank trimming.
 */
#include "values/json/UnicodeText.h"

#include <gtest/gtest.h>

namespace quendaline {
namespace {

TEST(UnicodeText, StrictUTF8) {
  EXPECT_TRUE(isValidUTF8("plain \xC3\xA9 \xF0\x9F\x9A\x80"));
  EXPECT_FALSE(isValidUTF8("\xFF"));
  EXPECT_FALSE(isValidUTF8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));      // surrogate
  // These bytes would decode to U+110000, the first value past the limit.
  EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(decodeUTF8("\xEF\xBB\xBFqdl_x"), "qdl_x");
  EXPECT_EQ(decodeUTF8("\xEF\xBB\xBF\xEF\xBB\xBF"), "\xEF\xBB\xBF");  // only one mark is dropped
  EXPECT_EQ(decodeUTF8("a\xFF"), std::nullopt);
}

TEST(UnicodeText, FullCaseMapping) {
  EXPECT_EQ(uppercased("get"), "GET");
  // The literal is split because a hex escape takes every hex digit after it, so the "e" would
  // join \x9F.
  EXPECT_EQ(uppercased("stra\xC3\x9F" "e"), "STRASSE");  // one letter becomes two
  EXPECT_EQ(lowercased("CURSOR"), "cursor");
  EXPECT_EQ(lowercased("\xC3\x89"), "\xC3\xA9");
}

TEST(UnicodeText, LettersAndMarks) {
  EXPECT_TRUE(isLetterOrMark(U'a'));
  EXPECT_TRUE(isLetterOrMark(U'\u00E9'));
  EXPECT_TRUE(isLetterOrMark(U'\u0301'));  // combining acute accent
  EXPECT_TRUE(isLetterOrMark(U'\u6771'));
  EXPECT_FALSE(isLetterOrMark(U'-'));
  EXPECT_FALSE(isLetterOrMark(U'1'));
  EXPECT_FALSE(isLetterOrMark(U' '));
}

TEST(UnicodeText, TrimsTheBlankSet) {
  // The tail is U+00A0, U+3000 and U+200B; the space between x and y stays because only the ends
  // are trimmed.
  EXPECT_EQ(trimmingBlanks(" \t\r\n\x0B\x0C x y \xC2\xA0\xE3\x80\x80\xE2\x80\x8B"), "x y");
  EXPECT_EQ(trimmingBlanks("\xC2\x85z\xE2\x80\xA8\xE2\x80\xA9"), "z");
  EXPECT_EQ(trimmingBlanks("   "), "");
  EXPECT_EQ(trimmingBlanks(""), "");
  EXPECT_EQ(trimmingBlanks("\x1Fz\x1F"), "\x1Fz\x1F");  // U+001F is not blank
  EXPECT_EQ(trimmingBlanks(" \xFF "), "\xFF");          // ill-formed bytes stop the trim
  for (char32_t c : {U'\u1680', U'\u2000', U'\u200A', U'\u202F', U'\u205F'}) {
    EXPECT_TRUE(isBlank(c));
  }
  // U+200C directly follows the blank U+200B, so this pins the edge of the set. U+FEFF is the mark
  // decodeUTF8 drops, yet trimming must keep it.
  EXPECT_FALSE(isBlank(U'\u200C'));
  EXPECT_FALSE(isBlank(U'\uFEFF'));
}

}  // namespace
}  // namespace quendaline
