/*
 * Compares sha256Hex with published digests, and the incremental SHA256Digest with sha256Hex.
 */
#include "api/SHA256Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace quendaline {
namespace {

TEST(SHA256DigestTest, GivesTheKnownDigestsInLowerCaseHex) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(SHA256DigestTest, PiecesGiveTheDigestOfTheWhole) {
  std::string whole;
  // The bytes repeat after 251, a prime, so the pattern does not line up with 64-byte blocks.
  for (int i = 0; i < 70000; ++i) whole += static_cast<char>(i * 7919 % 251);
  // 63 and 64 lie around SHA-256's block size; 65537 leaves a last piece of 4463.
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65537}}) {
    SHA256Digest digest;
    for (std::size_t at = 0; at < whole.size(); at += piece) {
      digest.update(std::string_view(whole).substr(at, piece));
    }
    EXPECT_EQ(digest.hexDigest(), sha256Hex(whole)) << piece;
  }
}

}  // namespace
}  // namespace quendaline
