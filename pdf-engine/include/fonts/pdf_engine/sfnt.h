#pragma once
// A small reader and writer of sfnt font files (TrueType and OpenType), for
// the embedded programs of PDF fonts: the table directory, maxp, head, hhea,
// hmtx, post glyph names and cmap, and the reassembly of a table list into a
// file. Every read is checked against the end of the data; nothing here
// touches memory outside the given bytes. Views returned by these functions
// borrow the caller's bytes and live no longer than them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_engine/error.h"

namespace vostrel::pdf {

using FontBytes = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kSfntVersionTrueType = 0x00010000;
inline constexpr std::uint32_t kSfntVersionOtto = 0x4F54544F;  // "OTTO"
inline constexpr std::uint32_t kSfntVersionTrue = 0x74727565;  // "true"

// The four tag bytes read big-endian, so numeric order is byte order.
constexpr std::uint32_t sfnt_tag(const char (&tag)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(tag[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(tag[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(tag[2])} << 8) | std::uint32_t{static_cast<unsigned char>(tag[3])};
}

// The OpenType table checksum: the wrapping sum of big-endian 32-bit words,
// a last partial word padded with zero bytes.
std::uint32_t sfnt_checksum(FontBytes data);

struct SfntTableRecord {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One single (non-collection) sfnt font over borrowed bytes.
class SfntFont {
 public:
  // Fails with a text when the data is shorter than 12 bytes or does not
  // start with 00 01 00 00, "OTTO" or "true". Directory records that do not
  // fit in the data are dropped; the records kept may still point outside it
  // (table() checks).
  static PdfResult<SfntFont> open(FontBytes data);

  FontBytes data() const { return data_; }
  std::uint32_t version() const { return version_; }
  const std::vector<SfntTableRecord>& records() const { return records_; }

  // The bytes of the first table with this tag that lies wholly inside the
  // data; nullopt when there is none.
  std::optional<FontBytes> table(std::uint32_t tag) const;

  // maxp numGlyphs; nullopt without a readable maxp.
  std::optional<std::uint16_t> glyph_count() const;
  // head unitsPerEm; nullopt without a readable head.
  std::optional<std::uint16_t> units_per_em() const;
  // The hmtx advance of a glyph (glyphs past numberOfHMetrics take the last
  // advance); nullopt when hhea or hmtx is missing or too short, as in the
  // engine's wrapped CFF files, which have no hmtx.
  std::optional<std::uint16_t> advance_width(std::uint16_t glyph) const;

  // Whether a TrueType glyph has no outline (its loca entries are equal);
  // nullopt without readable head, loca and glyf tables or for a glyph past
  // loca.
  std::optional<bool> glyph_is_blank(std::uint16_t glyph) const;

  // Glyph names indexed by glyph id, from a post table of version 1.0, or
  // 2.0 with a non-zero glyph count, else from the 'CFF ' table's charset.
  // Entries are absent for glyphs without a name of their own (made-up
  // names). nullopt when the font has neither source.
  std::optional<std::vector<std::optional<std::string>>> glyph_names() const;

 private:
  FontBytes data_;
  std::uint32_t version_ = 0;
  std::vector<SfntTableRecord> records_;
};

// The 258 standard Macintosh glyph names that post tables index.
std::string_view mac_standard_glyph_name(std::uint16_t index);
inline constexpr std::uint16_t kMacStandardGlyphCount = 258;

// One encoding record of a cmap table; `offset` counts from the table start.
struct CmapEncodingRecord {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint32_t offset = 0;
};
// The encoding records of a cmap table, in order; none when the table is too
// short for the count it declares.
std::vector<CmapEncodingRecord> cmap_encoding_records(FontBytes cmap);

// A cmap subtable found readable: `offset` is its position inside `cmap`.
struct CmapSubtable {
  FontBytes cmap;
  std::size_t offset = 0;
  std::uint16_t format = 0;
};

// The subtable at `offset` of a cmap table when it is readable: the offset is
// not 0, at least 2 bytes lie there, the format is 0, 2, 4, 6, 8, 10, 12, 13
// or 14 and the rest of the table holds that format's fixed part.
std::optional<CmapSubtable> readable_cmap_subtable(FontBytes cmap, std::uint32_t offset);

// The glyph of a character code in a readable subtable; nullopt when the code
// has no glyph (glyph 0 included) or the subtable's data runs short.
std::optional<std::uint16_t> cmap_lookup(const CmapSubtable& subtable, std::uint32_t code);

// Glyph to code and one-byte code to glyph, read from an embedded program.
struct TrueTypeCmap {
  // From the selected subtable; the code met last wins for a glyph.
  std::unordered_map<std::uint16_t, std::uint32_t> glyph_to_code;
  // From the symbol or Macintosh subtable, else a Unicode-platform byte
  // table; empty when there is none.
  std::unordered_map<std::uint32_t, std::uint16_t> byte_code_to_glyph;
  // The subtable passed kMaxCmapCodesPerSubtable: codes past it map nothing
  // (the parser has no document; the font caches record it).
  bool capped = false;
};

// Codes one cmap subtable may visit before its reading stops with the
// mappings made so far (and a warning): a few bytes of format 12 or 4 could
// otherwise ask for billions of inserts. Real fonts stay far below (a full
// Unicode font maps about 2^17 codes).
inline constexpr std::uint64_t kMaxCmapCodesPerSubtable = std::uint64_t{1} << 21;

// The cmap of a TrueType or OpenType program. Fails (a font error whose text
// names the field that could not be read, or the unsupported version or
// format) on damaged data; nothing partial is returned then.
PdfResult<TrueTypeCmap> parse_truetype_cmap(FontBytes font);
// The glyph-to-code map of the subtable at `offset` (from the start of the
// font); fails as parse_truetype_cmap. `capped` is set when the visit
// budget stopped the reading.
PdfResult<std::unordered_map<std::uint16_t, std::uint32_t>> parse_cmap_subtable(FontBytes font, std::size_t offset,
                                                                                bool* capped = nullptr);
// One-byte codes to glyphs through the Windows symbol or Macintosh Roman
// subtable (codes j and then 0xF000 + j), else a byte table (format 0) of the
// Unicode platform. Never fails: empty when nothing fits.
std::unordered_map<std::uint32_t, std::uint16_t> build_byte_code_map(FontBytes font);

// One table handed to assemble_sfnt. `checksum` is written unchanged;
// `offset` is set by the writer; `length` equals data.size().
struct SfntTable {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;
};

// Writes the tables, sorted by tag, into one font file with its directory,
// 4-byte padding and, when the first head table has at least 12 bytes, the
// whole-file checksum adjustment. A table list too large for 32-bit offsets
// gives an empty result.
std::vector<std::uint8_t> assemble_sfnt(std::uint32_t sfnt_version, std::vector<SfntTable> tables);

// The size of the OpenType prefix that wrap_cff_in_opentype puts before the
// CFF data.
inline constexpr std::size_t kWrappedCffHeaderSize = 176;
// A bare CFF program inside a minimal OpenType file (CFF, head, hhea, maxp;
// 256 glyphs claimed whatever the CFF holds). A CFF too large for a 32-bit
// length gives an empty result.
std::vector<std::uint8_t> wrap_cff_in_opentype(FontBytes cff);

}  // namespace vostrel::pdf
