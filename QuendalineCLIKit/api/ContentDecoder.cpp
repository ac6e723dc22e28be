#include "api/ContentDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "api/ASCIICase.h"

namespace quendaline {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A zlib wrapper's header as zlib itself checks it: method 8, a window of at
// most 32 KiB, the check bits right, no preset dictionary (which no body can
// supply, so zlib would refuse the stream).
bool isZlibHeader(unsigned char first, unsigned char second) {
  return (first & 0x0F) == Z_DEFLATED && (first >> 4) <= 7 &&
         ((unsigned{first} << 8) | second) % 31 == 0 && (second & 0x20) == 0;
}

bool beginsGzipMember(unsigned char first, unsigned char second) {
  return first == 0x1F && second == 0x8B;
}

}  // namespace

// One coding being undone.
struct ContentDecoder::Inflation {
  enum class State {
    starting,        // no stream yet (deflate waits for two bytes to tell its form)
    inStream,        // the stream takes every byte until it ends
    betweenMembers,  // gzip: a member ended; two bytes tell whether another begins
    ended,           // the rest is ignored
  };

  explicit Inflation(bool gzip) : gzip(gzip) {}
  Inflation(const Inflation&) = delete;
  Inflation& operator=(const Inflation&) = delete;
  ~Inflation() {
    if (initialised) inflateEnd(&stream);
  }

  bool begin(int windowBits) {
    initialised = inflateInit2(&stream, windowBits) == Z_OK;
    state = State::inStream;
    return initialised;
  }

  const bool gzip;
  State state = State::starting;
  bool initialised = false;
  z_stream stream{};
  std::string lead;  // the bytes held while a form or another member is told
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(bufferBytes);
};

ContentDecoder::ContentDecoder(std::string_view encodings, Sink sink) : sink_(std::move(sink)) {
  while (!encodings.empty()) {
    std::size_t comma = encodings.find(',');
    std::string coding = asciiLowercased(trimmed(encodings.substr(0, comma)));
    encodings.remove_prefix(comma == std::string_view::npos ? encodings.size() : comma + 1);
    if (coding.empty() || coding == "identity") continue;
    if (inflation_ || (coding != "gzip" && coding != "x-gzip" && coding != "deflate")) {
      decodable_ = false;
      inflation_.reset();
      return;
    }
    inflation_ = std::make_unique<Inflation>(coding != "deflate");
  }
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::write(std::string_view piece) {
  if (piece.empty()) return true;
  received_ = true;
  if (!decodable_) return false;
  return inflation_ ? inflateAll(piece) : sink_(piece);
}

bool ContentDecoder::finish() {
  if (!received_) return true;
  if (!decodable_) return false;
  return !inflation_ || (inflation_->state != Inflation::State::starting &&
                         inflation_->state != Inflation::State::inStream);
}

// Hands `bytes` to the stream; whatever it decodes goes to the sink.
bool ContentDecoder::inflateAll(std::string_view bytes) {
  Inflation& inflation = *inflation_;
  using State = Inflation::State;

  // Collects up to two bytes in `lead`; true once it has them.
  auto collectLead = [&] {
    std::size_t wanted = std::min(bytes.size(), 2 - inflation.lead.size());
    inflation.lead.append(bytes.substr(0, wanted));
    bytes.remove_prefix(wanted);
    return inflation.lead.size() == 2;
  };
  // Inflates from `input` until it is used up or the stream ends; gives how
  // much was used, or nothing when the stream is broken or the sink stopped.
  auto inflateFrom = [&](std::string_view input) -> std::optional<std::size_t> {
    z_stream& stream = inflation.stream;
    std::size_t used = 0;
    while (used < input.size()) {
      std::size_t size = std::min<std::size_t>(input.size() - used, UINT_MAX);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + used));
      stream.avail_in = static_cast<uInt>(size);
      for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(inflation.buffer.get());
        stream.avail_out = bufferBytes;
        int result = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = bufferBytes - stream.avail_out;
        if (produced > 0 && !sink_(std::string_view(inflation.buffer.get(), produced))) {
          return std::nullopt;
        }
        if (result == Z_STREAM_END) {
          inflation.state = inflation.gzip ? State::betweenMembers : State::ended;
          return used + size - stream.avail_in;
        }
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // wants more input
        if (result != Z_OK) return std::nullopt;
        if (stream.avail_in == 0 && stream.avail_out != 0) break;
      }
      used += size;
    }
    return used;
  };
  // Feeds the held lead bytes to the stream just begun. Only a bare deflate
  // stream can end within them, and what follows it is ignored anyway.
  auto feedLead = [&] {
    std::string lead = std::move(inflation.lead);
    inflation.lead.clear();
    return inflateFrom(lead).has_value();
  };

  while (!bytes.empty()) {
    switch (inflation.state) {
      case State::ended:
        return true;
      case State::starting:
        if (inflation.gzip) {
          if (!inflation.begin(16 + MAX_WBITS)) return false;
          break;
        }
        if (!collectLead()) return true;
        if (!inflation.begin(isZlibHeader(static_cast<unsigned char>(inflation.lead[0]),
                                          static_cast<unsigned char>(inflation.lead[1]))
                                 ? MAX_WBITS
                                 : -MAX_WBITS)) {
          return false;
        }
        if (!feedLead()) return false;
        break;
      case State::betweenMembers:
        if (!collectLead()) return true;
        if (!beginsGzipMember(static_cast<unsigned char>(inflation.lead[0]),
                              static_cast<unsigned char>(inflation.lead[1]))) {
          inflation.state = State::ended;
          return true;
        }
        if (inflateReset(&inflation.stream) != Z_OK) return false;
        inflation.state = State::inStream;
        if (!feedLead()) return false;
        break;
      case State::inStream: {
        std::optional<std::size_t> used = inflateFrom(bytes);
        if (!used) return false;
        bytes.remove_prefix(*used);
        break;
      }
    }
  }
  return true;
}

}  // namespace quendaline
