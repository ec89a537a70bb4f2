#pragma once
// Adding a section to a PE32+ image, as bytes: the payload goes into a prebuilt
// launcher stub as read-only initialized data, with headers the loader and an
// Authenticode signer accept.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pack_failure.hpp"

/// Appends a read-only initialized-data section `name` (8 bytes at most) holding
/// `contents` as the image's last section, in file and memory: section table,
/// SizeOfImage, SizeOfInitializedData and the checksum follow; nothing comes
/// after it. Fails, leaving `image` as it was, on an image it cannot extend.
Failure append_pe_section(std::vector<std::uint8_t>& image, std::string_view name,
                          std::span<const std::uint8_t> contents);

/// The RVA append_pe_section would give the next section; none when `image` is
/// no PE32+ image.
std::optional<std::uint32_t> next_section_rva(std::span<const std::uint8_t> image);

/// Points the resource directory of the PE32+ `image` (checked by a successful
/// append_pe_section) at `rva`, `size`, and brings the checksum up to date.
void set_resource_directory(std::vector<std::uint8_t>& image, std::uint32_t rva, std::uint32_t size);

/// The PE checksum of `image`, whose own checksum field (4 bytes at
/// `checksum_at`) is left out of the sum.
std::uint32_t pe_checksum(std::span<const std::uint8_t> image, std::size_t checksum_at);

/// Where the resource directory of the PE32+ `image` lies: RVA and size, both 0
/// when it has none; no value when `image` is no PE32+ image.
struct DirectoryPlace {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};
std::optional<DirectoryPlace> resource_directory(std::span<const std::uint8_t> image);

/// The file's bytes from `rva` to the end of the raw data of the section that
/// holds it; no value when none does.
std::optional<std::span<const std::uint8_t>> bytes_at_rva(std::span<const std::uint8_t> image, std::uint32_t rva);
