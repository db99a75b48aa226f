// The cmap reader that turns an embedded TrueType program's glyphs back into
// character codes. Reads are checked against the end of the whole font, not
// against the table and subtable length fields, which damaged fonts get wrong.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "pdf_engine/narrow.h"
#include "fonts/program/bytes.h"
#include "pdf_engine/log.h"
#include "pdf_engine/mac_roman.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {

using namespace font_bytes;

namespace {

constexpr std::string_view kTarget = "nurvi_native_pdf::fonts::truetype_cmap";
constexpr std::string_view kShort = "failed to fill whole buffer";

PdfError short_read(std::string_view field) { return PdfError::font_error(fmt::format("Failed to read {}: {}", field, kShort)); }

PdfError short_read_at(std::string_view field, std::size_t index) {
  return PdfError::font_error(fmt::format("Failed to read {}[{}]: {}", field, index, kShort));
}

// Surrogates are halves of UTF-16 pairs and not characters, so the readers for formats 4, 6 and 12
// leave them out of the map.
bool is_surrogate(std::uint64_t c) { return c >= 0xD800 && c <= 0xDFFF; }

using GlyphMap = std::unordered_map<std::uint16_t, std::uint32_t>;

// The code met last wins for a glyph, but a glyph the space also maps to is
// blank: subsets that send unused codes (0xFF) to the space glyph must not
// turn the space into that code's letter.
void assign_glyph(GlyphMap& map, std::uint16_t glyph, std::uint32_t code) {
  // If glyph 5 is reached from 0x41 and later from 0x391, it ends as 0x391. Once a glyph holds
  // 0x20 it stays there, whether the space came first or replaced an earlier code.
  const auto [it, fresh] = map.try_emplace(glyph, code);
  if (!fresh && it->second != 0x20) it->second = code;
}

// Counts the codes a subtable visits; false once the budget is spent, after
// one warning.
class VisitBudget {
 public:
  VisitBudget(const GlyphMap& map, bool* spent) : map_(map), spent_(spent) {}
  bool take() {
    if (visited_ < kMaxCmapCodesPerSubtable) {
      ++visited_;
      return true;
    }
    if (!warned_) {
      warned_ = true;
      // The flag is optional; callers that pass null still get the shortened map and the warning.
      if (spent_) *spent_ = true;
      log_write(LogLevel::kWarn, kTarget,
                fmt::format("TrueType cmap subtable visits more than {} codes; keeping the {} mappings read so far",
                            kMaxCmapCodesPerSubtable, map_.size()));
    }
    return false;
  }

