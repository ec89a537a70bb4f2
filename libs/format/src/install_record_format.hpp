#pragma once
// The bytes of an installation record: the stored paths of the files kelvanto
// launchers put in one installation folder, kept beside it by launchers built
// with --remove-stale or --quick-check. Pure: written and read whole, by the
// launcher only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "payload_index.hpp"

namespace install_record_format {

/// What a record of names alone begins with.
inline constexpr std::string_view MAGIC = "kvfiles1";
/// What a record that also keeps each file's facts (--quick-check) begins with.
inline constexpr std::string_view FACTS_MAGIC = "kvfiles2";
/// What a record that keeps each file's facts and where its payload's index lies begins with.
inline constexpr std::string_view READS_MAGIC = "kvfiles3";

/// The record naming `stored` (stored paths as the payload holds them): the
/// magic, their count (u32 LE), each one's length (u32 LE) and bytes, then the
/// 64-bit FNV-1a of everything before it (u64 LE), which tells of damage.
std::vector<std::uint8_t> encode(std::span<const std::string> stored);

/// What the system says of a file without reading it: its size, its
/// modification and change times (the system's own units), and its identity
/// (device or volume, and file id).
struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::uint64_t device = 0;
  std::uint64_t id = 0;
  std::uint64_t id_high = 0;  // the upper half of a 128-bit file id, else 0

  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

/// Bytes of a payload: `size` of them from `offset`.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// A record as read: the names and, in a record with facts, the payload they
/// belong to and each name's facts (absent for a file not known current); in
/// the newest form also the ranges of that payload its index walk reads.
struct Record {
  std::vector<std::string> names;
  std::optional<std::uint64_t> payload;
  std::vector<std::optional<FileFacts>> facts;  // beside `names`, when `payload` is present
  std::vector<ByteRange> index_reads;
};

/// The identity of the payload `reader` indexes: a 64-bit FNV-1a over each
/// entry's stored path and stored digest, with their lengths.
std::uint64_t payload_identity(const PayloadIndex& reader);

/// The identity of no entry (FNV-1a's offset basis), and that of the entries
/// before `entry` (`identity`) and `entry`: payload_identity taken entry by
/// entry, as an index walk finds them.
inline constexpr std::uint64_t EMPTY_IDENTITY = 0xcbf29ce484222325;
std::uint64_t identity_with(std::uint64_t identity, const FileEntry& entry);

/// What the index walk of `payload` (indexed by `reader`) reads: everything
/// but the streams, a range before each stream and one after the last, in
/// payload order.
std::vector<ByteRange> index_reads(const PayloadIndex& reader, std::span<const std::uint8_t> payload);

/// The record with facts: READS_MAGIC, `payload` (u64 LE), the count (u32 LE),
/// each name's length (u32 LE) and bytes, a byte 1 when its facts follow (six
/// u64 LE: size, modified, changed, device, id, id_high) else 0; then the count
/// of `reads` (u32 LE) and each one's offset and size (u64 LE); then the FNV-1a
/// sum as above. `facts` is beside `stored`. The older form, FACTS_MAGIC, is
/// the same without the reads.
std::vector<std::uint8_t> encode(std::uint64_t payload, std::span<const std::string> stored,
                                 std::span<const std::optional<FileFacts>> facts, std::span<const ByteRange> reads);

/// The record `bytes` holds, of any form; absent when they are no whole,
/// undamaged record. The names themselves are not checked here.
std::optional<Record> decode_record(std::span<const std::uint8_t> bytes);

/// The stored paths a record names, in its order, of any form; absent as above.
std::optional<std::vector<std::string>> decode(std::span<const std::uint8_t> bytes);

/// True when `bytes` is the record of names alone naming exactly `reader`'s
/// entries in order, the bytes `encode` would give for them: found without
/// copying a name.
bool names_exactly(std::span<const std::uint8_t> bytes, const PayloadIndex& reader);

}  // namespace install_record_format
