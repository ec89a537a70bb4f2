#pragma once
// Looking into a finished payload: listing its entries and checking them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pack_failure.hpp"
#include "payload_index.hpp"

/// Why the stored path `stored` (".\\dir\\name") could lead out of the installation
/// directory or name something other than a plain file there: a ".." or empty
/// component, an absolute, drive, UNC or device form, a ':' (a stream), a trailing
/// dot or space. No value when it is safe.
Failure stored_path_problem(std::string_view stored);

/// One row per entry ("path<TAB>compressed size<TAB>stored digest"), then
/// "executable<TAB>path"; each line ends with a newline.
std::string list_rows(const BinReader& reader);

/// One line per entry whose path is unsafe (stored_path_problem), whose stream
/// does not decode or whose contents do not match its digest, and one for an
/// unsafe executable path. Empty when every entry is sound.
std::vector<std::string> verify_entries(const BinReader& reader);

/// The list command: prints list_rows of the payload file. Returns the exit status.
int run_list(const std::filesystem::path& payload);

/// The verify command: prints each problem, then a summary, and notes an
/// executable that names no entry. Returns the exit status.
int run_verify(const std::filesystem::path& payload);
