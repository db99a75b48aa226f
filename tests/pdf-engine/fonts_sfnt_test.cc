/*
 * Checks the reading and writing of sfnt fonts against files built byte by byte in memory, so the
 * expected values follow from numbers in the tests. The cmap tests wrap a subtable in a cmap table
 * and that in a small font, then read it as glyph to code, as byte code to glyph, or by looking up
 * single codes. The later tests open fonts for metrics and names, and assemble fonts whose fields
 * are read back as big-endian numbers. Several tests cut or patch a font at fixed offsets, so they
 * depend on the builders' layout: a 12-byte header, 16-byte records, then tables padded to four
 * bytes.
 */
#include <gtest/gtest.h>

#include <map>

#include "font_bytes.h"
#include "pdf_engine/mac_roman.h"
#include "pdf_engine/sfnt.h"

namespace vostrel::pdf {
namespace {

using testing::Be;
using testing::cmap_table;
using testing::format0;
using testing::format12;
using testing::format4;
using testing::Group;
using testing::Segment;
using testing::sfnt_file;

using Bytes = std::vector<std::uint8_t>;
using GlyphCodes = std::map<std::uint16_t, std::uint32_t>;

// The head table comes first on purpose: the truncation test computes the cmap's position from it.
// The version is a view with an explicit length because it contains zero bytes.
Bytes font_with_cmap(const Bytes& cmap, std::string_view version = std::string_view("\0\1\0\0", 4)) {
  return sfnt_file(version, {{"head", Bytes(54, 0)}, {"cmap", cmap}});
}

// Copied into an ordered map, so comparisons and failure output don't depend on hash order. The
// error text is streamed only when the expectation fails, so error() is not called on a good
// result.
GlyphCodes glyphs_of(const Bytes& font) {
  auto r = parse_truetype_cmap(font);
  EXPECT_TRUE(r.ok()) << r.error().text();
  if (!r.ok()) return {};
  return GlyphCodes(r->glyph_to_code.begin(), r->glyph_to_code.end());
}

// Success becomes the text "ok", so accepted and rejected fonts can be compared in the same way.
std::string error_of(const Bytes& font) {
  auto r = parse_truetype_cmap(font);
  return r.ok() ? "ok" : r.error().text();
}

// Pairs of code and glyph: code 65 gives glyph 5. The two codes from 0x80 up read differently as
// Mac Roman and as Unicode, which shows whether a conversion took place.
const Bytes kMacSub = format0({{65, 5}, {0xD2, 6}, {0x80, 7}});
// Each segment is start, end, idDelta and idRangeOffset. Codes 0x41 to 0x43 plus -0x40 give glyphs
// 1 to 3. The segment at 0xFFFF is the end marker that format 4 requires.
const Bytes kWinSub = format4({{0x41, 0x43, -0x40, 0}, {0xFFFF, 0xFFFF, 1, 0}});
// Start, end and first glyph. The code lies beyond 16 bits, so format 4 could not hold it.
const Bytes kFullSub = format12({{0x1F600, 0x1F600, 9}});

// The one Mac OS Roman table: the curly quotation marks at 0xD2 to 0xD5,
// and the code points around them.
TEST(PdfMacOsRoman, QuotationMarks) {
  // The table holds only the upper half, hence the index code - 0x80. Code 0xDB is the euro sign
  // here, where some Mac Roman tables have the currency sign.
  const std::pair<unsigned, std::uint16_t> cases[] = {{0x80, 0x00C4}, {0xD1, 0x2014}, {0xD2, 0x201C},
                                                      {0xD3, 0x201D}, {0xD4, 0x2018}, {0xD5, 0x2019},
                                                      {0xD6, 0x00F7}, {0xDB, 0x20AC}, {0xFF, 0x02C7}};
  for (const auto& [code, want] : cases) EXPECT_EQ(kMacOsRomanHigh[code - 0x80], want) << code;
}

TEST(PdfTrueTypeCmap, SelectsTheBestScoringRecord) {
  struct Case {
    const char* name;
    std::vector<std::tuple<unsigned, unsigned, Bytes>> records;
    GlyphCodes want;
  };
  // The three subtables use different glyphs, so the result shows which one was read: 9 for the
  // full one, 1 to 3 for the Windows one, 5 to 7 for the Mac one. Records are not merged, and a
  // later record replaces an earlier one only with a higher score.
  const std::vector<Case> cases = {
      {"3,10 over 3,1 and 1,0", {{1, 0, kMacSub}, {3, 1, kWinSub}, {3, 10, kFullSub}}, {{9, 0x1F600}}},
      {"3,1 over 1,0", {{1, 0, kMacSub}, {3, 1, kWinSub}}, {{1, 0x41}, {2, 0x42}, {3, 0x43}}},
      // Mac Roman high codes: 0xD2 is the left double quotation mark.
      {"only 1,0", {{1, 0, kMacSub}}, {{5, 65}, {6, 0x201C}, {7, 0xC4}}},
      {"0,3 over 1,0", {{1, 0, kMacSub}, {0, 3, kWinSub}}, {{1, 0x41}, {2, 0x42}, {3, 0x43}}},
      {"first of equal zero scores", {{1, 0, kMacSub}, {2, 0, kWinSub}}, {{5, 65}, {6, 0x201C}, {7, 0xC4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table(c.records))), c.want) << c.name;
  }
}

// Subsets send unused codes to the space glyph; that glyph reads as the
// space, whichever code comes later, while other shared glyphs keep the
// code met last.
TEST(PdfTrueTypeCmap, GlyphSharedWithTheSpaceStaysTheSpace) {
  struct Case {
    const char* name;
    unsigned platform, encoding;
    Bytes sub;
    GlyphCodes want;
  };
  // In the first case 0x20 - 0x1D and 0xFF - 0xFC both give glyph 3, which keeps 0x20. In the
  // second, 0x41 - 0x3D and 0x61 - 0x5D both give glyph 4, which moves on to 0x61.
  const std::vector<Case> cases = {
      {"format 4, 0xFF after the space", 3, 1,
       format4({{0x20, 0x20, -0x1D, 0}, {0x41, 0x42, -0x3D, 0}, {0xFF, 0xFF, -0xFC, 0}, {0xFFFF, 0xFFFF, 1, 0}}),
       {{3, 0x20}, {4, 0x41}, {5, 0x42}}},
      {"format 4, shared letters keep the last", 3, 1, format4({{0x41, 0x41, -0x3D, 0}, {0x61, 0x61, -0x5D, 0}, {0xFFFF, 0xFFFF, 1, 0}}),
       {{4, 0x61}}},
      {"format 0", 1, 0, format0({{0x20, 3}, {0x41, 4}, {0xFF, 3}}), {{3, 0x20}, {4, 0x41}}},
      {"format 12", 3, 10, format12({{0x20, 0x20, 3}, {0xA0, 0xA0, 3}}), {{3, 0x20}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table({{c.platform, c.encoding, c.sub}}))), c.want) << c.name;
  }
}

TEST(PdfTrueTypeCmap, Format4Segments) {
  // With 5 segments, idRangeOffset[1] = 8 makes code 0x30 + k read
  // glyphs[8 / 2 + k - (5 - 1)] = glyphs[k].
  const Bytes sub = format4({{0x20, 0x21, 0, 0},
                             {0x30, 0x33, 100, 8},
                             {0xD7FF, 0xD801, 1, 0},
                             {0x61, 0x62, 1 - 0x61, 0},
                             {0xFFFF, 0xFFFF, 0x10, 0}},
                            {7, 0, 0x10000 - 100 + 5});
  // Code 0x32 reads the word 65441, and adding 100 gives 65541, which wraps to 5. The last segment
  // would send 0xFFFF to glyph 15, so the absence of 15 here shows that the end marker is left
  // out.
  const GlyphCodes want = {
      {0x20, 0x20}, {0x21, 0x21},  // idDelta 0
      {107, 0x30},                 // word 7 + idDelta 100; 0x31's word is 0: unmapped
      {5, 0x32},                   // the sum wraps modulo 65536; 0x33 lies past the array
      {0xD800, 0xD7FF},            // the surrogate codes 0xD800, 0xD801 are not mapped
      {1, 0x61}, {2, 0x62},        // and 0xFFFF never is
  };
  EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table({{3, 1, sub}}))), want);
  // An offset reaching before the array maps nothing.
  const Bytes before = format4({{0x30, 0x31, 0, 2}, {0xFFFF, 0xFFFF, 1, 0}}, {7, 7});
  // With 2 segments and offset 2, code 0x30 + k reads glyphs[1 + k - 2]. That is index -1 for
  // 0x30, which is dropped, and index 0 for 0x31, which gives glyph 7.
  EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table({{3, 1, before}}))), (GlyphCodes{{7, 0x31}}));
}

