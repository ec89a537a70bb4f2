#pragma once
// The command line of `pack`: its options, which build takes too.

#include <span>

#include "args/command_args.hpp"
#include "cli/options.hpp"
#include "pack_failure.hpp"

/// The options of pack, which build takes too.
std::span<const OptionSpec> pack_options();

/// Applies one option of pack_options() to `pack`.
Failure apply_pack_option(const SplitArg& arg, PackArgs& pack);