 private:
  // Held by reference so that the warning reports the map's size at the moment the budget runs
  // out. The map must outlive this object.
  const GlyphMap& map_;
  bool* spent_;
  std::uint64_t visited_ = 0;
  bool warned_ = false;
};

// Needs no visit budget, since the format has exactly 256 codes.
PdfResult<GlyphMap> read_format0(Bytes d, std::size_t at) {
  // Here and in the other readers, header fields whose value is not used are still read, so that a
  // truncated header is reported by the name of the missing field.
  if (!u16(d, at + 2)) return short_read("format 0 length");
  if (!u16(d, at + 4)) return short_read("format 0 language");
  if (!fits(d, at + 6, 256)) return short_read("format 0 glyphIdArray");
  GlyphMap map;
  for (std::uint32_t code = 0; code < 256; ++code) {
    const std::uint8_t glyph = d[at + 6 + code];
    if (glyph == 0) continue;
    // The lower half is taken as it is; the upper half goes through the Mac OS Roman table, where
    // code 128 is entry 0. The map thus holds Unicode values rather than raw bytes.
    assign_glyph(map, glyph, code < 128 ? code : kMacOsRomanHigh[code - 128]);
  }
  return map;
}

// Loads the four parallel segment arrays, then walks every code of each segment and derives its
// glyph. Truncated arrays are errors, but a bad glyph index only skips its code, and a spent
// budget returns what was read so far as a success.
PdfResult<GlyphMap> read_format4(Bytes d, std::size_t at, bool* capped) {
  if (!u16(d, at + 2)) return short_read("format 4 length");
  if (!u16(d, at + 4)) return short_read("format 4 language");
  const auto seg_x2 = u16(d, at + 6);
  if (!seg_x2) return short_read("segCountX2");
  if (!u16(d, at + 8)) return short_read("searchRange");
  if (!u16(d, at + 10)) return short_read("entrySelector");
  if (!u16(d, at + 12)) return short_read("rangeShift");
  // The field stores twice the segment count; an odd value is rounded down, so 7 gives 3 segments.
  const std::size_t segs = *seg_x2 / 2u;
  std::vector<std::uint16_t> ends(segs), starts(segs), deltas(segs), ranges(segs);
  std::size_t pos = at + 14;
  // One array of segCount words at `pos`; the error names the failing index.
  auto read_array = [&](std::string_view field, std::vector<std::uint16_t>& out) -> std::optional<PdfError> {
    for (std::size_t i = 0; i < segs; ++i, pos += 2) {
      const auto v = u16(d, pos);
      if (!v) return short_read_at(field, i);
      out[i] = *v;
    }
    return std::nullopt;
  };
  // Each call advances the shared `pos` past its array, so the calls must keep the file's order:
  // endCode, pad, startCode, idDelta, idRangeOffset.
  if (auto e = read_array("endCode", ends)) return std::move(*e);
  if (!u16(d, pos)) return short_read("reserved pad");
  pos += 2;
  if (auto e = read_array("startCode", starts)) return std::move(*e);
  if (auto e = read_array("idDelta", deltas)) return std::move(*e);
  if (auto e = read_array("idRangeOffset", ranges)) return std::move(*e);
  // The glyph index array runs to the end of the font data.
  const std::size_t glyph_base = pos;
  // The subtraction cannot wrap, because every read up to `pos` has succeeded. An odd trailing
  // byte is not counted.
  const std::size_t glyph_words = (d.size() - glyph_base) / 2;
  GlyphMap map;
  map.reserve(segs * 4);
  VisitBudget budget(map, capped);
  for (std::size_t i = 0; i < segs; ++i) {
    if (ends[i] < starts[i]) continue;
    // The counter is wider than 16 bits so that a segment ending at 0xFFFF can finish; a 16-bit
    // one would wrap to 0.
    for (std::uint32_t c = starts[i]; c <= ends[i]; ++c) {
      // Counted before any filtering, so codes that yield no mapping use up budget too. This
      // bounds the work for overlapping segments.
      if (!budget.take()) return map;
      // 0xFFFF is the format's closing marker, not a character.
      if (c == 0xFFFF) break;
      std::uint32_t glyph = 0;
      if (ranges[i] == 0) {
        // The delta is added modulo 65536, which lets it act as a negative number: code 0x41 with
        // delta 0xFFC2 gives glyph 3.
        glyph = (c + deltas[i]) & 0xFFFFu;
      } else {
        // Signed: a damaged offset may point before the array.
        const std::int64_t index = std::int64_t{ranges[i] / 2} + (c - starts[i]) -
                                   (static_cast<std::int64_t>(segs) - static_cast<std::int64_t>(i));
        // A range offset counts bytes from its own slot, so the slots from i to the end are
        // subtracted to get an index into the glyph array. With 3 segments, i = 1, offset 4 and
        // the third code of the segment, that is 2 + 2 - 2 = 2.
        if (index < 0 || static_cast<std::uint64_t>(index) >= glyph_words) continue;
        const std::uint16_t word = *u16(d, glyph_base + 2 * static_cast<std::size_t>(index));
        // Zero means no glyph and must be caught before the delta is added, which would turn it
        // into a real glyph id.
        if (word == 0) continue;
        glyph = (word + deltas[i]) & 0xFFFFu;
      }
      if (glyph == 0 || is_surrogate(c)) continue;
      assign_glyph(map, static_cast<std::uint16_t>(glyph), c);
    }
  }
  return map;
}

// Maps a single run of consecutive codes. The 16-bit count bounds the loop, so no budget is
// needed, and a truncated glyph array fails the whole subtable.
PdfResult<GlyphMap> read_format6(Bytes d, std::size_t at) {
  if (!u16(d, at + 2)) return short_read("format 6 length");
  if (!u16(d, at + 4)) return short_read("format 6 language");
  const auto first = u16(d, at + 6);
  if (!first) return short_read("firstCode");
  const auto count = u16(d, at + 8);
  if (!count) return short_read("entryCount");
  GlyphMap map;
  map.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    const auto glyph = u16(d, at + 10 + 2 * i);
    if (!glyph) return short_read_at("glyphId", i);
    // Computed in 32 bits, so a run that starts near 0xFFFF continues upwards instead of wrapping
    // to 0.
    const std::uint32_t code = *first + static_cast<std::uint32_t>(i);
    if (!is_surrogate(code)) assign_glyph(map, *glyph, code);
  }
  return map;
}

PdfResult<GlyphMap> read_format12(Bytes d, std::size_t at, bool* capped) {
  // A reserved word follows the format number, which puts the 32-bit length at offset 4 rather
  // than 2.
  if (!u16(d, at + 2)) return short_read("reserved");
  if (!u32(d, at + 4)) return short_read("format 12 length");
  if (!u32(d, at + 8)) return short_read("format 12 language");
  const auto groups = u32(d, at + 12);
  if (!groups) return short_read("numGroups");
  GlyphMap map;
  VisitBudget budget(map, capped);
  std::size_t pos = at + 16;
  // The group count is not used to reserve memory. If it exceeds the data, the reads below fail
  // and the subtable is rejected.
  for (std::uint32_t g = 0; g < *groups; ++g, pos += 12) {
    const auto start = u32(d, pos);
    if (!start) return short_read("startCharCode");
    const auto end = u32(d, pos + 4);
    if (!end) return short_read("endCharCode");
    const auto glyph = u32(d, pos + 8);
    if (!glyph) return short_read("startGlyphId");
    // Only scalar values are ever inserted, so codes past U+10FFFF need no
    // visit at all.
    const std::uint32_t last = std::min<std::uint32_t>(*end, 0x10FFFF);
    // Skips reversed groups as well as groups that start above U+10FFFF.
    if (last < *start) continue;
    for (std::uint32_t c = *start;; ++c) {
      if (!budget.take()) return map;
      if (!is_surrogate(c)) // Glyph ids wrap modulo 65536 by the format's definition.
      assign_glyph(map, low_bits<std::uint16_t>(*glyph + (c - *start)), c);
      if (c == last) break;
    }
  }
  return map;
}

}  // namespace

