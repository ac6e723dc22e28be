// The content decoding of response bodies, piece by piece. The first byte
// picks the codings (and, with its high bit, has the rest encoded with them
// first, so valid streams are common); the second picks where the body is
// cut into pieces; the rest is the body. Decoding the body whole, byte by
// byte and in uneven pieces must give the same verdict and the same bytes;
// a body this target encoded with one coding must decode to what it
// encoded, and one with more codings than one is refused before any byte is
// decoded, however valid its layers; and a sink that stops past 1 MiB is
// handed at most one more buffer.

#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "api/ContentDecoder.h"

namespace quendaline::fuzz {
namespace {

constexpr const char* codings[] = {"gzip",           "deflate",         "x-gzip",
                                   "gzip, gzip",     "deflate, gzip",   "identity, deflate",
                                   "identity, gzip", "deflate, deflate"};
constexpr std::size_t cap = std::size_t{1} << 20;

struct Outcome {
  bool ok = false;
  bool stopped = false;
  std::string bytes;
};

// `cut` 0: whole; 1: byte by byte; otherwise uneven pieces from `cut`.
Outcome decode(std::string_view encodings, std::string_view body, unsigned cut) {
  Outcome outcome;
  ContentDecoder decoder(encodings, [&](std::string_view piece) {
    require(!piece.empty() && piece.size() <= ContentDecoder::bufferBytes);
    require(!outcome.stopped);  // nothing more after a stop
    outcome.bytes += piece;
    outcome.stopped = outcome.bytes.size() > cap;
    return !outcome.stopped;
  });
  std::size_t size = 1;
  for (std::size_t at = 0; at < body.size(); at += size) {
    size = cut == 0 ? body.size() : cut == 1 ? 1 : 1 + (at * 31 + cut) % (cut * 4);
    if (!decoder.write(body.substr(at, size))) return outcome;
  }
  outcome.ok = decoder.finish();
  return outcome;
}

// One coding applied to `bytes`: a gzip member, or deflate with or without
// its zlib wrapper.
std::string encoded(std::string_view coding, std::string_view bytes, bool bare) {
  int windowBits = coding == "deflate" ? (bare ? -MAX_WBITS : MAX_WBITS) : 16 + MAX_WBITS;
  z_stream stream{};
  require(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  require(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<std::string_view> listed(std::string_view encodings) {
  std::vector<std::string_view> list;
  while (!encodings.empty()) {
    std::size_t comma = encodings.find(',');
    std::string_view coding = encodings.substr(0, comma);
    while (coding.starts_with(' ')) coding.remove_prefix(1);
    if (coding != "identity") list.push_back(coding);
    encodings.remove_prefix(comma == std::string_view::npos ? encodings.size() : comma + 1);
  }
  return list;
}

}  // namespace
}  // namespace quendaline::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendaline::fuzz;
  if (size < 2) return 0;
  std::string_view encodings = codings[data[0] % std::size(codings)];
  bool encodeFirst = (data[0] & 0x80) != 0;
  unsigned cut = data[1];
  std::string original(bytesOf(data + 2, size - 2));
  std::string body = original;
  std::vector<std::string_view> named = listed(encodings);
  if (encodeFirst) {
    for (std::string_view coding : named) body = encoded(coding, body, cut % 2 == 1);
  }

  Outcome whole = decode(encodings, body, 0);
  for (unsigned other : {1u, cut < 2 ? 2u : cut}) {
    Outcome pieces = decode(encodings, body, other);
    require(pieces.ok == whole.ok && pieces.stopped == whole.stopped);
    if (whole.stopped) {
      require(pieces.bytes.compare(0, cap, whole.bytes, 0, cap) == 0);
    } else {
      require(pieces.bytes == whole.bytes);
    }
  }
  if (named.size() > 1 && !body.empty()) {
    require(!whole.ok && whole.bytes.empty());
  } else if (encodeFirst && !whole.stopped) {
    require(whole.ok && whole.bytes == original);
  }
  return 0;
}
