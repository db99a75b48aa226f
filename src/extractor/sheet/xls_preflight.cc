// The compound-file walk of the XLS preflight: the file's own sector tables
// are followed directly in the input bytes, every chain under one step limit
// (the number of sectors the input can hold), to find the workbook stream
// for the estimate.

#include <string>
#include <variant>

#include "extractor/sheet/preflight.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace vostrel::sheet {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFirstSpecial = 0xFFFFFFFA;
constexpr uint32_t kFirstNonFat = 0xFFFFFFFC;
constexpr uint64_t kMiniSectorSize = 64;
constexpr uint64_t kMiniStreamCutoff = 4096;
constexpr size_t kDirEntrySize = 128;
constexpr size_t kHeaderDifatEntries = 109;
// FAT plus mini FAT sectors a header may declare: 2^26 sectors of 4 KiB
// tables already describe 256 GiB of sectors, far past any input we take.
constexpr uint64_t kMaxTableSectors = uint64_t{1} << 26;

struct Cfb {
  std::string_view bytes;
  uint64_t sector_size = 512;
  uint64_t sectors = 0;  // whole sectors of the input, header included
  uint64_t step_limit = 0;
  std::string_view mini_stream;

  // Sector k: the input from (k + 1) sectors on, cut at the end; none above n.
  std::optional<std::string_view> sector(uint64_t k) const {
    if (k > sectors) return std::nullopt;
    const uint64_t start = (k + 1) * sector_size;
    if (start >= bytes.size()) return std::string_view();
    return bytes.substr(start, sector_size);
  }
  std::optional<std::string_view> mini_sector(uint64_t m) const {
    if (m > sectors * (sector_size / kMiniSectorSize)) return std::nullopt;
    const uint64_t start = m * kMiniSectorSize;
    if (start > mini_stream.size() || mini_stream.size() - start < kMiniSectorSize) return std::nullopt;
    return mini_stream.substr(start, kMiniSectorSize);
  }
};

struct ChainCycle {};
struct ChainBroken {};
using ChainResult = std::variant<std::string, ChainCycle, ChainBroken>;

template <class Accessor>
ChainResult read_cfb_chain(uint32_t start, uint64_t count, const std::vector<uint32_t>& table,
                           Accessor&& sector_at, uint64_t step_limit) {
  std::string buffer;
  uint32_t current = start;
  uint64_t steps = 0;
  for (;;) {
    if (current == kEndOfChain) return buffer;
    if (++steps > step_limit) return ChainCycle{};
    std::optional<std::string_view> sector = sector_at(current);
    if (!sector) return ChainBroken{};
    const uint64_t want = count - buffer.size();
    buffer.append(sector->substr(0, static_cast<size_t>(std::min<uint64_t>(want, sector->size()))));
    if (buffer.size() == count) return buffer;
    if (current >= table.size()) return ChainBroken{};
    current = table[current];
  }
}

// The name field holds 32 UTF-16LE units; the name ends at the first NUL.
std::string directory_name(std::string_view entry) {
  size_t units = 0;
  while (units < 32 && *le16(entry, 2 * units) != 0) ++units;
  std::string out;
  utf8::append_utf16le(out, entry.substr(0, 2 * units));
  return out;
}

std::vector<uint32_t> as_u32_list(std::string_view bytes) {
  std::vector<uint32_t> out;
  out.reserve(bytes.size() / 4);
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) out.push_back(*le32(bytes, at));
  return out;
}

Unexpected<DocumentError> too_large() { return doc_error(DocumentError::Kind::kSizeLimitExceeded); }

}  // namespace

DocumentError chain_cycle_error() { return DocumentError::native_parser_error(std::string(kChainCycleDetail)); }

