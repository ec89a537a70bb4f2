#pragma once
// The smallest images that have what the launcher stubs have (the section table,
// the alignments, the name table), for the tests of the image writers and of the
// packer's build.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace small_images {

using Image = std::vector<std::uint8_t>;

inline void put(Image& b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t get(const Image& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
  return v;
}

inline constexpr std::size_t OPT = 0x40 + 24;  // the optional header

// A PE32+ image: headers in 0x200 bytes, one section ".data" at RVA 0x1000.
inline Image small_pe() {
  Image b(0x400, 0);
  b[0] = 'M', b[1] = 'Z';
  put(b, 0x3C, 4, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  put(b, 0x44, 2, 0x8664);
  put(b, 0x46, 2, 1);    // sections
  put(b, 0x54, 2, 240);  // optional header size
  put(b, OPT, 2, 0x20B);
  put(b, OPT + 8, 4, 0x200);    // SizeOfInitializedData
  put(b, OPT + 32, 4, 0x1000);  // SectionAlignment
  put(b, OPT + 36, 4, 0x200);   // FileAlignment
  put(b, OPT + 56, 4, 0x2000);  // SizeOfImage
  put(b, OPT + 60, 4, 0x200);   // SizeOfHeaders
  const std::size_t section = OPT + 240;
  std::memcpy(&b[section], ".data", 5);
  put(b, section + 8, 4, 0x10);
  put(b, section + 12, 4, 0x1000);
  put(b, section + 16, 4, 0x200);
  put(b, section + 20, 4, 0x200);
  return b;
}

// An ELF64 file: the null section and the name table, the header table last.
inline Image small_elf() {
  const std::string names("\0.shstrtab\0", 11);
  Image b(0x50 + 2 * 64, 0);
  std::memcpy(b.data(),
              "\x7f"
              "ELF\x02\x01\x01",
              7);
  std::memcpy(&b[0x40], names.data(), names.size());
  put(b, 0x28, 8, 0x50);
  put(b, 0x3A, 2, 64);
  put(b, 0x3C, 2, 2);
  put(b, 0x3E, 2, 1);
  put(b, 0x50 + 64, 4, 1);  // ".shstrtab"
  put(b, 0x50 + 64 + 4, 4, 3);
  put(b, 0x50 + 64 + 0x18, 8, 0x40);
  put(b, 0x50 + 64 + 0x20, 8, names.size());
  return b;
}

inline const Image CONTENTS = [] {
  Image c(1000);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 7);
  return c;
}();

}  // namespace small_images
