/*
 * Turns a compound file held in memory into a flat list of directory entries and reads single
 * streams on request. open() checks the header and builds the FAT first, because the directory,
 * mini FAT and mini stream are all found by following chains through it. It then flattens the
 * directory tree into entries_. Stream chains are not followed until read_stream(), which picks
 * the mini stream or regular sectors by size. In both phases chain() turns a start sector into a
 * sector list and read_sector() does the bounds-checked copying.
 */
#include "container/ole2/compound_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "util/ascii.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace vostrel::ole2 {
namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// Caps the sector count in open() and the links in chain(), so the special values above it can
// never be taken for sector numbers.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
// The list starts at byte 76 and holds 4-byte numbers, so 109 of them end exactly at byte 512, the
// end of the header.
constexpr size_t kHeaderDifat = 109;
constexpr size_t kDirEntrySize = 128;
constexpr uint32_t kMiniSectorSize = 64;

Unexpected<Error> fail(uint64_t offset, const std::string& what) {
  return make_error("compound file: " + what + " at offset " + std::to_string(offset));
}

}  // namespace

Result<void> CompoundFile::read_sector(uint32_t sector, size_t skip, std::span<uint8_t> out) const {
  // Sector n starts after the header sector; the last sector of a file may be
  // cut short by its writer, and reads past the end see zeros.
  const uint64_t size = uint64_t{1} << sector_shift_;
  if (sector >= sector_count_ || skip + out.size() > size) return fail(0, "sector " + std::to_string(sector) + " outside the file");
  // With 512-byte sectors, sector 2 and a skip of 64 give (2 + 1) * 512 + 64 = 1600. The sum is
  // 64-bit, so a high sector number cannot wrap.
  uint64_t start = (static_cast<uint64_t>(sector) + 1) * size + skip;
  uint64_t have = start < bytes_.size() ? std::min<uint64_t>(out.size(), bytes_.size() - start) : 0;
  if (have) std::memcpy(out.data(), bytes_.data() + start, have);
  std::memset(out.data() + have, 0, out.size() - have);
  return {};
}

// Follows `table` from `start` and returns the sectors in order. The result may be shorter than
// `limit` when the chain ends early, so callers needing a certain length compare it themselves. A
// start of kEndOfChain gives an empty list.
Result<std::vector<uint32_t>> CompoundFile::chain(uint32_t start, const std::vector<uint32_t>& table,
                                                  uint64_t limit, const char* what) const {
  std::vector<uint32_t> out;
  std::vector<bool> seen(table.size());
  uint32_t at = start;
  while (at != kEndOfChain) {
    // Must come before seen[at] and table[at], which it keeps in range. A free marker in mid-chain
    // also fails here.
    if (at >= table.size() || at > kMaxRegularSector) {
      return make_error(std::string("compound file: ") + what + " chain reaches invalid sector " + std::to_string(at));
    }
    if (seen[at]) return make_error(std::string("compound file: ") + what + " chain loops at sector " + std::to_string(at));
    if (out.size() >= limit) break;  // enough sectors for the caller
    seen[at] = true;
    out.push_back(at);
    at = table[at];
  }
  return out;
}

