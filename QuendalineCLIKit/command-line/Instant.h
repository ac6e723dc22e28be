#pragma once

#include <compare>

namespace quendaline {

// A point in time with sub-second precision: seconds since
// 1970-01-01T00:00:00Z, possibly negative or fractional.
struct Instant {
  double secondsSince1970;

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

}  // namespace quendaline
