/*
 * Collects the decoded pieces of one body and settles what becomes of them. append() holds pieces
 * in memory until one would pass the limit, then moves for good to cut off, spooling or not
 * written; spool() feeds the file and the digest together. response() comes last, since it moves
 * the body out.
 */
#include "api/ReceivedBody.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "FileSystem.h"
#include "values/json/LargeBlocks.h"

namespace quendaline {

ReceivedBody::ReceivedBody(std::optional<std::int64_t> inlineLimit,
                           std::optional<std::filesystem::path> outputFile)
    : outputFile_(std::move(outputFile)) {
  // A negative limit becomes 0, so the cast cannot wrap to a huge size; with no limit given,
  // limit_ stays empty and append() holds everything.
  if (inlineLimit) limit_ = static_cast<std::size_t>(std::max<std::int64_t>(*inlineLimit, 0));
}

ReceivedBody::~ReceivedBody() = default;

void ReceivedBody::reserveFor(std::uint64_t bytes) {
  std::size_t most = std::min(limit_.value_or(largestReservation), largestReservation);
  reserveAtLeast(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, most)) + spareBytes);
}

void ReceivedBody::reserveAtLeast(std::size_t bytes) {
  if (held_.capacity() >= bytes) return;
  // Doubling keeps appends cheap; a limit caps what is ever needed.
  std::size_t wanted = std::max(bytes, 2 * held_.capacity());
  // The clamp needs bytes to be at most the limit plus the spare; both callers check or cap
  // against the limit first.
  if (limit_) wanted = std::clamp(wanted, bytes, *limit_ + spareBytes);
  try {
    held_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    held_.reserve(bytes);
  }
  if (held_.capacity() >= largeBlockBytes) adviseHugePages(held_.data(), held_.capacity());
}

bool ReceivedBody::append(std::string_view piece) {
  switch (fate_) {
    case Fate::cutOff:
    case Fate::notWritten:
      return false;
    case Fate::spooling:
      return spool(piece);
    case Fate::held:
      break;
  }
  // held_ never exceeds the limit, so the subtraction cannot wrap: with limit 10 and 7 held, a
  // piece of 3 fits and one of 4 does not.
  if (!limit_ || piece.size() <= *limit_ - held_.size()) {
    reserveAtLeast(held_.size() + piece.size() + spareBytes);
    held_.append(piece);
    return true;
  }
  if (!outputFile_) {
    fate_ = Fate::cutOff;
    // Swapping with an empty string gives the memory back; clear() would normally keep the
    // capacity.
    std::string().swap(held_);
    return false;
  }
  fate_ = Fate::spooling;
  digest_.emplace();
  try {
    spool_ = std::make_shared<AtomicFile>(*outputFile_);
  } catch (const std::system_error&) {
    fate_ = Fate::notWritten;
    std::string().swap(held_);
    return false;
  }
  // The held bytes go first, so file and digest see the body in order; if that write fails, the
  // new piece is not tried.
  std::string held = std::move(held_);
  std::string().swap(held_);
  return spool(held) && spool(piece);
}

bool ReceivedBody::spool(std::string_view piece) {
  try {
    spool_->write(piece);
  } catch (const std::system_error&) {
    fate_ = Fate::notWritten;
    spool_.reset();  // the temporary file goes at once
    return false;
  }
  digest_->update(piece);
  spooledBytes_ += static_cast<std::int64_t>(piece.size());
  return true;
}

APIResponse ReceivedBody::response(std::int64_t status,
                                   const std::map<std::string, std::string>& headers) && {
  switch (fate_) {
    case Fate::held:
      if (held_.capacity() - held_.size() < spareBytes) held_.reserve(held_.size() + spareBytes);
      return APIResponse(status, headers, std::move(held_));
    case Fate::cutOff:
      return APIResponse(status, headers, BodyCutOff{});
    case Fate::notWritten:
      return APIResponse(status, headers, BodyNotWritten{});
    case Fate::spooling:
      break;
  }
  return APIResponse(status, headers,
                     SpooledBody{std::move(spool_), spooledBytes_, digest_->hexDigest()});
}

}  // namespace quendaline
