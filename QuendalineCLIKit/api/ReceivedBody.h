#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/APIResponse.h"
#include "api/SHA256Digest.h"

namespace quendaline {

class AtomicFile;

// Where the decoded body of one answer goes while it arrives: into memory
// up to the request's inline limit. The first piece that takes it past the
// limit decides the rest: with an output file named, the bytes held so far
// and every later piece go into the file's temporary file (AtomicFile),
// digested on the way, and the memory is given back; with none, receiving
// stops. Either way no more than the limit is ever held.
class ReceivedBody {
 public:
  // Spare capacity kept behind a body held in memory, so the JSON reader
  // can work in place.
  static constexpr std::size_t spareBytes = 64;
  // The most a first reservation takes, whatever length is announced.
  static constexpr std::size_t largestReservation = std::size_t{8} << 20;

  ReceivedBody(std::optional<std::int64_t> inlineLimit,
               std::optional<std::filesystem::path> outputFile);
  ReceivedBody(const ReceivedBody&) = delete;
  ReceivedBody& operator=(const ReceivedBody&) = delete;
  ~ReceivedBody();

  // Room for a body announced (by Content-Length) as `bytes` long, as far as
  // the limit and largestReservation allow: an announcement is not trusted.
  void reserveFor(std::uint64_t bytes);
  // Takes the next decoded piece. False when receiving must stop: the body
  // passed the limit and no file is named, or the file could not take the
  // bytes. Throws std::bad_alloc.
  bool append(std::string_view piece);

  std::size_t capacity() const noexcept { return held_.capacity(); }

  // The answer with this body: the bytes held, or what became of them.
  APIResponse response(std::int64_t status, const std::map<std::string, std::string>& headers) &&;

 private:
  enum class Fate { held, cutOff, spooling, notWritten };

  void reserveAtLeast(std::size_t bytes);
  bool spool(std::string_view piece);

  std::optional<std::size_t> limit_;
  std::optional<std::filesystem::path> outputFile_;
  Fate fate_ = Fate::held;
  std::string held_;
  std::shared_ptr<AtomicFile> spool_;
  std::optional<SHA256Digest> digest_;
  std::int64_t spooledBytes_ = 0;
};

}  // namespace quendaline