TEST(PdfTrueTypeCmap, LaterCodeWinsForAGlyph) {
  // Both deltas lead to glyph 5. Neither code is the space, so the exception for the space glyph
  // doesn't apply.
  const Bytes sub = format4({{0x41, 0x41, 5 - 0x41, 0}, {0x61, 0x61, 5 - 0x61, 0}, {0xFFFF, 0xFFFF, 1, 0}});
  EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table({{3, 1, sub}}))), (GlyphCodes{{5, 0x61}}));
}

TEST(PdfTrueTypeCmap, Formats6And12) {
  Be f6;
  // After format, length and language come the first code 0x20, a count of 3 and the glyphs 0, 7
  // and 8.
  f6.u16(6).u16(16).u16(0).u16(0x20).u16(3).u16(0).u16(7).u16(8);
  // Format 6 inserts glyph 0 too.
  EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table({{3, 1, f6.b}}))), (GlyphCodes{{0, 0x20}, {7, 0x21}, {8, 0x22}}));
  const Bytes f12 = format12({
      {0x50, 0x40, 3},              // end < start: nothing
      {0xD7FF, 0xD800, 20},         // the surrogate is skipped
      {0x41, 0x42, 0xFFFF},         // glyph ids wrap: 0x41 -> 0xFFFF, 0x42 -> 0
      {0x10FFFE, 0xFFFFFFFF, 30},   // clamped to U+10FFFF
  });
  // Glyph 21 is absent because it would have come from the surrogate 0xD800. The clamp leaves two
  // codes of the last group; without it the loop would run over some four billion.
  EXPECT_EQ(glyphs_of(font_with_cmap(cmap_table({{3, 10, f12}}))),
            (GlyphCodes{{20, 0xD7FF}, {0xFFFF, 0x41}, {0, 0x42}, {30, 0x10FFFE}, {31, 0x10FFFF}}));
}

