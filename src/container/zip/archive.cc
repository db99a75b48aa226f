/*
 * Reads a ZIP archive's central directory and opens entries from it. open() works backwards: it
 * finds the end record near the end of the source, unless the caller says where it is, takes the
 * directory's place from it or from its ZIP64 counterpart, then reads the directory and parses it
 * record by record into entries_, with by_name_ as an index over the raw names. Opening an entry
 * first locates its data in the source and then builds a stream over it. A failed check or read in
 * open() ends it with an error, so no partly filled archive is returned.
 */
#include "container/zip/archive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "util/utf8.h"
#include "container/zip/codec_internal.h"
#include "container/zip/directory_internal.h"

namespace vostrel::zip {
namespace detail {

void decode_entry_name(Entry& entry) {
  // raw_name stays untouched, because lookups and the detection of repeated names use those bytes,
  // not the decoded text.
  entry.name = entry.utf8_flag() ? utf8::repair(entry.raw_name) : decode_cp437(entry.raw_name);
}

// Walks the extra field as a chain of id, length and body, and rewrites `entry` from the two kinds
// it knows, ZIP64 and AES. The 32-bit sizes and the method must be loaded into `entry` first.
// `offset` serves the messages alone.
ZipResult<void> apply_extra_fields(std::span<const uint8_t> extra, bool has_offset, uint64_t offset,
                                   Entry& entry) {
  // Each 32-bit field that holds 0xFFFFFFFF is replaced, in this order, by a
  // 64-bit value of the ZIP64 field.
  const bool want_uncompressed = entry.uncompressed_size == 0xFFFFFFFF;
  const bool want_compressed = entry.compressed_size == 0xFFFFFFFF;
  const bool want_offset = has_offset && entry.local_header_offset == 0xFFFFFFFF;
  bool aes = false;
  while (extra.size() >= 4) {
    uint16_t id = load_le16(extra.data());
    uint16_t len = load_le16(extra.data() + 2);
    if (len > extra.size() - 4) break;  // a short trailing field is padding some writers leave
    auto body = extra.subspan(4, len);
    if (id == 0x0001) {
      size_t at = 0;
      auto take64 = [&](uint64_t& field) -> bool {
        if (body.size() - at < 8) return false;
        field = load_le64(body.data() + at);
        at += 8;
        return true;
      };
      // Values that are not wanted take no room: with the compressed size alone at 0xFFFFFFFF, it
      // is read from the first 8 bytes of the body.
      if ((want_uncompressed && !take64(entry.uncompressed_size)) ||
          (want_compressed && !take64(entry.compressed_size)) ||
          (want_offset && !take64(entry.local_header_offset))) {
        return zip_error(ZipErrorKind::kCorrupt,
                         "ZIP64 extra field too short in record at offset " + std::to_string(offset));
      }
    } else if (id == 0x9901 && entry.method == kAesMarker) {
      if (len < 7) {
        return zip_error(ZipErrorKind::kCorrupt, "AES extra field too short in record at offset " +
                                                     std::to_string(offset));
      }
      entry.aes_vendor_version = load_le16(body.data());
      entry.aes_strength = body[4];
      // The marker gives way to the real compression method; from here on encryption, not method,
      // tells that the entry uses AES.
      entry.method = load_le16(body.data() + 5);
      entry.encryption = Encryption::kAes;
      aes = true;
    }
    extra = extra.subspan(4 + len);
  }
  if (entry.method == kAesMarker && !aes) {
    return zip_error(ZipErrorKind::kUnsupported, "method 99 without an AES extra field");
  }
  return {};
}

// Parses the record at the front of `bytes` and returns its full length, so the caller can step to
// the next one. `bytes` may run on past the record; `offset` is the record's place in the source,
// for messages.
ZipResult<size_t> parse_central_record(std::span<const uint8_t> bytes, uint64_t offset, Entry& entry) {
  if (bytes.size() < kCentralHeaderSize || load_le32(bytes.data()) != kCentralSignature) {
    return zip_error(ZipErrorKind::kCorrupt, "bad central directory record at offset " + std::to_string(offset));
  }
  const uint8_t* p = bytes.data();
  size_t name_len = load_le16(p + 28), extra_len = load_le16(p + 30),
         comment_len = load_le16(p + 32);
  // Three 16-bit lengths plus the small fixed header fit easily in size_t, so this sum cannot
  // overflow.
  size_t total = kCentralHeaderSize + name_len + extra_len + comment_len;
  if (total > bytes.size()) {
    return zip_error(ZipErrorKind::kCorrupt,
                     "central directory record at offset " + std::to_string(offset) + " is truncated");
  }
  // 0xFFFF is ZIP64's sign that the disk number is kept in the extra field, so it is let through.
  if (load_le16(p + 34) != 0 && load_le16(p + 34) != 0xFFFF) {
    return zip_error(ZipErrorKind::kUnsupported, "multi-disk archives are not supported");
  }
  entry = Entry{};
  entry.version_made_by = load_le16(p + 4);
  entry.flags = load_le16(p + 8);
  entry.method = load_le16(p + 10);
  entry.dos_time = load_le16(p + 12);
  entry.dos_date = load_le16(p + 14);
  entry.crc32 = load_le32(p + 16);
  entry.compressed_size = load_le32(p + 20);
  entry.uncompressed_size = load_le32(p + 24);
  entry.external_attributes = load_le32(p + 38);
  entry.local_header_offset = load_le32(p + 42);
  entry.raw_name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), name_len);
  if (entry.flags & 0x0001) {
    // Bit 6 is strong encryption (PKWARE's own), which we do not decode.
    if (entry.flags & 0x0040) return zip_error(ZipErrorKind::kUnsupported, "strong encryption is not supported");
    entry.encryption = Encryption::kZipCrypto;
  }
  // Runs after the flag check, so that an AES field can override the ZipCrypto setting, and after
  // the loading of the 32-bit fields whose 0xFFFFFFFF values it looks for.
  VOSTREL_TRY(apply_extra_fields(bytes.subspan(kCentralHeaderSize + name_len, extra_len), true, offset, entry));
  decode_entry_name(entry);
  return total;
}

}  // namespace detail

