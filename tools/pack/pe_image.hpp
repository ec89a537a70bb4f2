#pragma once
// Adding a section to a PE32+ image, as bytes: the payload goes into a prebuilt
// launcher stub as read-only initialized data, with headers the loader and an
// Authenticode signer accept.

#include <cstdint>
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

/// The PE checksum of `image`, whose own checksum field (4 bytes at
/// `checksum_at`) is left out of the sum.
std::uint32_t pe_checksum(std::span<const std::uint8_t> image, std::size_t checksum_at);
