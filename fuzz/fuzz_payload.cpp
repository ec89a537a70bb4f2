// libFuzzer target over the payload reader: indexing (index_payload, read_index)
// and stream decoding (decode_stream, decompress).
//
// Linked with fuzz_failure.cpp, so fail() throws FuzzFailure instead of ending the
// process: a documented failure is an outcome to check, not a crash. Crashes,
// sanitizer reports and the checks below are findings.
#include <brotli/decode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checked_payload.hpp"
#include "fuzz_failure.hpp"
#include "text.hpp"

namespace {

// Output past this, over all streams of one input, is a decompression bomb, not
// a finding: the streams after it are not decoded.
constexpr std::size_t OUTPUT_CAP = 8u << 20;

[[noreturn]] void finding(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "finding: %s [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) finding(what, detail);
}

std::uint64_t read_be32(std::span<const std::uint8_t> p, std::size_t at) {
  return (std::uint64_t(p[at]) << 24) | (std::uint64_t(p[at + 1]) << 16) | (std::uint64_t(p[at + 2]) << 8) | p[at + 3];
}

std::string_view chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads "<prefix><a><middle><b>" and returns a and b; false when it is not that shape.
bool two_numbers(std::string_view text, std::string_view prefix, std::string_view middle, std::uint64_t& a,
                 std::uint64_t& b) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  const std::string rest(text.substr(prefix.size()));
  char* end = nullptr;
  a = std::strtoull(rest.c_str(), &end, 10);
  if (end == rest.c_str() || std::string_view(end).substr(0, middle.size()) != middle) return false;
  const char* second = end + middle.size();
  b = std::strtoull(second, &end, 10);
  return end != second && *end == '\0';
}

// The documented index failures, with numbers that fit a payload of `size` bytes.
void check_index_error(const std::string& error, const std::uint8_t* data, std::size_t size) {
  std::uint64_t a = 0, b = 0;
  if (error == "bin file is not vaild!") {
    check(size < PAYLOAD_MAGIC.size() || std::memcmp(data, PAYLOAD_MAGIC.data(), PAYLOAD_MAGIC.size()) != 0,
          "sound magic rejected");
  } else if (two_numbers(error, "range end index ", " out of range for slice of length ", a, b)) {
    check(b == size && a > size, "range end numbers", error);
  } else if (two_numbers(error, "index out of bounds: the len is ", " but the index is ", a, b)) {
    check(a == size && b >= size, "index numbers", error);
  } else if (error == "the executable path is longer than 98301 bytes") {
    check(size > MAX_EXE_PATH, "executable path length", error);
  } else {
    finding("undocumented index failure", error);
  }
}

// The entries must tile the payload exactly as the format lays them out.
void check_layout(std::span<const std::uint8_t> payload, const PayloadIndex& reader) {
  std::size_t at = PAYLOAD_MAGIC.size();
  for (const FileEntry& entry : reader.files) {
    const std::size_t data_at = static_cast<std::size_t>(entry.data.data() - payload.data());
    check(data_at >= at + 8 && data_at + entry.data.size() + 32 <= payload.size(), "entry outside the payload");
    const std::size_t path_end = data_at - 4;
    check(read_be32(payload, at) == path_end - (at + 4), "path length field");
    check(read_be32(payload, path_end) == entry.data.size(), "data length field");
    check(entry.md5.size() == 32 && entry.md5.data() == entry.data.data() + entry.data.size(), "digest span");
    const std::string_view raw_path = chars(payload.subspan(at + 4, path_end - (at + 4)));
    check(text::is_valid_utf8(entry.path), "path is not UTF-8");
    if (text::is_valid_utf8(raw_path)) check(entry.path == raw_path, "valid path changed by decoding");
    at = data_at + entry.data.size() + 32;
  }
  check(at + 8 <= payload.size() && chars(payload.subspan(at, 8)) == PAYLOAD_MAGIC, "end magic");
  check(text::is_valid_utf8(reader.exe), "exe path is not UTF-8");
  const std::string_view raw_exe = chars(payload.subspan(at + 8));
  if (text::is_valid_utf8(raw_exe)) check(reader.exe == raw_exe, "valid exe path changed by decoding");
}

enum class Reference { decoded, corrupt, too_big };

// The same stream decoded with all of its input at hand at once.
Reference reference_decode(std::span<const std::uint8_t> stream, std::size_t cap, std::vector<std::uint8_t>& out) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buffer[1 << 16];
  Reference verdict = Reference::corrupt;
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (out.size() > cap) {
      verdict = Reference::too_big;
      break;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    verdict = result == BROTLI_DECODER_RESULT_SUCCESS ? Reference::decoded : Reference::corrupt;
    break;
  }
  BrotliDecoderDestroyInstance(decoder);
  return verdict;
}

// Decodes `entry` both ways within `budget` output bytes, which it lowers.
void check_decompress(const FileEntry& entry, std::size_t& budget) {
  std::vector<std::uint8_t> expected;
  const Reference reference = reference_decode(entry.data, budget, expected);
  budget = reference == Reference::too_big ? 0 : budget - expected.size();
  if (reference == Reference::too_big) return;
  try {
    Bytes got;
    decompress(entry, got);
    check(reference == Reference::decoded, "decompress accepted a stream the decoder rejects");
    check(
        got.size() == expected.size() && (got.size() == 0 || std::memcmp(got.data(), expected.data(), got.size()) == 0),
        "decompress output differs");
  } catch (const FuzzFailure& failure) {
    check(failure.message == "Invalid Data", "decompress failure message", failure.message);
    check(reference == Reference::corrupt, "decompress rejected a stream the decoder accepts");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  PayloadIndex indexed;
  const std::string error = index_payload(payload, indexed).value_or("");
  try {
    const PayloadIndex reader = read_index(payload);
    check(error.empty(), "read_index accepted what index_payload rejects", error);
    check(reader.files.size() == indexed.files.size() && reader.exe == indexed.exe, "two indexes differ");
  } catch (const FuzzFailure& failure) {
    check(failure.message == error && !error.empty(), "read_index failure message", failure.message);
  }
  if (!error.empty()) {
    check_index_error(error, data, size);
    return 0;
  }
  check_layout(payload, indexed);
  std::size_t budget = OUTPUT_CAP;
  for (const FileEntry& entry : indexed.files) check_decompress(entry, budget);
  return 0;
}