TEST(PdfTrueTypeCmap, SubtableWorkIsBounded) {
  // 33 segments of 65535 codes each: more visits than the budget allows.
  std::vector<Segment> segs(33, Segment{0, 0xFFFE, 1, 0});
  // The 33 equal segments ask for 33 * 65535 = 2162655 visits. They repeat the same mappings, so
  // stopping early still leaves the map complete, as long as the budget covers one whole segment.
  segs.push_back({0xFFFF, 0xFFFF, 1, 0});
  auto r = parse_truetype_cmap(font_with_cmap(cmap_table({{3, 1, format4(segs)}})));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->glyph_to_code.size(), 0xFFFFu - 0x800);  // the surrogate codes map nothing
  // Code 0 plus 1 is glyph 1, so code 0 counts as a real mapping.
  EXPECT_EQ(r->glyph_to_code.at(1), 0u);
  // Running out of budget is reported by this flag and is not an error; the mappings found so far
  // are kept.
  EXPECT_TRUE(r->capped);
  auto small = parse_truetype_cmap(font_with_cmap(cmap_table({{3, 1, format4({{0x41, 0x42, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}})}})));
  ASSERT_TRUE(small.ok()) << small.error().text();
  EXPECT_FALSE(small->capped);
}

TEST(PdfTrueTypeCmap, ErrorsNameTheFieldThatCouldNotBeRead) {
  const std::string kShort = ": failed to fill whole buffer";
  const Bytes good = font_with_cmap(cmap_table({{1, 0, kMacSub}, {3, 1, kWinSub}}));
  // The records start at 12; the cmap table (second record) at 12 + 32.
  const std::size_t cmap = 44 + 56;  // head is 54 bytes, padded to 56
  struct Case {
    std::size_t cut;
    std::string want;
  };
  // Each cut ends inside the field it names. With the cmap at 100, its first record starts at 104
  // and its offset field at 108, so a cut at 111 leaves three of four bytes. The first record in
  // the directory is head's, so even a table not used for the mapping needs a complete record.
  const std::vector<Case> cases = {
      {0, "Failed to read sfnt version" + kShort},
      {5, "Failed to read table count" + kShort},
      {7, "Failed to read search range" + kShort},
      {9, "Failed to read entry selector" + kShort},
      {11, "Failed to read range shift" + kShort},
      {14, "Failed to read table tag" + kShort},
      {18, "Failed to read table checksum" + kShort},
      {22, "Failed to read table offset" + kShort},
      {26, "Failed to read table length" + kShort},
      {cmap + 1, "Failed to read cmap version" + kShort},
      {cmap + 3, "Failed to read cmap subtable count" + kShort},
      {cmap + 5, "Failed to read platform ID" + kShort},
      {cmap + 7, "Failed to read encoding ID" + kShort},
      {cmap + 11, "Failed to read subtable offset" + kShort},
      // A damaged second record fails the parse after a good first one.
      {cmap + 19, "Failed to read subtable offset" + kShort},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.cut))), c.want) << c.cut;
  }
  // Inside the selected format 4 subtable, which follows the Mac one.
  const std::size_t sub = cmap + 4 + 16 + kMacSub.size();
  // The Windows subtable outranks the Mac one, so its damage is reported although the Mac subtable
  // before it is whole: this parse doesn't fall back.
  EXPECT_EQ(error_of(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sub + 1))),
            "Failed to read cmap format" + kShort);
  // Format 4 has 14 fixed bytes, then two bytes per endCode, so endCode[1] covers bytes 16 and 17
  // and the cut keeps one of them.
  EXPECT_EQ(error_of(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sub + 17))),
            "Failed to read endCode[1]" + kShort);
  // After the end codes come two bytes of padding and two start codes, which puts idDelta[0] at
  // byte 24.
  EXPECT_EQ(error_of(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sub + 25))),
            "Failed to read idDelta[0]" + kShort);
}

