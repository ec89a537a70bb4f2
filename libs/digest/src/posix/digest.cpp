// Platform seam for Linux and other POSIX systems: MD5 from OpenSSL's libcrypto,
// linked statically. The MD5 functions themselves, not the EVP interface: they
// bring only the digest and its assembly, where EVP would bring the provider
// loader and, with it, dlopen into a static program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <new>

#include "platform_digest.hpp"

namespace platform {

namespace {
// Nothing to open: the algorithm is compiled in. Any non-null handle says usable.
const int compiled_in = 0;
}  // namespace

Md5Algorithm::Md5Algorithm() : handle_(const_cast<int*>(&compiled_in)) {}
Md5Algorithm::~Md5Algorithm() = default;

Md5::Md5(const Md5Algorithm& algorithm) {
  auto* ctx = algorithm.usable() ? new (std::nothrow) MD5_CTX : nullptr;
  if (ctx != nullptr && MD5_Init(ctx) != 1) {
    delete ctx;
    ctx = nullptr;
  }
  state_ = ctx;
  failed_ = ctx == nullptr;
}

Md5::~Md5() { delete static_cast<MD5_CTX*>(state_); }

void Md5::update(std::span<const std::uint8_t> bytes) {
  if (failed_ || bytes.empty()) return;
  failed_ = MD5_Update(static_cast<MD5_CTX*>(state_), bytes.data(), bytes.size()) != 1;
}

std::optional<Md5Digest> Md5::finish() {
  Md5Digest digest{};
  if (failed_ || MD5_Final(digest.data(), static_cast<MD5_CTX*>(state_)) != 1) {
    failed_ = true;
    return std::nullopt;
  }
  failed_ = true;  // spent
  return digest;
}

}  // namespace platform
