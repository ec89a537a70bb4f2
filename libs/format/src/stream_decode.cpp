#include "stream_decode.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t FIRST_OUTPUT_SIZE = 65536;

// The output grows geometrically, so a large file costs few reallocations.
std::size_t next_capacity(std::size_t capacity) {
  return capacity < FIRST_OUTPUT_SIZE ? FIRST_OUTPUT_SIZE : capacity * 2;
}

// The decoding loop proper: feeds `stream` in steps through `input`, grows `out`.
DecodeResult pump(BrotliDecoderState* decoder, std::span<const std::uint8_t> stream, Bytes& input,
                  std::size_t input_step, Bytes& out) {
  std::size_t consumed = 0;  // bytes of `stream` moved into the input buffer so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (consumed == stream.size()) return {DecodeStatus::cut_short};
      const std::size_t step = std::min(input_step, stream.size() - consumed);
      std::memcpy(input.spare(), stream.data() + consumed, step);
      consumed += step;
      next_in = input.data();
      available_in = step;
    } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      const std::size_t wanted = next_capacity(out.capacity());
      if (!out.reserve(wanted)) return {DecodeStatus::out_of_memory, 0, wanted};
    } else if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      return {DecodeStatus::done};
    } else {
      return {DecodeStatus::corrupt, static_cast<int>(BrotliDecoderGetErrorCode(decoder))};
    }
    std::size_t available_out = out.capacity() - out.size();
    std::uint8_t* const start = out.spare();
    std::uint8_t* next_out = start;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out,
                                           nullptr);
    out.commit(static_cast<std::size_t>(next_out - start));
  }
}

}  // namespace

DecodeResult decode_stream(std::span<const std::uint8_t> stream, Bytes& out, std::size_t input_step) {
  input_step = std::max<std::size_t>(input_step, 1);
  Bytes input;
  if (!input.reserve(input_step)) return {DecodeStatus::out_of_memory, 0, input_step};
  std::memset(input.spare(), 0, input_step);
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return {DecodeStatus::out_of_memory, 0, sizeof(void*)};
  const DecodeResult result = pump(decoder, stream, input, input_step, out);
  BrotliDecoderDestroyInstance(decoder);
  return result;
}

std::string describe(const DecodeResult& result) {
  switch (result.status) {
    case DecodeStatus::done: return "decoded";
    case DecodeStatus::cut_short: return "cut short";
    case DecodeStatus::out_of_memory: return "out of memory (" + std::to_string(result.wanted) + " bytes)";
    case DecodeStatus::corrupt: break;
  }
  const char* name = BrotliDecoderErrorString(static_cast<BrotliDecoderErrorCode>(result.brotli_error));
  return "corrupt (Brotli error " + std::to_string(result.brotli_error) + ", " + name + ")";
}
