/*
 * Appends the pieces of a payload to a byte buffer. The caller keeps the order: the header once,
 * then any number of entries, then the trailer, after which nothing may follow because the reader
 * takes the rest as the executable path. No state is kept between calls.
 */
#include "payload_writer.hpp"

#include "payload_index.hpp"

namespace {

constexpr std::uint64_t MAX_FIELD_SIZE = 0xFFFFFFFFu;

void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Writes the low 32 bits, highest byte first: 7 becomes 00 00 00 07. Callers check the range
// beforehand.
void append_be32(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

void append_payload_header(std::vector<std::uint8_t>& out) { append_text(out, PAYLOAD_MAGIC); }

bool append_payload_entry(std::vector<std::uint8_t>& out, std::string_view path, std::span<const std::uint8_t> stream,
                          std::string_view md5_hex) {
  // All checks come before the first append, so a refused entry leaves `out` unchanged.
  if (path.size() > MAX_FIELD_SIZE || stream.size() > MAX_FIELD_SIZE || md5_hex.size() != DIGEST_TEXT_SIZE) {
    return false;
  }
  append_be32(out, path.size());
  append_text(out, path);
  append_be32(out, stream.size());
  out.insert(out.end(), stream.begin(), stream.end());
  append_text(out, md5_hex);
  return true;
}

void append_payload_trailer(std::vector<std::uint8_t>& out, std::string_view exe) {
  append_text(out, PAYLOAD_MAGIC);
  append_text(out, exe);
}