// `offset` counts from the start of the font, not of the cmap table. `capped` is only ever set to
// true, by formats 4 and 12, so the caller must initialize it.
PdfResult<GlyphMap> parse_cmap_subtable(FontBytes font, std::size_t offset, bool* capped) {
  const auto format = u16(font, offset);
  if (!format) return short_read("cmap format");
  switch (*format) {
    case 0: return read_format0(font, offset);
    case 4: return read_format4(font, offset, capped);
    case 6: return read_format6(font, offset);
    case 12: return read_format12(font, offset, capped);
    default: return PdfError::font_error(fmt::format("Unsupported cmap format: {}", *format));
  }
}

// Finds the cmap table in the directory, scores its encoding records, and reads the one subtable
// that scores best. If that subtable fails to parse, the error is returned; no other subtable is
// tried.
PdfResult<TrueTypeCmap> parse_truetype_cmap(FontBytes font) {
  const auto version = u32(font, 0);
  if (!version) return short_read("sfnt version");
  if (*version != kSfntVersionTrueType && *version != kSfntVersionOtto && *version != kSfntVersionTrue) {
    return PdfError::font_error(fmt::format("Invalid sfnt version: 0x{:08X}", *version));
  }
  const auto tables = u16(font, 4);
  if (!tables) return short_read("table count");
  if (!u16(font, 6)) return short_read("search range");
  if (!u16(font, 8)) return short_read("entry selector");
  if (!u16(font, 10)) return short_read("range shift");
  std::optional<std::size_t> cmap;
  // Scans in file order and stops at the first cmap record, so a directory cut off after that
  // point does no harm, while one cut off before it is an error.
  for (std::size_t i = 0; i < *tables; ++i) {
    const std::size_t at = 12 + 16 * i;
    const auto tag = u32(font, at);
    if (!tag) return short_read("table tag");
    if (!u32(font, at + 4)) return short_read("table checksum");
    const auto offset = u32(font, at + 8);
    if (!offset) return short_read("table offset");
    if (!u32(font, at + 12)) return short_read("table length");
    if (*tag == sfnt_tag("cmap")) {
      cmap = *offset;
      break;
    }
  }
  if (!cmap) return PdfError::font_error("cmap table not found in font");
  const auto cmap_version = u16(font, *cmap);
  if (!cmap_version) return short_read("cmap version");
  if (*cmap_version != 0) return PdfError::font_error(fmt::format("Unsupported cmap table version: {}", *cmap_version));
  const auto count = u16(font, *cmap + 2);
  if (!count) return short_read("cmap subtable count");
  if (*count == 0) return PdfError::font_error("No suitable cmap subtable found");
  // Starts below the lowest score so that the first record is accepted even when its platform and
  // encoding are not among the preferred ones.
  int best_score = -1;
  std::uint16_t best_platform = 0;
  std::uint16_t best_encoding = 0;
  std::uint32_t best_offset = 0;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = *cmap + 4 + 8 * i;
    const auto platform = u16(font, at);
    if (!platform) return short_read("platform ID");
    const auto encoding = u16(font, at + 2);
    if (!encoding) return short_read("encoding ID");
    const auto offset = u32(font, at + 4);
    if (!offset) return short_read("subtable offset");
    int score = 0;
    if (*platform == 3 && *encoding == 10) {
      score = 30;
    } else if (*platform == 3 && *encoding == 1) {
      score = 20;
    } else if (*platform == 0 && *encoding == 3) {
      score = 10;
    }
    // The strict comparison lets the earlier record win a tie. For records (1,0), (3,1) and (0,3)
    // the scores are 0, 20 and 10, so (3,1) is chosen.
    if (score > best_score) {
      best_score = score;
      best_platform = *platform;
      best_encoding = *encoding;
      best_offset = *offset;
    }
  }
  if (log_enabled(LogLevel::kDebug, kTarget)) {
    log_write(LogLevel::kDebug, kTarget,
              fmt::format("TrueType cmap: selected platform={} encoding={} offset={}", best_platform, best_encoding,
                          best_offset));
  }
  TrueTypeCmap out;
  // Subtable offsets are relative to the cmap table, so its position is added, in size_t rather
  // than in 32 bits.
  auto glyphs = parse_cmap_subtable(font, *cmap + std::size_t{best_offset}, &out.capped);
  if (!glyphs) return std::move(glyphs).error();
  out.glyph_to_code = std::move(glyphs).value();
  out.byte_code_to_glyph = build_byte_code_map(font);
  return out;
}

}  // namespace vostrel::pdf
