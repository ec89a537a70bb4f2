#include "pe_image.hpp"

#include <algorithm>
#include <cstring>

#include "little_endian.hpp"

namespace {

constexpr std::size_t SECTION_HEADER = 40;
constexpr std::uint16_t PE32_PLUS = 0x20B;
constexpr std::uint32_t READ_ONLY_DATA = 0x40000040;  // initialized data, readable
constexpr std::size_t RESOURCE_DIRECTORY = 112 + 2 * 8;
constexpr std::size_t SECURITY_DIRECTORY = 112 + 4 * 8;
// Where the section's bytes start in the file. At a page boundary a loader can
// map them from the file as they are; otherwise Wine's loader copies them all
// into memory at every start.
constexpr std::uint64_t PAGE = 4096;

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(read_le(b, at, 4));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(read_le(b, at, 2));
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { write_le(b, at, 4, v); }
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { write_le(b, at, 2, v); }
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

/// Where the headers the new section changes sit.
struct PeLayout {
  std::size_t coff = 0;      // the COFF file header, after "PE\0\0"
  std::size_t optional = 0;  // the PE32+ optional header
  std::size_t table = 0;     // the section table
  std::uint16_t sections = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t headers_size = 0;
};

Failure read_layout(std::span<const std::uint8_t> image, PeLayout& layout) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return "not a PE image";
  const std::uint32_t pe = get32(image, 0x3C);
  if (pe > image.size() - 24 || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) return "not a PE image";
  layout.coff = pe + 4;
  layout.sections = get16(image, layout.coff + 2);
  const std::uint16_t optional_size = get16(image, layout.coff + 16);
  layout.optional = layout.coff + 20;
  layout.table = layout.optional + optional_size;
  if (optional_size < SECURITY_DIRECTORY + 8 || layout.table > image.size() ||
      get16(image, layout.optional) != PE32_PLUS) {
    return "not a 64-bit PE image";
  }
  layout.section_alignment = get32(image, layout.optional + 32);
  layout.file_alignment = get32(image, layout.optional + 36);
  layout.headers_size = get32(image, layout.optional + 60);
  if (layout.file_alignment == 0 || layout.section_alignment == 0 ||
      layout.table + SECTION_HEADER * layout.sections > image.size()) {
    return "damaged PE headers";
  }
  return {};
}

/// The ends of the existing sections, in the file and in memory, and where the
/// first section's raw data begins.
struct SectionEnds {
  std::uint64_t file = 0;
  std::uint64_t memory = 0;
  std::uint64_t first_raw = UINT64_MAX;
};

SectionEnds section_ends(std::span<const std::uint8_t> image, const PeLayout& layout) {
  SectionEnds ends;
  ends.file = layout.headers_size;
  for (std::size_t i = 0; i < layout.sections; ++i) {
    const std::size_t header = layout.table + i * SECTION_HEADER;
    const std::uint32_t virtual_size = get32(image, header + 8);
    const std::uint32_t address = get32(image, header + 12);
    const std::uint32_t raw_size = get32(image, header + 16);
    const std::uint32_t raw_at = get32(image, header + 20);
    ends.memory = std::max<std::uint64_t>(ends.memory, address + align_up(virtual_size, layout.section_alignment));
    if (raw_size == 0) continue;
    ends.file = std::max<std::uint64_t>(ends.file, std::uint64_t(raw_at) + raw_size);
    ends.first_raw = std::min<std::uint64_t>(ends.first_raw, raw_at);
  }
  return ends;
}

// Why the image cannot take one more section as the last thing in the file.
Failure extension_problem(std::span<const std::uint8_t> image, const PeLayout& layout, const SectionEnds& ends) {
  if (get32(image, layout.optional + SECURITY_DIRECTORY + 4) != 0) return "the image is signed already";
  if (ends.file != image.size()) return "the image has data after its last section";
  const std::size_t slot = layout.table + SECTION_HEADER * layout.sections;
  if (slot + SECTION_HEADER > std::min<std::uint64_t>(layout.headers_size, ends.first_raw)) {
    return "the image's headers have no room for another section";
  }
  for (std::size_t i = 0; i < SECTION_HEADER; ++i) {
    if (image[slot + i] != 0) return "the image's headers have no room for another section";
  }
  return {};
}

}  // namespace

