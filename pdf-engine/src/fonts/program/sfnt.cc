// The sfnt directory and table readers.
#include "pdf_engine/sfnt.h"

#include <array>

#include "fonts/program/bytes.h"
#include "pdf_engine/cff.h"

namespace vostrel::pdf {

using namespace font_bytes;

namespace {

// The order matters: `post` tables refer to these names by position.
constexpr std::array<std::string_view, kMacStandardGlyphCount> kMacGlyphNames = {
#include "fonts/program/mac_glyph_names.inc"
};

bool accepted_version(std::uint32_t v) {
  return v == kSfntVersionTrueType || v == kSfntVersionOtto || v == kSfntVersionTrue;
}

}  // namespace

// Adds the data up as big-endian 32-bit words, with overflow dropped. A tail of one to three bytes
// counts as if padded with zeros: AA BB adds AABB0000.
std::uint32_t sfnt_checksum(FontBytes data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) sum += *u32(data, i);
  if (i < data.size()) {
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < 4; ++k) last = (last << 8) | (i + k < data.size() ? data[i + k] : 0u);
    sum += last;
  }
  return sum;
}

PdfResult<SfntFont> SfntFont::open(FontBytes data) {
  if (data.size() < 12) return PdfError::font_error("font data shorter than an sfnt header");
  const std::uint32_t version = *u32(data, 0);
  if (!accepted_version(version)) return PdfError::font_error("not a single sfnt font");
  SfntFont font;
  // The font keeps a view, not a copy, so the bytes must outlive it and every table taken from it.
  font.data_ = data;
  font.version_ = version;
  const std::uint16_t count = *u16(data, 4);
  font.records_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + 16 * i;
    // A directory cut short keeps the records read so far; open() still succeeds.
    if (!fits(data, at, 16)) break;
    font.records_.push_back({*u32(data, at), *u32(data, at + 4), *u32(data, at + 8), *u32(data, at + 12)});
  }
  return font;
}

