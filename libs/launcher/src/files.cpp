/*
 * Makes directory chains and computes file digests on top of the platform calls, reporting
 * failures through return values. Both `md5_file` overloads differ just in how they open the file;
 * the read loop behind them is shared.
 */
#include "files.hpp"

#include <vector>

#include "paths.hpp"

bool create_dir_all(const platform::NativePath& dir) {
  std::vector<platform::NativePath> missing;
  // Walks up until something opens: for a/b/c with a present, `missing` becomes a/b/c, a/b, and
  // the loop below makes them in reverse.
  for (platform::NativePath p = dir; !p.empty() && !platform::can_open(p);) {
    missing.push_back(p);
    platform::NativePath up = paths::parent(p);
    // A path that is its own parent has nothing above it; without this the loop would not end.
    if (up == p) break;
    p = std::move(up);
  }
  bool ok = true;
  // Just the last result counts, which is the one for `dir` itself. With nothing missing, `ok`
  // stays true.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) ok = platform::make_dir(*it);
  return ok;
}

namespace {

// The digest of an open file, or why it could not be read.
FileDigest md5_open_file(platform::InputFile& file, const platform::Md5Algorithm& algorithm,
                         std::span<std::uint8_t> buffer) {
  FileDigest result;
  platform::Md5 md5(algorithm);
  for (;;) {
    const platform::ReadChunk chunk = platform::read_chunk(file, buffer);
    if (chunk.error) {
      result.outcome = FileDigest::Outcome::unreadable;
      result.error = *chunk.error;
      return result;
    }
    // A read of 0 bytes means the end of the file, so `buffer` must hold at least one byte.
    if (chunk.size == 0) break;
    // A read may fill just part of the buffer; the rest still holds older bytes and must stay out
    // of the digest.
    md5.update(buffer.first(chunk.size));
  }
  const std::optional<platform::Md5Digest> digest = md5.finish();
  if (!digest) {
    result.outcome = FileDigest::Outcome::digest_failed;
    return result;
  }
  result.md5 = *digest;
  return result;
}

FileDigest unreadable(platform::OsError error) {
  FileDigest result;
  result.outcome = FileDigest::Outcome::unreadable;
  result.error = error;
  return result;
}

}  // namespace

FileDigest md5_file(const platform::NativePath& path, const platform::Md5Algorithm& algorithm,
                    std::span<std::uint8_t> buffer) {
  platform::InputFile file;
  if (const std::optional<platform::OsError> error = platform::open_for_reading(path, file)) return unreadable(*error);
  return md5_open_file(file, algorithm, buffer);
}

FileDigest md5_file(platform::InsideDir& inside, const platform::NativePath& path,
                    const platform::Md5Algorithm& algorithm, std::span<std::uint8_t> buffer) {
  platform::InputFile file;
  if (const std::optional<platform::OsError> error = platform::open_for_reading(inside, path, file)) {
    return unreadable(*error);
  }
  return md5_open_file(file, algorithm, buffer);
}
