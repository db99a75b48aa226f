#include "container/zip/lenient.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "container/zip/codec_internal.h"
#include "container/zip/directory_internal.h"
#include "container/zip/source.h"

namespace vostrel::zip {
namespace {

using namespace detail;

// Output the scan may inflate, over all entries of one open, to find where
// deflate data without sizes ends (only when no data descriptor is found).
// Bounds the work a hostile archive can cause; past it the next signature
// bounds such entries instead.
constexpr uint64_t kInflateScanBudget = 256ull << 20;
// Bytes the search for data descriptors may examine over one open, as a
// multiple of the archive size: sound archives find each descriptor right
// after its data, and hostile ones cannot make the scan quadratic.
constexpr uint64_t kDescriptorScanFactor = 4;

uint32_t at32(std::span<const uint8_t> b, uint64_t at) { return load_le32(b.data() + at); }

// Next offset in [from, end) where `signature` starts, or UINT64_MAX.
uint64_t find_signature(std::span<const uint8_t> b, uint64_t from, uint32_t signature, uint64_t end = UINT64_MAX) {
  uint8_t sig[4] = {static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
                    static_cast<uint8_t>(signature >> 16), static_cast<uint8_t>(signature >> 24)};
  end = std::min<uint64_t>(end, b.size());
  while (from + 4 <= end) {
    const void* hit = std::memchr(b.data() + from, 'P', end - from - 3);
    if (!hit) break;
    uint64_t at = static_cast<const uint8_t*>(hit) - b.data();
    if (std::memcmp(b.data() + at, sig, 4) == 0) return at;
    from = at + 1;
  }
  return UINT64_MAX;
}

struct Recovered {
  Entry entry;
  uint64_t data_offset;
  uint64_t next;  // where the scan goes on
};

class Scanner {
 public:
  explicit Scanner(std::span<const uint8_t> bytes) : b_(bytes) {}

  // Entries the central directory still describes soundly, in its order.
  void read_directory(std::vector<Entry>& entries, std::vector<uint64_t>& offsets) {
    uint64_t eocd = find_eocd();
    if (eocd == UINT64_MAX) return;
    found_end_record_ = true;
    uint64_t count = load_le16(b_.data() + eocd + 10);
    uint64_t size = at32(b_, eocd + 12);
    uint64_t offset = at32(b_, eocd + 16);
    if (eocd >= kZip64LocatorSize && at32(b_, eocd - kZip64LocatorSize) == kZip64LocatorSignature) {
      uint64_t record = load_le64(b_.data() + eocd - kZip64LocatorSize + 8);
      if (b_.size() >= kZip64EocdSize && record <= b_.size() - kZip64EocdSize && at32(b_, record) == kZip64EocdSignature) {
        count = load_le64(b_.data() + record + 32);
        size = load_le64(b_.data() + record + 40);
        offset = load_le64(b_.data() + record + 48);
      }
    }
    // Data prepended to the archive (a self-extractor stub) shifts every
    // offset; the directory then ends where the end record begins.
    uint64_t shift = 0;
    if (!(offset < b_.size() - 4 && at32(b_, offset) == kCentralSignature) && size <= eocd &&
        at32(b_, eocd - size) == kCentralSignature) {
      shift = eocd - size - offset;
      offset = eocd - size;
    }
    uint64_t at = offset;
    for (uint64_t i = 0; i < count && at < b_.size(); ++i) {
      Entry entry;
      auto used = parse_central_record(b_.subspan(at), at, entry);
      if (!used.ok()) break;
      at += *used;
      if (add_overflows(entry.local_header_offset, shift, &entry.local_header_offset)) continue;
      auto data = data_offset(entry);
      if (!data) continue;
      covered_.insert(entry.local_header_offset);
      entries.push_back(std::move(entry));
      offsets.push_back(*data);
    }
  }

  // Entries found by their local headers and not described by the directory.
  void scan_local_headers(std::vector<Entry>& entries, std::vector<uint64_t>& offsets) {
    uint64_t at = 0;
    while ((at = find_signature(b_, at, kLocalSignature)) != UINT64_MAX) {
      auto found = parse_local(at);
      if (!found) {
        at += 4;
        continue;
      }
      if (!covered_.count(at)) {
        entries.push_back(std::move(found->entry));
        offsets.push_back(found->data_offset);
      }
      at = std::max(found->next, at + 4);
    }
  }

  bool found_end_record() const { return found_end_record_; }

 private:
  uint64_t find_eocd() const {
    if (b_.size() < kEocdSize) return UINT64_MAX;
    for (uint64_t i = b_.size() - kEocdSize + 1; i-- > 0;) {
      if (b_[i] == 'P' && at32(b_, i) == kEocdSignature) return i;
    }
    return UINT64_MAX;
  }

  // The data offset of a directory entry when its local header is sound and
  // its data lies inside the bytes.
  std::optional<uint64_t> data_offset(const Entry& entry) const {
    uint64_t h = entry.local_header_offset;
    if (h > b_.size() || b_.size() - h < kLocalHeaderSize || at32(b_, h) != kLocalSignature) return std::nullopt;
    uint64_t data =
        h + kLocalHeaderSize + load_le16(b_.data() + h + 26) + load_le16(b_.data() + h + 28);
    if (data > b_.size() || b_.size() - data < entry.compressed_size) return std::nullopt;
    return data;
  }

