#pragma once
// The packer's command line: which command to run and its arguments.

#include <span>
#include <string>
#include <string_view>

#include "build_cli.hpp"
#include "pack_failure.hpp"

enum class Command { help, pack, build, list, verify, extract };

/// A parsed command line. On bad usage `error` says why and the rest is not to be used.
struct CommandLine {
  Command command = Command::help;
  PackArgs pack;
  BuildArgs build;
  std::string payload;  // for list, verify and extract
  std::string out_dir;  // for extract
  Failure error;
};

/// Parses the arguments after the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

/// The usage text printed by --help and after a usage error.
std::string_view usage_text();
