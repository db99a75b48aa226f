#pragma once
// Random-access byte sources the ZIP reader reads through. Callers may wrap a
// source to bound or count what the reader takes (the directory read bound of
// archive expansion is such a wrapper).

#include <cstdint>
#include <memory>
#include <span>

#include "container/zip/zip_error.h"

namespace vostrel::zip {

class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;

  // Length in bytes; fixed for the source's life.
  virtual uint64_t size() const = 0;

  // Reads up to `out.size()` bytes at `offset`; returns how many were read,
  // 0 only at or past the end. A short count is allowed anywhere; the reader
  // asks again. A failure is a kIo error.
  virtual ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

// Bytes in memory, borrowed: they must outlive the source and every archive
// and entry reader opened over it.
class MemorySource final : public RandomAccessSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override;
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
};

// Reads exactly `out.size()` bytes at `offset`, retrying short reads; a source
// that ends first gives kIo "failed to fill whole buffer".
ZipResult<void> read_exact_at(RandomAccessSource& source, uint64_t offset, std::span<uint8_t> out);

}  // namespace vostrel::zip
