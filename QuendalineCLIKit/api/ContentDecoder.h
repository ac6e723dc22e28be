#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace quendaline {

// Undoes the content coding an answer names while its body arrives, so the
// decoded bytes can be counted, kept or passed on piece by piece: a small
// compressed body may decode to gigabytes, which nothing should hold whole.
//
// At most one coding is undone, as offered; "identity" and empty entries
// are skipped. gzip (or x-gzip) may be several members one after another;
// deflate may come with its zlib wrapper, as the coding is defined, or bare,
// as some servers send it (told apart by the first two bytes, as zlib checks
// a wrapper's header). After a stream ends, what follows is ignored unless,
// for gzip, it begins another member. Any other coding was not offered, and
// a body that names one fails, as does one that names more than one: each
// coding multiplies what the last one gave (three gzip layers turn a few
// hundred bytes into 4 GiB). A body that never arrives (no piece at all)
// needs no decoding and passes, whatever its codings.
class ContentDecoder {
 public:
  // Takes each decoded piece (at most bufferBytes); false stops the decoding.
  using Sink = std::function<bool(std::string_view)>;

  static constexpr std::size_t bufferBytes = 32768;

  // `encodings` is the Content-Encoding value, codings separated by commas.
  ContentDecoder(std::string_view encodings, Sink sink);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes the next piece of the body. False when the body does not decode,
  // names a coding that cannot be undone, or the sink stopped; nothing more
  // should be written then.
  bool write(std::string_view piece);
  // After the last piece: whether the coding's stream was complete.
  bool finish();

 private:
  struct Inflation;

  bool inflateAll(std::string_view bytes);

  Sink sink_;
  bool decodable_ = true;
  bool received_ = false;
  std::unique_ptr<Inflation> inflation_;  // none for a body sent as it is
};

}  // namespace quendaline
