#pragma once
// File operations the extraction needs, written once over the platform seam's
// primitives.

#include <cstdint>
#include <span>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform_digest.hpp"

/// Creates `dir` and every missing directory above it, outermost first. False
/// when the last one could not be made.
bool create_dir_all(const platform::NativePath& dir);

/// What md5_file found.
struct FileDigest {
  enum class Outcome {
    digested,       // `md5` holds the digest of every byte of the file
    unreadable,     // the file could not be opened or read; `error` says why
    digest_failed,  // the system's MD5 failed
  };
  Outcome outcome = Outcome::digested;
  platform::Md5Digest md5{};
  platform::OsError error;
};

/// The MD5 of the file at `path`, read front to back through `buffer` (the
/// caller's, reused from file to file) rather than whole into memory.
FileDigest md5_file(const platform::NativePath& path, const platform::Md5Algorithm& algorithm,
                    std::span<std::uint8_t> buffer);
/// The same for the file `path` below the root of `inside`: a link below the root
/// is unreadable.
FileDigest md5_file(platform::InsideDir& inside, const platform::NativePath& path,
                    const platform::Md5Algorithm& algorithm, std::span<std::uint8_t> buffer);