std::vector<CfbDirEntry> read_cfb_directory(std::string_view directory, uint64_t sector_size) {
  std::vector<CfbDirEntry> out;
  for (size_t at = 0; at + kDirEntrySize <= directory.size(); at += kDirEntrySize) {
    const std::string_view e = directory.substr(at, kDirEntrySize);
    CfbDirEntry entry;
    entry.name = directory_name(e);
    entry.start_sector = *le32(e, 116);
    entry.size = sector_size == 512 ? *le32(e, 120) : *le64(e, 120);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<CfbDirEntry> find_workbook_entry(const std::vector<CfbDirEntry>& entries) {
  for (std::string_view name : {"Workbook", "Book", "WORKBOOK", "BOOK"}) {
    for (const CfbDirEntry& e : entries) {
      if (e.name == name) return e;
    }
  }
  return std::nullopt;
}

DocResult<void> preflight_xls_workbook(std::string_view bytes) {
  if (bytes.size() < 512) return {};
  const uint16_t shift = *le16(bytes, 30);
  Cfb cfb;
  cfb.bytes = bytes;
  if (shift == 9) {
    cfb.sector_size = 512;
  } else if (shift == 12 && bytes.size() >= 4096) {
    cfb.sector_size = 4096;
  } else {
    return {};
  }
  if (*le16(bytes, 32) != 6) return {};
  const uint16_t major = *le16(bytes, 26);
  const uint32_t fat_sector_count = *le32(bytes, 44);
  const uint32_t first_directory = *le32(bytes, 48);
  const uint32_t first_mini_fat = *le32(bytes, 60);
  const uint32_t mini_fat_count = *le32(bytes, 64);
  const uint32_t first_difat = *le32(bytes, 68);
  if (uint64_t{fat_sector_count} + mini_fat_count > kMaxTableSectors) return too_large();

  cfb.sectors = bytes.size() / cfb.sector_size;
  cfb.step_limit = cfb.sectors + 1;
  auto sector_at = [&](uint64_t k) { return cfb.sector(k); };

  // DIFAT: the header's entries, then the chain; each DIFAT sector's last
  // number names the next one.
  std::vector<uint32_t> difat;
  difat.reserve(kHeaderDifatEntries);
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) difat.push_back(*le32(bytes, 76 + 4 * i));
  uint32_t next = first_difat;
  uint64_t steps = 0;
  // A sector met twice repeats the same chain until the step limit, so it is
  // the same cycle, found without walking (and collecting) the rest.
  std::vector<bool> seen(cfb.sectors, false);
  while (next < kFirstSpecial) {
    if (++steps > cfb.step_limit) return unexpected(chain_cycle_error());
    if (next < seen.size()) {
      if (seen[next]) return unexpected(chain_cycle_error());
      seen[next] = true;
    }
    std::optional<std::string_view> sector = cfb.sector(next);
    if (!sector) return {};
    for (size_t at = 0; at + 4 <= sector->size(); at += 4) difat.push_back(*le32(*sector, at));
    if (difat.empty()) {
      next = kEndOfChain;
    } else {
      next = difat.back();
      difat.pop_back();
    }
  }

  std::vector<uint32_t> fat_sectors;
  for (uint32_t s : difat) {
    if (s < kFirstNonFat) fat_sectors.push_back(s);
  }
  if (fat_sectors.size() > cfb.step_limit) return too_large();
  std::vector<uint32_t> fat;
  fat.reserve(fat_sectors.size() * (cfb.sector_size / 4));
  for (uint32_t s : fat_sectors) {
    std::optional<std::string_view> sector = cfb.sector(s);
    if (!sector) return {};
    for (size_t at = 0; at + 4 <= sector->size(); at += 4) fat.push_back(*le32(*sector, at));
  }

  ChainResult dir = read_cfb_chain(first_directory, UINT64_MAX, fat, sector_at, cfb.step_limit);
  if (std::holds_alternative<ChainCycle>(dir)) return unexpected(chain_cycle_error());
  if (std::holds_alternative<ChainBroken>(dir)) return {};
  const std::vector<CfbDirEntry> entries = read_cfb_directory(std::get<std::string>(dir), cfb.sector_size);
  if (entries.empty()) return {};
  if (major != 3 && entries[0].start_sector == kEndOfChain) return {};

  std::optional<CfbDirEntry> workbook = find_workbook_entry(entries);
  if (!workbook) return {};

  if (workbook->size >= kMiniStreamCutoff) {
    ChainResult stream = read_cfb_chain(workbook->start_sector, workbook->size, fat, sector_at, cfb.step_limit);
    if (std::holds_alternative<ChainCycle>(stream)) return unexpected(chain_cycle_error());
    if (std::holds_alternative<ChainBroken>(stream)) return {};
    return estimate_xls_workbook(std::get<std::string>(stream));
  }

  if (mini_fat_count == 0) return {};
  const CfbDirEntry& root = entries[0];
  ChainResult mini = read_cfb_chain(root.start_sector, root.size, fat, sector_at, cfb.step_limit);
  if (std::holds_alternative<ChainCycle>(mini)) return unexpected(chain_cycle_error());
  if (std::holds_alternative<ChainBroken>(mini)) return {};
  ChainResult mini_fat_bytes =
      read_cfb_chain(first_mini_fat, uint64_t{mini_fat_count} * cfb.sector_size, fat, sector_at, cfb.step_limit);
  if (std::holds_alternative<ChainCycle>(mini_fat_bytes)) return unexpected(chain_cycle_error());
  if (std::holds_alternative<ChainBroken>(mini_fat_bytes)) return {};
  const std::string mini_stream = std::move(std::get<std::string>(mini));
  cfb.mini_stream = mini_stream;
  const std::vector<uint32_t> mini_fat = as_u32_list(std::get<std::string>(mini_fat_bytes));
  // A mini chain may take as many steps as the file has mini sectors: the
  // regular sector count would refuse ordinary small workbooks, whose
  // stream spans more 64-byte mini sectors than the file has sectors.
  const uint64_t mini_step_limit = cfb.sectors * (cfb.sector_size / kMiniSectorSize) + 1;
  ChainResult stream = read_cfb_chain(
      workbook->start_sector, workbook->size, mini_fat, [&](uint64_t m) { return cfb.mini_sector(m); },
      mini_step_limit);
  // The reader would have to follow the same mini chain; one it cannot
  // follow is refused here rather than left to it.
  if (!std::holds_alternative<std::string>(stream)) return unexpected(chain_cycle_error());
  return estimate_xls_workbook(std::get<std::string>(stream));
}

}  // namespace vostrel::sheet
