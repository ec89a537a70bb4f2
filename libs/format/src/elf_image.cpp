#include "elf_image.hpp"

#include <cstring>

#include "little_endian.hpp"
namespace {

constexpr std::size_t HEADER_SIZE = 64;  // a section header of ELF64
constexpr std::uint32_t PROGBITS = 1;
constexpr std::uint64_t RESERVED_INDEX = 0xFF00;

std::uint64_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) { return read_le(b, at, width); }
void put(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width, std::uint64_t v) {
  write_le(b, at, width, v);
}
void pad_to(std::vector<std::uint8_t>& b, std::size_t alignment) {
  b.resize((b.size() + alignment - 1) / alignment * alignment, 0);
}

/// The section header table and the section-name table as the file has them.
struct ElfLayout {
  std::uint64_t table = 0;
  std::uint64_t count = 0;
  std::uint64_t names_index = 0;
  std::uint64_t names_at = 0;
  std::uint64_t names_size = 0;
};

Failure read_layout(std::span<const std::uint8_t> file, ElfLayout& layout) {
  if (file.size() < 64 || std::memcmp(file.data(),
                                      "\x7f"
                                      "ELF\x02\x01",
                                      6) != 0) {
    return "not a 64-bit little-endian ELF file";
  }
  layout.table = get(file, 0x28, 8);
  layout.count = get(file, 0x3C, 2);
  layout.names_index = get(file, 0x3E, 2);
  if (get(file, 0x3A, 2) != HEADER_SIZE || layout.count == 0 || layout.count + 1 >= RESERVED_INDEX ||
      layout.names_index >= layout.count || layout.table > file.size() ||
      layout.count * HEADER_SIZE > file.size() - layout.table) {
    return "the ELF file's section headers are damaged";
  }
  const std::size_t names = layout.table + layout.names_index * HEADER_SIZE;
  layout.names_at = get(file, names + 0x18, 8);
  layout.names_size = get(file, names + 0x20, 8);
  if (layout.names_at > file.size() || layout.names_size > file.size() - layout.names_at) {
    return "the ELF file's section names are damaged";
  }
  return {};
}

}  // namespace

Failure append_elf_section(std::vector<std::uint8_t>& file, std::string_view name,
                           std::span<const std::uint8_t> contents) {
  ElfLayout layout;
  if (Failure error = read_layout(file, layout)) return error;
  const std::span<const std::uint8_t> old(file);
  // A header table at the end of the file (the linker's habit) is replaced, not kept.
  const bool table_last = layout.table + layout.count * HEADER_SIZE == file.size();
  std::vector<std::uint8_t> out(old.begin(),
                                table_last ? old.begin() + static_cast<std::ptrdiff_t>(layout.table) : old.end());
  const std::uint64_t names_at = out.size();
  out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(layout.names_at),
             old.begin() + static_cast<std::ptrdiff_t>(layout.names_at + layout.names_size));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  const std::uint64_t names_size = out.size() - names_at;
  pad_to(out, 16);
  const std::uint64_t contents_at = out.size();
  out.insert(out.end(), contents.begin(), contents.end());
  pad_to(out, 8);
  const std::uint64_t table_at = out.size();
  out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(layout.table),
             old.begin() + static_cast<std::ptrdiff_t>(layout.table + layout.count * HEADER_SIZE));
  const std::size_t names = table_at + layout.names_index * HEADER_SIZE;
  put(out, names + 0x18, 8, names_at);
  put(out, names + 0x20, 8, names_size);
  const std::size_t added = out.size();
  out.resize(added + HEADER_SIZE, 0);
  put(out, added, 4, layout.names_size);  // the new name's offset in the name table
  put(out, added + 4, 4, PROGBITS);
  put(out, added + 0x18, 8, contents_at);
  put(out, added + 0x20, 8, contents.size());
  put(out, added + 0x30, 8, 1);  // alignment
  put(out, 0x28, 8, table_at);
  put(out, 0x3C, 2, layout.count + 1);
  file = std::move(out);
  return {};
}
