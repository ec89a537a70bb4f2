#pragma once
// The command line of `build`, which writes a finished launcher: its own options,
// with those it shares with `pack` read by pack's parser.

#include <span>
#include <string>
#include <string_view>

#include "pack_failure.hpp"

/// What `pack` was asked to do; numbers already checked against their ranges.
struct PackArgs {
  std::string app_dir;
  std::string exe;
  std::string out;
  int quality = 11;
  int window = 22;
  unsigned jobs = 0;  // 0: one worker per core
  bool quiet = false;
};

enum class Target { windows, linux };

/// What `build` was asked to do: the pack of an application directory, or a ready
/// payload, put into the stub for `target`.
struct BuildArgs {
  PackArgs pack;         // app_dir empty when `payload` is given
  std::string payload;   // --payload FILE
  Target target = Target::windows;
  std::string icon;      // --icon FILE.ico (Windows only)
  std::string name = "kelvanto";  // the installation folder's name
  std::string stub;      // --stub FILE: a launcher stub other than the one beside the packer
};

/// Parses the arguments of `pack` (after the command's name), for `command`'s messages.
Failure parse_pack_args(std::string_view command, std::span<const std::string_view> args, PackArgs& pack);

/// Parses the arguments of `build` (after the command's name).
Failure parse_build_args(std::span<const std::string_view> args, BuildArgs& build);
