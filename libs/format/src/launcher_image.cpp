#include "launcher_image.hpp"

#include <algorithm>
#include <cstring>

#include "little_endian.hpp"
#include "names.hpp"

namespace {

constexpr std::size_t PE_SECTION_HEADER = 40;
constexpr std::size_t ELF_SECTION_HEADER = 64;

// True when [at, at + width) lies inside `bytes`, without overflow.
bool holds(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t width) {
  return at <= bytes.size() && width <= bytes.size() - at;
}

// The progress window's part, if `rest` (what follows the name) begins with it;
// `rest` then starts after it.
std::optional<std::string> decode_window(std::span<const std::uint8_t>& rest, LauncherRecord& out) {
  const std::size_t head = WINDOW_MAGIC.size() + 4;
  if (rest.size() < head || std::memcmp(rest.data(), WINDOW_MAGIC.data(), WINDOW_MAGIC.size()) != 0) {
    return std::nullopt;
  }
  const std::uint64_t length = read_le(rest, WINDOW_MAGIC.size(), 4);
  if (!holds(rest, head, length)) return "the launcher record's window title runs past the section";
  const std::string_view title(reinterpret_cast<const char*>(rest.data()) + head, length);
  if (window_title_problem(title) != nullptr) return "the launcher record's window title is not one";
  out.window_title = std::string(title);
  rest = rest.subspan(head + length);
  return std::nullopt;
}

// The installation record's part, if `rest` begins with it; `rest` then starts after it.
std::optional<std::string> decode_install_record(std::span<const std::uint8_t>& rest, LauncherRecord& out) {
  const std::size_t head = INSTALL_RECORD_MAGIC.size() + 4;
  if (rest.size() < head || std::memcmp(rest.data(), INSTALL_RECORD_MAGIC.data(), INSTALL_RECORD_MAGIC.size()) != 0) {
    return std::nullopt;
  }
  const std::uint64_t flags = read_le(rest, INSTALL_RECORD_MAGIC.size(), 4);
  if (flags == 0 || (flags & ~std::uint64_t(REMOVE_STALE_FLAG | QUICK_CHECK_FLAG)) != 0) {
    return "the launcher record's installation record switches are not known";
  }
  out.remove_stale = (flags & REMOVE_STALE_FLAG) != 0;
  out.quick_check = (flags & QUICK_CHECK_FLAG) != 0;
  rest = rest.subspan(head);
  return std::nullopt;
}

// The NUL-padded section name of a PE section header.
std::string_view pe_section_name(std::span<const std::uint8_t> header) {
  const char* chars = reinterpret_cast<const char*>(header.data());
  return {chars, strnlen(chars, 8)};
}

}  // namespace

std::optional<std::string> decode_launcher_record(std::span<const std::uint8_t> section, LauncherRecord& out) {
  const std::size_t head = RECORD_MAGIC.size() + 4;
  if (section.size() < head || std::memcmp(section.data(), RECORD_MAGIC.data(), RECORD_MAGIC.size()) != 0) {
    return "the payload section holds no launcher record";
  }
  const std::uint64_t length = read_le(section, RECORD_MAGIC.size(), 4);
  if (!holds(section, head, length)) return "the launcher record's name runs past the section";
  const std::string_view name(reinterpret_cast<const char*>(section.data()) + head, length);
  if (const std::optional<std::string> problem = names::install_name_problem(name)) {
    return "the launcher record's installation folder name is refused: " + *problem;
  }
  out.install_name = std::string(name);
  out.payload = section.subspan(head + length);
  if (std::optional<std::string> problem = decode_window(out.payload, out)) return problem;
  return decode_install_record(out.payload, out);
}

const char* window_title_problem(std::string_view title) {
  static_assert(MAX_WINDOW_TITLE == 200, "the message below names the limit");
  if (title.empty()) return "an empty title";
  if (title.size() > MAX_WINDOW_TITLE) return "longer than 200 bytes";
  for (const char c : title) {
    // A title goes to a terminal on POSIX: no control character may steer it.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return "holds a control character";
  }
  return nullptr;
}