TEST(PdfTrueTypeCmap, RejectedFonts) {
  // The rest of the file is good; the collection tag alone causes the rejection. The error prints
  // its four letters as hex.
  Bytes ttc = font_with_cmap(cmap_table({{3, 1, kWinSub}}), "ttcf");
  EXPECT_EQ(error_of(ttc), "Invalid sfnt version: 0x74746366");
  EXPECT_EQ(error_of(sfnt_file("true", {{"head", Bytes(54, 0)}})), "cmap table not found in font");
  Bytes v1 = cmap_table({{3, 1, kWinSub}});
  // The low byte of the big-endian version field.
  v1[1] = 1;
  EXPECT_EQ(error_of(font_with_cmap(v1)), "Unsupported cmap table version: 1");
  EXPECT_EQ(error_of(font_with_cmap(Be().u16(0).u16(0).b)), "No suitable cmap subtable found");
  Bytes f2 = Be().u16(2).u16(518).u16(0).zeros(512 + 8).b;
  // Rejected when building the glyph map, though the single-code lookup tested further down does
  // read format 2.
  EXPECT_EQ(error_of(font_with_cmap(cmap_table({{3, 1, f2}}))), "Unsupported cmap format: 2");
  EXPECT_EQ(error_of(font_with_cmap(cmap_table({{3, 1, kWinSub}}), "OTTO")), "ok");
}

