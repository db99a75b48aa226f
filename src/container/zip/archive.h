#pragma once
// Strict ZIP reader: the central directory (ZIP64 included) is read whole and
// every record is checked; a damaged directory refuses the archive. Entries
// are decompressed on demand, streaming, with a CRC-32 check at their end.
//
// Entries whose names are equal byte for byte are merged: the merged entry
// keeps the position of the first record and the fields of the last one, so
// `size()` can be below the declared entry count.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "container/zip/entry.h"
#include "container/zip/entry_reader.h"
#include "container/zip/source.h"
#include "container/zip/zip_error.h"

namespace vostrel::zip {

struct OpenOptions {
  // Offset of the end-of-central-directory record when the caller has already
  // located it; otherwise the reader searches the last 65557 bytes itself.
  std::optional<uint64_t> eocd_offset;
};

class Archive {
 public:
  // Opens the archive in `source`; the directory is read through the source
  // only during this call (so a caller's bound on it covers exactly the
  // directory load). Fails with kIo when the source fails, kCorrupt for a
  // missing or damaged end record or directory, kUnsupported for multi-disk
  // archives.
  static ZipResult<Archive> open(std::shared_ptr<RandomAccessSource> source,
                                 const OpenOptions& options = {});
  // The same over borrowed bytes (they must outlive the archive and its readers).
  static ZipResult<Archive> open_memory(std::span<const uint8_t> bytes,
                                        const OpenOptions& options = {});

  Archive(Archive&&) noexcept = default;
  Archive& operator=(Archive&&) noexcept = default;
  ~Archive();

  // Entries after merging equal names, in directory order.
  size_t size() const { return entries_.size(); }
  const Entry& entry(size_t index) const { return entries_[index]; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Entry count the end record declares (before merging).
  uint64_t declared_entries() const { return declared_entries_; }

  // Index of the entry whose stored name equals `raw_name` byte for byte.
  std::optional<size_t> find(std::string_view raw_name) const;

  // A reader of the entry's decompressed (and decrypted) bytes. Checks the
  // local header first. Fails with kNotFound for a bad index, kCorrupt for a
  // damaged local header, kPasswordRequired ("Password required to decrypt
  // file") for an encrypted entry without a password, kWrongPassword when the
  // password check fails, kUnsupported for an unknown method or encryption.
  ZipResult<std::unique_ptr<EntryReader>> open_entry(
      size_t index, std::optional<std::string_view> password = std::nullopt) const;
  // Looks the entry up by exact name, then as open_entry; kNotFound when absent.
  ZipResult<std::unique_ptr<EntryReader>> open_entry(
      std::string_view raw_name, std::optional<std::string_view> password = std::nullopt) const;
  // The entry's stored bytes, neither decrypted nor decompressed (for codec
  // headers). The same local-header checks as open_entry.
  ZipResult<std::unique_ptr<EntryReader>> open_raw(size_t index) const;

 private:
  Archive() = default;
  std::shared_ptr<RandomAccessSource> source_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, size_t> by_name_;
  uint64_t declared_entries_ = 0;
};

}  // namespace vostrel::zip
