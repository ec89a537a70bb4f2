#pragma once
// The payload as the launcher reads it: the index, and each entry's contents,
// where a damaged container or stream ends the process with its failure line.

#include <cstdint>
#include <span>

#include "bytes.hpp"
#include "failure.hpp"
#include "payload_index.hpp"
#include "stream_decode.hpp"

/// Indexes `payload`, which must outlive the reader. A damaged container ends
/// the process with the failure line naming the offending offset.
PayloadIndex read_index(std::span<const std::uint8_t> payload);

/// One step of `read_index`, ending the process the same way on a damaged container.
void read_index_step(std::span<const std::uint8_t> payload, IndexWalk& walk, PayloadIndex& reader);

/// Appends the entry's whole uncompressed contents to `out`. A stream that does
/// not decode ends the process with "Invalid Data"; memory that cannot be had,
/// with the allocation failure.
void decompress(const FileEntry& entry, Bytes& out);

/// What a decode's result means for the launcher: nothing when it succeeded, else
/// the fault `decompress` would end the process with ("Invalid Data", or the
/// memory that could not be had). One check, so every path reports it alike.
std::optional<failure::Fault> decode_fault(const DecodeResult& result);
