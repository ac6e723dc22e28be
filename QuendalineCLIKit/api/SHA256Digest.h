#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quendaline {

// The SHA-256 digest of bytes handed over in any number of pieces, so a body
// can be digested as it streams past instead of being held whole.
class SHA256Digest {
 public:
  // Throws std::runtime_error when the digest is unavailable.
  SHA256Digest();
  ~SHA256Digest();
  SHA256Digest(SHA256Digest&&) noexcept;
  SHA256Digest& operator=(SHA256Digest&&) noexcept;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the digest takes no more bytes after.
  std::string hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of `bytes` in one pass.
std::string sha256Hex(std::string_view bytes);

}  // namespace quendaline
