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

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const std::string> stored) {
  std::vector<std::uint8_t> out(MAGIC.begin(), MAGIC.end());
  put_le(out, stored.size(), 4);
  for (const std::string& name : stored) {
    put_le(out, name.size(), 4);
    out.insert(out.end(), name.begin(), name.end());
  }
  put_le(out, fnv1a(out), 8);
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
