/*
 * Wraps OpenSSL's EVP digest interface: the constructor starts a SHA-256 computation, update()
 * feeds it and hexDigest() finishes it. Any OpenSSL call that does not report 1 ends in the same
 * std::runtime_error.
 */
#include "api/SHA256Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quendaline {
namespace {

[[noreturn]] void unavailable() { throw std::runtime_error("SHA-256 is unavailable"); }

}  // namespace

struct SHA256Digest::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};
};

SHA256Digest::SHA256Digest() : context_(std::make_unique<Context>()) {
  // The null test comes first, so a failed allocation is not passed on to the initialisation.
  if (!context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) != 1) {
    unavailable();
  }
}

// Defined here because unique_ptr needs the complete Context to delete it. A moved-from digest
// holds no context and must not be updated or finished.
SHA256Digest::~SHA256Digest() = default;
SHA256Digest::SHA256Digest(SHA256Digest&&) noexcept = default;
SHA256Digest& SHA256Digest::operator=(SHA256Digest&&) noexcept = default;

void SHA256Digest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) != 1) unavailable();
}

std::string SHA256Digest::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->evp.get(), digest, &length) != 1) unavailable();
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF gives "af".
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0F];
  }
  return text;
}

std::string sha256Hex(std::string_view bytes) {
  SHA256Digest digest;
  digest.update(bytes);
  return digest.hexDigest();
}

}  // namespace quendaline
