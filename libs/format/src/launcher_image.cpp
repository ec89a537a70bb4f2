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

// The NUL-padded section name of a PE section header.
std::string_view pe_section_name(std::span<const std::uint8_t> header) {
  const char* chars = reinterpret_cast<const char*>(header.data());
  return {chars, strnlen(chars, 8)};
}

}  // namespace

std::optional<std::string> decode_launcher_record(std::span<const std::uint8_t> section,
                                                  LauncherRecord& out) {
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
  return decode_window(out.payload, out);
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

std::optional<SectionPlace> find_pe_section(std::span<const std::uint8_t> image, std::string_view name,
                                            PeView view) {
  if (!holds(image, 0, 64) || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = read_le(image, 0x3C, 4);
  if (!holds(image, pe, 24) || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) return std::nullopt;
  const std::uint64_t sections = read_le(image, pe + 6, 2);
  const std::uint64_t optional_size = read_le(image, pe + 20, 2);
  const std::uint64_t table = pe + 24 + optional_size;
  if (!holds(image, table, sections * PE_SECTION_HEADER)) return std::nullopt;
  for (std::uint64_t i = 0; i < sections; ++i) {
    const auto header = image.subspan(table + i * PE_SECTION_HEADER, PE_SECTION_HEADER);
    if (pe_section_name(header) != name) continue;
    const std::uint64_t virtual_size = read_le(header, 8, 4);
    if (view == PeView::mapped) return SectionPlace{read_le(header, 12, 4), virtual_size};
    const SectionPlace place{read_le(header, 20, 4), std::min(virtual_size, read_le(header, 16, 4))};
    if (!holds(image, place.offset, place.size)) return std::nullopt;
    return place;
  }
  return std::nullopt;
}

std::optional<SectionPlace> find_elf_section(std::span<const std::uint8_t> file, std::string_view name) {
  // ELFCLASS64, little-endian.
  if (!holds(file, 0, 64) || std::memcmp(file.data(), "\x7f" "ELF\x02\x01", 6) != 0) return std::nullopt;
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
  if (!place) place = find_elf_section(file, PAYLOAD_SECTION);
  if (!place) return std::nullopt;
  return file.subspan(place->offset, place->size);
}
