/*
 * Checks the reader that turns an internet date and time, with its mandatory zone, into seconds
 * since 1970, or into nothing when the text does not fit. One table gives accepted texts with
 * their seconds, the other lists texts that must be refused.
 */
#include "command-line/InternetDateTime.h"

#include <gtest/gtest.h>

#include <string>

namespace quendaline {
namespace {

struct Accepted {
  std::string text;
  double secondsSince1970;
};

// The offset is subtracted to reach UTC: 12:00 at +02:00 is 7200 seconds earlier than 12:00Z, and
// -05:30 is 19800 later. Times before 1970 are negative, fractions included.
TEST(InternetDateTime, ReadsTheWholeFormIntoSecondsSince1970) {
  // The calendar is Gregorian back to year 0000, which is a leap year: its February 29 lies 59
  // days after January 1. A fraction may have thousands of digits; what a double cannot hold is
  // rounded away.
  const Accepted cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T12:00:00Z", 1714564800},
      {"2024-05-01T12:00:00.250+02:00", 1714557600.25},
      {"2024-05-01T12:00:00+02:00", 1714557600},
      {"2024-05-01T12:00:00-05:30", 1714584600},
      {"2024-05-01T12:00:00+23:59", 1714478460},
      {"2024-05-01T12:00:00-00:00", 1714564800},
      {"2024-05-01t12:00:00z", 1714564800},
      {"2024-05-01T12:00:00.5Z", 1714564800.5},
      {"2024-05-01T12:00:00.000000001Z", 1714564800.000000001},
      {"2024-05-01T12:00:00." + std::string(5000, '0') + "1Z", 1714564800},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2000-02-29T23:59:59Z", 951868799},
      {"2100-02-28T00:00:00Z", 4107542400 - 86400},
      {"1969-12-31T23:59:59.5Z", -0.5},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"0000-02-29T00:00:00Z", -62167219200 + 59 * 86400},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"9999-12-31T23:59:59.999Z", 253402300799.999},
      // A leap second is the first second of the next minute.
      {"2016-12-31T23:59:60Z", 1483228800},
  };
  for (const Accepted& c : cases) {
    const std::optional<Instant> instant = readInternetDateTime(c.text);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(instant.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(instant->secondsSince1970, c.secondsSince1970) << c.text;
  }
  // Sub-second precision is kept exactly where a double can hold it.
  EXPECT_EQ(readInternetDateTime("2024-05-01T12:00:00.25Z")->secondsSince1970, 1714564800.25);
  // No double equals 0.001, so the result must be the very double nearest to it, as in the
  // literal.
  EXPECT_EQ(readInternetDateTime("1970-01-01T00:00:00.001Z")->secondsSince1970, 0.001);
}

TEST(InternetDateTime, RefusesOtherFormsAndValuesOutOfRange) {
  // A lower-case t or z is accepted, but a blank in place of the T is not. Second 60 passes while
  // 61 fails, and 1900 has no February 29. The explicit size 21 keeps the trailing NUL in the
  // text, which must not be ignored.
  const std::string refused[] = {
      "",
      "2024-05-01",
      "2024-05-01T12:00Z",
      "2024-05-01T12:00:00",
      "2024-05-01 12:00:00Z",
      "2024-05-01T12:00:00.Z",
      "2024-05-01T12:00:00,5Z",
      "2024-05-01T12:00:00+0200",
      "2024-05-01T12:00:00+02",
      "2024-05-01T12:00:00+2:00",
      "2024-05-01T12:00:00+02:00:00",
      "2024-05-01T12:00:00ZZ",
      "2024-05-01T12:00:00Z ",
      " 2024-05-01T12:00:00Z",
      "2024-05-01T12:00:00UTC",
      "24-05-01T12:00:00Z",
      "+2024-05-01T12:00:00Z",
      "20240-05-01T12:00:00Z",
      "2024-5-01T12:00:00Z",
      "20240501T120000Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-05-00T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2024-01-32T00:00:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T12:60:00Z",
      "2024-05-01T12:00:61Z",
      "2024-05-01T12:00:00+24:00",
      "2024-05-01T12:00:00+02:60",
      "2024-05-01T12:00:00.5",
      "2024-05-01T1a:00:00Z",
      "\xEF\xBC\x92"
      "024-05-01T12:00:00Z",
      std::string("2024-05-01T12:00:00Z\0", 21),
      "1700000000",
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(readInternetDateTime(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quendaline
