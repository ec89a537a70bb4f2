#pragma once
// The POSIX mode an installed file is given, shared by the Linux launcher and
// the packer's extract, so an extracted tree runs as an installed one does.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

/// 0755 for contents that start as a program ("\x7f" "ELF", "#!"), else 0644,
/// to be narrowed by the umask. Unpacked programs and scripts must stay
/// runnable; nothing is group- or other-writable, so another account cannot
/// replace what runs next.
inline std::uint32_t installed_file_mode(std::span<const std::uint8_t> contents) {
  const auto starts_with = [&](std::string_view magic) {
    return contents.size() >= magic.size() && std::memcmp(contents.data(), magic.data(), magic.size()) == 0;
  };
  return (starts_with("\x7f"
                      "ELF") ||
                  starts_with("#!")
              ? 0777u
              : 0666u) &
         ~0022u;
}
