#pragma once
// Decoding one entry's Brotli stream into memory, with the reason when it fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bytes.hpp"

/// The step in which a stream is fed to the decoder, through a zero-filled buffer.
inline constexpr std::size_t INPUT_BUFFER_SIZE = 4096;

enum class DecodeStatus {
  done,           // the whole stream decoded, up to its last meta-block
  cut_short,      // the input ended before the stream's last meta-block
  corrupt,        // the decoder rejected the stream; `brotli_error` says why
  out_of_memory,  // the decoder's state or the output could not grow; `wanted` bytes
  needs_room,     // (StreamDecoder only) the output must grow past its limit, to `wanted` bytes
};

/// How a decode went.
struct DecodeResult {
  DecodeStatus status = DecodeStatus::done;
  int brotli_error = 0;    // the decoder's own error code, for corrupt
  std::size_t wanted = 0;  // bytes asked for, for out_of_memory

  bool ok() const { return status == DecodeStatus::done; }
};

struct BrotliDecoderStateStruct;

/// One stream decoded in parts, for a caller that decides when the output may
/// grow: `decode_some` runs until the stream ends or fails, or until `out` would
/// have to grow past `capacity_limit` bytes (`needs_room`; call again with a
/// limit of at least `wanted` to go on). A full `out` comes back as soon as
/// more decoded bytes wait, before more of the stream is read.
class StreamDecoder {
 public:
  explicit StreamDecoder(std::span<const std::uint8_t> stream, std::size_t input_step = INPUT_BUFFER_SIZE);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  DecodeResult decode_some(Bytes& out, std::size_t capacity_limit);

 private:
  std::span<const std::uint8_t> stream_;
  std::size_t input_step_;
  Bytes input_;                                // the stream's next step, in a zero-filled buffer
  BrotliDecoderStateStruct* state_ = nullptr;  // made by the first decode_some
  std::size_t consumed_ = 0;                   // bytes of the stream moved into `input_` so far
  std::size_t available_in_ = 0;
  const std::uint8_t* next_in_ = nullptr;
  int last_ = 2;  // the decoder's last result; it starts needing input
};

/// Decodes one complete Brotli stream, appending it to `out`; the stream is fed
/// in steps of at most `input_step` bytes (more than 0). Bytes behind the end
/// of a complete stream are not looked at.
DecodeResult decode_stream(std::span<const std::uint8_t> stream, Bytes& out,
                           std::size_t input_step = INPUT_BUFFER_SIZE);

/// The reason in words: "cut short", "corrupt (Brotli error -N, NAME)", ...
std::string describe(const DecodeResult& result);
