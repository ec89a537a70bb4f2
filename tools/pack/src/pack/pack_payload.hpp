#pragma once
// Writes a payload: the files compressed by a pool of worker threads and
// written in walk order as they become ready, into a temporary file that is
// renamed into place only once complete.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "entry/encode.hpp"
#include "pack_failure.hpp"
#include "tree/walk.hpp"

enum class Progress { quiet, lines, bar };

struct PackSettings {
  EncodeSettings encode;
  unsigned jobs = 1;  // worker threads; the output does not depend on it
  Progress progress = Progress::quiet;
};

struct PackSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes_in = 0;   // contents read
  std::uint64_t bytes_out = 0;  // size of the payload written
};

/// Packs `files` with `exe` (payload form) as the executable into `out`. On
/// failure, or when the packer is interrupted meanwhile, the temporary file is
/// removed and `out` is left as it was. Fails with the error line.
Failure write_payload(const std::vector<PackFile>& files, std::string_view exe, const std::filesystem::path& out,
                      const PackSettings& settings, PackSummary& summary);

/// The temporary file beside `out` that write_payload fills: "OUT.tmp-<pid>".
std::filesystem::path temp_path_for(const std::filesystem::path& out);
