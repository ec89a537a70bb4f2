// Why a decode failed, in words: apart from the decoder, so a launcher that never
// shows it does not carry it.
#include <brotli/decode.h>

#include "stream_decode.hpp"

std::string describe(const DecodeResult& result) {
  switch (result.status) {
    case DecodeStatus::done: return "decoded";
    case DecodeStatus::cut_short: return "cut short";
    case DecodeStatus::out_of_memory: return "out of memory (" + std::to_string(result.wanted) + " bytes)";
    case DecodeStatus::needs_room: return "needs room for " + std::to_string(result.wanted) + " bytes";
    case DecodeStatus::corrupt: break;
  }
  const char* name = BrotliDecoderErrorString(static_cast<BrotliDecoderErrorCode>(result.brotli_error));
  return "corrupt (Brotli error " + std::to_string(result.brotli_error) + ", " + name + ")";
}