TEST(PdfTrueTypeCmap, ByteCodeMap) {
  // Symbol fonts place their byte codes at U+F000 and up. Code 0xF041 gives glyph 36 and must be
  // found under the plain byte 0x41.
  const Bytes symbol = format4({{0xF041, 0xF042, 36 - 0xF041, 0}, {0xFFFF, 0xFFFF, 1, 0}});
  struct Case {
    const char* name;
    Bytes font;
    std::map<std::uint32_t, std::uint16_t> want;
  };
  const Bytes unreadable = Be().u16(4).u16(0).b;  // too short for format 4's fixed part
  // Codes from the Mac subtable stay raw bytes here: 0xD2 is the key, not U+201C as in the glyph
  // map. A damaged 3,0 subtable gives way to 1,0, a 3,1 subtable is not used, and a font with
  // nothing to read gives an empty map, not an error. Eleven bytes are one short of the header.
  const std::vector<Case> cases = {
      {"symbol codes at U+F000", font_with_cmap(cmap_table({{3, 1, kWinSub}, {3, 0, symbol}})), {{0x41, 36}, {0x42, 37}}},
      {"3,0 over 1,0", font_with_cmap(cmap_table({{1, 0, kMacSub}, {3, 0, symbol}})), {{0x41, 36}, {0x42, 37}}},
      {"1,0 when 3,0 is unreadable", font_with_cmap(cmap_table({{1, 0, kMacSub}, {3, 0, unreadable}})),
       {{65, 5}, {0x80, 7}, {0xD2, 6}}},
      {"neither", font_with_cmap(cmap_table({{3, 1, kWinSub}})), {}},
      {"too short", Bytes(11, 0), {}},
  };
  for (const Case& c : cases) {
    const auto got = build_byte_code_map(c.font);
    EXPECT_EQ((std::map<std::uint32_t, std::uint16_t>(got.begin(), got.end())), c.want) << c.name;
  }
  // The full parse fills the byte map as well, from the 3,0 subtable, while its glyph map comes
  // from 3,1.
  auto full = parse_truetype_cmap(font_with_cmap(cmap_table({{3, 1, kWinSub}, {3, 0, symbol}})));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->byte_code_to_glyph.at(0x41), 36);
}

TEST(PdfCmapLookup, AllReadableFormats) {
  // Format 2: one-byte codes through subheader 0.
  Be f2;
  // The hand-built subtables up to f8 leave their length fields at 0 and are still readable, so
  // the lookup must not depend on that field.
  f2.u16(2).u16(0).u16(0).zeros(512);  // all subHeaderKeys 0
  f2.u16(0x41).u16(2).u16(0).u16(2);   // first 0x41, 2 codes, delta 0, range points just past itself
  f2.u16(9).u16(10);
  Be f6;
  f6.u16(6).u16(0).u16(0).u16(0x41).u16(2).u16(9).u16(10);
  Be f10;
  f10.u16(10).u16(0).u32(0).u32(0).u32(0x41).u32(2).u16(9).u16(10);
  // Format 13 gives one glyph to the whole group, so 0x42 stays at 9. Format 8 below has the same
  // group but adds the distance from its start, giving 10.
  Be f13;
  f13.u16(13).u16(0).u32(0).u32(0).u32(1).u32(0x41).u32(0x42).u32(9);
  Be f8;
  // The 8192 zero bytes are the bit array that format 8 carries before its groups.
  f8.u16(8).u16(0).u32(0).u32(0).zeros(8192).u32(1).u32(0x41).u32(0x42).u32(9);
  struct Case {
    const char* name;
    Bytes sub;
    std::uint32_t code;
    std::optional<std::uint16_t> want;
  };
  // Code 0xFFFF in the Windows subtable wraps to glyph 0, which counts as no glyph.
  const std::vector<Case> cases = {
      {"0", format0({{0x41, 9}}), 0x41, 9},       {"0 none", format0({{0x41, 9}}), 0x42, std::nullopt},
      {"2", f2.b, 0x42, 10},                     {"2 outside", f2.b, 0x43, std::nullopt},
      {"4", kWinSub, 0x43, 3},                   {"4 end", kWinSub, 0xFFFF, std::nullopt},
      {"6", f6.b, 0x42, 10},                     {"8", f8.b, 0x42, 10},
      {"10", f10.b, 0x42, 10},                   {"12", kFullSub, 0x1F600, 9},
      {"13 constant", f13.b, 0x42, 9},           {"14 none", Be().u16(14).u32(10).u32(0).b, 0x41, std::nullopt},
  };
  for (const Case& c : cases) {
    const Bytes cmap = cmap_table({{3, 1, c.sub}});
    // The offset 12 is the 4-byte cmap header plus one 8-byte record.
    const auto sub = readable_cmap_subtable(cmap, 12);
    ASSERT_TRUE(sub.has_value()) << c.name;
    EXPECT_EQ(cmap_lookup(*sub, c.code), c.want) << c.name;
  }
  const Bytes cmap = cmap_table({{3, 1, kWinSub}});
  // Offset 0 would point back at the cmap header itself, and the last byte leaves too little for a
  // format number. Format 5 doesn't exist.
  EXPECT_FALSE(readable_cmap_subtable(cmap, 0).has_value());
  EXPECT_FALSE(readable_cmap_subtable(cmap, static_cast<std::uint32_t>(cmap.size() - 1)).has_value());
  EXPECT_FALSE(readable_cmap_subtable(cmap_table({{3, 1, Be().u16(5).zeros(20).b}}), 12).has_value());

  const auto records = cmap_encoding_records(cmap_table({{1, 0, kMacSub}, {3, 1, kWinSub}}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].platform, 3);
  EXPECT_EQ(records[1].encoding, 1);
  // Two records end at 4 + 2 * 8 = 20, and the Mac subtable comes first.
  EXPECT_EQ(records[1].offset, 20u + kMacSub.size());
  Bytes short_table = cmap_table({{1, 0, kMacSub}});
  short_table[3] = 3;  // three records declared, one present
  // Three records would need 28 bytes. The list comes back empty, without the one record that is
  // complete.
  EXPECT_TRUE(cmap_encoding_records(Bytes(short_table.begin(), short_table.begin() + 20)).empty());
}