namespace {

using namespace detail;

// Directory bytes read per call, and entries reserved ahead; both keep
// allocations proportional to what the archive really holds.
constexpr size_t kDirectoryPiece = 4u << 20;
constexpr uint64_t kMaxReservedEntries = 65536;

struct DirectoryLocation {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

// The last end-record signature within the tail that has its 22 bytes.
ZipResult<uint64_t> find_eocd(RandomAccessSource& source) {
  const uint64_t length = source.size();
  if (length < kEocdSize) return zip_error(ZipErrorKind::kCorrupt, "end of central directory not found");
  const uint64_t span = std::min<uint64_t>(length, kEocdSearchSpan);
  std::vector<uint8_t> tail(span);
  VOSTREL_TRY(read_exact_at(source, length - span, tail));
  // Searches from the back. The first i tried is span - 22, the last place where a whole record
  // fits; for a 22-byte source that is 0.
  for (size_t i = span - kEocdSize + 1; i-- > 0;) {
    if (load_le32(tail.data() + i) == kEocdSignature) return length - span + i;
  }
  return zip_error(ZipErrorKind::kCorrupt, "end of central directory not found");
}

// Checks the end record at eocd_at, which may come from the caller instead of find_eocd(), and
// returns the directory's offset, size and entry count as declared. open() corrects the offset for
// bytes in front of the archive.
ZipResult<DirectoryLocation> read_end_records(RandomAccessSource& source, uint64_t eocd_at) {
  uint64_t end;
  if (add_overflows(eocd_at, kEocdSize, &end) || end > source.size()) {
    return zip_error(ZipErrorKind::kCorrupt, "end record at offset " + std::to_string(eocd_at) + " lies outside the archive");
  }
  uint8_t eocd[kEocdSize];
  VOSTREL_TRY(read_exact_at(source, eocd_at, eocd));
  if (load_le32(eocd) != kEocdSignature) {
    return zip_error(ZipErrorKind::kCorrupt, "no end record at offset " + std::to_string(eocd_at));
  }
  DirectoryLocation loc{load_le32(eocd + 16), load_le32(eocd + 12), load_le16(eocd + 10)};
  uint16_t this_disk = load_le16(eocd + 4), cd_disk = load_le16(eocd + 6);
  // A field at its maximum means that the real value is in the ZIP64 record. Without a locator
  // right before the end record the 16-bit and 32-bit values stand, so a plain archive with
  // exactly 65535 entries can still be read.
  bool zip64 = loc.entries == 0xFFFF || loc.size == 0xFFFFFFFF || loc.offset == 0xFFFFFFFF;
  if (zip64 && eocd_at >= kZip64LocatorSize) {
    uint8_t locator[kZip64LocatorSize];
    VOSTREL_TRY(read_exact_at(source, eocd_at - kZip64LocatorSize, locator));
    if (load_le32(locator) == kZip64LocatorSignature) {
      uint64_t record_at = load_le64(locator + 8);
      uint64_t record_end;
      // The record must end at or before the locator, which also puts it inside the source.
      if (add_overflows(record_at, kZip64EocdSize, &record_end) || record_end > eocd_at - kZip64LocatorSize) {
        return zip_error(ZipErrorKind::kCorrupt, "ZIP64 end record offset " + std::to_string(record_at) + " is invalid");
      }
      uint8_t record[kZip64EocdSize];
      VOSTREL_TRY(read_exact_at(source, record_at, record));
      if (load_le32(record) != kZip64EocdSignature) {
        return zip_error(ZipErrorKind::kCorrupt, "bad ZIP64 end record signature at offset " + std::to_string(record_at));
      }
      // The old disk numbers may hold 0xFFFF as a ZIP64 marker, so they are cleared here and the
      // ZIP64 ones are checked instead.
      this_disk = 0;
      cd_disk = 0;
      if (load_le32(record + 16) != 0 || load_le32(record + 20) != 0) {
        return zip_error(ZipErrorKind::kUnsupported, "multi-disk archives are not supported");
      }
      loc = {load_le64(record + 48), load_le64(record + 40), load_le64(record + 32)};
    }
  }
  if (this_disk != 0 || cd_disk != 0) {
    return zip_error(ZipErrorKind::kUnsupported, "multi-disk archives are not supported");
  }
  return loc;
}

}  // namespace

Archive::~Archive() = default;

ZipResult<Archive> Archive::open_memory(std::span<const uint8_t> bytes, const OpenOptions& options) {
  return open(std::make_shared<MemorySource>(bytes), options);
}

ZipResult<Archive> Archive::open(std::shared_ptr<RandomAccessSource> source, const OpenOptions& options) {
  uint64_t eocd_at;
  if (options.eocd_offset) {
    eocd_at = *options.eocd_offset;
  } else {
    VOSTREL_ASSIGN_OR_RETURN(eocd_at, find_eocd(*source));
  }
  VOSTREL_ASSIGN_OR_RETURN(DirectoryLocation loc, read_end_records(*source, eocd_at));
  uint64_t cd_end;
  // Also bounds the directory by the source, since eocd_at lies inside it; the reads below rest on
  // this.
  if (add_overflows(loc.offset, loc.size, &cd_end) || cd_end > eocd_at) {
    return zip_error(ZipErrorKind::kCorrupt, "central directory (offset " + std::to_string(loc.offset) + ", size " +
                                                 std::to_string(loc.size) + ") overlaps the end record");
  }
  // Bytes before the archive (a self-extractor stub, or an archive this one
  // was appended to) move every offset by the gap between the directory's
  // declared end and the end record; the shift is taken only when the
  // directory is missing where declared and present where shifted.
  uint64_t shift = 0;
  if (loc.entries > 0 && cd_end < eocd_at) {
    const uint64_t gap = eocd_at - cd_end;
    uint8_t sig[4];
    // A failed probe read counts as no signature and is not an error.
    const bool at_declared =
        read_exact_at(*source, loc.offset, sig).ok() && load_le32(sig) == kCentralSignature;
    if (!at_declared && read_exact_at(*source, loc.offset + gap, sig).ok() &&
        load_le32(sig) == kCentralSignature) {
      // With 100 bytes put in front, a directory declared at 500 with size 200 has its end record
      // at 800: cd_end is 700, the gap 100, and the directory is found at 600. The local header
      // offsets get the same 100 added below.
      shift = gap;
      loc.offset += gap;
    }
  }
  // Each record takes at least 46 bytes, so the declared count cannot be
  // honest above size / 46; this also bounds the entry vector.
  if (loc.entries > loc.size / kCentralHeaderSize) {
    return zip_error(ZipErrorKind::kCorrupt, "central directory declares " + std::to_string(loc.entries) +
                                                 " entries in " + std::to_string(loc.size) + " bytes");
  }
  // Read the directory in pieces so that memory follows the bytes the source
  // really delivers: a caller's read bound then also bounds the buffer.
  std::vector<uint8_t> directory;
  for (uint64_t done = 0; done < loc.size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(loc.size - done, kDirectoryPiece));
    directory.resize(directory.size() + piece);
    VOSTREL_TRY(read_exact_at(*source, loc.offset + done, std::span(directory).last(piece)));
    done += piece;
  }

