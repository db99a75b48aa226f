#pragma once
// Lenient ZIP reader, independent of the strict one: it recovers what it can
// from an archive held whole in memory. It reads the central directory as far
// as its records stay sound, then scans the local headers for entries the
// directory lost (data descriptors included), so a truncated or damaged
// directory still yields the entries whose data is intact.
//
// Entries come in directory order, then the recovered ones in file order.
// Equal names are not merged.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "container/zip/entry.h"
#include "container/zip/entry_reader.h"
#include "container/zip/zip_error.h"

namespace vostrel::zip {

class LenientArchive {
 public:
  // Fails (kCorrupt) only when the bytes hold neither an end record nor any
  // local header that parses. The bytes are borrowed and must outlive the
  // archive and its readers.
  static ZipResult<LenientArchive> open(std::span<const uint8_t> bytes);

  size_t size() const { return entries_.size(); }
  const Entry& entry(size_t index) const { return entries_[index]; }
  const std::vector<Entry>& entries() const { return entries_; }
  // First entry whose stored name equals `raw_name`.
  std::optional<size_t> find(std::string_view raw_name) const;

  // As Archive::open_entry: decompressed, decrypted, CRC-checked bytes.
  ZipResult<std::unique_ptr<EntryReader>> open_entry(
      size_t index, std::optional<std::string_view> password = std::nullopt) const;

 private:
  LenientArchive() = default;
  std::shared_ptr<class MemorySource> source_;
  std::vector<Entry> entries_;
  std::vector<uint64_t> data_offsets_;
  // Local headers of entries whose CRC could not be recovered.
  std::unordered_set<uint64_t> unchecked_crc_;
};

}  // namespace vostrel::zip
