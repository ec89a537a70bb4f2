#include "install_record_format.hpp"

#include <cstring>

#include "little_endian.hpp"

namespace install_record_format {

namespace {

constexpr std::uint64_t FNV_START = EMPTY_IDENTITY;  // FNV-1a's offset basis

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash = FNV_START) {
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
  return hash;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::size_t SUM = 8;
constexpr std::size_t FACT_FIELDS = 6;

constexpr std::size_t NO_PLACE = ~std::size_t(0);

// The names (and with `facts`, their facts) that `body` holds from `at`, after
// its count: where they end, NO_PLACE at damage.
std::size_t decode_names(std::span<const std::uint8_t> body, std::size_t at, bool facts, Record& out) {
  const std::uint64_t count = read_le(body, at - 4, 4);
  // Each name takes at least its length field: a count past that is damage, not a reason to allocate.
  if (count > (body.size() - at) / 4) return NO_PLACE;
  out.names.reserve(count);
  if (facts) out.facts.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (body.size() - at < 4) return NO_PLACE;
    const std::uint64_t length = read_le(body, at, 4);
    at += 4;
    if (body.size() - at < length) return NO_PLACE;
    out.names.emplace_back(reinterpret_cast<const char*>(body.data()) + at, length);
    at += length;
    if (!facts) continue;
    if (body.size() - at < 1 || body[at] > 1) return NO_PLACE;
    const bool known = body[at++] == 1;
    if (known && body.size() - at < 8 * FACT_FIELDS) return NO_PLACE;
    std::optional<FileFacts>& fact = out.facts.emplace_back();
    if (!known) continue;
    std::uint64_t field[FACT_FIELDS];
    for (std::uint64_t& f : field) {
      f = read_le(body, at, 8);
      at += 8;
    }
    fact = FileFacts{
        field[0], static_cast<std::int64_t>(field[1]), static_cast<std::int64_t>(field[2]), field[3], field[4],
        field[5]};
  }
  return at;
}

// The ranges that `body` holds from `at`, their count first: where they end, NO_PLACE at damage.
std::size_t decode_reads(std::span<const std::uint8_t> body, std::size_t at, Record& out) {
  if (body.size() - at < 4) return NO_PLACE;
  const std::uint64_t count = read_le(body, at, 4);
  at += 4;
  if (count > (body.size() - at) / 16) return NO_PLACE;
  out.index_reads.resize(count);
  for (ByteRange& range : out.index_reads) {
    range = {read_le(body, at, 8), read_le(body, at + 8, 8)};
    at += 16;
  }
  return at;
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const std::string> stored) {
  std::size_t size = MAGIC.size() + 4 + SUM;
  for (const std::string& name : stored) size += 4 + name.size();
  std::vector<std::uint8_t> out(size);
  std::memcpy(out.data(), MAGIC.data(), MAGIC.size());
  write_le(out, MAGIC.size(), 4, stored.size());
  std::size_t at = MAGIC.size() + 4;
  for (const std::string& name : stored) {
    write_le(out, at, 4, name.size());
    std::memcpy(out.data() + at + 4, name.data(), name.size());
    at += 4 + name.size();
  }
  write_le(out, at, SUM, fnv1a(std::span(out).first(at)));
  return out;
}

std::uint64_t identity_with(std::uint64_t identity, const FileEntry& entry) {
  std::uint8_t length[4];
  write_le(length, 0, 4, entry.path.size());
  identity = fnv1a(bytes_of(entry.path), fnv1a(length, identity));
  write_le(length, 0, 4, entry.md5.size());
  return fnv1a(entry.md5, fnv1a(length, identity));
}

std::uint64_t payload_identity(const PayloadIndex& reader) {
  std::uint64_t hash = EMPTY_IDENTITY;
  for (const FileEntry& entry : reader.files) hash = identity_with(hash, entry);
  return hash;
}

std::vector<ByteRange> index_reads(const PayloadIndex& reader, std::span<const std::uint8_t> payload) {
  std::vector<ByteRange> reads;
  reads.reserve(reader.files.size() + 1);
  std::uint64_t from = 0;
  for (const FileEntry& entry : reader.files) {
    const auto at = static_cast<std::uint64_t>(entry.data.data() - payload.data());
    reads.push_back({from, at - from});
    from = at + entry.data.size();
  }
  reads.push_back({from, payload.size() - from});
  return reads;
}

std::vector<std::uint8_t> encode(std::uint64_t payload, std::span<const std::string> stored,
                                 std::span<const std::optional<FileFacts>> facts, std::span<const ByteRange> reads) {
  std::size_t size = READS_MAGIC.size() + 8 + 4 + 4 + 16 * reads.size() + SUM;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    size += 4 + stored[i].size() + 1 + (i < facts.size() && facts[i] ? 8 * FACT_FIELDS : 0);
  }
  std::vector<std::uint8_t> out(size);
  std::memcpy(out.data(), READS_MAGIC.data(), READS_MAGIC.size());
  std::size_t at = READS_MAGIC.size();
  write_le(out, at, 8, payload);
  write_le(out, at + 8, 4, stored.size());
  at += 12;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    write_le(out, at, 4, stored[i].size());
    std::memcpy(out.data() + at + 4, stored[i].data(), stored[i].size());
    at += 4 + stored[i].size();
    const bool known = i < facts.size() && facts[i];
    out[at++] = known ? 1 : 0;
    if (!known) continue;
    const FileFacts& f = *facts[i];
    for (const std::uint64_t field : {f.size, static_cast<std::uint64_t>(f.modified),
                                      static_cast<std::uint64_t>(f.changed), f.device, f.id, f.id_high}) {
      write_le(out, at, 8, field);
      at += 8;
    }
  }
  write_le(out, at, 4, reads.size());
  at += 4;
  for (const ByteRange& range : reads) {
    write_le(out, at, 8, range.offset);
    write_le(out, at + 8, 8, range.size);
    at += 16;
  }
  write_le(out, at, SUM, fnv1a(std::span(out).first(at)));
  return out;
}

