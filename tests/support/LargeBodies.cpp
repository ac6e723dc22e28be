/*
 * Computes large bodies and long heads from small formulas, so that what is sent and what is
 * expected come from the same functions. patternSource and patternDigest both cut the stream of
 * patternBytes into pieces and agree on it without storing it whole; shortHeaderLines and
 * shortHeaderFields share letterOf and digitOf in the same way.
 */
#include "support/LargeBodies.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "api/SHA256Digest.h"

namespace quendaline::testsupport {

const std::string& gzipBombMember() {
  static const std::string member = gzipped(std::string(bombMemberBytes, '\0'));
  return member;
}

ScriptedResponse gzipBomb(int members, std::chrono::milliseconds grace, Headers headers) {
  headers.emplace_back("Content-Encoding", "gzip");
  const std::string& member = gzipBombMember();
  std::string rest;
  // Starts at 1 because the first member is already the response's first piece: 3 members leave 2
  // for `rest`.
  for (int i = 1; i < members; ++i) rest += member;
  ScriptedResponse response = ScriptedResponse::body(200, member, std::move(headers));
  response.pieces.push_back({std::move(rest), grace});
  return response;
}

namespace {

// splitmix64 of the word's index.
std::uint64_t word(std::uint64_t index) {
  std::uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Leaves a remainder of 5 when divided by 8, so successive pieces start at bytes 0, 5, 2, 7 and so
// on within a word.
constexpr std::size_t pieceBytes = mebibyte + 4093;

}  // namespace

std::string patternBytes(std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size;) {
    std::uint64_t position = offset + at;
    std::uint64_t value = word(position / 8);
    // Offset 13 lies in word 1 at byte 5, so 3 bytes are taken first and whole words follow.
    std::size_t skip = position % 8;
    std::size_t take = std::min(size - at, 8 - skip);
    std::memcpy(bytes.data() + at, reinterpret_cast<const char*>(&value) + skip, take);
    at += take;
  }
  return bytes;
}

BodySource patternSource(std::optional<std::uint64_t> total) {
  // Shared, so copies of the returned callable continue from one position.
  auto offset = std::make_shared<std::uint64_t>(0);
  return [offset, total]() -> std::optional<std::string> {
    std::size_t size = pieceBytes;
    if (total) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *total - *offset));
    if (size == 0) return std::nullopt;
    std::string piece = patternBytes(*offset, size);
    *offset += size;
    return piece;
  };
}

std::string patternDigest(std::uint64_t total) {
  SHA256Digest digest;
  for (std::uint64_t at = 0; at < total; at += pieceBytes) {
    digest.update(patternBytes(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, total - at))));
  }
  return digest.hexDigest();
}

std::string jsonOfSize(std::size_t size) {
  std::string text(size, 'j');
  text.front() = text.back() = '"';
  return text;
}

namespace {

char letterOf(int line) { return static_cast<char>('a' + line % 26); }
char digitOf(int line) { return static_cast<char>('0' + line % 10); }

}  // namespace

std::string shortHeaderLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    char letter = letterOf(i);
    if ((i / 26) % 2 == 1) letter = static_cast<char>(letter - 'a' + 'A');
    lines += {letter, ':', digitOf(i), '\r', '\n'};
  }
  return lines;
}

std::map<std::string, std::string> shortHeaderFields(int count) {
  std::map<std::string, std::string> fields;
  for (int i = 0; i < count; ++i) {
    // Keyed by the lower-case letter, so both cases fall together: 27 lines give "a" the value "0,
    // 6".
    std::string& value = fields[std::string(1, letterOf(i))];
    if (!value.empty()) value += ", ";
    value += digitOf(i);
  }
  return fields;
}

}  // namespace quendaline::testsupport
