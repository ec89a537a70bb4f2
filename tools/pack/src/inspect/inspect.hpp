#pragma once
// Looking into a finished payload: listing its entries and checking them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "names.hpp"
#include "pack_failure.hpp"
#include "payload_index.hpp"

/// Reads the whole file `path` into `bytes`; the system's reason on failure.
Failure read_file_bytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);

/// The payload inside `file`: the file itself when it is a bare payload, else the
/// payload of a finished launcher of either target; empty when it is neither.
std::span<const std::uint8_t> payload_of(std::span<const std::uint8_t> file);

/// Reads and indexes the payload of the payload or launcher file `path`, which
/// `bytes` then holds; prints the reason and returns false on failure.
bool load(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, PayloadIndex& reader);

/// Decoded bytes held at once while an entry is checked or written, whatever
/// its stream decodes to.
inline constexpr std::size_t DECODE_PIECE = std::size_t(1) << 20;

/// Takes one piece of an entry's decoded contents; a failure ends the decoding.
using PieceSink = std::function<Failure(std::span<const std::uint8_t> piece)>;

/// Decodes `entry`'s stream in pieces of at most DECODE_PIECE bytes, hands each
/// to `take` (the last one possibly empty, and at least one for every entry)
/// and compares the contents' digest with the stored one. The problem, without
/// the entry's path: "stream does not decode: ...", "digest mismatch: ...", or
/// what `take` returned.
Failure decode_checked(const FileEntry& entry, const PieceSink& take);

/// One row per entry ("path<TAB>compressed size<TAB>stored digest"), then
/// "executable<TAB>path"; each line ends with a newline. Names and digests come
/// from the file, so they are shown by text::printable.
std::string list_rows(const PayloadIndex& reader);

/// One line per entry whose path could lead out of the installation directory
/// (split_stored_path), whose stream does not decode or whose contents do not
/// match its digest, and one for such an executable path, names judged by `rules`
/// (the target's). Empty when all are sound.
std::vector<std::string> verify_entries(const PayloadIndex& reader, names::Rules rules);

/// The name rules of the system `file` is for: Linux for an ELF launcher; Windows
/// for a PE launcher and for a bare payload, which does not say (the stricter rules).
names::Rules name_rules_of(std::span<const std::uint8_t> file);

/// For a finished launcher whose record asks for a progress window, the rows
/// "progress window<TAB>yes" and "window title<TAB>TITLE"; else nothing.
std::string launcher_rows(std::span<const std::uint8_t> file);

/// The list command: prints list_rows of the payload file, then launcher_rows. Returns the exit status.
int run_list(const std::filesystem::path& payload);

/// The verify command: prints each problem, then a summary, and notes an
/// executable that names no entry. Returns the exit status.
int run_verify(const std::filesystem::path& payload);
