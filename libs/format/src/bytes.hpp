#pragma once
// A growable heap byte buffer. Growth goes through realloc, so a large buffer
// can grow in place and capacity not yet written costs no resident memory.

#include <cstddef>
#include <cstdint>
#include <span>

class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  /// Makes room for at least `capacity` bytes in total. False, with the buffer
  /// unchanged, when the memory cannot be had.
  [[nodiscard]] bool reserve(std::size_t capacity);
  /// Forgets the contents and keeps the memory, for the next use.
  void clear() { size_ = 0; }
  /// Frees the memory and empties the buffer.
  void release();

  /// The room behind the contents, capacity() - size() bytes; `commit` takes
  /// in what was written there.
  std::uint8_t* spare() { return data_ + size_; }
  void commit(std::size_t written) { size_ += written; }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::span<const std::uint8_t> view() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
