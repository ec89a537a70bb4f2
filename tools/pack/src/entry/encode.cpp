/*
 * Compresses one file into a single Brotli stream and takes the MD5 of the same bytes in one pass.
 * encode_file opens the source and sets up encoder and digest; encode_pieces then reads up to 1
 * MiB at a time, updates the digest and hands the piece on in 64 KiB slices, whose output is
 * appended to the entry's stream. The end of the file has to reach the encoder as a finish
 * operation, or the stream stays incomplete. Workers meet in EncodeShared, whose counter they
 * raise and whose cancel flag they poll, and in the one MD5 algorithm object.
 */
#include "entry/encode.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os/os.hpp"
#include "platform_digest.hpp"
#include "text.hpp"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};
using Encoder = std::unique_ptr<BrotliEncoderState, EncoderDeleter>;

// Yields a null encoder when the library cannot create one, which the caller must test for. The
// null arguments select Brotli's default allocator.
Encoder make_encoder(const EncodeSettings& settings, std::uint64_t size_hint) {
  Encoder encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder) return encoder;
  BrotliEncoderState* state = encoder.get();
  BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(settings.quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(settings.window));
  // The parameter is 32 bits wide, so the hint is clamped before the cast: 0x100000000 would
  // otherwise turn into 0. It only tunes the encoder; a file whose size has changed since still
  // encodes correctly.
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min(size_hint, MAX_ENTRY_SIZE)));
  return encoder;
}

// Feeds `input` to the encoder, appending what it emits to `out`; `finish` ends the stream.
bool feed(BrotliEncoderState* state, std::span<const std::uint8_t> input, bool finish, std::vector<std::uint8_t>& out) {
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  const BrotliEncoderOperation op = finish ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
  for (;;) {
    // With no output buffer offered, the encoder keeps its output inside until
    // BrotliEncoderTakeOutput fetches it.
    std::size_t available_out = 0;
    if (!BrotliEncoderCompressStream(state, op, &available_in, &next_in, &available_out, nullptr, nullptr)) {
      return false;
    }
    // A size of 0 asks for as much as the encoder has ready in one run, possibly nothing; hence
    // the loop.
    std::size_t size = 0;
    const std::uint8_t* data = BrotliEncoderTakeOutput(state, &size);
    out.insert(out.end(), data, data + size);
    // Without finish, the encoder may still hold input it has not compressed, so a call can
    // succeed and append nothing.
    const bool drained = available_in == 0 && !BrotliEncoderHasMoreOutput(state);
    if (finish ? BrotliEncoderIsFinished(state) : drained) return true;
  }
}

// Feeds `piece` slice by slice, counting each slice once the encoder took it in:
// a slice that completes an input block returns only after that block is
// compressed. The stream does not depend on how its input is sliced.
bool feed_counted(BrotliEncoderState* state, std::span<const std::uint8_t> piece, bool last, EncodeShared& shared,
                  std::vector<std::uint8_t>& out) {
  // Runs once even for an empty piece: an empty file, or one of exactly 1 MiB, ends with a read of
  // 0 bytes, and that pass must still finish the stream.
  do {
    const std::span<const std::uint8_t> slice = piece.first(std::min(piece.size(), FEED_SLICE_SIZE));
    piece = piece.subspan(slice.size());
    if (shared.cancel) return true;  // the caller sees it before the next piece
    // Only the last slice of the last piece finishes. A final piece of 150000 bytes goes in as
    // 65536, 65536 and 18928, and the third ends the stream.
    if (!feed(state, slice, last && piece.empty(), out)) return false;
    shared.bytes_done += slice.size();
  } while (!piece.empty());
  return true;
}

Failure read_error() { return std::string("cannot read: ") + std::strerror(errno); }

// The loop of encode_file: reads, digests and compresses until the end of `file`.
Failure encode_pieces(std::FILE* file, BrotliEncoderState* state, platform::Md5& digest, EncodeShared& shared,
                      EncodedFile& out) {
  std::vector<std::uint8_t> piece(READ_CHUNK_SIZE);
  for (bool last = false; !last;) {
    if (shared.cancel) return "cancelled";
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), file);
    // A short count means either an error or the end, so the error is ruled out before the count
    // is taken as the end.
    if (std::ferror(file)) return read_error();
    last = n < piece.size();
    out.size += n;
    if (out.size > MAX_ENTRY_SIZE) return "file grew to 4 GiB or more while being packed";
    digest.update(std::span(piece.data(), n));
    if (!feed_counted(state, std::span(piece.data(), n), last, shared, out.stream)) return "Brotli encoder failed";
  }
  // feed_counted also returns true when cancelled, so without this test a cut-off stream would
  // pass for a complete one.
  if (shared.cancel) return "cancelled";
  if (out.stream.size() > MAX_ENTRY_SIZE) return "compresses to 4 GiB or more, too large for the payload";
  return {};
}

}  // namespace

// The static is initialized once, even when several threads make the first call together.
const platform::Md5Algorithm& md5_algorithm() {
  static const platform::Md5Algorithm algorithm;
  return algorithm;
}

std::string hex_of(const std::optional<platform::Md5Digest>& digest) {
  return digest ? text::hex_lower(*digest) : std::string();
}

std::string md5_hex(std::span<const std::uint8_t> bytes) { return hex_of(platform::md5_of(md5_algorithm(), bytes)); }

Failure encode_file(const std::filesystem::path& source, const EncodeSettings& settings, std::uint64_t size_hint,
                    EncodeShared& shared, EncodedFile& out) {
  const os::OpenedFile opened = os::open_for_reading(source);
  if (!opened.file) return "cannot open: " + opened.reason;
  const std::unique_ptr<std::FILE, FileCloser> file(opened.file);
  const Encoder encoder = make_encoder(settings, size_hint);
  if (!encoder || !md5_algorithm().usable()) return "cannot set up the Brotli encoder or MD5 digest";
  platform::Md5 digest(md5_algorithm());
  if (Failure failure = encode_pieces(file.get(), encoder.get(), digest, shared, out)) {
    return failure;
  }
  // Set only after the whole file went through; a failure before this can leave a partial stream
  // and size in `out`.
  out.md5 = hex_of(digest.finish());
  if (out.md5.empty()) return "MD5 digest failed";
  return {};
}
