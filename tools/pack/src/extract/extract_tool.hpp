#pragma once
// The extract command: a payload's files written under a directory of the user's
// choosing, each checked against its digest; nothing is run.

#include <filesystem>
#include <string>
#include <vector>

#include "names.hpp"
#include "pack_failure.hpp"

/// The path components of the stored path `stored` (".\dir\file"), or why it
/// could leave the directory it is extracted into: "..", ".", an empty
/// component (absolute and UNC forms), a drive or stream colon, a slash.
Failure split_stored_path(const std::string& stored, std::vector<std::string>& components, names::Rules rules);

/// The extract command: writes every entry of the payload or launcher `file`
/// under `out_dir`. Checks every path first and writes nothing when one would
/// leave `out_dir`. Returns the exit status.
int run_extract(const std::filesystem::path& file, const std::filesystem::path& out_dir);
