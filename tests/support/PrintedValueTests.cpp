// The printed forms that name table rows: one line, no byte hidden, and
// rows that differ still print differently.

#include "support/PrintedValue.h"

#include <gtest/gtest.h>

#include <string>

namespace quendaline::testsupport {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(PrintedText, ShowsAShortTextWholeInEscapes) {
  EXPECT_EQ(printedText(""), R"("")");
  EXPECT_EQ(printedText("a b ~"), R"("a b ~")");
  EXPECT_EQ(printedText("q\"b\\"), R"("q\"b\\")");
  EXPECT_EQ(printedText("\n\r\t\v\f"), R"("\n\r\t\v\f")");
  // The length 3 is needed because the literal starts with a NUL, at which a plain C string would
  // end. 0x1F and 0x7F lie just outside the printable range, ' ' to '~'.
  EXPECT_EQ(printedText(std::string("\0\x1F\x7F", 3)), R"("\x00\x1F\x7F")");
  EXPECT_EQ(printedText("caf\xC3\xA9 \xFF"), R"("caf\xC3\xA9 \xFF")");
}

TEST(PrintedText, CutsALongTextToItsStartAndEndWithItsLength) {
  EXPECT_EQ(printedText(repeated("a", 48)), '"' + repeated("a", 48) + '"');
  // 24 + 13 + 12 = 49 bytes, one past the longest text shown whole, so exactly the 13 m's drop
  // out.
  EXPECT_EQ(printedText(repeated("a", 24) + repeated("m", 13) + repeated("z", 12)),
            '"' + repeated("a", 24) + R"("...")" + repeated("z", 12) + R"(" (49 bytes))");
  // The cut counts bytes, not the escapes that show them.
  EXPECT_EQ(printedText(repeated("\n", 100)),
            '"' + repeated("\\n", 24) + R"("...")" + repeated("\\n", 12) + R"(" (100 bytes))");
}

TEST(PrintedText, LongTextsThatDifferAtEitherEndOrInLengthPrintApart) {
  const std::string zeros = repeated("0", 100000);
  EXPECT_NE(printedText("1" + zeros), printedText("2" + zeros));
  EXPECT_NE(printedText(zeros + "1"), printedText(zeros + "2"));
  // Both sides keep the same 24 and 12 zeros, so only the lengths, 100000 and 100001, tell them
  // apart.
  EXPECT_NE(printedText(zeros), printedText(zeros + "0"));
}

TEST(PrintedNumber, GivesTheFewestDigitsThatReadBack) {
  EXPECT_EQ(printedNumber(2), "2");
  EXPECT_EQ(printedNumber(0.5), "0.5");
  // -0.0 == 0.0 holds, yet the sign must still show.
  EXPECT_EQ(printedNumber(-0.0), "-0");
  // At six digits this sum would read 0.3.
  EXPECT_EQ(printedNumber(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(printedNumber(1e21), "1e+21");
  EXPECT_EQ(printedNumber(5e-324), "5e-324");
  // The largest finite double takes 23 characters, which fits the printer's 32-byte buffer.
  EXPECT_EQ(printedNumber(1.7976931348623157e308), "1.7976931348623157e+308");
}

}  // namespace
}  // namespace quendaline::testsupport
