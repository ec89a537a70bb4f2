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
};

/// How a decode went.
struct DecodeResult {
  DecodeStatus status = DecodeStatus::done;
  int brotli_error = 0;    // the decoder's own error code, for corrupt
  std::size_t wanted = 0;  // bytes asked for, for out_of_memory

  bool ok() const { return status == DecodeStatus::done; }
};

/// Decodes one complete Brotli stream, appending it to `out`; the stream is fed
/// in steps of at most `input_step` bytes (more than 0). Bytes behind the end
/// of a complete stream are not looked at.
DecodeResult decode_stream(std::span<const std::uint8_t> stream, Bytes& out,
                           std::size_t input_step = INPUT_BUFFER_SIZE);

/// The reason in words: "cut short", "corrupt (Brotli error -N, NAME)", ...
std::string describe(const DecodeResult& result);