  std::optional<Recovered> parse_local(uint64_t at) {
    if (b_.size() - at < kLocalHeaderSize) return std::nullopt;
    const uint8_t* p = b_.data() + at;
    Recovered r;
    Entry& e = r.entry;
    e.version_made_by = 0;
    e.flags = load_le16(p + 6);
    e.method = load_le16(p + 8);
    e.dos_time = load_le16(p + 10);
    e.dos_date = load_le16(p + 12);
    e.crc32 = load_le32(p + 14);
    e.compressed_size = load_le32(p + 18);
    e.uncompressed_size = load_le32(p + 22);
    e.local_header_offset = at;
    uint64_t name_len = load_le16(p + 26), extra_len = load_le16(p + 28);
    uint64_t data = at + kLocalHeaderSize + name_len + extra_len;
    if (data > b_.size()) return std::nullopt;
    e.raw_name.assign(reinterpret_cast<const char*>(p + kLocalHeaderSize), name_len);
    if (e.flags & 0x0001) {
      if (e.flags & 0x0040) return std::nullopt;
      e.encryption = Encryption::kZipCrypto;
    }
    if (!apply_extra_fields(b_.subspan(at + kLocalHeaderSize + name_len, extra_len), false, at, e).ok()) {
      return std::nullopt;
    }
    decode_entry_name(e);
    r.data_offset = data;
    bool sizes_known = !(e.has_data_descriptor() && e.compressed_size == 0);
    if (sizes_known) {
      if (b_.size() - data < e.compressed_size) return std::nullopt;
      r.next = data + e.compressed_size;
      return r;
    }
    if (auto end = descriptor_end(data, e)) {
      r.next = *end;
      return r;
    }
    if (e.method == kDeflate && e.encryption == Encryption::kNone && inflate_budget_ > 0) {
      auto extent = measure_deflate(b_.subspan(data), inflate_budget_);
      if (extent) {
        inflate_budget_ -= std::min(inflate_budget_, extent->output);
        e.compressed_size = extent->consumed;
        e.uncompressed_size = extent->output;
        e.crc32 = extent->crc;
        r.next = data + extent->consumed;
        return r;
      }
      inflate_budget_ = 0;
    }
    // Last resort: the data runs to the next header signature.
    uint64_t next = find_signature(b_, data, kLocalSignature);
    if (next == UINT64_MAX) next = b_.size();
    next = std::min(next, find_signature(b_, data, kCentralSignature, next + 3));
    if (next == UINT64_MAX) next = b_.size();
    e.compressed_size = next - data;
    e.crc32 = 0;
    no_crc_.insert(at);
    r.next = next;
    return r;
  }

  // A data descriptor after `data` whose compressed size matches its
  // distance; fills the sizes and CRC and returns the offset after it.
  std::optional<uint64_t> descriptor_end(uint64_t data, Entry& e) {
    uint64_t at = data;
    for (;;) {
      if (descriptor_budget_ == 0) return std::nullopt;
      uint64_t found = find_signature(b_, at, kDescriptorSignature, at + descriptor_budget_ + 3);
      descriptor_budget_ -= std::min(descriptor_budget_, (found == UINT64_MAX ? b_.size() : found + 4) - at);
      if (found == UINT64_MAX) return std::nullopt;
      at = found;
      uint64_t stored = at - data;
      if (b_.size() - at >= 16 && at32(b_, at + 8) == stored) {
        e.crc32 = at32(b_, at + 4);
        e.compressed_size = stored;
        e.uncompressed_size = at32(b_, at + 12);
        return at + 16;
      }
      if (b_.size() - at >= 24 && load_le64(b_.data() + at + 8) == stored) {
        e.crc32 = at32(b_, at + 4);
        e.compressed_size = stored;
        e.uncompressed_size = load_le64(b_.data() + at + 16);
        return at + 24;
      }
      at += 4;
    }
  }

 public:
  std::unordered_set<uint64_t> no_crc_;

 private:
  std::span<const uint8_t> b_;
  std::unordered_set<uint64_t> covered_;
  bool found_end_record_ = false;
  uint64_t inflate_budget_ = kInflateScanBudget;
  uint64_t descriptor_budget_ = kDescriptorScanFactor * b_.size() + (1u << 20);
};

}  // namespace

ZipResult<LenientArchive> LenientArchive::open(std::span<const uint8_t> bytes) {
  LenientArchive archive;
  archive.source_ = std::make_shared<MemorySource>(bytes);
  Scanner scanner(bytes);
  scanner.read_directory(archive.entries_, archive.data_offsets_);
  scanner.scan_local_headers(archive.entries_, archive.data_offsets_);
  if (archive.entries_.empty() && !scanner.found_end_record()) {
    return zip_error(ZipErrorKind::kCorrupt, "no end record and no local header found");
  }
  archive.unchecked_crc_ = std::move(scanner.no_crc_);
  return archive;
}

std::optional<size_t> LenientArchive::find(std::string_view raw_name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].raw_name == raw_name) return i;
  }
  return std::nullopt;
}

ZipResult<std::unique_ptr<EntryReader>> LenientArchive::open_entry(size_t index,
                                                                    std::optional<std::string_view> password) const {
  if (index >= entries_.size()) return zip_error(ZipErrorKind::kNotFound, "no entry " + std::to_string(index));
  const Entry& entry = entries_[index];
  return open_entry_stream(source_, entry, data_offsets_[index], password, false,
                           !unchecked_crc_.count(entry.local_header_offset));
}

}  // namespace vostrel::zip