std::optional<Record> decode_record(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < MAGIC.size() + 4 + SUM) return std::nullopt;
  const bool reads = std::memcmp(bytes.data(), READS_MAGIC.data(), READS_MAGIC.size()) == 0;
  const bool facts = reads || std::memcmp(bytes.data(), FACTS_MAGIC.data(), FACTS_MAGIC.size()) == 0;
  if (!facts && std::memcmp(bytes.data(), MAGIC.data(), MAGIC.size()) != 0) return std::nullopt;
  const std::size_t head = MAGIC.size() + (facts ? 8 : 0) + 4;
  if (bytes.size() < head + SUM) return std::nullopt;
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - SUM);
  if (read_le(bytes, body.size(), SUM) != fnv1a(body)) return std::nullopt;
  Record record;
  if (facts) record.payload = read_le(body, MAGIC.size(), 8);
  std::size_t end = decode_names(body, head, facts, record);
  if (reads && end != NO_PLACE) end = decode_reads(body, end, record);
  if (end != body.size()) return std::nullopt;
  return record;
}

std::optional<std::vector<std::string>> decode(std::span<const std::uint8_t> bytes) {
  std::optional<Record> record = decode_record(bytes);
  if (!record) return std::nullopt;
  return std::move(record->names);
}

bool names_exactly(std::span<const std::uint8_t> bytes, const PayloadIndex& reader) {
  const std::size_t head = MAGIC.size() + 4;
  if (bytes.size() < head + SUM || std::memcmp(bytes.data(), MAGIC.data(), MAGIC.size()) != 0 ||
      read_le(bytes, MAGIC.size(), 4) != reader.files.size()) {
    return false;
  }
  std::size_t at = head;
  for (const FileEntry& entry : reader.files) {
    const std::string& name = entry.path;
    if (bytes.size() - at < 4 + name.size() + SUM || read_le(bytes, at, 4) != name.size() ||
        std::memcmp(bytes.data() + at + 4, name.data(), name.size()) != 0) {
      return false;
    }
    at += 4 + name.size();
  }
  return bytes.size() == at + SUM && read_le(bytes, at, SUM) == fnv1a(bytes.first(at));
}

}  // namespace install_record_format
