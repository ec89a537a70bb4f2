#pragma once
// The packer's command line: which command to run and its arguments.

#include <span>
#include <string>
#include <string_view>

#include "pack_failure.hpp"

enum class Command { help, version, pack, list, verify };

/// What `pack` was asked to do; numbers already checked against their ranges.
struct PackArgs {
  std::string app_dir;
  std::string exe;
  std::string out;
  int quality = 11;
  int window = 22;
  unsigned jobs = 0;  // 0: one worker per core
  bool quiet = false;
  bool for_windows = true;  // --target: names that Windows holds as one are an error, not a warning
};

/// A parsed command line. On bad usage `error` says why and the rest is not to be used.
struct CommandLine {
  Command command = Command::help;
  PackArgs pack;
  std::string payload;  // for list and verify
  Failure error;
};

/// Parses the arguments after the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

/// The usage text printed by --help and after a usage error.
std::string_view usage_text();

/// The line printed by --version: "kelvanto-pack <version>".
std::string version_line();