  Archive archive;
  archive.source_ = std::move(source);
  archive.declared_entries_ = loc.entries;
  archive.entries_.reserve(static_cast<size_t>(std::min<uint64_t>(loc.entries, kMaxReservedEntries)));
  std::vector<Entry>& entries = archive.entries_;
  std::unordered_map<std::string, size_t> first_index;
  size_t at = 0;
  for (uint64_t i = 0; i < loc.entries; ++i) {
    Entry entry;
    auto used = parse_central_record(std::span(directory).subspan(at), loc.offset + at, entry);
    if (!used.ok()) return unexpected(std::move(used).error().context("central directory entry " + std::to_string(i)));
    at += *used;
    if (add_overflows(entry.local_header_offset, shift, &entry.local_header_offset)) {
      return zip_error(ZipErrorKind::kCorrupt, "central directory entry " + std::to_string(i) + ": offset overflows");
    }
    // A repeated raw name does not add an entry: records a, b, a leave a at index 0 with the third
    // record's fields, and b at 1.
    auto [it, inserted] = first_index.try_emplace(entry.raw_name, entries.size());
    if (inserted) {
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);  // the later record's fields win
    }
  }
  archive.by_name_.reserve(entries.size());
  // Filled in after the loop, when the entries have their final fields and indices.
  for (size_t i = 0; i < entries.size(); ++i) archive.by_name_.emplace(entries[i].raw_name, i);
  return archive;
}

