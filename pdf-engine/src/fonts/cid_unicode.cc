// The predefined CID-to-Unicode tables of the four CJK collections.

#include <fmt/format.h>

#include <algorithm>

#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

#include "fonts/tables/cid_to_unicode.inc"

// Both ends belong to the range. A CID that falls inside one is handed back unchanged as its own
// code point.
struct Block {
  std::uint32_t lo, hi;
};

// The order of the blocks does not affect the result, since a hit in whichever block returns the
// CID itself.
constexpr Block kGB1Blocks[] = {{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0x2E80, 0x2EFF}, {0x3000, 0x303F}, {0xF900, 0xFAFF}};
constexpr Block kCNS1Blocks[] = {{0x3100, 0x312F}, {0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0xF900, 0xFAFF}};
constexpr Block kJapan1Blocks[] = {{0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x4E00, 0x9FFF}, {0xFF00, 0xFF5F}, {0xFF65, 0xFF9F}};
constexpr Block kKorea1Blocks[] = {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xAC00, 0xD7AF},
                                   {0xA960, 0xA97F}, {0xD7B0, 0xD7FF}, {0x4E00, 0x9FFF}};

// CIDs above these are refused by the entry point: the collections'
// extents in the tables these bounds were made for.
constexpr std::uint16_t kGB1Bound = 30283;
constexpr std::uint16_t kCNS1Bound = 20316;
constexpr std::uint16_t kJapan1Bound = 23059;
constexpr std::uint16_t kKorea1Bound = 18351;

// Tries three sources in turn: the direct table indexed by CID, the sorted wide list, then the
// blocks. A zero in the table means no entry, and its 16-bit entries cannot hold a code point
// above 0xFFFF.
template <std::size_t N, std::size_t W, std::size_t M>
std::optional<std::uint32_t> table_lookup(const std::uint16_t (&table)[N], const WideCid (&wide)[W],
                                          const Block (&blocks)[M], std::uint16_t cid) {
  if (cid < N && table[cid] != 0) return table[cid];
  // The binary search needs the wide list sorted by ascending CID. It stops at the first entry not
  // below the CID, so equality still has to be tested.
  const auto* it = std::lower_bound(std::begin(wide), std::end(wide), cid,
                                    [](const WideCid& w, std::uint16_t c) { return w.cid < c; });
  if (it != std::end(wide) && it->cid == cid && cid != 0) return it->cp;
  // Last resort, reading the CID as a code point: if neither Japan1 table has 0x3042, the block
  // 0x3040-0x309F returns 0x3042.
  for (const Block& b : blocks) {
    if (cid >= b.lo && cid <= b.hi) return cid;
  }
  return std::nullopt;
}

}  // namespace

// The four per-collection functions apply no upper bound. A CID of 0x9000 absent from the GB1
// tables comes back as 0x9000 here, while predefined_cid_to_unicode refuses it as above 30283.
std::optional<std::uint32_t> gb1_cid_to_unicode(std::uint16_t cid) {
  return table_lookup(kGB1CidToUnicode, kGB1CidToWide, kGB1Blocks, cid);
}
std::optional<std::uint32_t> cns1_cid_to_unicode(std::uint16_t cid) {
  return table_lookup(kCNS1CidToUnicode, kCNS1CidToWide, kCNS1Blocks, cid);
}
std::optional<std::uint32_t> japan1_cid_to_unicode(std::uint16_t cid) {
  return table_lookup(kJapan1CidToUnicode, kJapan1CidToWide, kJapan1Blocks, cid);
}
std::optional<std::uint32_t> korea1_cid_to_unicode(std::uint16_t cid) {
  return table_lookup(kKorea1CidToUnicode, kKorea1CidToWide, kKorea1Blocks, cid);
}

// The ordering must match exactly, including case; an absent info or an unlisted ordering gives
// nullopt.
std::optional<std::uint32_t> predefined_cid_to_unicode(const std::optional<CidSystemInfo>& info, std::uint16_t cid) {
  if (!info) return std::nullopt;
  const std::string& ordering = info->ordering;
  // The bound is inclusive: for Korea1, CID 18351 is looked up and 18352 is refused with a trace
  // line.
  auto bounded = [&](std::uint16_t bound, auto lookup) -> std::optional<std::uint32_t> {
    if (cid > bound) {
      NURVI_PDF_LOG(LogLevel::kTrace, "nurvi_native_pdf::fonts::font_dict",
                    fmt::format("CID {} exceeds max {} for ordering '{}' \xE2\x86\x92 returning None (OOB)", cid, bound,
                                ordering));
      return std::nullopt;
    }
    return lookup(cid);
  };
  if (ordering == "GB1") return bounded(kGB1Bound, gb1_cid_to_unicode);
  if (ordering == "CNS1") return bounded(kCNS1Bound, cns1_cid_to_unicode);
  if (ordering == "Japan1") return bounded(kJapan1Bound, japan1_cid_to_unicode);
  if (ordering == "Korea1") return bounded(kKorea1Bound, korea1_cid_to_unicode);
  // These orderings have no table. A CID is returned as its own code point if it lies in the
  // Arabic block or the Arabic presentation forms, so 0x0628 gives 0x0628.
  if (ordering == "Arabic" || ordering == "Persian") {
    if ((cid >= 0x0600 && cid <= 0x06FF) || (cid >= 0xFB50 && cid <= 0xFDFF) || (cid >= 0xFE70 && cid <= 0xFEFF)) {
      return cid;
    }
  }
  return std::nullopt;
}

// Handles only codes in the private use area, 0xE000 to 0xF8FF. Unlike table_lookup it has no
// identity fallback, so an unlisted code gives nullopt.
std::optional<std::uint32_t> predefined_private_to_unicode(const std::optional<CidSystemInfo>& info,
                                                           std::uint16_t code) {
  if (!info || code < 0xE000 || code > 0xF8FF) return std::nullopt;
  // Generic so that it accepts arrays of different lengths; each must be sorted by ascending cid.
  auto find = [code](const auto& table) -> std::optional<std::uint32_t> {
    const auto* it = std::lower_bound(std::begin(table), std::end(table), code,
                                      [](const WideCid& w, std::uint16_t c) { return w.cid < c; });
    if (it == std::end(table) || it->cid != code) return std::nullopt;
    return it->cp;
  };
  const std::string& ordering = info->ordering;
  if (ordering == "GB1") return find(kGB1PrivateToUnicode);
  if (ordering == "CNS1") return find(kCNS1PrivateToUnicode);
  if (ordering == "Japan1") return find(kJapan1PrivateToUnicode);
  if (ordering == "Korea1") return find(kKorea1PrivateToUnicode);
  return std::nullopt;
}

}  // namespace vostrel::pdf
