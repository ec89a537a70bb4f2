#pragma once
// Looking into a finished payload: listing its entries and checking them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "names.hpp"
#include "payload_index.hpp"

/// One row per entry ("path<TAB>compressed size<TAB>stored digest"), then
/// "executable<TAB>path"; each line ends with a newline. Names and digests come
/// from the file, so they are shown by text::printable.
std::string list_rows(const PayloadIndex& reader);

/// One line per entry whose path could lead out of the installation directory
/// (split_stored_path), whose stream does not decode or whose contents do not
/// match its digest, and one for such an executable path, names judged by `rules`
/// (the target's). Empty when all are sound.
std::vector<std::string> verify_entries(const PayloadIndex& reader, names::Rules rules);

/// For a finished launcher whose record asks for a progress window, the rows
/// "progress window<TAB>yes" and "window title<TAB>TITLE"; else nothing.
std::string launcher_rows(std::span<const std::uint8_t> file);

/// The list command: prints list_rows of the payload file, then launcher_rows. Returns the exit status.
int run_list(const std::filesystem::path& payload);

/// The verify command: prints each problem, then a summary, and notes an
/// executable that names no entry. Returns the exit status.
int run_verify(const std::filesystem::path& payload);