TEST(PdfSfntFont, TablesMetricsAndNames) {
  EXPECT_FALSE(SfntFont::open(Bytes(11, 0)).ok());
  EXPECT_FALSE(SfntFont::open(sfnt_file("ttcf", {})).ok());
  Be maxp;
  // Version 0.5 of maxp holds just the glyph count, here 4.
  maxp.u32(0x00005000).u16(4);
  Be head;
  // unitsPerEm sits at byte 18 of the 54-byte head table.
  head.zeros(18).u16(2048).zeros(34);
  Be hhea;
  hhea.zeros(34).u16(2);
  Be hmtx;
  // Two pairs of advance and side bearing, then bare side bearings for glyphs 2 and 3, which have
  // no advance of their own.
  hmtx.u16(500).u16(0).u16(600).u16(0).u16(0).u16(0);
  Be post;
  // After the 32-byte header come the glyph count and one name index per glyph. Indices below 258
  // are the standard Macintosh names, so 36 is "A"; 258 is the first custom string, "f_i". Index
  // 300 would be the 43rd string, but there are two.
  post.u32(0x00020000).zeros(28).u16(4).u16(0).u16(36).u16(258).u16(300);
  post.u8(3).text("f_i").u8(1).text("x");
  const Bytes font = sfnt_file("true", {{"maxp", maxp.b}, {"head", head.b}, {"hhea", hhea.b}, {"hmtx", hmtx.b},
                                        {"post", post.b}});
  auto f = SfntFont::open(font);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->glyph_count(), 4);
  EXPECT_EQ(f->units_per_em(), 2048);
  EXPECT_EQ(f->advance_width(0), 500);
  EXPECT_EQ(f->advance_width(3), 600);  // past numberOfHMetrics: the last advance
  const auto names = f->glyph_names();
  ASSERT_TRUE(names.has_value());
  // Index 300 names no custom string: a made-up name, left absent.
  const std::vector<std::optional<std::string>> want = {".notdef", "A", "f_i", std::nullopt};
  EXPECT_EQ(*names, want);

  // Post version 3 and no CFF: no names. A wrapped CFF has no hmtx: no width.
  Be post3;
  post3.u32(0x00030000).zeros(28);
  const Bytes v3_font = sfnt_file("true", {{"maxp", maxp.b}, {"post", post3.b}});
  auto v3 = SfntFont::open(v3_font);
  ASSERT_TRUE(v3.ok());
  EXPECT_FALSE(v3->glyph_names().has_value());
  // The 40 bytes are no real CFF. The glyph count of 256 and the 1000 units come from the tables
  // that the wrapper adds.
  const Bytes wrapped = wrap_cff_in_opentype(Bytes(40, 1));
  auto w = SfntFont::open(wrapped);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->advance_width(1).has_value());
  EXPECT_EQ(w->glyph_count(), 256);
  EXPECT_EQ(w->units_per_em(), 1000);

  // A record overrunning the data is passed over for a later one.
  Bytes two = sfnt_file("true", {{"maxp", maxp.b}, {"maxp", Be().u32(0x00005000).u16(9).b}});
  // The low byte of the length changes from 6 to 255, more than the whole file holds, so the count
  // comes from the second maxp: 9, not 4.
  two[12 + 12 + 3] = 0xFF;  // first record's length
  auto t = SfntFont::open(two);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->glyph_count(), 9);
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  // Widened before shifting, because a byte is promoted to int and a shift by 24 could overflow
  // it.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// The array reference admits only literals of four characters plus the terminator, so a tag of the
