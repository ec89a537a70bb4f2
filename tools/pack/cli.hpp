#pragma once
// The packer's command line: which command to run and its arguments.

#include <span>
#include <string>
#include <string_view>

#include "options.hpp"
#include "pack_failure.hpp"

enum class Command { help, version, pack, build, list, verify, extract };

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

enum class Target { windows, linux };

/// What `build` was asked to do: the pack of an application directory, or a ready
/// payload, put into the stub for `target` (pack.for_windows says the same).
struct BuildArgs {
  PackArgs pack;        // app_dir empty when `payload` is given
  std::string payload;  // --payload FILE
  Target target = Target::windows;
  std::string icon;               // --icon FILE.ico (Windows only)
  std::string name = "kelvanto";  // the installation folder's name
  std::string stub;               // --stub FILE: a stub other than the one beside the packer
  bool unchecked = false;         // --unchecked: a ready payload goes in unverified
  bool progress_window = false;   // --progress-window: the launcher shows its first start
  std::string title;              // --title TEXT: the window's title (default the name)
  bool remove_stale = false;      // --remove-stale: an installation record, files a newer payload dropped removed
};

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

/// The options of pack, which build takes too.
std::span<const OptionSpec> pack_options();

/// Applies one option of pack_options() to `pack`.
Failure apply_pack_option(const SplitArg& arg, PackArgs& pack);
