#pragma once
// A growable heap byte buffer. Growth goes through realloc, so a large buffer
// can grow in place and capacity not yet written costs no resident memory.

#include <cstddef>
#include <cstdint>
#include <span>

struct Bytes {
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  /// Makes room for at least `capacity` bytes in total; a failure ends the process.
  void reserve(std::size_t capacity);
  /// Frees the memory and empties the buffer.
  void release();

  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  std::span<const std::uint8_t> view() const { return {data, size}; }
};
