// libFuzzer target over the launcher-image reader: finding the payload section
// of a PE image (in the file, and as the launcher finds it in its mapped image)
// or of an ELF file, and reading the launcher record in it.
//
// The oracle for PE images is a loader of our own: the file mapped as the
// system's loader maps it (the headers' page, each section from its file offset
// rounded down to 512 for at most its raw size, the rest zeros; later sections
// over earlier ones; base relocations applied for another base). Whatever the
// file view finds, the mapped view must find at the same size, with the same
// bytes: list, verify and extract must see what the launcher sees.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "launcher_image.hpp"
#include "little_endian.hpp"

namespace {

// Images the oracle maps, at most: larger ones are only checked for bounds.
constexpr std::uint64_t MOST_MAPPED = 4u << 20;
constexpr std::uint64_t PAGE = 4096;
constexpr std::uint64_t DELTA = 0x7FF612340000ull;  // the loader's choice of base, less the preferred one

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) finding(what);
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

bool inside(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

// The image as the loader would map it; empty when it would not, or when it is
// too large for the oracle.
std::vector<std::uint8_t> map_like_a_loader(std::span<const std::uint8_t> file) {
  if (!inside(file, 0, 64)) return {};
  const std::uint64_t pe = read_le(file, 0x3C, 4);
  if (!inside(file, pe, 24 + 240)) return {};
  const std::uint64_t sections = read_le(file, pe + 6, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t table = optional + read_le(file, pe + 20, 2);
  const std::uint64_t section_alignment = read_le(file, optional + 32, 4);
  const std::uint64_t file_alignment = read_le(file, optional + 36, 4);
  const std::uint64_t image_size = read_le(file, optional + 56, 4);
  const std::uint64_t headers_size = read_le(file, optional + 60, 4);
  if (image_size == 0 || image_size > MOST_MAPPED || !inside(file, table, sections * 40)) return {};
  std::vector<std::uint8_t> image(round_up(image_size, PAGE), 0);
  const std::uint64_t headers = std::min<std::uint64_t>({round_up(headers_size, PAGE), file.size(), image.size()});
  std::memcpy(image.data(), file.data(), headers);
  for (std::uint64_t i = 0; i < sections; ++i) {
    const auto header = file.subspan(table + i * 40, 40);
    const std::uint64_t virtual_size = read_le(header, 8, 4);
    const std::uint64_t address = read_le(header, 12, 4);
    const std::uint64_t raw_size = read_le(header, 16, 4);
    const std::uint64_t raw_at = read_le(header, 20, 4) & ~std::uint64_t(511);
    const std::uint64_t mapped = round_up(virtual_size != 0 ? virtual_size : raw_size, section_alignment);
    if (address >= image.size()) continue;
    const std::uint64_t span = std::min(mapped, image.size() - address);
    std::memset(image.data() + address, 0, span);
    std::uint64_t from_file = std::min(round_up(raw_size, file_alignment), span);
    if (raw_at >= file.size()) from_file = 0;
    from_file = std::min<std::uint64_t>(from_file, file.size() - std::min<std::uint64_t>(raw_at, file.size()));
    std::memcpy(image.data() + address, file.data() + raw_at, from_file);
  }
  // Base relocations, read from the mapped image as the loader reads them.
  const std::uint64_t directories = read_le(file, optional + 108, 4);
  if (directories > 5 && inside(image, optional + 112 + 48, 0)) {
    const std::uint64_t at = read_le(image, optional + 112 + 40, 4);
    const std::uint64_t size = read_le(image, optional + 112 + 44, 4);
    for (std::uint64_t block = at; inside(image, block, 8) && block + 8 <= at + size;) {
      const std::uint64_t page = read_le(image, block, 4);
      const std::uint64_t block_size = read_le(image, block + 4, 4);
      if (block_size < 8) break;
      for (std::uint64_t entry = block + 8; entry + 2 <= block + block_size && inside(image, entry, 2); entry += 2) {
        const std::uint64_t value = read_le(image, entry, 2);
        const std::uint64_t target = page + (value & 0xFFF);
        const std::uint64_t type = value >> 12;
        const std::uint64_t width = type == 10 ? 8 : type == 3 ? 4 : type == 1 || type == 2 ? 2 : 0;
        if (width == 0 || !inside(image, target, width)) continue;
        const std::uint64_t shift = type == 1 ? DELTA >> 16 : DELTA;
        write_le(image, target, width, read_le(image, target, width) + shift);
      }
      block += block_size;
    }
  }
  return image;
}

void check_pe(std::span<const std::uint8_t> file) {
  std::optional<SectionPlace> in_file = find_pe_section(file, PAYLOAD_SECTION, PeView::file);
  if (in_file) check(inside(file, in_file->offset, in_file->size), "file view outside the file");
  // What list, verify and extract read: the section found, its relocations checked.
  const std::optional<std::span<const std::uint8_t>> shown = launcher_section(file);
  if (!shown) in_file.reset();
  if (in_file)
    check(shown->data() == file.data() + in_file->offset && shown->size() == in_file->size, "two file views");
  const std::vector<std::uint8_t> image = map_like_a_loader(file);
  if (image.empty()) return;
  // The launcher reads its own headers from the first page of its mapped image.
  const auto headers = std::span<const std::uint8_t>(image).first(std::min<std::size_t>(image.size(), PAGE));
  const std::optional<SectionPlace> mapped = find_pe_section(headers, PAYLOAD_SECTION, PeView::mapped);
  if (!in_file) return;
  check(mapped.has_value(), "found in the file but not in the mapped image");
  check(mapped->size == in_file->size, "the two views differ in size");
  check(inside(image, mapped->offset, mapped->size), "mapped view outside the image");
  check(std::memcmp(image.data() + mapped->offset, file.data() + in_file->offset, in_file->size) == 0,
        "the loader maps other bytes than the file view shows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  check_pe(file);
  if (const std::optional<SectionPlace> place = find_elf_section(file, PAYLOAD_SECTION)) {
    check(inside(file, place->offset, place->size), "ELF section outside the file");
  }
  if (const std::optional<std::span<const std::uint8_t>> section = launcher_section(file)) {
    check(section->data() >= data && section->data() + section->size() <= data + size, "section outside the file");
    LauncherRecord record;
    if (!decode_launcher_record(*section, record)) {
      const std::string_view name = record.install_name;
      check(!name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos,
            "an unsafe installation folder name accepted");
      check(record.payload.data() + record.payload.size() == section->data() + section->size(),
            "the payload does not run to the section's end");
    }
  }
  return 0;
}
