#pragma once
// Looking into a finished payload: listing its entries and checking them.

#include <filesystem>
#include <string>
#include <vector>

#include "payload_index.hpp"

/// One row per entry ("path<TAB>compressed size<TAB>stored digest"), then
/// "executable<TAB>path"; each line ends with a newline.
std::string list_rows(const BinReader& reader);

/// One line per entry whose stream does not decode or whose contents do not
/// match its digest. Empty when every entry is sound.
std::vector<std::string> verify_entries(const BinReader& reader);

/// The list command: prints list_rows of the payload file. Returns the exit status.
int run_list(const std::filesystem::path& payload);

/// The verify command: prints each problem, then a summary, and notes an
/// executable that names no entry. Returns the exit status.
int run_verify(const std::filesystem::path& payload);
