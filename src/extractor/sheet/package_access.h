#pragma once
// How every spreadsheet package is opened and its members read: the strict
// ZIP reader over the located central directory, entries opened by index
// without a password. The size preflight and the spreadsheet reader both go
// through here, so a member the preflight could not open (encrypted, an
// unknown method, a damaged header) cannot be read by the reader either.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "container/zip/entry_reader.h"

namespace vostrel::sheet {

// One package's archive, opened once and shared by the preflight and the
// format readers tried on it.
using SheetArchive = std::shared_ptr<const zip::Archive>;

// The strict archive over `bytes` (borrowed; they must outlive it), opened at
// the end record that read_zip_directory locates. Null when there is no end
// record or the archive reader refuses the directory.
SheetArchive open_sheet_archive(std::string_view bytes);

// The index of the entry stored as `name`; failing that, of the first entry
// whose name equals it once '\\' reads as '/' and ASCII case is ignored
// (packages written with Windows separators), the same normalisation under
// which the preflight measures members.
std::optional<size_t> find_sheet_entry(const zip::Archive& archive, std::string_view name);

// find_sheet_entry for many names: the folded names of the directory are
// indexed once, so each lookup costs its name, not a walk of the directory.
class SheetEntryFinder {
 public:
  explicit SheetEntryFinder(const zip::Archive& archive);
  std::optional<size_t> find(std::string_view name) const;

 private:
  const zip::Archive& archive_;
  std::unordered_map<std::string, size_t> folded_;  // the first entry of each folded name
};

// A reader of entry `index`; none when it cannot be opened.
std::unique_ptr<zip::EntryReader> open_sheet_entry(const zip::Archive& archive, size_t index);
// The same by name (find_sheet_entry); none when absent or unopenable.
std::unique_ptr<zip::EntryReader> open_sheet_entry(const zip::Archive& archive, std::string_view name);

// `inner`'s bytes with every byte of 0x80 or above read as '?': the
// preflight scans measure UTF-8 lengths without decoding. `inner` is borrowed.
class NonAsciiMasked final : public ByteStream {
 public:
  explicit NonAsciiMasked(ByteStream& inner) : inner_(inner) {}
  Result<size_t> read(std::span<char> out) override;

 private:
  ByteStream& inner_;
};

// The piece size in which the preflight scans and the reader stream XML
// parts into the XML reader: memory stays flat either way, and a refill per
// 64 KiB instead of per 8 KiB halves the XML reader's cost on large sheets.
inline constexpr size_t kXmlChunk = size_t{64} << 10;

// Sequential bytes of an entry through an 8 KiB buffer, for the binary
// (BIFF12) parts.
class EntryByteStream {
 public:
  explicit EntryByteStream(zip::EntryReader& entry) : entry_(entry) {}
  // Reads up to `out.size()` bytes; fewer only at the end of the entry or
  // after a read failure (which then holds in `failed()`).
  size_t read(std::span<uint8_t> out);
  // One byte; none at the end.
  std::optional<uint8_t> byte();
  bool failed() const { return failed_; }

 private:
  bool refill();
  zip::EntryReader& entry_;
  uint8_t buffer_[8192];
  size_t pos_ = 0, len_ = 0;
  bool end_ = false, failed_ = false;
};

// Reads a BIFF12 record header (type and size, each in groups of seven bits);
// false when the stream ends inside it, and then `type` is left as it was.
bool read_biff12_header(EntryByteStream& stream, uint16_t& type, uint32_t& size);

}  // namespace vostrel::sheet