namespace {

constexpr std::uint16_t PE32_PLUS = 0x20B;
constexpr std::uint64_t OPTIONAL_FIELDS = 112;      // the PE32+ optional header up to its data directories
constexpr std::uint64_t CERTIFICATE_DIRECTORY = 4;  // the one directory given as a file offset
constexpr std::uint64_t RELOCATION_DIRECTORY = 5;
constexpr std::uint64_t DIR64 = 10;  // a base relocation of 8 bytes
constexpr std::uint64_t PAGE = 4096;

bool power_of_two(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct PeSection {
  std::uint64_t virtual_size = 0, address = 0, raw_size = 0, raw_at = 0;
};

PeSection pe_section_at(std::span<const std::uint8_t> header) {
  return {read_le(header, 8, 4), read_le(header, 12, 4), read_le(header, 16, 4), read_le(header, 20, 4)};
}

// The bytes a loader maps for `s`: its virtual size, or its raw size when that is 0.
std::uint64_t mapped_extent(const PeSection& s, std::uint64_t section_alignment) {
  return align_up(s.virtual_size != 0 ? s.virtual_size : s.raw_size, section_alignment);
}

bool overlaps(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}

// The file offset of the `size` bytes at `rva`, when one section's file bytes
// hold them all as the loader maps them: from an offset it does not round down
// to 512, and with no other section mapped over them.
std::optional<std::uint64_t> file_offset_of(std::span<const std::uint8_t> image, std::uint64_t table,
                                            std::uint64_t sections, std::uint64_t section_alignment, std::uint64_t rva,
                                            std::uint64_t size) {
  const auto section = [&](std::uint64_t i) {
    return pe_section_at(image.subspan(table + i * PE_SECTION_HEADER, PE_SECTION_HEADER));
  };
  for (std::uint64_t i = 0; i < sections; ++i) {
    const PeSection s = section(i);
    const std::uint64_t held = std::min(s.virtual_size, s.raw_size);
    if (rva < s.address || rva - s.address > held || size > held - (rva - s.address)) continue;
    const std::uint64_t at = s.raw_at + (rva - s.address);
    if (s.raw_at % 512 != 0 || !holds(image, at, size)) return std::nullopt;
    for (std::uint64_t j = 0; j < sections; ++j) {
      const PeSection other = section(j);
      if (j != i && overlaps(other.address, mapped_extent(other, section_alignment), rva, size)) return std::nullopt;
    }
    return at;
  }
  return std::nullopt;
}

// True when no base relocation of the file `image` patches a byte of
// [start, start + size) or of the headers: the loader applies them to the mapped
// image whenever it loads it elsewhere than at its preferred base, and the
// launcher reads its section table from there.
bool relocations_spare(std::span<const std::uint8_t> image, std::uint64_t start, std::uint64_t size) {
  // The headers were found sound by find_pe_section.
  const std::uint64_t pe = read_le(image, 0x3C, 4);
  const std::uint64_t sections = read_le(image, pe + 6, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t optional_size = read_le(image, pe + 20, 2);
  const std::uint64_t table = optional + optional_size;
  const std::uint64_t section_alignment = read_le(image, optional + 32, 4);
  const std::uint64_t headers_size = read_le(image, optional + 60, 4);
  const std::uint64_t directories = read_le(image, optional + 108, 4);
  if (directories <= RELOCATION_DIRECTORY) return true;
  const std::uint64_t directory = optional + OPTIONAL_FIELDS + RELOCATION_DIRECTORY * 8;
  const std::uint64_t directory_rva = read_le(image, directory, 4);
  const std::uint64_t directory_size = read_le(image, directory + 4, 4);
  if (directory_size == 0) return true;
  const std::optional<std::uint64_t> at =
      file_offset_of(image, table, sections, section_alignment, directory_rva, directory_size);
  if (!at) return false;
  const auto blocks = image.subspan(*at, directory_size);
  for (std::uint64_t block = 0; block + 8 <= blocks.size();) {
    const std::uint64_t page = read_le(blocks, block, 4);
    const std::uint64_t block_size = read_le(blocks, block + 4, 4);
    if (block_size < 8 || block_size > blocks.size() - block) return false;
    for (std::uint64_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
      const std::uint64_t value = read_le(blocks, entry, 2);
      const std::uint64_t type = value >> 12;
      if (type == 0) continue;  // padding
      const std::uint64_t width = type == DIR64 ? 8 : 4;
      const std::uint64_t target = page + (value & 0xFFF);
      if (overlaps(target, width, start, size) || overlaps(target, width, 0, headers_size)) return false;
    }
    block += block_size;
  }
  return true;
}

}  // namespace

std::optional<SectionPlace> find_pe_section(std::span<const std::uint8_t> image, std::string_view name, PeView view) {
  if (!holds(image, 0, 64) || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = read_le(image, 0x3C, 4);
  if (!holds(image, pe, 24) || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) return std::nullopt;
  const std::uint64_t sections = read_le(image, pe + 6, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint64_t optional_size = read_le(image, pe + 20, 2);
  const std::uint64_t table = optional + optional_size;
  if (optional_size < OPTIONAL_FIELDS || !holds(image, optional, optional_size) ||
      read_le(image, optional, 2) != PE32_PLUS || !holds(image, table, sections * PE_SECTION_HEADER)) {
    return std::nullopt;
  }
  const std::uint64_t section_alignment = read_le(image, optional + 32, 4);
  const std::uint64_t file_alignment = read_le(image, optional + 36, 4);
  const std::uint64_t image_size = read_le(image, optional + 56, 4);
  const std::uint64_t headers_size = read_le(image, optional + 60, 4);
  const std::uint64_t directories = read_le(image, optional + 108, 4);
  // The loader reads as many directories as NumberOfRvaAndSizes says, past the
  // optional header into the section table if need be.
  if (directories > (optional_size - OPTIONAL_FIELDS) / 8) return std::nullopt;
  // Alignments under which the loader maps each section from its file offset,
  // as the image rules allow; below a page it would map the file flat instead.
  if (!power_of_two(file_alignment) || file_alignment < 512 || file_alignment > 65536 ||
      !power_of_two(section_alignment) || section_alignment < PAGE || section_alignment < file_alignment) {
    return std::nullopt;
  }
  // The loader maps SizeOfHeaders bytes of the file as the headers, and the
  // launcher reads its own from their first page: the section table must be
  // among them, in that page.
  const std::uint64_t table_end = table + sections * PE_SECTION_HEADER;
  if (headers_size < table_end || table_end > PAGE) return std::nullopt;
  const auto header_of = [&](std::uint64_t i) {
    return image.subspan(table + i * PE_SECTION_HEADER, PE_SECTION_HEADER);
  };
  std::optional<std::uint64_t> found;
  for (std::uint64_t i = 0; i < sections; ++i) {
    if (pe_section_name(header_of(i)) != name) continue;
    if (found) return std::nullopt;  // two of that name: which one is meant is anyone's guess
    found = i;
  }
  if (!found) return std::nullopt;
  const PeSection s = pe_section_at(header_of(*found));
  // Only a layout whose bytes are the same in the file and in the mapped image:
  // an offset past the headers that the loader does not round down to 512,
  // every byte read from the file rather than the zero fill behind it, the
  // address where the loader puts it, and no other section, header or directory
  // mapped over it, nor any section over the headers.
  if (s.raw_at < headers_size || s.raw_at % file_alignment != 0 || s.virtual_size == 0 || s.virtual_size > s.raw_size ||
      s.address % section_alignment != 0 || s.address + s.virtual_size > image_size) {
    return std::nullopt;
  }
  for (std::uint64_t i = 0; i < sections; ++i) {
    const PeSection other = pe_section_at(header_of(i));
    // One starting among the headers' pages, of any size (a VirtualSize of 0
    // maps SizeOfRawData), would change what the launcher reads of them.
    if (other.address < align_up(headers_size, section_alignment)) return std::nullopt;
    if (i != *found && overlaps(other.address, mapped_extent(other, section_alignment), s.address, s.virtual_size)) {
      return std::nullopt;
    }
  }
  for (std::uint64_t d = 0; d < directories; ++d) {
    const std::uint64_t rva = read_le(image, optional + OPTIONAL_FIELDS + d * 8, 4);
    const std::uint64_t size = read_le(image, optional + OPTIONAL_FIELDS + d * 8 + 4, 4);
    if (d != CERTIFICATE_DIRECTORY && overlaps(rva, size, s.address, s.virtual_size)) return std::nullopt;
  }
  if (view == PeView::mapped) return SectionPlace{s.address, s.virtual_size};
  if (!holds(image, s.raw_at, s.raw_size)) return std::nullopt;
  return SectionPlace{s.raw_at, s.virtual_size};
}

std::optional<SectionPlace> find_elf_section(std::span<const std::uint8_t> file, std::string_view name) {
  // ELFCLASS64, little-endian.
  if (!holds(file, 0, 64) || std::memcmp(file.data(),
                                         "\x7f"
                                         "ELF\x02\x01",
                                         6) != 0)
    return std::nullopt;
  const std::uint64_t table = read_le(file, 0x28, 8);
  const std::uint64_t entry = read_le(file, 0x3A, 2);
  const std::uint64_t count = read_le(file, 0x3C, 2);
  const std::uint64_t names_index = read_le(file, 0x3E, 2);
  if (entry != ELF_SECTION_HEADER || names_index >= count || !holds(file, table, count * entry)) {
    return std::nullopt;
  }
  const auto header_of = [&](std::uint64_t i) { return file.subspan(table + i * entry, entry); };
  const auto names = header_of(names_index);
  const std::uint64_t names_at = read_le(names, 0x18, 8);
  const std::uint64_t names_size = read_le(names, 0x20, 8);
  if (!holds(file, names_at, names_size)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto header = header_of(i);
    const std::uint64_t at = read_le(header, 0, 4);
    if (at >= names_size) continue;
    const char* chars = reinterpret_cast<const char*>(file.data() + names_at + at);
    if (std::string_view(chars, strnlen(chars, names_size - at)) != name) continue;
    const SectionPlace place{read_le(header, 0x18, 8), read_le(header, 0x20, 8)};
    if (!holds(file, place.offset, place.size)) return std::nullopt;
    return place;
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> launcher_section(std::span<const std::uint8_t> file) {
  std::optional<SectionPlace> place = find_pe_section(file, PAYLOAD_SECTION, PeView::file);
  if (place) {
    // The loader has applied them by the time the launcher reads its mapped
    // image; in the file they are still to come.
    const std::optional<SectionPlace> mapped = find_pe_section(file, PAYLOAD_SECTION, PeView::mapped);
    if (!mapped || !relocations_spare(file, mapped->offset, mapped->size)) return std::nullopt;
  } else {
    place = find_elf_section(file, PAYLOAD_SECTION);
  }
  if (!place) return std::nullopt;
  return file.subspan(place->offset, place->size);
}