std::uint32_t pe_checksum(std::span<const std::uint8_t> image, std::size_t checksum_at) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i == checksum_at || i == checksum_at + 2) continue;
    const std::uint32_t high = i + 1 < image.size() ? image[i + 1] : 0;
    sum += image[i] | high << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

Failure append_pe_section(std::vector<std::uint8_t>& image, std::string_view name,
                          std::span<const std::uint8_t> contents) {
  PeLayout layout;
  if (Failure error = read_layout(image, layout)) return error;
  const SectionEnds ends = section_ends(image, layout);
  if (Failure error = extension_problem(image, layout, ends)) return error;
  const std::uint64_t raw_at = align_up(image.size(), std::max<std::uint64_t>(layout.file_alignment, PAGE));
  const std::uint64_t raw_size = align_up(contents.size(), layout.file_alignment);
  const std::uint64_t image_size = align_up(ends.memory + contents.size(), layout.section_alignment);
  if (name.size() > 8 || raw_at + raw_size > UINT32_MAX || image_size > UINT32_MAX) {
    return "the payload is too large for a PE image";
  }
  const std::size_t slot = layout.table + SECTION_HEADER * layout.sections;
  std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(slot));
  put32(image, slot + 8, static_cast<std::uint32_t>(contents.size()));
  put32(image, slot + 12, static_cast<std::uint32_t>(ends.memory));
  put32(image, slot + 16, static_cast<std::uint32_t>(raw_size));
  put32(image, slot + 20, static_cast<std::uint32_t>(raw_at));
  put32(image, slot + 36, READ_ONLY_DATA);
  put16(image, layout.coff + 2, static_cast<std::uint16_t>(layout.sections + 1));
  put32(image, layout.optional + 8, get32(image, layout.optional + 8) + static_cast<std::uint32_t>(raw_size));
  put32(image, layout.optional + 56, static_cast<std::uint32_t>(image_size));
  image.resize(raw_at, 0);
  image.insert(image.end(), contents.begin(), contents.end());
  image.resize(raw_at + raw_size, 0);
  const std::size_t checksum_at = layout.optional + 64;
  put32(image, checksum_at, pe_checksum(image, checksum_at));
  return {};
}

std::optional<std::uint32_t> next_section_rva(std::span<const std::uint8_t> image) {
  PeLayout layout;
  if (read_layout(image, layout)) return std::nullopt;
  return static_cast<std::uint32_t>(section_ends(image, layout).memory);
}

void set_resource_directory(std::vector<std::uint8_t>& image, std::uint32_t rva, std::uint32_t size) {
  PeLayout layout;
  if (read_layout(image, layout)) return;
  put32(image, layout.optional + RESOURCE_DIRECTORY, rva);
  put32(image, layout.optional + RESOURCE_DIRECTORY + 4, size);
  const std::size_t checksum_at = layout.optional + 64;
  put32(image, checksum_at, pe_checksum(image, checksum_at));
}

std::optional<DirectoryPlace> resource_directory(std::span<const std::uint8_t> image) {
  PeLayout layout;
  if (read_layout(image, layout)) return std::nullopt;
  return DirectoryPlace{get32(image, layout.optional + RESOURCE_DIRECTORY),
                        get32(image, layout.optional + RESOURCE_DIRECTORY + 4)};
}

std::optional<std::span<const std::uint8_t>> bytes_at_rva(std::span<const std::uint8_t> image, std::uint32_t rva) {
  PeLayout layout;
  if (read_layout(image, layout)) return std::nullopt;
  for (std::size_t i = 0; i < layout.sections; ++i) {
    const std::size_t header = layout.table + i * SECTION_HEADER;
    const std::uint32_t address = get32(image, header + 12);
    const std::uint32_t raw_size = std::min(get32(image, header + 8), get32(image, header + 16));
    const std::uint32_t raw_at = get32(image, header + 20);
    if (rva < address || rva - address >= raw_size) continue;
    if (std::uint64_t(raw_at) + raw_size > image.size()) return std::nullopt;
    return image.subspan(raw_at + (rva - address), raw_size - (rva - address));
  }
  return std::nullopt;
}