// wrong length doesn't compile. The checksum must be taken before the data is moved away.
SfntTable table(const char (&tag)[5], Bytes data) {
  SfntTable t;
  t.tag = sfnt_tag(tag);
  t.checksum = sfnt_checksum(data);
  t.data = std::move(data);
  return t;
}

TEST(PdfAssembleSfnt, OrderPaddingDirectoryAndAdjustment) {
  std::vector<SfntTable> tables;
  tables.push_back(table("maxp", Bytes(6, 0x11)));
  tables.push_back(table("head", Bytes(54, 0x22)));
  tables.push_back(table("cmap", Bytes(8, 0x33)));
  // Passed in as maxp, head, cmap; the directory and the data both come out sorted by tag. Three
  // records after the header end at 12 + 3 * 16 = 60.
  const Bytes out = assemble_sfnt(kSfntVersionTrueType, std::move(tables));
  EXPECT_EQ(u32_at(out, 12), sfnt_tag("cmap"));
  EXPECT_EQ(u32_at(out, 28), sfnt_tag("head"));
  EXPECT_EQ(u32_at(out, 44), sfnt_tag("maxp"));
  EXPECT_EQ(u32_at(out, 12 + 8), 60u);         // cmap right after the directory
  EXPECT_EQ(u32_at(out, 44 + 8), 60u + 8 + 56);  // head padded from 54 to 56
  EXPECT_EQ(out.size(), 60u + 8 + 56 + 8);       // maxp padded from 6 to 8
  EXPECT_EQ(out[out.size() - 1], 0);
  EXPECT_EQ(out[out.size() - 2], 0);
  // The adjustment field in head is set so that the whole file sums to this constant, which the
  // sfnt format prescribes.
  EXPECT_EQ(sfnt_checksum(out), 0xB1B0AFBAu);
  EXPECT_EQ(u16_at(out, 4), 3);
  EXPECT_EQ(u16_at(out, 6), 32);
  EXPECT_EQ(u16_at(out, 8), 1);
  EXPECT_EQ(u16_at(out, 10), 16);

  struct Case {
    std::size_t n;
    std::uint16_t range, selector, shift;
  };
  // The range is 16 times the largest power of two not above n, the selector is its logarithm, and
  // the shift is 16 * n minus the range. For 5 tables: 64, 2 and 80 - 64 = 16. For none the range
  // stays 16, and 0 - 16 wraps to 0xFFF0.
  for (const Case& c : std::vector<Case>{{1, 16, 0, 0}, {4, 64, 2, 0}, {5, 64, 2, 16}, {16, 256, 4, 0}, {0, 16, 0, 0xFFF0}}) {
    std::vector<SfntTable> many;
    for (std::size_t i = 0; i < c.n; ++i) {
      SfntTable t = table("xxxx", Bytes(4, 0));
      // Gives each table its own tag.
      t.tag = static_cast<std::uint32_t>(i);
      many.push_back(std::move(t));
    }
    const Bytes f = assemble_sfnt(kSfntVersionOtto, std::move(many));
    EXPECT_EQ(u16_at(f, 4), c.n);
    EXPECT_EQ(u16_at(f, 6), c.range) << c.n;
    EXPECT_EQ(u16_at(f, 8), c.selector) << c.n;
    EXPECT_EQ(u16_at(f, 10), c.shift) << c.n;
  }

  // A head of 10 bytes is too short for the adjustment: the bytes stay.
  std::vector<SfntTable> small;
  small.push_back(table("head", Bytes(10, 0x44)));
  const Bytes s = assemble_sfnt(kSfntVersionTrueType, std::move(small));
  // With one record the data starts at 12 + 16 = 28.
  EXPECT_EQ(Bytes(s.begin() + 28, s.begin() + 38), Bytes(10, 0x44));
}

