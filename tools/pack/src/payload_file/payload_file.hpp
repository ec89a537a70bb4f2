#pragma once
// Reading a payload file, a bare payload or a finished launcher of either target:
// its bytes, its index, each entry's contents checked against its digest, and the
// stored paths and name rules the commands that look into it share.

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

/// The stored digest of `entry`, as text a terminal shows safely.
std::string stored_digest(const FileEntry& entry);

/// The name rules of the system `file` is for: Linux for an ELF launcher; Windows
/// for a PE launcher and for a bare payload, which does not say (the stricter rules).
names::Rules name_rules_of(std::span<const std::uint8_t> file);

/// The path components of the stored path `stored` (".\dir\file"), or why it
/// could leave the directory it is extracted into: "..", ".", an empty
/// component (absolute and UNC forms), a drive or stream colon, a slash.
Failure split_stored_path(const std::string& stored, std::vector<std::string>& components, names::Rules rules);
