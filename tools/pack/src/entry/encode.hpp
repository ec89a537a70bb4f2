#pragma once
// One payload entry's data: a file compressed as a single Brotli stream, and the
// MD5 of its contents.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pack_failure.hpp"
#include "platform_digest.hpp"

/// The payload holds 32-bit lengths: a file or stream must stay below this size.
inline constexpr std::uint64_t MAX_ENTRY_SIZE = 0xFFFFFFFFu;
/// Files are read in pieces of this size, and handed to the encoder in slices of
/// FEED_SLICE_SIZE, which is well below the encoder's input block at any quality.
inline constexpr std::size_t READ_CHUNK_SIZE = std::size_t(1) << 20;
inline constexpr std::size_t FEED_SLICE_SIZE = std::size_t(64) << 10;

/// Encoder settings, the same for every file of a payload.
struct EncodeSettings {
  int quality = 11;
  int window = 22;
};

/// What the workers compressing one payload share.
struct EncodeShared {
  // Contents the encoder has taken in so far, for progress: it takes a slice in
  // only once it compressed what came before, so this moves as fast as the work.
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<bool> cancel{false};  // makes encode_file give up early
};

/// A compressed file.
struct EncodedFile {
  std::vector<std::uint8_t> stream;  // one complete Brotli stream
  std::string md5;                   // 32 lowercase hex characters of the contents
  std::uint64_t size = 0;            // bytes of contents read
};

/// Lowercase hexadecimal MD5 of `bytes`, high nibble first.
std::string md5_hex(std::span<const std::uint8_t> bytes);

/// The system's MD5, opened on first use and shared by every thread.
const platform::Md5Algorithm& md5_algorithm();

/// A finished digest as md5_hex writes it; empty when the system's digest failed.
std::string hex_of(const std::optional<platform::Md5Digest>& digest);

/// Reads the file at `source` piecewise into `out`, adding to shared.bytes_done as
/// the encoder takes it in. `size_hint` is the size the file had when walked. Fails with the
/// reason (unreadable, 4 GiB or more, cancelled).
Failure encode_file(const std::filesystem::path& source, const EncodeSettings& settings, std::uint64_t size_hint,
                    EncodeShared& shared, EncodedFile& out);
