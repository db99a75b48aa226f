#pragma once
// Locating a ZIP archive's end-of-central-directory record and rating what
// opening the archive may cost, from the trailing records alone (the central
// directory itself is not parsed). Callers compare the estimate with their
// limits before they open the archive, and open it through a
// DirectoryBoundedSource so that loading the directory reads no more than
// the rated bound.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "container/zip/source.h"
#include "container/zip/zip_error.h"

namespace vostrel::engine {

struct ZipDirectoryEstimate {
  // The chosen end record declares as many entries on this disk as in total.
  bool consistent = false;
  uint64_t total_entries = 0;
  // Bytes the archive reader may read while it loads the directory.
  uint64_t directory_read_limit = 0;
  // The highest memory rating of any end-record candidate examined.
  uint64_t open_cost_bytes = 0;
  // Where the chosen end record lies, for the archive reader.
  uint64_t eocd_offset = 0;
};

// Whole-source scans happen only for sources up to this size; larger ones
// are read only in their tail and where their records point.
inline constexpr uint64_t kZipWholeScanLimit = 64ull << 20;

// The estimate, none when there is no end record, or the read error of the
// source ("failed to fill whole buffer" for a short read).
zip::ZipResult<std::optional<ZipDirectoryEstimate>> read_zip_directory(
    zip::RandomAccessSource& source);
zip::ZipResult<std::optional<ZipDirectoryEstimate>> read_zip_directory(std::string_view bytes);

using ZipDirectorySearch = zip::ZipResult<std::optional<ZipDirectoryEstimate>>;

// read_zip_directory of one byte slice, searched at most once: the format
// test, the document probe and the package probe of one input all ask it,
// and on an input of up to 64 MiB each search reads the whole input.
// `bytes` are borrowed for the memo's life.
class ZipDirectoryMemo {
 public:
  explicit ZipDirectoryMemo(std::string_view bytes) : bytes_(bytes) {}
  // What another source over the same bytes (a file) already answered.
  ZipDirectoryMemo(std::string_view bytes, ZipDirectorySearch known) : bytes_(bytes), result_(std::move(known)) {}
  std::string_view bytes() const { return bytes_; }
  const ZipDirectorySearch& search() {
    if (!result_) result_.emplace(read_zip_directory(bytes_));
    return *result_;
  }

 private:
  std::string_view bytes_;
  std::optional<ZipDirectorySearch> result_;
};

inline constexpr std::string_view kDirectoryBoundText =
    "zip central directory exceeds its declared size";

// A source that lets at most `limit` bytes be read until `lift()`: a read
// beyond fails with kIo and marks the source exhausted.
class DirectoryBoundedSource final : public zip::RandomAccessSource {
 public:
  DirectoryBoundedSource(std::span<const uint8_t> bytes, uint64_t limit)
      : inner_(bytes), remaining_(limit) {}
  uint64_t size() const override { return inner_.size(); }
  zip::ZipResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override;

  bool exhausted() const { return exhausted_; }
  void lift() { lifted_ = true; }

 private:
  zip::MemorySource inner_;
  uint64_t remaining_;
  bool exhausted_ = false;
  bool lifted_ = false;
};

}  // namespace vostrel::engine
