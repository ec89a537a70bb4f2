#pragma once
// The payload: the application's files as one read-only byte array. Layout: the
// magic, entries (path length and path, data length and Brotli stream, 32 hex
// digest characters), the magic again, the executable path. Lengths are 32-bit
// big-endian.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view PAYLOAD_MAGIC = "kelvanto";
/// Characters of a stored digest: the MD5 in lowercase hexadecimal.
inline constexpr std::size_t DIGEST_TEXT_SIZE = 32;
/// The longest executable path a payload may hold: 32,767 UTF-16 units, the
/// longest path Windows starts, at the three UTF-8 bytes each can take at most.
/// More is damage, such as a section's zero fill read as the path.
inline constexpr std::size_t MAX_EXE_PATH = std::size_t{3} * 32767;

/// One packed file. Owns its path; views the payload for its stream and digest.
struct FileEntry {
  std::string path;                    // stored path, leniently decoded, with its leading ".\"
  std::span<const std::uint8_t> data;  // the Brotli stream
  std::span<const std::uint8_t> md5;   // the 32 stored digest characters, unchecked
};

/// The index of a payload: its entries in payload order and the executable path.
struct PayloadIndex {
  std::vector<FileEntry> files;
  std::string exe;
};

/// Indexes `payload`, which must outlive `reader`, in one forward pass that
/// skips over the streams. Returns the failure message of a damaged container
/// (naming the offending offset and the length, or an executable path longer
/// than MAX_EXE_PATH), absent when it is sound.
std::optional<std::string> index_payload(std::span<const std::uint8_t> payload, PayloadIndex& reader);

/// An index walk in steps: the offset of what comes next, and whether the
/// trailer was reached.
struct IndexWalk {
  std::uint64_t at = 0;
  bool done = false;
};

/// One step of `index_payload`: the magic, one entry, or the trailer. Returns
/// the failure message as `index_payload` does.
std::optional<std::string> index_next(std::span<const std::uint8_t> payload, IndexWalk& walk, PayloadIndex& reader);