Result<CompoundFile> CompoundFile::open(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return make_error("compound file: shorter than its 512-byte header");
  const uint8_t* h = bytes.data();
  if (std::memcmp(h, kSignature, 8) != 0) return fail(0, "bad signature");
  if (load_le16(h + 28) != 0xFFFE) return fail(28, "bad byte-order mark");
  uint16_t major = load_le16(h + 26);
  uint16_t shift = load_le16(h + 30);
  if (major == 3) {
    if (shift != 9) return fail(30, "sector shift " + std::to_string(shift) + " for version 3");
  } else if (major == 4) {
    if (shift != 12) return fail(30, "sector shift " + std::to_string(shift) + " for version 4");
  } else {
    return fail(26, "unsupported major version " + std::to_string(major));
  }
  if (load_le16(h + 32) != 6)
    return fail(32, "mini sector shift " + std::to_string(load_le16(h + 32)));
  if (load_le32(h + 56) != 4096)
    return fail(56, "mini stream cutoff " + std::to_string(load_le32(h + 56)));

  CompoundFile cf;
  cf.bytes_ = bytes;
  cf.sector_shift_ = shift;
  const uint64_t sector_size = uint64_t{1} << shift;
  // The header takes the place of one sector, and a cut-off last sector still counts: with
  // 512-byte sectors, 1536 bytes give 1535 / 512 = 2 and 1537 bytes give 3.
  cf.sector_count_ = std::min<uint64_t>((bytes.size() - 1) / sector_size, kMaxRegularSector);
  const uint32_t per_sector = static_cast<uint32_t>(sector_size / 4);

  // FAT sector list: 109 in the header, the rest in the DIFAT chain.
  const uint32_t fat_count = load_le32(h + 44);
  // Bounds the reserve calls below by the real file size before a declared count can cause a huge
  // allocation.
  if (fat_count > cf.sector_count_) return fail(44, "FAT sector count " + std::to_string(fat_count) + " exceeds the file");
  std::vector<uint32_t> fat_sectors;
  fat_sectors.reserve(fat_count);
  for (size_t i = 0; i < kHeaderDifat && fat_sectors.size() < fat_count; ++i)
    fat_sectors.push_back(load_le32(h + 76 + 4 * i));
  uint32_t difat = load_le32(h + 68);
  const uint32_t difat_count = load_le32(h + 72);
  std::vector<bool> difat_seen;
  std::vector<uint8_t> sector(sector_size);
  for (uint32_t n = 0; fat_sectors.size() < fat_count; ++n) {
    if (difat == kEndOfChain || difat == kFree || n >= difat_count) return fail(68, "DIFAT chain ends before all FAT sectors");
    if (difat >= cf.sector_count_) return fail(68, "DIFAT sector " + std::to_string(difat) + " outside the file");
    if (difat_seen.empty()) difat_seen.resize(cf.sector_count_);
    if (difat_seen[difat]) return fail(68, "DIFAT chain loops at sector " + std::to_string(difat));
    difat_seen[difat] = true;
    VOSTREL_TRY(cf.read_sector(difat, 0, sector));
    // The last word of a DIFAT sector links to the next one, so a 512-byte sector lists 127 FAT
    // sectors and keeps its link at byte 508.
    for (uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i)
      fat_sectors.push_back(load_le32(&sector[4 * i]));
    difat = load_le32(&sector[sector_size - 4]);
  }
  cf.fat_.reserve(static_cast<size_t>(fat_count) * per_sector);
  // FAT sectors are appended in list order, so an index into fat_ is itself a sector number: with
  // 128 entries per sector, sector 130 is entry 2 of the second FAT sector.
  for (uint32_t s : fat_sectors) {
    if (s >= cf.sector_count_) return fail(76, "FAT sector " + std::to_string(s) + " outside the file");
    VOSTREL_TRY(cf.read_sector(s, 0, sector));
    for (uint32_t i = 0; i < per_sector; ++i) cf.fat_.push_back(load_le32(&sector[4 * i]));
  }

  // Directory.
  VOSTREL_ASSIGN_OR_RETURN(auto dir_chain,
                           cf.chain(load_le32(h + 48), cf.fat_, cf.sector_count_, "directory"));
  if (dir_chain.empty()) return fail(48, "empty directory");
  std::vector<uint8_t> dir(dir_chain.size() * sector_size);
  for (size_t i = 0; i < dir_chain.size(); ++i) {
    VOSTREL_TRY(cf.read_sector(dir_chain[i], 0, std::span(dir).subspan(i * sector_size, sector_size)));
  }
  const size_t dir_count = dir.size() / kDirEntrySize;
  auto entry_at = [&](uint32_t i) { return dir.data() + static_cast<size_t>(i) * kDirEntrySize; };
  const uint8_t* root = entry_at(0);
  if (root[66] != static_cast<uint8_t>(EntryType::kRoot)) return fail(0, "first directory entry is not the root");

  // Mini FAT and the mini stream (held in the root's chain).
  uint32_t mini_fat_count = load_le32(h + 64);
  // The declared count serves just as a zero test; the length of the mini FAT comes from its
  // chain.
  if (mini_fat_count > 0 && load_le32(h + 60) != kEndOfChain) {
    VOSTREL_ASSIGN_OR_RETURN(auto mini_chain,
                             cf.chain(load_le32(h + 60), cf.fat_, cf.sector_count_, "mini FAT"));
    for (uint32_t s : mini_chain) {
      VOSTREL_TRY(cf.read_sector(s, 0, sector));
      for (uint32_t i = 0; i < per_sector; ++i) cf.mini_fat_.push_back(load_le32(&sector[4 * i]));
    }
  }
  // Version 3 takes the low 32 bits of the size field and ignores the upper half; stream sizes
  // below follow the same rule.
  cf.mini_stream_size_ = major == 3 ? load_le32(root + 120) : load_le64(root + 120);
  if (load_le32(root + 116) != kEndOfChain && cf.mini_stream_size_ > 0) {
    VOSTREL_ASSIGN_OR_RETURN(cf.mini_stream_sectors_, cf.chain(load_le32(root + 116), cf.fat_,
                                                               cf.sector_count_, "mini stream"));
    if (cf.mini_stream_size_ > cf.mini_stream_sectors_.size() * sector_size) {
      return fail(0, "mini stream shorter than the root entry declares");
    }
  }

  // Walk the tree depth first with an explicit stack; each entry may be
  // reached once, so a cycle in sibling or child links is refused.
  std::vector<bool> visited(dir_count);
  // Marked before the walk, so a link leading back to the root is refused as a loop.
  visited[0] = true;
  cf.entries_.push_back(
      {"/", "Root Entry", EntryType::kRoot, cf.mini_stream_size_, load_le32(root + 116)});
  struct Frame {
    uint32_t index;
    std::string parent;
  };
  // Children of a storage come from an in-order walk of its sibling tree;
  // they are pushed reversed so the output stays in tree order.
  auto children = [&](uint32_t first) -> Result<std::vector<uint32_t>> {
    std::vector<uint32_t> out, stack;
    if (first == kNoStream) return out;
    stack.push_back(first);
    while (!stack.empty()) {
      uint32_t i = stack.back();
      stack.pop_back();
      if (i >= dir_count) return fail(0, "directory link to missing entry " + std::to_string(i));
      // `visited` is shared by every call of this lambda, so an entry linked from two different
      // storages is refused as well as a true cycle.
      if (visited[i]) return fail(static_cast<uint64_t>(i) * kDirEntrySize, "directory tree loops at entry " + std::to_string(i));
      visited[i] = true;
      out.push_back(i);
      const uint8_t* e = entry_at(i);
      for (uint32_t link : {load_le32(e + 68), load_le32(e + 72)}) {
        if (link != kNoStream) stack.push_back(link);
      }
    }
    return out;
  };
  std::vector<Frame> stack;
  {
    VOSTREL_ASSIGN_OR_RETURN(auto kids, children(load_le32(root + 76)));
    // The empty parent makes top-level paths come out as "/" + name, without a doubled slash from
    // the root's own "/".
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, ""});
  }
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    const uint8_t* e = entry_at(f.index);
    uint8_t type = e[66];
    if (type != static_cast<uint8_t>(EntryType::kStorage) && type != static_cast<uint8_t>(EntryType::kStream)) {
      continue;  // unallocated slots linked into the tree carry nothing
    }
    uint16_t name_bytes = load_le16(e + 64);
    // The name field is 64 bytes long, so this limit keeps the read below inside it; an odd length
    // cannot be UTF-16.
    if (name_bytes > 64 || name_bytes % 2 != 0) {
      return fail(static_cast<uint64_t>(f.index) * kDirEntrySize + 64, "bad directory name length");
    }
    DirectoryEntry entry;
    // The stored length includes the terminating zero unit: 10 bytes give 4 units. A length of 0
    // is handled apart, as subtracting 1 would wrap.
    const size_t name_units = name_bytes ? name_bytes / 2 - 1 : 0;
    utf8::append_utf16le(entry.name, std::string_view(reinterpret_cast<const char*>(e), 2 * name_units));
    entry.path = f.parent + "/" + entry.name;
    entry.type = static_cast<EntryType>(type);
    entry.start_sector = load_le32(e + 116);
    entry.size = major == 3 ? load_le32(e + 120) : load_le64(e + 120);
    // Stored as a copy, because entry.path is still needed as the parent of the children pushed
    // below.
    cf.entries_.push_back(entry);
    if (entry.type == EntryType::kStorage) {
      VOSTREL_ASSIGN_OR_RETURN(auto kids, children(load_le32(e + 76)));
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, entry.path});
    }
  }
  return cf;
}

