// Platform seam for Windows: MD5 through CNG.
#include <windows.h>
#include <bcrypt.h>

#include "platform_digest.hpp"

namespace platform {

Md5Algorithm::Md5Algorithm() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0) handle_ = algorithm;
}

Md5Algorithm::~Md5Algorithm() {
  if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
}

Md5::Md5(const Md5Algorithm& algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (algorithm.usable() && BCryptCreateHash(algorithm.handle(), &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    state_ = hash;
  }
  failed_ = state_ == nullptr;
}

Md5::~Md5() {
  if (state_ != nullptr) BCryptDestroyHash(state_);
}

void Md5::update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes a 32-bit length: feed large inputs in pieces.
  while (!failed_ && !bytes.empty()) {
    const ULONG piece = static_cast<ULONG>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    failed_ = BCryptHashData(state_, const_cast<PUCHAR>(bytes.data()), piece, 0) != 0;
    bytes = bytes.subspan(piece);
  }
}

std::optional<Md5Digest> Md5::finish() {
  Md5Digest digest{};
  const bool ok = !failed_ && BCryptFinishHash(state_, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  failed_ = true;  // spent: CNG allows no more data after the finish
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace platform