TEST(PdfWrapCffInOpenType, LayoutAndChecksums) {
  Bytes cff(1000);
  // A running pattern, so shifted or swapped bytes would show in the comparison below.
  for (std::size_t i = 0; i < cff.size(); ++i) cff[i] = static_cast<std::uint8_t>(i * 7);
  cff[0] = 1;
  const Bytes out = wrap_cff_in_opentype(cff);
  // 12 + 4 * 16 = 76 for the directory, then 56 for head, 36 for hhea and 8 for maxp make 176, and
  // the CFF data follows.
  ASSERT_EQ(out.size(), 1176u);
  EXPECT_EQ(Bytes(out.begin() + 176, out.end()), cff);
  EXPECT_EQ(u32_at(out, 0), kSfntVersionOtto);
  EXPECT_EQ(u16_at(out, 4), 4);
  EXPECT_EQ(u16_at(out, 6), 64);
  EXPECT_EQ(u16_at(out, 8), 2);
  EXPECT_EQ(u16_at(out, 10), 0);
  struct Rec {
    const char tag[5];
    std::uint32_t offset, length;
  };
  // The directory is sorted by tag, so the CFF record comes first although its data lies last.
  const Rec recs[] = {{"CFF ", 176, 1000}, {"head", 76, 54}, {"hhea", 132, 36}, {"maxp", 168, 6}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = 12 + 16 * i;
    EXPECT_EQ(u32_at(out, at), sfnt_tag(recs[i].tag));
    EXPECT_EQ(u32_at(out, at + 8), recs[i].offset);
    EXPECT_EQ(u32_at(out, at + 12), recs[i].length);
    const std::span<const std::uint8_t> data(out.data() + recs[i].offset, recs[i].length);
    EXPECT_EQ(u32_at(out, at + 4), sfnt_checksum(data)) << recs[i].tag;
  }
  EXPECT_EQ(u32_at(out, 76 + 12), 0x5F0F3CF5u);   // head magic
  EXPECT_EQ(u16_at(out, 76 + 18), 1000);          // unitsPerEm
  EXPECT_EQ(u16_at(out, 132 + 34), 256);          // numberOfHMetrics
  EXPECT_EQ(u32_at(out, 168), 0x00005000u);       // maxp 0.5
  EXPECT_EQ(u16_at(out, 172), 256);
  // This and the next check cover the padding after head and after maxp.
  EXPECT_EQ(u16_at(out, 130), 0);
  EXPECT_EQ(u16_at(out, 174), 0);
  // Only the CFF record depends on the data.
  const Bytes other = wrap_cff_in_opentype(Bytes(3, 1));
  // The range starts after the CFF record and ends where the CFF data begins. Since head lies
  // within it, its adjustment field cannot vary with the CFF data either.
  EXPECT_EQ(Bytes(other.begin() + 28, other.begin() + 176), Bytes(out.begin() + 28, out.begin() + 176));
}

TEST(PdfSfntChecksum, PadsTheLastWord) {
  EXPECT_EQ(sfnt_checksum(Bytes{}), 0u);
  // The fifth byte is filled up with zeros to 0x80000000 and added to 1.
  EXPECT_EQ(sfnt_checksum(Bytes{0, 0, 0, 1, 0x80}), 0x80000001u);
  // 0xFFFFFFFF + 2 wraps to 1, as the sum is kept modulo 2 to the 32nd.
  EXPECT_EQ(sfnt_checksum(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}), 1u);
}

}  // namespace
}  // namespace vostrel::pdf
