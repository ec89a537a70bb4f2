/*
 * Turns the payload bytes into a list of entries and the executable path by walking forward from
 * offset 0. index_payload repeats index_next, which handles one piece per call and keeps its
 * position in the IndexWalk, so a caller can also take the steps itself. Each length read from the
 * bytes is checked against the payload's end before the field behind it is touched. Streams and
 * digests stay views into the payload, while paths are decoded into strings.
 */
#include "payload_index.hpp"

#include <cstring>

#include "text.hpp"

namespace {

// Offsets are 64-bit so a length field near 2^32 cannot wrap around the checks.
using Offset = std::uint64_t;

std::uint32_t read_be32(std::span<const std::uint8_t> payload, Offset at) {
  return (std::uint32_t(payload[at]) << 24) | (std::uint32_t(payload[at + 1]) << 16) |
         (std::uint32_t(payload[at + 2]) << 8) | std::uint32_t(payload[at + 3]);
}

std::string range_error(Offset end, Offset length) {
  return "range end index " + std::to_string(end) + " out of range for slice of length " + std::to_string(length);
}

std::string index_error(Offset length, Offset index) {
  return "index out of bounds: the len is " + std::to_string(length) + " but the index is " + std::to_string(index);
}

// A fixed message: the launcher carries it, and building one costs the Windows
// stub kilobytes.
constexpr const char* EXE_PATH_ERROR = "the executable path is longer than 98301 bytes";
// Ties the number written in the message to the limit: changing MAX_EXE_PATH alone stops the
// build.
static_assert(MAX_EXE_PATH == 98301);

// Does no bounds check; the caller must know that eight bytes follow `at`.
bool is_magic(std::span<const std::uint8_t> payload, Offset at) {
  return std::memcmp(payload.data() + at, PAYLOAD_MAGIC.data(), PAYLOAD_MAGIC.size()) == 0;
}

}  // namespace

std::optional<std::string> index_next(std::span<const std::uint8_t> payload, IndexWalk& walk, PayloadIndex& reader) {
  const Offset length = payload.size();
  const Offset at = walk.at;
  // Offset 0 marks a walk that has not begun. Later steps start at 8 or beyond, so the opening
  // magic is checked once.
  if (at == 0) {
    if (length < PAYLOAD_MAGIC.size() || !is_magic(payload, 0)) return "bin file is not vaild!";
    walk.at = PAYLOAD_MAGIC.size();
    return std::nullopt;
  }
  // Eight bytes are needed to tell the trailer from an entry. A sound payload has them, since an
  // entry takes at least 4 + 4 + 32 bytes and the trailer starts with eight.
  if (at + 8 > length) return range_error(at + 8, length);
  if (is_magic(payload, at)) {
    // Checked before decoding, so an oversized tail is never copied. The subtraction cannot wrap,
    // because at + 8 is within the length by now.
    if (length - (at + 8) > MAX_EXE_PATH) return EXE_PATH_ERROR;
    reader.exe = text::decode_lenient(payload.subspan(at + 8));
    walk.done = true;
    return std::nullopt;
  }
  const Offset path_at = at + 4;
  const Offset path_end = path_at + read_be32(payload, at);
  if (path_end > length) return range_error(path_end, length);
  // Reports the payload's length as the index, whichever of the four length bytes is the first one
  // absent.
  if (path_end + 4 > length) return index_error(length, length);
  const Offset data_at = path_end + 4;
  const Offset data_end = data_at + read_be32(payload, path_end);
  if (data_end > length) return range_error(data_end, length);
  if (data_end + DIGEST_TEXT_SIZE > length) return range_error(data_end + DIGEST_TEXT_SIZE, length);
  // Added only after every check of the entry has passed, so a failure leaves the earlier entries
  // in `reader` but no half-filled one.
  FileEntry& entry = reader.files.emplace_back();
  entry.path = text::decode_lenient(payload.subspan(path_at, path_end - path_at));
  entry.data = payload.subspan(data_at, data_end - data_at);
  entry.md5 = payload.subspan(data_end, DIGEST_TEXT_SIZE);
  walk.at = data_end + DIGEST_TEXT_SIZE;
  return std::nullopt;
}

std::optional<std::string> index_payload(std::span<const std::uint8_t> payload, PayloadIndex& reader) {
  IndexWalk walk;
  // Ends on any input: a step fails, reaches the trailer, or moves `at` forward.
  while (!walk.done) {
    if (std::optional<std::string> error = index_next(payload, walk, reader)) return error;
  }
  return std::nullopt;
}
