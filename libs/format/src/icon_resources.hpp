#pragma once
// The launcher's icon from an .ico file: the images and the group KELVANTO_ICON
// as a PE resource tree, which replaces the stub's own resources.

#include <cstdint>
#include <span>
#include <vector>

#include "pack_failure.hpp"

/// One image of an .ico file: its first 8 directory bytes (width, height,
/// colours, reserved, planes, bit count) and its bytes (BMP or PNG), viewed.
struct IcoImage {
  std::span<const std::uint8_t> fields;
  std::span<const std::uint8_t> data;
};

/// The images of the .ico file `ico`; the reason when it has none or its
/// directory is damaged (wrong header, an image outside the file).
Failure parse_ico(std::span<const std::uint8_t> ico, std::vector<IcoImage>& images);

/// A resource tree holding `images` as RT_ICON 1..n and the group KELVANTO_ICON
/// naming them, laid out for a section at `rva`.
std::vector<std::uint8_t> icon_resource_tree(const std::vector<IcoImage>& images, std::uint32_t rva);

/// Gives the PE `image` the icon of `ico`: a section ".kvicon" holding its tree,
/// which the resource directory then names. Fails, leaving `image` as it was.
Failure set_pe_icon(std::vector<std::uint8_t>& image, std::span<const std::uint8_t> ico);
