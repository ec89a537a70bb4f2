#pragma once
// Where a finished launcher keeps its payload: a section of its executable image
// (".kvpay") holding the launcher record, the installation folder's name followed
// by the payload. Pure lookups over bytes, for the launcher (its own image) and
// the packer (a launcher file); nothing here touches the system.
//
// A PE payload section is found only in a layout whose bytes the loader maps
// exactly as they lie in the file, so that the packer's list, verify and extract
// (reading the file) and the launcher (reading its mapped image) find the same
// section or none; any other layout is no launcher to either:
// - a PE32+ image; FileAlignment a power of two from 512 to 64 KiB,
//   SectionAlignment a power of two of at least a page and FileAlignment;
//   NumberOfRvaAndSizes no more than the optional header holds (the loader
//   reads that many, into the section table if need be);
// - SizeOfHeaders covers the headers and the section table, and the table ends
//   in the first page, which is what the launcher reads of its mapped image;
// - one section of the name; its raw data starts at or after SizeOfHeaders, at
//   a multiple of FileAlignment (so the loader's rounding down to 512 changes
//   nothing), and holds all of VirtualSize, which is not 0 (no zero fill read
//   as payload);
// - its address a multiple of SectionAlignment, its end inside SizeOfImage;
// - no other section mapped over it, nor any data directory but the
//   certificate's (a file offset);
// - no section starts among the headers' pages, whatever its size (a
//   VirtualSize of 0 maps SizeOfRawData);
// - in the file (launcher_section), no base relocation patches it or the
//   headers, the relocations read from the file bytes of one section at an
//   offset the loader does not round down to 512, no other section over them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The section's name in both image formats.
inline constexpr std::string_view PAYLOAD_SECTION = ".kvpay";

/// What the payload section holds: the installation folder's name, whether the
/// packer asked for a progress window (and its title), and the payload.
struct LauncherRecord {
  std::string install_name;
  std::optional<std::string> window_title;  // present when a progress window is wanted
  bool remove_stale = false;                // keeps an installation record, removes files a newer payload dropped
  bool quick_check = false;                 // the record keeps each file's facts: unchanged files are not read
  std::span<const std::uint8_t> payload;    // views the section
};

/// What a launcher record begins with.
inline constexpr std::string_view RECORD_MAGIC = "kvlaunch";

/// What the progress window's part of a record begins with. A record without it
/// is written as before the window existed, so such launchers stay the same bytes.
inline constexpr std::string_view WINDOW_MAGIC = "kvwindow";

/// What the installation record's part of a launcher record begins with, after
/// the window's: the switches that keep an installation record (u32 LE flags,
/// never 0). A record without it is written as before, so such launchers keep their bytes.
inline constexpr std::string_view INSTALL_RECORD_MAGIC = "kvrecord";

/// The installation record part's flag for --remove-stale.
inline constexpr std::uint32_t REMOVE_STALE_FLAG = 1;
/// The installation record part's flag for --quick-check.
inline constexpr std::uint32_t QUICK_CHECK_FLAG = 2;

/// The longest progress window title, in UTF-8 bytes.
inline constexpr std::size_t MAX_WINDOW_TITLE = 200;

/// The section contents for `install_name` and `payload`: "kvlaunch", the name's
/// length (u32 LE), the name; with `window_title`, "kvwindow", the title's length
/// (u32 LE) and the title; with `record_flags` (REMOVE_STALE_FLAG,
/// QUICK_CHECK_FLAG), "kvrecord" and those flags (u32 LE); then the payload to the section's end.
std::vector<std::uint8_t> encode_launcher_record(std::string_view install_name, std::span<const std::uint8_t> payload,
                                                 std::optional<std::string_view> window_title = std::nullopt,
                                                 std::uint32_t record_flags = 0);

/// Why `title` cannot be a progress window's title (empty, longer than
/// MAX_WINDOW_TITLE, control characters); null when it can. A plain text, so the
/// launcher that checks its record carries no formatting for it.
const char* window_title_problem(std::string_view title);

/// Reads a record out of `section`; the reason when it is none, its name is one
/// `build` refuses too (names::install_name_problem), or its window title is cut
/// short or not one, or its installation record part names switches it does not know.
std::optional<std::string> decode_launcher_record(std::span<const std::uint8_t> section, LauncherRecord& out);

/// A section's place: `offset` is a file offset or, for a mapped PE image, an RVA.
struct SectionPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

enum class PeView { file, mapped };

/// Finds the section `name` of the PE image whose headers start `image`: in the
/// file (raw offset) or as mapped by the loader (RVA), its virtual size in both.
/// No value when `image` is no PE32+, lacks it, or lays it out so that the
/// loader would map other bytes than the file holds there (the rules above);
/// base relocations, which only the file shows before they are applied, are
/// launcher_section's to check.
std::optional<SectionPlace> find_pe_section(std::span<const std::uint8_t> image, std::string_view name, PeView view);

/// Finds the section `name` of the 64-bit little-endian ELF file `file`, checked
/// to lie inside it. No value when `file` is no such ELF or lacks the section.
std::optional<SectionPlace> find_elf_section(std::span<const std::uint8_t> file, std::string_view name);

/// The payload section of a launcher file of either format, checked to lie
/// inside it; for PE, also that no base relocation patches it or the headers.
std::optional<std::span<const std::uint8_t>> launcher_section(std::span<const std::uint8_t> file);
