#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "values/JSONValue.h"

namespace quendaline {

// The indices of the members in key byte order, without repeated keys: of
// equal keys the first given wins. The span stays valid until the next call
// on the same thread.
std::span<const std::size_t> sortedMemberOrder(std::span<const JSONObject::Member> members);

// The same order for a large object whose members were read in runs on
// several threads. Each run's thread takes its members' key prefixes; the
// keys are then cut into ranges of about equal shares, and each range's
// thread orders the members of its range from all runs. Equal keys share a
// prefix, so they fall in one range, and the ranges joined in order give
// what sortedMemberOrder gives for all the members.
struct MemberOrderEntry {
  std::uint64_t high;  // the first 16 key bytes, big-endian
  std::uint64_t low;
  std::size_t index;  // into the members of the whole object
};
using MemberPrefixes = std::vector<MemberOrderEntry>;

// On a run's thread: the prefixes of members [first, last).
MemberPrefixes memberPrefixes(std::span<const JSONObject::Member> members, std::size_t first,
                              std::size_t last);
// The lower bounds of ranges 1 to count - 1 (range 0 starts below every key).
std::vector<MemberOrderEntry> keyRanges(const std::vector<MemberPrefixes>& runs, unsigned count);
// On range `range`'s thread: the indices of its members, in key order
// without repeats (the first given of equal keys kept).
std::vector<std::size_t> rangeOrder(std::span<const JSONObject::Member> members,
                                    const std::vector<MemberPrefixes>& runs,
                                    const std::vector<MemberOrderEntry>& bounds, unsigned range);

}  // namespace quendaline
