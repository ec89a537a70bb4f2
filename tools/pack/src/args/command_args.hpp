#pragma once
// The packer's commands and what each was asked to do: the command line fills
// these in, and the commands read them.

#include <string>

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
  bool quick_check = false;       // --quick-check: the record keeps each file's facts, unchanged files not read
  // The version block (Windows only), when --file-version is given; empty: not given.
  std::string file_version;  // --file-version X.Y[.Z[.W]]
  std::string product;       // --product TEXT
  std::string company;       // --company TEXT
  std::string description;   // --description TEXT
  std::string copyright;     // --copyright TEXT
};
