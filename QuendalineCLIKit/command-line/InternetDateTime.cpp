/*
 * Parses a date-time by fixed character positions and turns it into seconds since 1970. The text
 * is first checked for shape, from date through fraction and zone to its very end, and only then
 * are the fields checked for range. The calendar arithmetic runs last, because its helpers expect
 * a valid month and day.
 */
#include "command-line/InternetDateTime.h"

#include <cstddef>
#include <cstdint>

namespace quendaline {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// `count` ASCII digits at `position`, as a number.
std::optional<int> digitsAt(std::string_view text, std::size_t position,
                            std::size_t count) noexcept {
  // A field that would run past the end gives nothing, so callers need no length check of their
  // own.
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = position; i < position + count; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) noexcept {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysSince1970(int year, int month, int day) noexcept {
  // Counted in eras of 400 years that begin on 1 March, so the leap day
  // falls at the end of each year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // belongs to era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // Months count from March as 0, and (153 * m + 2) / 5 gives the days before month m: 31 for
  // April, 61 for May.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<Instant> readInternetDateTime(std::string_view text) noexcept {
  const std::optional<int> year = digitsAt(text, 0, 4);
  const std::optional<int> month = digitsAt(text, 5, 2);
  const std::optional<int> day = digitsAt(text, 8, 2);
  const std::optional<int> hour = digitsAt(text, 11, 2);
  const std::optional<int> minute = digitsAt(text, 14, 2);
  const std::optional<int> second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // A second was read at 17, so the text has at least 19 characters and these indexes exist.
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }

  std::size_t position = 19;
  // For ".25" the loop below gives 0.5, then 0.25.
  double fraction = 0;
  if (position < text.size() && text[position] == '.') {
    const std::size_t first = ++position;
    while (position < text.size() && isDigit(text[position])) ++position;
    if (position == first) return std::nullopt;
    // Summed from the last digit up, so every digit that a double can hold counts.
    for (std::size_t i = position; i > first; --i) fraction = (fraction + (text[i - 1] - '0')) / 10;
  }

  int offsetMinutes = 0;
  if (position < text.size() && (text[position] == 'Z' || text[position] == 'z')) {
    ++position;
  } else if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    const std::optional<int> offsetHour = digitsAt(text, position + 1, 2);
    const std::optional<int> offsetMinute = digitsAt(text, position + 4, 2);
    // An offset minute was read by now, so the index position + 3 is within the text.
    if (!offsetHour || !offsetMinute || text[position + 3] != ':' || *offsetHour > 23 ||
        *offsetMinute > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes together: "-01:30" is -90.
    offsetMinutes = (*offsetHour * 60 + *offsetMinute) * (text[position] == '-' ? -1 : 1);
    position += 6;
  } else {
    return std::nullopt;
  }
  if (position != text.size()) return std::nullopt;

  // The month is tested before daysInMonth uses it as an array index.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }

  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 becomes 10:00 UTC.
  const std::int64_t seconds = daysSince1970(*year, *month, *day) * 86400 + *hour * 3600 +
                               *minute * 60 + *second - offsetMinutes * 60;
  // The fraction counts forward even before 1970: 23:59:59.25 on 1969-12-31 is -1 + 0.25 = -0.75.
  return Instant{static_cast<double>(seconds) + fraction};
}

}  // namespace quendaline
