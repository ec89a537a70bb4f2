#pragma once
// The system's MD5: OpenSSL's libcrypto on POSIX, CNG on Windows. Shared by the
// launcher and the packer, so both compute digests the same way.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

/// The system's MD5 algorithm, opened once and used by any number of digests,
/// on any thread. `usable()` is false when the system has none to offer, and
/// `error()` then holds the system's error code for it.
class Md5Algorithm {
 public:
  Md5Algorithm();
  ~Md5Algorithm();  // NOLINT(performance-trivially-destructible): trivial on POSIX only
  Md5Algorithm(const Md5Algorithm&) = delete;
  Md5Algorithm& operator=(const Md5Algorithm&) = delete;

  bool usable() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  std::uint32_t error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::uint32_t error_ = 0;
};

/// One digest in progress, fed piece by piece. Any failure of the system's
/// digest on the way makes `finish` return absent.
class Md5 {
 public:
  explicit Md5(const Md5Algorithm& algorithm);
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  /// The digest of everything fed; the object is spent afterwards.
  std::optional<Md5Digest> finish();

 private:
  void* state_ = nullptr;
  const void* functions_ = nullptr;  // where the system's digest functions are found, if apart
  bool failed_ = false;
};

/// The MD5 of `bytes` in one call; absent when the system's digest fails.
inline std::optional<Md5Digest> md5_of(const Md5Algorithm& algorithm, std::span<const std::uint8_t> bytes) {
  Md5 md5(algorithm);
  md5.update(bytes);
  return md5.finish();
}

}  // namespace platform
