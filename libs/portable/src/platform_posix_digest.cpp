// Platform seam for Linux and other POSIX systems: MD5 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "platform_digest.hpp"

namespace platform {

// EVP_md5() is a static description, not a resource: nothing to close.
Md5Algorithm::Md5Algorithm() : handle_(const_cast<EVP_MD*>(EVP_md5())) {}
Md5Algorithm::~Md5Algorithm() = default;

Md5::Md5(const Md5Algorithm& algorithm) {
  EVP_MD_CTX* ctx = algorithm.usable() ? EVP_MD_CTX_new() : nullptr;
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, static_cast<const EVP_MD*>(algorithm.handle()), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  state_ = ctx;
  failed_ = ctx == nullptr;
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Md5::update(std::span<const std::uint8_t> bytes) {
  if (failed_ || bytes.empty()) return;
  failed_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes.data(), bytes.size()) != 1;
}

std::optional<Md5Digest> Md5::finish() {
  Md5Digest digest{};
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    failed_ = true;
    return std::nullopt;
  }
  failed_ = true;  // spent
  return digest;
}

}  // namespace platform
