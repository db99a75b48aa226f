#pragma once
// Compound files (OLE2 / CFB): the sector-based container under DOC, XLS and
// HWP 5. Opened from memory with strict validation of the header, the FAT and
// DIFAT, the mini FAT and the directory; every chain is checked for loops and
// for sectors outside the file. Streams are found by absolute path
// ("/BodyText/Section0"), compared case-insensitively for ASCII letters as
// the format compares names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vostrel::ole2 {

enum class EntryType : uint8_t { kStorage = 1, kStream = 2, kRoot = 5 };

struct DirectoryEntry {
  std::string path;  // absolute, "/" for the root, components joined by "/"
  std::string name;  // UTF-8 (a lone surrogate becomes U+FFFD)
  EntryType type = EntryType::kStream;
  uint64_t size = 0;
  uint32_t start_sector = 0;
};

class CompoundFile {
 public:
  // Validates and indexes the file. Errors name the byte offset of the bad
  // structure. `bytes` are borrowed and must outlive the object.
  static Result<CompoundFile> open(std::span<const uint8_t> bytes);

  // Every storage and stream reachable from the root, depth first, each
  // storage before its children; the root ("/") comes first.
  const std::vector<DirectoryEntry>& entries() const { return entries_; }

  // The entry at an absolute path, or null.
  const DirectoryEntry* find(std::string_view path) const;
  bool exists(std::string_view path) const { return find(path) != nullptr; }

  // The whole stream at `path`. Fails for a missing path, a storage, or a
  // chain shorter than the declared size (or looping, or leaving the file).
  Result<std::string> read_stream(std::string_view path) const;
  Result<std::string> read_stream(const DirectoryEntry& entry) const;

 private:
  CompoundFile() = default;
  Result<std::vector<uint32_t>> chain(uint32_t start, const std::vector<uint32_t>& table, uint64_t limit,
                                      const char* what) const;
  Result<void> read_sector(uint32_t sector, size_t skip, std::span<uint8_t> out) const;

  std::span<const uint8_t> bytes_;
  uint32_t sector_shift_ = 9;
  uint64_t sector_count_ = 0;
  uint32_t mini_cutoff_ = 4096;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::vector<uint32_t> mini_stream_sectors_;  // the root's chain, holding the mini stream
  uint64_t mini_stream_size_ = 0;
  std::vector<DirectoryEntry> entries_;
};

}  // namespace vostrel::ole2
