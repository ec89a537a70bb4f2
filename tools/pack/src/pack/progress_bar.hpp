#pragma once
// The lines the packer shows on standard error while it works.

#include <cstdint>
#include <string>
#include <string_view>

/// "packed .\dir\file  <in> -> <out> bytes": one file done, shown when standard
/// error is not a terminal.
std::string packed_line(std::string_view stored_path, std::uint64_t bytes_in, std::uint64_t bytes_out);

/// The live progress bar (no line end): bar, percentage, bytes done of `total`
/// and the time left, estimated from the rate so far.
std::string progress_bar(std::uint64_t done, std::uint64_t total, double elapsed_seconds);

/// "packed N files: <in> -> <out> bytes (P%) into OUT".
std::string summary_line(std::uint64_t files, std::uint64_t bytes_in, std::uint64_t bytes_out, std::string_view out);

/// `bytes` for people: "512 B", "12.3 MiB".
std::string human_size(std::uint64_t bytes);
