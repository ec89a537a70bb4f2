#include "checked_payload.hpp"

#include "failure.hpp"

void read_index_step(std::span<const std::uint8_t> payload, IndexWalk& walk, PayloadIndex& reader) {
  if (const std::optional<std::string> error = index_next(payload, walk, reader)) fail(*error);
}

PayloadIndex read_index(std::span<const std::uint8_t> payload) {
  PayloadIndex reader;
  IndexWalk walk;
  while (!walk.done) read_index_step(payload, walk, reader);
  return reader;
}

std::optional<Fault> decode_fault(const DecodeResult& result) {
  if (result.status == DecodeStatus::out_of_memory) return Fault{{}, {}, result.wanted};
  if (!result.ok()) return fault_here("Invalid Data");
  return std::nullopt;
}

void decompress(const FileEntry& entry, Bytes& out) {
  if (const std::optional<Fault> fault = decode_fault(decode_stream(entry.data, out))) raise(*fault);
}
