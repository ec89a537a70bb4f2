#pragma once
// The command line of `build`, which writes a finished launcher: its own options
// next to pack's, which it reads with pack's own rules.

#include <span>
#include <string_view>

#include "args/command_args.hpp"
#include "pack_failure.hpp"

/// Parses the arguments of `build` (after the command's name).
Failure parse_build_args(std::span<const std::string_view> args, BuildArgs& build);
