#pragma once
// The build command: a finished launcher from a launcher stub and a payload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "args/command_args.hpp"
#include "pack_failure.hpp"

/// The file name of the launcher stub for `target` that ships beside the packer.
std::string_view stub_file_name(Target target);

/// Puts the launcher record of `install_name`, `payload` and, when present, the
/// progress window's `window_title` and the installation record's switches
/// (`record_flags`: --remove-stale, --quick-check) into `stub` as its payload section (PE for
/// windows, ELF for linux). Fails on a stub of the other format, one that
/// carries a payload already, or one it cannot extend.
Failure make_launcher(std::vector<std::uint8_t>& stub, Target target, std::string_view install_name,
                      std::span<const std::uint8_t> payload,
                      std::optional<std::string_view> window_title = std::nullopt, std::uint32_t record_flags = 0);

/// The build command. Returns the exit status: 0 done, 1 bad input.
int run_build(const BuildArgs& args);
