#pragma once
// The packer's command line: which command to run and its arguments.

#include <span>
#include <string>
#include <string_view>

#include "args/command_args.hpp"
#include "pack_failure.hpp"

/// A parsed command line. On bad usage `error` says why and the rest is not to be used.
struct CommandLine {
  Command command = Command::help;
  Command topic = Command::help;  // the command named first, whose usage --help and errors point to
  PackArgs pack;
  BuildArgs build;
  std::string payload;  // for list, verify and extract
  std::string out_dir;  // for extract
  Failure error;
};

/// Parses the arguments after the program name.
CommandLine parse_command_line(std::span<const std::string_view> args);

/// The usage text --help prints: of `topic` alone, or of every command for
/// Command::help.
std::string usage_text(Command topic);

/// The line that follows a usage error: "see 'kelvanto-pack CMD --help'".
std::string see_help_line(Command topic);

/// The line printed by --version: "kelvanto-pack <version>".
std::string version_line();
