/*
 * Owns one heap block from the realloc family; moves hand it over and leave the source empty, so
 * each block is freed once.
 */
#include "bytes.hpp"

#include <cstdlib>
#include <utility>

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  // A self-move would otherwise free the very buffer it is about to take.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Bytes::~Bytes() { release(); }

bool Bytes::reserve(std::size_t wanted) {
  if (wanted <= capacity_) return true;
  void* grown = std::realloc(data_, wanted);
  // The old block survives a failed realloc, so contents and capacity stay as they were.
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = wanted;
  return true;
}

void Bytes::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}
