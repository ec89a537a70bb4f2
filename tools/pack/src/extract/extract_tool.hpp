#pragma once
// The extract command: a payload's files written under a directory of the user's
// choosing, each checked against its digest; nothing is run.

#include <filesystem>

/// The extract command: writes every entry of the payload or launcher `file`
/// under `out_dir`. Checks every path first and writes nothing when one would
/// leave `out_dir`. Returns the exit status.
int run_extract(const std::filesystem::path& file, const std::filesystem::path& out_dir);