// Matches the undecoded name bytes, not Entry::name, and gives the index that open_entry() and
// open_raw() take.
std::optional<size_t> Archive::find(std::string_view raw_name) const {
  auto it = by_name_.find(raw_name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

ZipResult<std::unique_ptr<EntryReader>> Archive::open_entry(size_t index,
                                                             std::optional<std::string_view> password) const {
  if (index >= entries_.size()) return zip_error(ZipErrorKind::kNotFound, "no entry " + std::to_string(index));
  const Entry& entry = entries_[index];
  VOSTREL_ASSIGN_OR_RETURN(uint64_t data, locate_entry_data(*source_, entry));
  return open_entry_stream(source_, entry, data, password, false);
}

ZipResult<std::unique_ptr<EntryReader>> Archive::open_entry(std::string_view raw_name,
                                                             std::optional<std::string_view> password) const {
  auto index = find(raw_name);
  if (!index) return zip_error(ZipErrorKind::kNotFound, "no entry named " + std::string(raw_name));
  return open_entry(*index, password);
}

ZipResult<std::unique_ptr<EntryReader>> Archive::open_raw(size_t index) const {
  if (index >= entries_.size()) return zip_error(ZipErrorKind::kNotFound, "no entry " + std::to_string(index));
  const Entry& entry = entries_[index];
  VOSTREL_ASSIGN_OR_RETURN(uint64_t data, locate_entry_data(*source_, entry));
  // Same path as open_entry(), but with no password and the last argument set to true.
  return open_entry_stream(source_, entry, data, std::nullopt, true);
}

}  // namespace vostrel::zip
