/*
 * Wraps payload indexing and stream decoding so that a failure ends the process; running out of
 * memory is reported with the wanted size, ahead of the general "Invalid Data".
 */
#include "bin_reader.hpp"

#include "failure.hpp"

BinReader read_index(std::span<const std::uint8_t> payload) {
  BinReader reader;
  if (const std::optional<std::string> error = index_payload(payload, reader)) fail(*error);
  return reader;
}

void decompress(const FileEntry& entry, Bytes& out) {
  const DecodeResult result = decode_stream(entry.data, out);
  if (result.status == DecodeStatus::out_of_memory) allocation_failed(result.wanted);
  if (!result.ok()) fail("Invalid Data");
}
