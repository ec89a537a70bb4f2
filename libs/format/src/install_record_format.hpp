#pragma once
// The bytes of an installation record: the stored paths of the files kelvanto
// launchers put in one installation folder, kept beside it by launchers built
// with --remove-stale. Pure: written and read whole, by the launcher only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace install_record_format {

/// What a record begins with.
inline constexpr std::string_view MAGIC = "kvfiles1";

/// The record naming `stored` (stored paths as the payload holds them): the
/// magic, their count (u32 LE), each one's length (u32 LE) and bytes, then the
/// 64-bit FNV-1a of everything before it (u64 LE), which tells of damage.
std::vector<std::uint8_t> encode(std::span<const std::string> stored);

/// The stored paths a record names, in its order; absent when `bytes` is no
/// whole, undamaged record. The names themselves are not checked here.
std::optional<std::vector<std::string>> decode(std::span<const std::uint8_t> bytes);

}  // namespace install_record_format
