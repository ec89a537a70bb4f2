/*
 * Keeps one realloc-managed block with a single owner: a move empties its source, and `reserve`
 * only grows the capacity, leaving `size` to the caller.
 */
#include "bytes.hpp"

#include <cstdlib>
#include <utility>

#include "failure.hpp"

Bytes::Bytes(Bytes&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  // Without this test a self-move would free the block and lose its contents.
  if (this != &other) {
    release();
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

Bytes::~Bytes() { release(); }

void Bytes::reserve(std::size_t wanted) {
  if (wanted <= capacity) return;
  void* grown = std::realloc(data, wanted);
  if (grown == nullptr) allocation_failed(wanted);
  data = static_cast<std::uint8_t*>(grown);
  capacity = wanted;
}

void Bytes::release() {
  std::free(data);
  data = nullptr;
  size = 0;
  capacity = 0;
}
