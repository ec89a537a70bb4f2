#pragma once
// Writing the payload container: the bytes index_payload reads, appended to a
// buffer piece by piece, so a writer can send each piece on as it is made.
// Layout: the magic; per entry the path length and path, the stream length and
// Brotli stream, 32 hex digest characters; the magic again; the executable path.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// Appends the magic that opens a payload.
void append_payload_header(std::vector<std::uint8_t>& out);

/// Appends one entry (lengths big-endian, 32 bits). False, appending nothing,
/// when `path` or `stream` is 4 GiB or longer or `md5_hex` is not 32 characters.
bool append_payload_entry(std::vector<std::uint8_t>& out, std::string_view path, std::span<const std::uint8_t> stream,
                          std::string_view md5_hex);

/// Appends the magic that closes the entries, then the executable path `exe`.
void append_payload_trailer(std::vector<std::uint8_t>& out, std::string_view exe);