std::optional<FontBytes> SfntFont::table(std::uint32_t tag) const {
  for (const SfntTableRecord& r : records_) {
    // Table ranges are checked here and not in open(), so a font with one bad record still opens.
    // Such a record is skipped and a later one with the same tag may serve.
    if (r.tag == tag && fits(data_, r.offset, r.length)) return data_.subspan(r.offset, r.length);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> SfntFont::glyph_count() const {
  const auto maxp = table(sfnt_tag("maxp"));
  if (!maxp) return std::nullopt;
  return u16(*maxp, 4);
}

std::optional<std::uint16_t> SfntFont::units_per_em() const {
  const auto head = table(sfnt_tag("head"));
  if (!head) return std::nullopt;
  return u16(*head, 18);
}

std::optional<std::uint16_t> SfntFont::advance_width(std::uint16_t glyph) const {
  const auto hhea = table(sfnt_tag("hhea"));
  const auto hmtx = table(sfnt_tag("hmtx"));
  if (!hhea || !hmtx) return std::nullopt;
  const auto metrics = u16(*hhea, 34);
  if (!metrics || *metrics == 0) return std::nullopt;
  // Glyphs past the last full metric share its advance. With 3 metrics, glyph 10 uses entry 2, at
  // byte 8, as each entry is an advance and a side bearing of two bytes each.
  const std::size_t index = glyph < *metrics ? glyph : *metrics - 1u;
  return u16(*hmtx, 4 * index);
}

// A glyph is blank when its start offset in `loca` equals that of the next glyph, which leaves it
// no outline data. nullopt means it cannot be told, as in a font without `glyf`.
std::optional<bool> SfntFont::glyph_is_blank(std::uint16_t glyph) const {
  const auto head = table(sfnt_tag("head"));
  const auto loca = table(sfnt_tag("loca"));
  if (!head || !loca || !table(sfnt_tag("glyf"))) return std::nullopt;
  const auto format = u16(*head, 50);
  if (!format || *format > 1) return std::nullopt;
  const std::size_t at = std::size_t{glyph};
  std::optional<std::uint32_t> from, to;
  if (*format == 0) {
    // The short format stores offsets halved. They are only compared with each other, so they need
    // no scaling.
    const auto a = u16(*loca, 2 * at), b = u16(*loca, 2 * at + 2);
    if (a && b) from = *a, to = *b;
  } else {
    from = u32(*loca, 4 * at);
    to = u32(*loca, 4 * at + 4);
  }
  if (!from || !to || *to < *from) return std::nullopt;
  return *from == *to;
}

// Tries `post` first and the names in a CFF table after it. A `post` of another version, or one
// without glyphs, falls through to CFF. Inside the list, nullopt marks a glyph without a name.
std::optional<std::vector<std::optional<std::string>>> SfntFont::glyph_names() const {
  const auto count = glyph_count();
  if (const auto post = table(sfnt_tag("post"))) {
    const auto version = u32(*post, 0);
    const std::size_t n = count.value_or(0);
    if (version == 0x00010000u && n > 0) {
      std::vector<std::optional<std::string>> names(n);
      for (std::size_t g = 0; g < n && g < kMacStandardGlyphCount; ++g) names[g] = std::string(kMacGlyphNames[g]);
      return names;
    }
    const auto post_count = u16(*post, 32);
    if (version == 0x00020000u && post_count && *post_count > 0) {
      // The custom names: Pascal strings after the index array, in order.
      std::vector<std::string_view> custom;
      // The strings follow the header of 34 bytes and one two-byte index per glyph: with 3 glyphs
      // they start at 40.
      std::size_t at = 34 + 2 * std::size_t{*post_count};
      while (at < post->size()) {
        const std::size_t len = (*post)[at];
        // A string that runs past the table ends the list; the ones before it stay usable.
        if (!fits(*post, at + 1, len)) break;
        custom.emplace_back(reinterpret_cast<const char*>(post->data() + at + 1), len);
        at += 1 + len;
      }
      // The count from `maxp` decides the size when there is one. Glyphs beyond those `post`
      // covers stay unnamed.
      std::vector<std::optional<std::string>> names(count ? *count : *post_count);
      for (std::size_t g = 0; g < names.size() && g < *post_count; ++g) {
        const auto index = u16(*post, 34 + 2 * g);
        if (!index) break;
        // Low indices pick a standard name and the rest count into the custom strings, so the
        // first index past the standard names is custom string 0. An index past both leaves the
        // glyph unnamed.
        if (*index < kMacStandardGlyphCount) {
          names[g] = std::string(kMacGlyphNames[*index]);
        } else if (std::size_t{*index} - kMacStandardGlyphCount < custom.size()) {
          names[g] = std::string(custom[std::size_t{*index} - kMacStandardGlyphCount]);
        }
      }
      return names;
    }
  }
  if (const auto cff = table(sfnt_tag("CFF "))) {
    auto names = cff_glyph_names(*cff);
    // Trimmed so the list does not name glyphs that `maxp` says are not there.
    if (names && count && names->size() > *count) names->resize(*count);
    return names;
  }
  return std::nullopt;
}

std::string_view mac_standard_glyph_name(std::uint16_t index) {
  return index < kMacStandardGlyphCount ? kMacGlyphNames[index] : std::string_view();
}

// ---------------------------------------------------------------------------
// cmap subtable lookups, for any of the formats a font may select.

namespace {

// Bytes a subtable must have before its variable part; 0 marks a format that is not read. Format 0
// is a 6-byte header and 256 glyph bytes, 262 in all; format 2 has 256 two-byte keys after the
// same header, 518.
std::size_t fixed_part(std::uint16_t format) {
  switch (format) {
    case 0: return 262;
    case 2: return 518;
    case 4: return 16;
    case 6: return 10;
    case 8: return 8208;
    case 10: return 20;
    case 12: return 16;
    case 13: return 16;
    case 14: return 10;
    default: return 0;
  }
}

// Glyph 0 is the missing glyph, so it counts as no mapping and lets the caller try another code.
std::optional<std::uint16_t> nonzero_glyph(std::optional<std::uint32_t> g) {
  if (!g || *g == 0 || *g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*g);
}

std::optional<std::uint16_t> lookup_format2(Bytes t, std::size_t at, std::uint32_t code) {
  std::uint32_t high = 0;
  std::uint32_t low = code;
  if (code > 0xFF) {
    high = code >> 8;
    low = code & 0xFF;
    if (high > 0xFF) return std::nullopt;
  }
  // A one-byte code's own key says whether it is a lead byte.
  const auto key = u16(t, at + 6 + 2 * std::size_t{code <= 0xFF ? code : high});
  if (!key) return std::nullopt;
  // The keys store the subheader number times 8, which is the size of a subheader.
  const std::size_t sub = *key / 8u;
  // A one-byte code uses subheader 0; a lead byte never maps alone.
  if ((code <= 0xFF) != (sub == 0)) return std::nullopt;
  const std::size_t header = at + 518 + 8 * sub;
  const auto first = u16(t, header);
  const auto count = u16(t, header + 2);
  const auto delta = u16(t, header + 4);
  const auto range = u16(t, header + 6);
  if (!first || !count || !delta || !range) return std::nullopt;
  if (low < *first || low - *first >= *count) return std::nullopt;
  // The range offset counts from its own position, which is 6 bytes into the subheader.
  const auto g = u16(t, header + 6 + *range + 2 * std::size_t{low - *first});
  // A stored 0 means no glyph and is tested before the delta is added, which would turn it into a
  // real glyph number.
  if (!g || *g == 0) return std::nullopt;
  return nonzero_glyph((*g + *delta) & 0xFFFFu);
}

// Segments and groups are sorted by end code: the first that ends at or
// after the code is the only candidate. nullopt when there is none or an end
// cannot be read.
template <class EndOf>
std::optional<std::size_t> first_ending_at_or_after(std::size_t count, std::uint32_t code, EndOf end_of) {
  // Entries below `lo` end before the code and entries from `hi` on end at or after it. The loop
  // closes the gap, so `lo` is the first candidate, or `count` when every entry ends too early.
  std::size_t lo = 0;
  std::size_t hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::optional<std::uint32_t> end = end_of(mid);
    if (!end) return std::nullopt;
    if (*end < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == count) return std::nullopt;
  return lo;
}

std::optional<std::uint16_t> lookup_format4(Bytes t, std::size_t at, std::uint32_t code) {
  if (code > 0xFFFF) return std::nullopt;
  const auto seg_x2 = u16(t, at + 6);
  if (!seg_x2) return std::nullopt;
  // The field holds twice the number of segments.
  const std::size_t segs = *seg_x2 / 2u;
  const std::size_t ends = at + 14;
  // The extra 2 skips the padding word between the end and start codes. With 3 segments and the
  // subtable at 0, the arrays begin at 14, 22, 28 and 34.
  const std::size_t starts = ends + 2 * segs + 2;
  const std::size_t deltas = starts + 2 * segs;
  const std::size_t ranges = deltas + 2 * segs;
  const auto found = first_ending_at_or_after(segs, code, [&](std::size_t i) -> std::optional<std::uint32_t> {
    return u16(t, ends + 2 * i);
  });
  if (!found) return std::nullopt;
  const std::size_t lo = *found;
  const auto start = u16(t, starts + 2 * lo);
  const auto delta = u16(t, deltas + 2 * lo);
  const auto range = u16(t, ranges + 2 * lo);
  // The segment found ends late enough but may begin after the code, which then lies in a gap.
  if (!start || !delta || !range || code < *start) return std::nullopt;
  // The sum wraps at 16 bits, so large deltas act as negative ones: code 65 with delta 65506 gives
  // glyph 35.
  if (*range == 0) return nonzero_glyph((code + *delta) & 0xFFFFu);
  // As in format 2, the offset counts from its own slot in the `ranges` array.
  const auto g = u16(t, ranges + 2 * lo + *range + 2 * std::size_t{code - *start});
  if (!g || *g == 0) return std::nullopt;
  return nonzero_glyph((*g + *delta) & 0xFFFFu);
}

// Groups of (start, end, glyph) sorted by start; `constant` for format 13.
std::optional<std::uint16_t> lookup_groups(Bytes t, std::size_t groups, std::uint32_t count, std::uint32_t code,
                                           bool constant) {
  // Each group takes 12 bytes, with its end code at byte 4.
  const auto found = first_ending_at_or_after(count, code, [&](std::size_t i) { return u32(t, groups + 12 * i + 4); });
  if (!found) return std::nullopt;
  const std::size_t lo = *found;
  const auto start = u32(t, groups + 12 * lo);
  const auto glyph = u32(t, groups + 12 * lo + 8);
  if (!start || !glyph || code < *start) return std::nullopt;
  // For a group starting at 32 with glyph 3, code 65 gives 36, or 3 when `constant` is set. The
  // sum is made in 64 bits so it cannot wrap round to a small, valid-looking glyph.
  const std::uint64_t g = constant ? *glyph : std::uint64_t{*glyph} + (code - *start);
  if (g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

}  // namespace

std::vector<CmapEncodingRecord> cmap_encoding_records(FontBytes cmap) {
  std::vector<CmapEncodingRecord> records;
  const auto count = u16(cmap, 2);
  // A list that does not fit whole gives no records at all, and the reads in the loop can then
  // count on the size.
  if (!count || cmap.size() < 4 + 8 * std::size_t{*count}) return records;
  records.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 4 + 8 * i;
    records.push_back({*u16(cmap, at), *u16(cmap, at + 2), *u32(cmap, at + 4)});
  }
  return records;
}

std::optional<CmapSubtable> readable_cmap_subtable(FontBytes cmap, std::uint32_t offset) {
  // Offset 0 would point at the header of the `cmap` table itself.
  if (offset == 0) return std::nullopt;
  const auto format = u16(cmap, offset);
  if (!format) return std::nullopt;
  const std::size_t need = fixed_part(*format);
  // Covers the fixed part only. Segments, groups and glyph arrays are checked read by read during
  // lookup.
  if (need == 0 || !fits(cmap, offset, need)) return std::nullopt;
  return CmapSubtable{cmap, offset, *format};
}

std::optional<std::uint16_t> cmap_lookup(const CmapSubtable& s, std::uint32_t code) {
  const Bytes t = s.cmap;
  const std::size_t at = s.offset;
  switch (s.format) {
    case 0:
      if (code > 0xFF) return std::nullopt;
      return nonzero_glyph(u8(t, at + 6 + code));
    case 2: return lookup_format2(t, at, code);
    case 4: return lookup_format4(t, at, code);
    case 6: {
      const auto first = u16(t, at + 6);
      const auto count = u16(t, at + 8);
      // A trimmed array: with first 32 and count 95 it covers codes 32 to 126. The test against
      // `first` must come before the unsigned subtraction, which would wrap for smaller codes.
      if (!first || !count || code < *first || code - *first >= *count) return std::nullopt;
      return nonzero_glyph(u16(t, at + 10 + 2 * std::size_t{code - *first}));
    }
    case 8: {
      // The group count follows a 12-byte header and a bit table of 8192 bytes.
      const auto count = u32(t, at + 8204);
      if (!count) return std::nullopt;
      return lookup_groups(t, at + 8208, *count, code, false);
    }
    case 10: {
      const auto first = u32(t, at + 12);
      const auto count = u32(t, at + 16);
      if (!first || !count || code < *first || code - *first >= *count) return std::nullopt;
      return nonzero_glyph(u16(t, at + 20 + 2 * std::size_t{code - *first}));
    }
    case 12:
    case 13: {
      const auto count = u32(t, at + 12);
      if (!count) return std::nullopt;
      return lookup_groups(t, at + 16, *count, code, s.format == 13);
    }
    default:
      // Format 14 holds variation sequences only: no default glyphs.
      return std::nullopt;
  }
}

// Maps each byte code to a glyph through the best subtable the font offers. Codes without a glyph
// get no entry, and a font that cannot be read gives an empty map.
std::unordered_map<std::uint32_t, std::uint16_t> build_byte_code_map(FontBytes font) {
  std::unordered_map<std::uint32_t, std::uint16_t> out;
  auto opened = SfntFont::open(font);
  if (!opened) return out;
  const auto cmap = opened.value().table(sfnt_tag("cmap"));
  if (!cmap || cmap->size() < 4) return out;
  int best = 0;
  std::optional<CmapSubtable> taken;
  for (const CmapEncodingRecord& r : cmap_encoding_records(*cmap)) {
    // The Windows symbol subtable, else the Macintosh Roman one. A byte
    // table (format 0) filed under a Unicode platform is read by codes as
    // well: without it a code would be taken for a glyph number.
    int score = (r.platform == 3 && r.encoding == 0) ? 3 : (r.platform == 1 && r.encoding == 0) ? 2 : 0;
    // Platform 0 goes on with a score of 0, because whether it is a byte table is known only once
    // the subtable has been opened.
    if (score <= best && r.platform != 0) continue;
    if (auto sub = readable_cmap_subtable(*cmap, r.offset)) {
      if (score == 0 && sub->format == 0) score = 1;
      // On equal scores the earlier record stays. An unreadable subtable never raises `best`, so a
      // lower-ranked one can still be taken.
      if (score <= best) continue;
      best = score;
      taken = sub;
    }
  }
  if (!taken) return out;
  for (std::uint32_t j = 0; j < 256; ++j) {
    auto g = cmap_lookup(*taken, j);
    // Symbol fonts often place their glyphs at F000 to F0FF, so byte 0x41 is tried as 0xF041 when
    // the plain code finds nothing.
    if (!g) g = cmap_lookup(*taken, 0xF000 + j);
    if (g) out.emplace(j, *g);
  }
  return out;
}

}  // namespace vostrel::pdf