// A linear search in walk order, so the first of several paths equal but for ASCII case wins. The
// pointer refers into entries_ and lasts no longer than this object's list.
const DirectoryEntry* CompoundFile::find(std::string_view path) const {
  for (const auto& e : entries_) {
    if (ascii_iequals(e.path, path)) return &e;
  }
  return nullptr;
}

Result<std::string> CompoundFile::read_stream(std::string_view path) const {
  const DirectoryEntry* e = find(path);
  if (!e) return make_error("compound file: no stream " + std::string(path));
  return read_stream(*e);
}

Result<std::string> CompoundFile::read_stream(const DirectoryEntry& entry) const {
  if (entry.type != EntryType::kStream) return make_error("compound file: " + entry.path + " is not a stream");
  const uint64_t sector_size = uint64_t{1} << sector_shift_;
  std::string out;
  // Returns before start_sector is looked at, so an empty stream may carry any start value.
  if (entry.size == 0) return out;
  // The cutoff itself belongs to the regular sectors: 4095 bytes are read here as (4095 + 63) / 64
  // = 64 mini sectors, while 4096 bytes go through the FAT.
  if (entry.size < mini_cutoff_) {
    VOSTREL_ASSIGN_OR_RETURN(auto mini, chain(entry.start_sector, mini_fat_, (entry.size + kMiniSectorSize - 1) / kMiniSectorSize, "mini stream"));
    if (mini.size() * uint64_t{kMiniSectorSize} < entry.size) {
      return make_error("compound file: " + entry.path + " is shorter than declared");
    }
    out.resize(entry.size);
    for (size_t i = 0; i * kMiniSectorSize < entry.size; ++i) {
      // Mini sectors are numbered within the mini stream, whose own sectors may lie anywhere in
      // the file. With 512-byte sectors, mini sector 9 starts at 576, which is byte 64 of
      // mini_stream_sectors_[1]. Sector sizes are multiples of 64, so one mini sector never spans
      // two sectors.
      uint64_t offset = uint64_t{mini[i]} * kMiniSectorSize;
      size_t n = static_cast<size_t>(std::min<uint64_t>(kMiniSectorSize, entry.size - i * kMiniSectorSize));
      if (offset + n > mini_stream_size_ || offset / sector_size >= mini_stream_sectors_.size()) {
        return make_error("compound file: " + entry.path + " leaves the mini stream");
      }
      VOSTREL_TRY(read_sector(mini_stream_sectors_[offset / sector_size], offset % sector_size,
                              std::span(reinterpret_cast<uint8_t*>(out.data()) + i * kMiniSectorSize, n)));
    }
    return out;
  }
  // A stream cannot be larger than the file's sectors; this also bounds the
  // buffer before anything is allocated.
  if (entry.size > sector_count_ * sector_size) {
    return make_error("compound file: " + entry.path + " declares more bytes than the file holds");
  }
  VOSTREL_ASSIGN_OR_RETURN(auto sectors, chain(entry.start_sector, fat_, (entry.size + sector_size - 1) / sector_size, "stream"));
  if (sectors.size() * sector_size < entry.size) {
    return make_error("compound file: " + entry.path + " is shorter than declared");
  }
  out.resize(entry.size);
  for (size_t i = 0; i * sector_size < entry.size; ++i) {
    // The last piece may be partial: 5000 bytes in 512-byte sectors take 10 sectors, and the tenth
    // supplies 5000 - 9 * 512 = 392 bytes.
    size_t n = static_cast<size_t>(std::min<uint64_t>(sector_size, entry.size - i * sector_size));
    VOSTREL_TRY(read_sector(sectors[i], 0, std::span(reinterpret_cast<uint8_t*>(out.data()) + i * sector_size, n)));
  }
  return out;
}

}  // namespace vostrel::ole2
