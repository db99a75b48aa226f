#pragma once
// A byte buffer for secrets (passwords). It is never copied, and its whole
// capacity is overwritten with zeros before the memory is freed.

#include <cstddef>
#include <memory>
#include <string_view>

namespace vostrel::platform {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(size_t capacity);
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(); }

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_.get(), size_}; }
  // Shrinks or grows the used length within the capacity; bytes dropped from
  // the end are zeroed at once.
  void resize(size_t size);

  // Zeroes the used bytes, then the whole capacity, then frees the memory.
  void wipe();

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vostrel::platform
