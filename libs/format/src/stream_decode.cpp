#include "stream_decode.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t FIRST_OUTPUT_SIZE = 65536;

// The output grows geometrically, so a large file costs few reallocations.
std::size_t next_capacity(std::size_t capacity) {
  return capacity < FIRST_OUTPUT_SIZE ? FIRST_OUTPUT_SIZE : capacity * 2;
}

}  // namespace

// The header starts last_ with a plain 2, without including Brotli's header; this stops the build
// if the constant differs.
static_assert(BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT == 2, "StreamDecoder::last_ starts needing input");

// A step of 0 would never feed the decoder a byte and the loop would not end, so it is raised to
// 1.
StreamDecoder::StreamDecoder(std::span<const std::uint8_t> stream, std::size_t input_step)
    : stream_(stream), input_step_(std::max<std::size_t>(input_step, 1)) {}

StreamDecoder::~StreamDecoder() {
  if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
}

DecodeResult StreamDecoder::decode_some(Bytes& out, std::size_t capacity_limit) {
  if (state_ == nullptr) {
    if (!input_.reserve(input_step_)) return {DecodeStatus::out_of_memory, 0, input_step_};
    std::memset(input_.spare(), 0, input_step_);
    state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state_ == nullptr) return {DecodeStatus::out_of_memory, 0, sizeof(void*)};
    next_in_ = input_.data();
  }
  bool flush_stalled = false;  // a call only to hand out waiting bytes gave none: read on
  for (;;) {
    // Decoded bytes waiting for room are given it first: decoding on into the
    // decoder's window instead would hold them back until it wraps (4 MiB), and
    // the caller could not take them as they come.
    const bool waiting = last_ == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
                         (last_ == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && !flush_stalled &&
                          BrotliDecoderHasMoreOutput(state_) == BROTLI_TRUE);
    if (waiting && out.capacity() == out.size()) {
      const std::size_t wanted = next_capacity(out.capacity());
      if (wanted > capacity_limit) return {DecodeStatus::needs_room, 0, wanted};
      if (!out.reserve(wanted)) return {DecodeStatus::out_of_memory, 0, wanted};
    } else if (last_ == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && !waiting) {
      if (consumed_ == stream_.size()) return {DecodeStatus::cut_short};
      const std::size_t step = std::min(input_step_, stream_.size() - consumed_);
      std::memcpy(input_.spare(), stream_.data() + consumed_, step);
      consumed_ += step;
      next_in_ = input_.data();
      available_in_ = step;
    } else if (last_ == BROTLI_DECODER_RESULT_SUCCESS) {
      return {DecodeStatus::done};
    } else if (last_ == BROTLI_DECODER_RESULT_ERROR) {
      return {DecodeStatus::corrupt, static_cast<int>(BrotliDecoderGetErrorCode(state_))};
    }
    const bool flushing = last_ == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in_ == 0;
    std::size_t available_out = out.capacity() - out.size();
    std::uint8_t* const start = out.spare();
    std::uint8_t* next_out = start;
    last_ = BrotliDecoderDecompressStream(state_, &available_in_, &next_in_, &available_out, &next_out, nullptr);
    out.commit(static_cast<std::size_t>(next_out - start));
    flush_stalled = flushing && next_out == start;
  }
}

DecodeResult decode_stream(std::span<const std::uint8_t> stream, Bytes& out, std::size_t input_step) {
  StreamDecoder decoder(stream, input_step);
  // No capacity exceeds this limit, so needs_room is never returned here.
  return decoder.decode_some(out, std::numeric_limits<std::size_t>::max());
}
