#include "install_record_format.hpp"

#include <cstring>

#include "little_endian.hpp"

namespace install_record_format {

namespace {

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
  return hash;
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const std::string> stored) {
  std::size_t size = MAGIC.size() + 4 + 8;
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
  write_le(out, at, 8, fnv1a(std::span(out).first(at)));
  return out;
}

std::optional<std::vector<std::string>> decode(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t SUM = 8;
  const std::size_t head = MAGIC.size() + 4;
  if (bytes.size() < head + SUM || std::memcmp(bytes.data(), MAGIC.data(), MAGIC.size()) != 0) return std::nullopt;
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - SUM);
  if (read_le(bytes, body.size(), SUM) != fnv1a(body)) return std::nullopt;
  const std::uint64_t count = read_le(body, MAGIC.size(), 4);
  // Each name takes at least its length field: a count past that is damage, not a reason to allocate.
  if (count > (body.size() - head) / 4) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(count);
  std::size_t at = head;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (body.size() - at < 4) return std::nullopt;
    const std::uint64_t length = read_le(body, at, 4);
    at += 4;
    if (body.size() - at < length) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(body.data()) + at, length);
    at += length;
  }
  if (at != body.size()) return std::nullopt;
  return names;
}

}  // namespace install_record_format
