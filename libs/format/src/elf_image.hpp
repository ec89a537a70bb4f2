#pragma once
// Adding a section to a 64-bit little-endian ELF file, as bytes: the payload goes
// into a prebuilt Linux launcher stub as a section that is not loaded; the
// launcher maps its own file and finds it by name.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pack_failure.hpp"

/// Appends the section `name` holding `contents` (not allocated, so the program's
/// segments are unchanged), a section-name table that names it, and a new section
/// header table. Fails, leaving `file` as it was, on a file it cannot extend.
Failure append_elf_section(std::vector<std::uint8_t>& file, std::string_view name,
                           std::span<const std::uint8_t> contents);
