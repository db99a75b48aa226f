/*
 * Allocates the buffer, hands it over on a move so that the source is left empty, and zeroes its
 * contents before they are freed.
 */
#include "platform/secret_buffer.h"

#include <string.h>

#include <cassert>
#include <utility>

namespace vostrel::platform {

SecretBuffer::SecretBuffer(size_t capacity)
    : data_(std::make_unique<char[]>(capacity)), capacity_(capacity) {}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // Zeroes the old contents first, because assigning the pointer would free them as they are.
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBuffer::resize(size_t size) {
  assert(size <= capacity_);
  // Going from 10 bytes to 4 zeroes bytes 4 to 9; growing leaves the contents untouched.
  if (size < size_) explicit_bzero(data_.get() + size, size_ - size);
  size_ = size;
}

void SecretBuffer::wipe() {
  if (!data_) return;
  // explicit_bzero is not optimised away although the memory dies next.
  explicit_bzero(data_.get(), size_);
  size_ = 0;
  explicit_bzero(data_.get(), capacity_);
  data_.reset();
  capacity_ = 0;
}

}  // namespace vostrel::platform
