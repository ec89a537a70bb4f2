/*
 * Wraps the index and stream decoders so that an error ends the process and callers go on only
 * with sound results.
 */
#include "checked_payload.hpp"

#include "failure.hpp"

void read_index_step(std::span<const std::uint8_t> payload, IndexWalk& walk, PayloadIndex& reader) {
  if (const std::optional<std::string> error = index_next(payload, walk, reader)) failure::fail(*error);
}

PayloadIndex read_index(std::span<const std::uint8_t> payload) {
  PayloadIndex reader;
  IndexWalk walk;
  while (!walk.done) read_index_step(payload, walk, reader);
  return reader;
}

std::optional<failure::Fault> decode_fault(const DecodeResult& result) {
  // Tested first so that it keeps its own fault with the size wanted, instead of being reported as
  // "Invalid Data".
  if (result.status == DecodeStatus::out_of_memory) return failure::Fault{{}, {}, result.wanted};
  if (!result.ok()) return failure::fault_here("Invalid Data");
  return std::nullopt;
}

void decompress(const FileEntry& entry, Bytes& out) {
  if (const std::optional<failure::Fault> fault = decode_fault(decode_stream(entry.data, out))) failure::raise(*fault);
}
