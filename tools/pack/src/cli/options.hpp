#pragma once
// Splitting a command's arguments into options and operands by the usual
// spellings: "--name VALUE", "--name=VALUE", "-n VALUE", "-nVALUE", "-n" for a
// flag, and "--" before operands that start with "-". Shared by the commands.

#include <span>
#include <string_view>
#include <vector>

#include "pack_failure.hpp"

/// One option a command accepts: its long spelling ("--exe"), a short one or '\0'
/// for none, and whether it takes a value.
struct OptionSpec {
  std::string_view long_name;
  char short_name = '\0';
  bool takes_value = false;
};

/// One argument after splitting: an option by its long spelling with its value
/// (empty for a flag), or an operand (`name` empty). `spelled` is what was typed.
struct SplitArg {
  std::string_view name;
  std::string_view value;
  std::string_view spelled;
};

/// Splits `args` by `specs` into `out`, in order. Fails, naming the argument, on an
/// unknown option, a value missing, or a value given to a flag.
Failure split_options(std::span<const std::string_view> args, std::span<const OptionSpec> specs,
                      std::vector<SplitArg>& out);
