#pragma once
// The payload: the application's files as one read-only byte array compiled into
// the launcher. Layout: the magic, entries (path length and path, data length and
// Brotli stream, 32 hex digest characters), the magic again, the executable path.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "platform.hpp"

inline constexpr std::string_view PAYLOAD_MAGIC = "kelvanto";
inline constexpr std::size_t INPUT_BUFFER_SIZE = 4096;

/// One packed file. Owns its path; views the payload for its stream and digest.
struct FileEntry {
  std::string path;                  // stored path, leniently decoded, with its leading ".\"
  std::span<const std::uint8_t> data;  // the Brotli stream
  std::span<const std::uint8_t> md5;   // the 32 stored digest characters, unchecked

  /// The file's whole uncompressed contents; a stream that does not decode ends
  /// the process with "Invalid Data".
  Bytes decompress() const;
  /// The same, appended to `out`, whose memory can so serve entry after entry.
  void decompress_into(Bytes& out) const;

  /// Brings the file up to date under `install_dir`: "skip " when its digest
  /// matches, else written afresh (after the two "writing " lines when it existed
  /// and differed). A file that cannot be written is passed over silently; an
  /// existing file that cannot be read ends the process. The contents are decoded
  /// into `scratch`, whose memory the caller keeps from entry to entry: its pages
  /// are then mapped in once, for the largest file, and freed when the run is done.
  void extract_into(const platform::NativePath& install_dir, Bytes& scratch) const;
};

/// The index of a payload: its entries in payload order and the executable path.
struct BinReader {
  /// Indexes `payload`, which must outlive the reader. A damaged container ends
  /// the process with a failure line naming the offending offset.
  explicit BinReader(std::span<const std::uint8_t> payload);
  BinReader() = default;

  std::vector<FileEntry> files;
  std::string exe;
};

/// Indexes `payload` into `reader` without ending the process. Returns the failure
/// message of a damaged container, or an empty text when the payload is sound.
std::string index_payload(std::span<const std::uint8_t> payload, BinReader& reader);

/// Decodes one complete Brotli stream, appending it to `out`, reading it through
/// an input buffer of INPUT_BUFFER_SIZE bytes. False when the stream is corrupt
/// or cut short.
bool decode_stream(std::span<const std::uint8_t> stream, Bytes& out);
