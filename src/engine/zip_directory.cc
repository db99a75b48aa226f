/*
 * Picks the last end record in the tail, or anywhere in a small source, and then rates the end
 * records in a scanned range to keep the highest cost. resolve_eocd turns one end record into a
 * Candidate, following a ZIP64 locator when a field is at its maximum, while scan_eocd_candidates
 * gathers the ZIP64 records that this needs. For a source above kZipWholeScanLimit, the ZIP64
 * records must be gathered first, because the read limit derived from them decides how far back
 * the rating scan starts.
 */
#include "engine/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/checked_math.h"

namespace vostrel::engine {
namespace {

constexpr uint32_t kEocdSig = 0x06054b50;
constexpr uint32_t kLocatorSig = 0x07064b50;
constexpr uint32_t kZip64Sig = 0x06064b50;
constexpr uint64_t kEocdLen = 22;
constexpr uint64_t kLocatorLen = 20;
constexpr uint64_t kZip64Len = 56;
// The largest comment plus the end record.
constexpr uint64_t kTailLen = 65535 + kEocdLen;
constexpr uint64_t kWindow = 65536;
// Fixed central header plus the longest name, extra field and comment.
constexpr uint64_t kMaxEntryBytes = 46 + 3 * 65535;
constexpr uint64_t kMinEntryBytes = 46;
// More ZIP64 records than this are taken as an attack on the scan itself.
constexpr size_t kMaxZip64Records = 4096;
constexpr uint64_t kSlack = 8192;

// Sizes and offsets are kept as declared, not checked against the source. max_entries is an upper
// bound used for rating, while total_entries is the figure that is reported.
struct Candidate {
  bool consistent = false;
  uint64_t total_entries = 0;
  uint64_t eocd_offset = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t max_entries = 0;
  uint64_t extensible_bytes = 0;
};

struct Zip64Record {
  uint64_t offset = 0;
  std::string bytes;  // the 56 bytes of the fixed part
};

// The buffer is allocated before the read, so callers must bound n. The largest request is 65557
// bytes, for the tail or for a window with its overlap.
zip::ZipResult<std::string> read(zip::RandomAccessSource& src, uint64_t off, uint64_t n) {
  std::string out(n, '\0');
  auto r = zip::read_exact_at(src, off, {reinterpret_cast<uint8_t*>(out.data()), out.size()});
  if (!r.ok()) return unexpected(std::move(r).error());
  return out;
}

// Dereferences without a test: the caller must ensure that four bytes exist at i.
uint32_t sig_at(std::string_view b, uint64_t i) { return *le32(b, i); }

// The last position p < `limit` where an end-record signature starts and fits
// in `b`. Searched with the library's memchr-based find, since every
// document the probe meets is scanned this way, ZIP or not.
std::optional<uint64_t> last_eocd_signature(std::string_view b, uint64_t limit) {
  static constexpr std::string_view kSignature("PK\x05\x06", 4);
  std::optional<uint64_t> last;
  for (size_t from = 0;;) {
    const size_t p = b.find(kSignature, from);
    if (p == std::string_view::npos || p >= limit) break;
    last = p;
    from = p + 1;
  }
  return last;
}

bool zip64_marked(uint16_t total, uint32_t size, uint32_t offset) {
  return total == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu;
}

// Needs at least 20 bytes in rec. If the two counts differ, say 3 on this disk and 900 in total,
// the record is inconsistent and is rated by the larger, 900.
Candidate plain_candidate(std::string_view rec, uint64_t at) {
  const uint16_t d16 = *le16(rec, 8), t16 = *le16(rec, 10);
  Candidate c;
  c.consistent = t16 == d16;
  c.total_entries = t16;
  c.eocd_offset = at;
  c.directory_size = *le32(rec, 12);
  c.directory_offset = *le32(rec, 16);
  c.max_entries = std::max(d16, t16);
  return c;
}

// Gives the plain reading unless a field is marked and a locator directly before the record points
// to something earlier. A null list means that the ZIP64 records were too many to keep, and the
// answer is then the widest possible candidate.
zip::ZipResult<Candidate> resolve_eocd(zip::RandomAccessSource& src, uint64_t a,
                                       const std::vector<Zip64Record>* list) {
  auto rec = read(src, a, kEocdLen);
  if (!rec.ok()) return unexpected(std::move(rec).error());
  Candidate plain = plain_candidate(*rec, a);
  const uint16_t t16 = *le16(*rec, 10);
  const uint32_t s32 = *le32(*rec, 12), o32 = *le32(*rec, 16);
  // The length test also keeps a - kLocatorLen from wrapping below zero.
  if (a < kLocatorLen || !zip64_marked(t16, s32, o32)) return plain;
  auto loc = read(src, a - kLocatorLen, kLocatorLen);
  if (!loc.ok()) return unexpected(std::move(loc).error());
  const uint64_t r = *le64(*loc, 8);
  const uint64_t locator_at = a - kLocatorLen;
  if (sig_at(*loc, 0) != kLocatorSig || r >= locator_at) return plain;
  if (list == nullptr) {
    // The directory may lie anywhere before the locator.
    Candidate wide;
    wide.eocd_offset = a;
    wide.directory_size = s32;
    wide.directory_offset = 0;
    // With offset 0 and unlimited entries, estimate_open_cost is held back only by the source
    // length, the read limit and m.
    wide.max_entries = UINT64_MAX;
    wide.extensible_bytes = locator_at;
    return wide;
  }
  Candidate c = plain;
  c.consistent = false;
  bool accepted_any = false;
  for (const Zip64Record& z : *list) {
    // Any record from r up to the locator is considered, not just the one at r.
    if (z.offset < r || z.offset + kZip64Len > locator_at) continue;
    const uint64_t declared = *le64(z.bytes, 4);
    // The declared size leaves out the record's first 12 bytes, so 44 covers the rest of the fixed
    // part: 144 declares 100 extensible bytes, capped by the gap before the locator. This runs
    // before the exact-fit test, so records rejected there still raise the bound.
    c.extensible_bytes = std::max(c.extensible_bytes,
                                  std::min(locator_at - z.offset - kZip64Len,
                                           declared >= 44 ? declared - 44 : 0));
    // The record must end exactly at the locator: one at 1000 declaring 44 needs the locator at
    // 1056. The first comparison keeps the addition from overflowing.
    if (!(declared < UINT64_MAX - 12 && declared + 12 == locator_at - z.offset)) continue;
    const uint64_t on_disk = *le64(z.bytes, 24), total = *le64(z.bytes, 32);
    const uint64_t size = *le64(z.bytes, 40), offset = *le64(z.bytes, 48);
    const uint64_t entries = std::max(on_disk, total);
    // The first accepted record replaces the end record's own values; later ones can only widen
    // the range, with the lowest offset, the largest size and the most entries.
    if (!accepted_any) {
      c.directory_offset = offset;
      c.directory_size = size;
      c.max_entries = entries;
      accepted_any = true;
    } else {
      c.directory_offset = std::min(c.directory_offset, offset);
      c.directory_size = std::max(c.directory_size, size);
      c.max_entries = std::max(c.max_entries, entries);
    }
    // Only a record exactly where the locator points can make the result consistent. Without one,
    // total_entries keeps the 16-bit value from the end record.
    if (on_disk == total && z.offset == r) {
      c.consistent = true;
      c.total_entries = total;
    }
  }
  c.eocd_offset = a;
  return c;
}

uint64_t estimate_open_cost(uint64_t len, uint64_t m, uint64_t w, const Candidate& c) {
  // The directory is held to the smallest of three bounds. With len 1000, offset 900, one entry
  // and w 12192, dir is 100 and the cost is 5 * 100 + 1024 = 1524, plus any extensible bytes.
  const uint64_t dir = std::min(
      {len - std::min(len, c.directory_offset), saturating_mul(kMaxEntryBytes, c.max_entries), w});
  const uint64_t n = std::min(c.max_entries, m);
  return saturating_add(saturating_add(saturating_mul(5, dir), saturating_mul(1024, n)),
                        c.extensible_bytes);
}

// An absent list means that the record limit was passed, which differs from an empty list, where
// no ZIP64 record was found.
struct ScanResult {
  std::optional<std::vector<Zip64Record>> list;
  uint64_t best = 0;
};

template <class Rating>
zip::ZipResult<ScanResult> scan_eocd_candidates(zip::RandomAccessSource& src, uint64_t start,
                                                uint64_t end, Rating rating, uint64_t cap) {
  // Windows run forward, so the ZIP64 records in range that precede an end record are already
  // listed when it is resolved.
  const uint64_t len = src.size();
  ScanResult out;
  out.list.emplace();
  bool enabled = true;
  size_t marked = 0;
  for (uint64_t w = start; w < end; w += kWindow) {
    const uint64_t window_end = std::min(saturating_add(w, kWindow), end);  // exclusive
    // The 21 extra bytes let a 22-byte end record that starts on the window's last byte be read
    // whole.
    const uint64_t read_end = std::min(window_end + 21, len);
    auto buf = read(src, w, read_end - w);
    if (!buf.ok()) return unexpected(std::move(buf).error());
    const std::string_view b = *buf;
    for (uint64_t rel = 0; w + rel < window_end && rel + 4 <= b.size();) {
      // Every signature starts with "PK".
      const void* hit = std::memchr(b.data() + rel, 'P', std::min<uint64_t>(b.size(), window_end - w) - rel);
      if (hit == nullptr) break;
      rel = static_cast<uint64_t>(static_cast<const char*>(hit) - b.data());
      if (rel + 4 > b.size()) break;
      const uint64_t i = w + rel;
      const uint32_t sig = sig_at(b, rel);
      if (sig == kZip64Sig && i + kZip64Len <= len) {
        if (enabled) {
          std::string rec;
          if (rel + kZip64Len <= b.size()) {
            rec = std::string(b.substr(rel, kZip64Len));
          } else {
            // A ZIP64 record is longer than the overlap, so one that runs past the buffer is
            // fetched by its own offset.
            auto r = read(src, i, kZip64Len);
            if (!r.ok()) return unexpected(std::move(r).error());
            rec = std::move(*r);
          }
          // Record 4097 drops the whole list and stops the collecting; end records resolved after
          // that get the wide candidate.
          if (out.list->size() == kMaxZip64Records) {
            out.list->clear();
            enabled = false;
          } else {
            out.list->push_back({i, std::move(rec)});
          }
        }
      } else if (sig == kEocdSig && i + kEocdLen <= len) {
        const std::string_view rec = b.substr(rel, kEocdLen);
        Candidate c;
        if (zip64_marked(*le16(rec, 10), *le32(rec, 12), *le32(rec, 16))) {
          // Each marked end record costs a locator read and a walk over the list, so beyond 4096
          // of them the scan gives up and answers with the cap.
          if (++marked > kMaxZip64Records) return ScanResult{std::nullopt, cap};
          auto resolved = resolve_eocd(src, i, enabled ? &*out.list : nullptr);
          if (!resolved.ok()) return unexpected(std::move(resolved).error());
          c = *resolved;
        } else {
          c = plain_candidate(rec, i);
        }
        out.best = std::max(out.best, rating(c));
      }
      ++rel;
    }
  }
  if (!enabled) out.list.reset();
  return out;
}

}  // namespace

zip::ZipResult<std::optional<ZipDirectoryEstimate>> read_zip_directory(
    zip::RandomAccessSource& src) {
  const uint64_t len = src.size();
  const uint64_t tail_len = std::min(len, kTailLen);
  std::optional<uint64_t> found;
  {
    auto tail = read(src, len - tail_len, tail_len);
    if (!tail.ok()) return unexpected(std::move(tail).error());
    if (const auto i = last_eocd_signature(*tail, tail->size())) {
      const uint64_t p = len - tail_len + *i;
      if (p + kEocdLen <= len) found = p;
    }
  }
  if (!found) {
    if (len == 0 || len > kZipWholeScanLimit) return std::optional<ZipDirectoryEstimate>();
    for (uint64_t s = 0; s < len; s += kWindow) {
      const uint64_t window_end = std::min(s + kWindow, len);
      // Three extra bytes complete a signature that starts on the window's last byte.
      auto buf = read(src, s, std::min(window_end + 3, len) - s);
      if (!buf.ok()) return unexpected(std::move(buf).error());
      // The last signature with a whole record after it wins.
      const uint64_t fits = len - s >= kEocdLen ? len - s - kEocdLen + 1 : 0;
      const uint64_t limit = std::min(fits, window_end - s);
      if (const auto i = last_eocd_signature(*buf, limit)) found = s + *i;
    }
    if (!found) return std::optional<ZipDirectoryEstimate>();
  }
  const uint64_t a = *found;
  // An upper bound on the central headers the source could hold, at 46 bytes each.
  const uint64_t m = len / kMinEntryBytes + 1;
  // No rating can exceed this: the directory term is at most 5 * len, the extensible bytes less
  // than len, and the entries at most m at 1024 each.
  const uint64_t cap = saturating_add(saturating_mul(m, 1024), saturating_mul(6, len));
  ZipDirectoryEstimate est;
  est.eocd_offset = a;
  if (len <= kZipWholeScanLimit) {
    const uint64_t w = saturating_add(saturating_mul(4, len), kSlack);
    auto scan = scan_eocd_candidates(
        src, 0, len, [&](const Candidate& c) { return estimate_open_cost(len, m, w, c); }, cap);
    if (!scan.ok()) return unexpected(std::move(scan).error());
    auto resolved = resolve_eocd(src, a, scan->list ? &*scan->list : nullptr);
    if (!resolved.ok()) return unexpected(std::move(resolved).error());
    est.consistent = resolved->consistent;
    est.total_entries = resolved->total_entries;
    est.directory_read_limit = w;
    est.open_cost_bytes = scan->best;
    return std::optional(est);
  }
  std::vector<Zip64Record> list;
  if (a >= kLocatorLen) {
    auto loc = read(src, a - kLocatorLen, kLocatorLen);
    if (!loc.ok()) return unexpected(std::move(loc).error());
    const uint64_t r = *le64(*loc, 8);
    if (sig_at(*loc, 0) == kLocatorSig && r < a - kLocatorLen) {
      // Only the list is wanted from this pass, so the rating and the cap are zero. The range is
      // one window from the located record and ends at the locator.
      auto scan = scan_eocd_candidates(
          src, r, std::min(saturating_add(r, kWindow), a - kLocatorLen),
          [](const Candidate&) { return uint64_t{0}; }, 0);
      if (!scan.ok()) return unexpected(std::move(scan).error());
      if (scan->list) list = std::move(*scan->list);
    }
  }
  // The pointer is not null here, so the wide candidate cannot arise. A valid locator without an
  // accepted record gives an inconsistent result.
  auto resolved = resolve_eocd(src, a, &list);
  if (!resolved.ok()) return unexpected(std::move(resolved).error());
  const uint64_t s = std::min(a, resolved->directory_size);
  // If the declared directory ends at or before the end record, the span runs from its start to
  // that record, gap included: offset 89990000, size 5000 and a = 90000000 give 10000. Otherwise
  // the size alone is used, cut to a.
  const uint64_t span =
      a >= saturating_add(resolved->directory_offset, s) ? a - resolved->directory_offset : s;
  const uint64_t w = saturating_add(
      saturating_add(saturating_add(span, saturating_mul(2, len - a)), resolved->extensible_bytes),
      kSlack);
  // Reaches back by the read limit or the tail, whichever is longer, so the tail that supplied the
  // chosen record is always rated too.
  const uint64_t from = len - std::min(len, std::max(w, tail_len));
  auto scan = scan_eocd_candidates(
      src, from, len, [&](const Candidate& c) { return estimate_open_cost(len, m, w, c); }, cap);
  if (!scan.ok()) return unexpected(std::move(scan).error());
  est.consistent = resolved->consistent;
  est.total_entries = resolved->total_entries;
  est.directory_read_limit = w;
  est.open_cost_bytes = scan->best;
  return std::optional(est);
}

zip::ZipResult<std::optional<ZipDirectoryEstimate>> read_zip_directory(std::string_view bytes) {
  zip::MemorySource src({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return read_zip_directory(src);
}

zip::ZipResult<size_t> DirectoryBoundedSource::read_at(uint64_t offset, std::span<uint8_t> out) {
  if (lifted_) return inner_.read_at(offset, out);
  // An empty read is answered before the allowance is tested, so it cannot mark the source
  // exhausted.
  if (out.empty()) return size_t{0};
  if (remaining_ == 0) {
    exhausted_ = true;
    return zip::zip_error(zip::ZipErrorKind::kIo, std::string(kDirectoryBoundText));
  }
  // A request past the allowance is shortened, not refused: with 10 left, a read of 64 gets at
  // most 10 bytes, and the failure comes on the next non-empty read once nothing is left.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, out.size()));
  auto got = inner_.read_at(offset, out.first(n));
  if (got.ok()) remaining_ -= *got;
  return got;
}

}  // namespace vostrel::engine
