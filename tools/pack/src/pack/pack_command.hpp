#pragma once
// The packer's run from its arguments; the entry point of each platform
// (entry_posix.cpp, entry_win32.cpp) hands them over as UTF-8.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

/// Runs the command `args` (the arguments after the program name) asks for.
/// Returns the exit status: 0 done, 1 bad input, 2 bad usage.
int pack_main(std::span<const std::string_view> args);

#include "pack_failure.hpp"

struct PackArgs;

/// Why the file `out` (UTF-8, as given) cannot be written: a directory, inside
/// `app_dir` (when given), or a folder that takes no new file, with the system's reason.
Failure output_problem(const std::string& out, const std::string& app_dir);

/// Packs `args.app_dir` into the payload file `out` (args.out names it in the
/// summary line), printing warnings, problems and progress. Returns the exit status.
int run_pack_into(const PackArgs& args, const std::filesystem::path& out);
