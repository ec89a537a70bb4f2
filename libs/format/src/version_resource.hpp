#pragma once
// The launcher's version block (VS_VERSIONINFO), which Windows shows on the
// file's Details page and in Task Manager: the bytes of the block, and the
// image's resource tree copied with the block beside what it holds (the icon).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack_failure.hpp"

/// What goes into the block; texts in UTF-8, checked by version_text_problem.
struct VersionInfo {
  std::array<std::uint16_t, 4> numbers{};  // major, minor, build, revision
  std::string version;                     // the numbers as given: "1.2" stays "1.2"
  std::string product;
  std::string description;
  std::string company;
  std::string copyright;
  std::string original_filename;
  std::string internal_name;
};

/// The longest text the block takes, in UTF-16 code units: the Details page
/// shows one line of a field, and no more than this fits on it.
inline constexpr std::size_t MAX_VERSION_TEXT = 256;

/// Reads "X.Y[.Z[.W]]", each part a decimal number up to 65535, into `info`.
Failure parse_file_version(std::string_view text, VersionInfo& info);

/// Why `text` cannot be a field of the block (not UTF-8, a control character,
/// longer than MAX_VERSION_TEXT); nothing when it can.
Failure version_text_problem(std::string_view text);

/// The VS_VERSIONINFO block: the fixed part with the numbers (file and product
/// alike), one string table for US English in Unicode (040904B0) holding
/// FileVersion, ProductVersion, ProductName, FileDescription, CompanyName,
/// LegalCopyright, OriginalFilename and InternalName, and one translation.
std::vector<std::uint8_t> version_info_block(const VersionInfo& info);

/// Gives the PE `image` the block as resource 16 (RT_VERSION) 1, US English:
/// a section ".kvver" holding a copy of the image's resource tree (its data
/// left where it is) with the block added, which the resource directory then
/// names. Fails, leaving `image` as it was.
Failure set_pe_version(std::vector<std::uint8_t>& image, const VersionInfo& info);

/// For a PE file with a version block: "version<TAB>a.b.c.d" (the fixed part)
/// and one row "version KEY<TAB>value" per string of its tables, values shown by
/// text::printable; else nothing.
std::string version_rows(std::span<const std::uint8_t> file);
