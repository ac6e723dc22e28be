#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "support/LoopbackTLSServer.h"

// Answers far larger than a client should hold, made without holding them,
// and a head of many short lines: what the transport's bounds are tested with.
namespace quendaline::testsupport {

inline constexpr std::size_t mebibyte = std::size_t{1} << 20;

// gzip of 64 MiB of zeros, about 64 KiB; made once.
inline constexpr std::size_t bombMemberBytes = 64 * mebibyte;
const std::string& gzipBombMember();

// A gzip body of `members` such members (`members` × 64 MiB decoded). The
// first member goes out at once, the others only after `grace`, which ends
// early (and the response with it) when the peer closes the connection: the
// served record then shows the body was not sent whole.
ScriptedResponse gzipBomb(int members, std::chrono::milliseconds grace, Headers headers = {});

// `size` bytes that never repeat in a way a misplaced piece could hide,
// starting at `offset` of the stream; the same arguments give the same bytes.
std::string patternBytes(std::uint64_t offset, std::size_t size);
// The stream's first `total` bytes, made piece by piece while they are sent,
// in pieces of an odd size; unbounded when `total` is absent.
BodySource patternSource(std::optional<std::uint64_t> total);
// The SHA-256 of the stream's first `total` bytes, in lower-case hex.
std::string patternDigest(std::uint64_t total);

// A JSON text of exactly `size` (at least 2) bytes: one string.
std::string jsonOfSize(std::size_t size);

// `count` header lines of five bytes ("a:0", "B:1", ...: letters in turns of
// lower and upper case, digits), as raw head text, and the fields they give.
std::string shortHeaderLines(int count);
std::map<std::string, std::string> shortHeaderFields(int count);

}  // namespace quendaline::testsupport
