#pragma once

#include <optional>
#include <string_view>

#include "command-line/Instant.h"

namespace quendaline {

// Reads an internet date-time: "2024-05-01T12:00:00Z" or
// "2024-05-01T12:00:00.250+02:00". The whole text must be a full date
// (four-digit year), "T", the time with seconds, an optional fraction of any
// number of digits and a zone, "Z" or a numeric offset "+HH:MM" / "-HH:MM".
// A lower-case "t" or "z" is accepted as well, as internet date-times allow.
//
// Every field is range-checked (the day against its month, leap years by the
// Gregorian rule). A second of 60 is accepted for leap seconds and, as time
// since 1970 counts no leap seconds, it is the first second of the next
// minute. Nothing when the text is not such a date-time.
std::optional<Instant> readInternetDateTime(std::string_view text) noexcept;

}  // namespace quendaline
