#pragma once
// Little-endian fields of the PE and ELF images the launcher and the packer read
// and write. The caller checks that the field lies inside the bytes.

#include <cstddef>
#include <cstdint>
#include <span>

/// The `width`-byte little-endian number at `at` (width 1 to 8).
inline std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t(bytes[at + i]) << (8 * i);
  return value;
}

/// Writes `value` as a `width`-byte little-endian number at `at`.
inline void write_le(std::span<std::uint8_t> bytes, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
