#pragma once
// The pack command: an application directory into a payload file.

#include <filesystem>
#include <string>

#include "pack_failure.hpp"

struct PackArgs;

/// Why the file `out` (UTF-8, as given) cannot be written: a directory, inside
/// `app_dir` (when given), or a folder that takes no new file, with the system's reason.
Failure output_problem(const std::string& out, const std::string& app_dir);

/// Packs `args.app_dir` into the payload file `out` (args.out names it in the
/// summary line), printing warnings, problems and progress. Returns the exit status.
int run_pack_into(const PackArgs& args, const std::filesystem::path& out);
