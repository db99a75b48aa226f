// The constant font tables: counts, bounds and sample rows.

#include <gtest/gtest.h>

#include <map>

#include "capture_sink.h"
#include "pdf_engine/font_tables.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

// Stands for "no character". It lies far above U+10FFFF, so no real code point can be mistaken for
// it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Flattens an optional to a plain number, so that one comparison covers both a missing value and a
// wrong one.
std::uint32_t v(std::optional<std::uint32_t> x) { return x.value_or(kNone); }

TEST(GlyphList, SampleRows) {
  struct Case {
    const char* name;
    std::uint32_t cp;
  } cases[] = {{"A", 0x41},           {"space", 0x20},   {"Euro", 0x20AC},  {"euro", 0x20AC},
               {"fi", 0xFB01},        {"Omega", 0x2126}, {"Delta", 0x2206}, {"afii10017", 0x410},
               {"middot", 0xB7},      {"periodcentered", 0xB7}, {"dalethatafpatah", 0x5D3},
               {"a", 0x61},           {"zzz", kNone},    {"", kNone},       {"SPACE", kNone},
               // The list's ends, and names beside entries that share their start.
               {"zukatakana", 0x30BA}, {"AE", 0xC6},      {"0", kNone},      {"~", kNone},
               {"Omeg", kNone},       {"Omegab", kNone}, {"Omegatonosx", kNone}, {"Omegatonos", 0x38F}};
  // Lookup is exact and depends on case: "SPACE" is not found, and neither "Omeg" nor "Omegab"
  // settles for the entry "Omega". Several names may share a character, as "middot" and
  // "periodcentered" do.
  for (const auto& c : cases) EXPECT_EQ(v(agl_lookup(c.name)), c.cp) << c.name;
}

TEST(GlyphNames, ToText) {
  struct Case {
    const char* name;
    const char* text;  // null: none
  } cases[] = {{"A", "A"},          {"A.swash", "A"},   {".notdef", nullptr}, {".sc", nullptr},
               {"uni20AC", "\xE2\x82\xAC"}, {"uni20ac", "\xE2\x82\xAC"}, {"uni0007", nullptr},
               {"uni20AC.alt", nullptr}, {"u20AC", "\xE2\x82\xAC"}, {"u20", nullptr},
               {"u1F600", "\xF0\x9F\x98\x80"}, {"uD800", nullptr}};
  for (const auto& c : cases) {
    // A suffix after a dot is ignored for a listed name, so "A.swash" reads as "A", but
    // "uni20AC.alt" gives nothing. The hex digits may be in either case. A control character, a
    // surrogate and the two-digit form "u20" are refused.
    auto t = glyph_name_to_text(c.name);
    if (c.text) {
      // The placeholder text makes a missing result fail as a readable mismatch instead of
      // throwing.
      EXPECT_EQ(t.value_or("<none>"), c.text) << c.name;
    } else {
      EXPECT_FALSE(t.has_value()) << c.name;
    }
  }
}

TEST(GlyphNames, ToUnicode) {
  struct Case {
    const char* name;
    std::uint32_t cp;
  } cases[] = {{"infty", 0x221E}, {"uni0007", 7},     {"u1F600", 0x1F600}, {"f_f_i", 0x66}, {"g12", kNone},
               {"bigstar", 0x2605}, {"arrowleft", 0x2190}, {"a.sc", 0x61},   {"uFFFFFFFFF", kNone}};
  // This lookup is looser than the one to text: "uni0007" gives 7 here and no text there. It
  // returns a single code point, so "f_f_i" yields just its first part, the letter f at 0x66. A
  // number far beyond the Unicode range gives nothing.
  for (const auto& c : cases) EXPECT_EQ(v(glyph_name_to_unicode(c.name)), c.cp) << c.name;
  // Not damage: a name outside the list is no fault of the file; the trace
  // names it for a developer.
  CaptureSink sink;
  // The sink is created after the loop, so the g12 row of the table does not add to the count.
  glyph_name_to_unicode("g12");
  EXPECT_EQ(sink.count("Unknown glyph name not in Adobe Glyph List: 'g12'"), 1);
}

TEST(GlyphNames, CodeNumberNames) {
  struct Case {
    // A name restates its code when a short run of letters is followed by that code in decimal or
    // hex. "g65" is decimal 65, while "C20" stands for 0x20 and so is hex. Three letters pass, as
    // in "cid65", but the four of "abcd65" do not, nor does a name with no letters, no digits or a
    // separator.
    const char* name;
    std::uint8_t code;
    bool want;
  } cases[] = {{"a192", 192, true},  {"C2c", 0x2C, true},  {"C20", 0x20, true},  {"g65", 65, true},
               {"cid65", 65, true},  {"G41", 0x41, true},  {"a192", 193, false}, {"g65", 66, false},
               {"192", 192, false},  {"a", 0, false},      {"a0192", 192, false}, {"abcd65", 65, false},
               {"a-65", 65, false},  {"a.65", 65, false}};
  // The code is cast to int because a stream would print the byte as a character.
  for (const auto& c : cases) EXPECT_EQ(is_code_number_name(c.name, c.code), c.want) << c.name << " " << int(c.code);
}

TEST(GlyphNames, ForCode) {
  struct Case {
    std::uint16_t code;
    const char* name;
  } cases[] = {{0x27, "quoteright"}, {0x60, "quoteleft"}, {0x41, "A"},      {0x80, "euro"},  {0xAD, "uni00AD"},
               {0xB7, "middot"},     {0xA0, "space"},     {0x20, "space"},  {0x2D, "hyphen"}, {0xE9, "eacute"},
               {0x9F, "Ydieresis"},  {0xFF, "ydieresis"}, {0x81, nullptr},  {0x7F, nullptr}, {0x8D, nullptr},
               {0x8F, nullptr},      {0x90, nullptr},     {0x9D, nullptr},  {0x1F, nullptr}, {0x100, nullptr},
               {0x0, nullptr}};
  for (const auto& c : cases) {
    // The names follow two patterns: 0x27 and 0x60 give the curly quotes, as in StandardEncoding,
    // while codes from 0x80 follow Windows code page 1252, with the euro at 0x80 and Ydieresis at
    // 0x9F.
    auto n = glyph_name_for_code(c.code);
    if (c.name) {
      EXPECT_EQ(n.value_or("<none>"), c.name) << c.code;
    } else {
      EXPECT_FALSE(n.has_value()) << c.code;
    }
  }
  int named = 0;
  // The loop runs on to 0x1FF to make sure that nothing above one byte has a name.
  for (std::uint16_t c = 0; c < 0x200; ++c) named += glyph_name_for_code(c).has_value() ? 1 : 0;
  // There are 0xE0, or 224, codes from 0x20 to 0xFF. The six without a name are 0x7F, 0x81, 0x8D,
  // 0x8F, 0x90 and 0x9D, each of them a row above, which leaves 218.
  EXPECT_EQ(named, 0xE0 - 6);
}

TEST(NamedEncodings, SampleRows) {
  struct Case {
    // The encoding is chosen by its PDF name. A name without a table here, such as Identity-H,
    // gives no character for the code instead of passing it through.
    const char* enc;
    std::uint8_t code;
    std::uint32_t cp;
  } cases[] = {
      {"StandardEncoding", 0x27, 0x2019}, {"StandardEncoding", 0x60, 0x2018}, {"StandardEncoding", 0x41, 0x41},
      {"StandardEncoding", 0xA0, kNone},  {"StandardEncoding", 0x7F, kNone},  {"StandardEncoding", 0xA1, 0xA1},
      {"StandardEncoding", 0xA4, 0x2044}, {"StandardEncoding", 0xA9, 0x27},   {"StandardEncoding", 0xAE, 0xFB01},
      {"StandardEncoding", 0xC1, 0x60},   {"StandardEncoding", 0xF5, 0x131},  {"StandardEncoding", 0xD0, 0x2014},
      {"StandardEncoding", 0xFF, kNone},  {"MacRomanEncoding", 0xBD, 0x2126}, {"MacRomanEncoding", 0xF0, 0xF8FF},
      {"MacRomanEncoding", 0x0A, kNone},  {"MacRomanEncoding", 0x80, 0xC4},   {"MacRomanEncoding", 0xFF, 0x2C7},
      {"MacRomanEncoding", 0xDB, 0x20AC}, {"WinAnsiEncoding", 0x80, 0x20AC},  {"WinAnsiEncoding", 0x81, kNone},
      {"WinAnsiEncoding", 0xE9, 0xE9},    {"WinAnsiEncoding", 0x9F, 0x178},   {"PDFDocEncoding", 0x0A, 0x0A},
      {"PDFDocEncoding", 0x8D, 0x22},     {"PDFDocEncoding", 0x9F, kNone},    {"PDFDocEncoding", 0xA0, 0xA0},
      {"PDFDocEncoding", 0x93, 0xFB01},   {"MacExpertEncoding", 0x41, kNone}, {"Identity-H", 0x41, kNone},
  };
  // The same code may differ between encodings: 0x80 is U+00C4 in MacRomanEncoding and the euro
  // sign in WinAnsiEncoding. In StandardEncoding 0x27 is the curly quote U+2019, and the straight
  // one sits at 0xA9.
  for (const auto& c : cases) EXPECT_EQ(v(named_encoding_to_unicode(c.enc, c.code)), c.cp) << c.enc << " " << int(c.code);
  int standard = 0;
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would never end.
  for (int c = 0; c < 256; ++c) standard += named_encoding_to_unicode("StandardEncoding", static_cast<std::uint8_t>(c)) ? 1 : 0;
  EXPECT_EQ(standard, 95 + 54);  // 0x20-0x7E and the 54 high codes with a glyph
}

// The codes as the Symbol and ZapfDingbats fonts themselves encode them;
// the rows that once sat one or more codes off (0xB4 times, not divide) are
// here, and so are the letters and dingbats that had no row.
TEST(SymbolicFonts, SampleRows) {
  struct Case {
    // A function pointer lets rows for both fonts share one table.
    std::optional<std::uint32_t> (*fn)(std::uint8_t);
    std::uint8_t code;
    std::uint32_t cp;
  } cases[] = {
      {symbol_to_unicode, 0x35, 0x35},     {symbol_to_unicode, 0x61, 0x3B1},    {symbol_to_unicode, 0x4A, 0x3D1},
      {symbol_to_unicode, 0x56, 0x3C2},    {symbol_to_unicode, 0x60, kNone},    {symbol_to_unicode, 0xA5, 0x221E},
      {symbol_to_unicode, 0xA7, 0x2663},   {symbol_to_unicode, 0xAE, 0x2192},   {symbol_to_unicode, 0xB0, 0xB0},
      {symbol_to_unicode, 0xB4, 0xD7},     {symbol_to_unicode, 0xB5, 0x221D},   {symbol_to_unicode, 0xB8, 0xF7},
      {symbol_to_unicode, 0xBD, kNone},    {symbol_to_unicode, 0xC6, 0x2205},   {symbol_to_unicode, 0xD2, 0xAE},
      {symbol_to_unicode, 0xD8, 0xAC},     {symbol_to_unicode, 0xDE, 0x21D2},   {symbol_to_unicode, 0xE1, 0x3008},
      {symbol_to_unicode, 0xE5, 0x2211},   {symbol_to_unicode, 0xE6, kNone},    {symbol_to_unicode, 0xF1, 0x3009},
      {symbol_to_unicode, 0xF2, 0x222B},   {symbol_to_unicode, 0xFF, kNone},    {zapf_dingbats_to_unicode, 0x21, 0x2701},
      {zapf_dingbats_to_unicode, 0x6D, 0x274D}, {zapf_dingbats_to_unicode, 0x6E, 0x25A0},
      {zapf_dingbats_to_unicode, 0x75, 0x25C6}, {zapf_dingbats_to_unicode, 0x7B, 0x275B},
      {zapf_dingbats_to_unicode, 0x7F, kNone},  {zapf_dingbats_to_unicode, 0x80, 0x2768},
      {zapf_dingbats_to_unicode, 0xA8, 0x2663}, {zapf_dingbats_to_unicode, 0xAB, 0x2660},
      {zapf_dingbats_to_unicode, 0xF0, kNone},  {zapf_dingbats_to_unicode, 0xFE, 0x27BE},
  };
  // The code is printed in hex, the way the rows are written.
  for (const auto& c : cases) EXPECT_EQ(v(c.fn(c.code)), c.cp) << std::hex << int(c.code);
  int symbol = 0, zapf = 0;
  for (int c = 0; c < 256; ++c) {
    // The totals catch a row added or lost anywhere in the tables, which the samples alone could
    // miss.
    symbol += symbol_to_unicode(static_cast<std::uint8_t>(c)) ? 1 : 0;
    zapf += zapf_dingbats_to_unicode(static_cast<std::uint8_t>(c)) ? 1 : 0;
  }
  EXPECT_EQ(symbol, 165);  // 188 encoded codes less 23 pieces of larger glyphs
  EXPECT_EQ(zapf, 202);
}

TEST(CidTables, SampleRowsAndBounds) {
  struct Case {
    // The table functions are called directly here, without the choice of collection and the bound
    // that predefined_cid_to_unicode adds in the next test.
    std::optional<std::uint32_t> (*fn)(std::uint16_t);
    std::uint16_t cid;
    std::uint32_t cp;
  } cases[] = {
      {gb1_cid_to_unicode, 1, 0x20},       {gb1_cid_to_unicode, 34, 0x41},     {gb1_cid_to_unicode, 100, 0x2C9},
      {gb1_cid_to_unicode, 1000, 0x62DC},  {gb1_cid_to_unicode, 7000, 0x9E68}, {cns1_cid_to_unicode, 1, 0x20},
      {cns1_cid_to_unicode, 100, 0xFF0C},  {cns1_cid_to_unicode, 1000, 0x6C57}, {cns1_cid_to_unicode, 19178, 0x9C47},
      {japan1_cid_to_unicode, 34, 0x41},   {japan1_cid_to_unicode, 100, 0x7E}, {japan1_cid_to_unicode, 1000, 0x30EC},
      {japan1_cid_to_unicode, 7000, 0x930F}, {japan1_cid_to_unicode, 23058, 0x32FF},
      {japan1_cid_to_unicode, 23059, 0x32FF}, {korea1_cid_to_unicode, 633, 0x33BB},
      {korea1_cid_to_unicode, 1000, 0x30E3}, {korea1_cid_to_unicode, 18154, 0xD7A3},
      {korea1_cid_to_unicode, 0xAC00, 0xAC00}, {korea1_cid_to_unicode, 8193, kNone},
      {gb1_cid_to_unicode, 0, kNone},      {japan1_cid_to_unicode, 0x4E00, 0x9722}, {japan1_cid_to_unicode, 0x9000, 0x9000},
      // Characters past the BMP.
      {japan1_cid_to_unicode, 17140, 0x28277}, {cns1_cid_to_unicode, 14975, 0x2555B},
  };
  // Past its table a function may return the CID itself: japan1 gives 0x9000 for 0x9000 and korea1
  // gives 0xAC00 for 0xAC00. By contrast 0x4E00 is CID 19968, still inside the Japan1 table, and
  // maps to U+9722.
  for (const auto& c : cases) EXPECT_EQ(v(c.fn(c.cid)), c.cp) << c.cid;
  // Every stored value is a character: in the BMP below U+FFF0 and no
  // surrogate, or past the BMP.
  for (auto fn : {gb1_cid_to_unicode, cns1_cid_to_unicode, japan1_cid_to_unicode, korea1_cid_to_unicode}) {
    // The counter is wider than a CID. A sixteen-bit one would wrap after 0xFFFF and never reach
    // the limit.
    for (std::uint32_t cid = 0; cid < 0x10000; ++cid) {
      // A CID without an entry becomes 0, which passes the check below, so only real entries are
      // judged.
      const std::uint32_t cp = fn(static_cast<std::uint16_t>(cid)).value_or(0);
      EXPECT_TRUE(cp < 0xD800 || (cp > 0xDFFF && cp < 0xFFF0) || (cp >= 0x10000 && cp <= 0x10FFFF)) << cid;
    }
  }
}

TEST(CidTables, EntryPointAppliesOrderingAndBound) {
  // Builds the system info with nothing but the ordering varying, since that is what picks the
  // table.
  auto info = [](const char* ordering) { return std::optional<CidSystemInfo>(CidSystemInfo{"Adobe", ordering, 0}); };
  // Not damage: a CID past the collection's table maps nothing (the value
  // is checked); the trace says why.
  CaptureSink sink;
  // The three Japan1 calls go from an ordinary CID to the last one in the collection, 23059, and
  // then one past it.
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Japan1"), 34)), 0x41u);
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Japan1"), 23059)), 0x32FFu);
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Japan1"), 23060)), kNone);
  // The message is matched as written, including the arrow, which is spelled here as its three
  // UTF-8 bytes.
  EXPECT_EQ(sink.count("CID 23060 exceeds max 23059 for ordering 'Japan1' \xE2\x86\x92 returning None (OOB)"), 1);
  EXPECT_EQ(v(predefined_cid_to_unicode(info("GB1"), 30300)), kNone);
  // No entry and outside every block (the installed mappings give CID 99 a
  // character, so another CID stands in).
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Korea1"), 8193)), kNone);
  // The table function alone returns 0xAC00 for this CID, as the test above shows. Through the
  // entry point the same CID gives nothing.
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Korea1"), 0xAC00)), kNone);
  // For an ordering outside the four collections a CID may stand for itself: 0x627, an Arabic
  // letter, does so under "Arabic", but 0x41 does not.
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Arabic"), 0x627)), 0x627u);
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Arabic"), 0x41)), kNone);
  EXPECT_EQ(v(predefined_cid_to_unicode(info("Identity"), 34)), kNone);
  // Without system info there is no collection to choose, so even a CID that Japan1 maps gives
  // nothing.
  EXPECT_EQ(v(predefined_cid_to_unicode(std::nullopt, 34)), kNone);
}

TEST(CidTables, PrivateCodesOfTheUnicodeCMaps) {
  auto info = [](const char* ordering) { return std::optional<CidSystemInfo>(CidSystemInfo{"Adobe", ordering, 0}); };
  struct Case {
    const char* ordering;
    // This is a code of a Unicode CMap and not a CID. The first row reaches U+2555B, the same
    // character that the CNS1 table gives for CID 14975.
    std::uint16_t code;
    std::uint32_t cp;
  } cases[] = {
      {"CNS1", 0xE687, 0x2555B},  // UniCNS-UTF16-H gives it CID 14975
      {"CNS1", 0x80E1, kNone},    // not a private code
      {"Korea1", 0xE687, kNone},  {"Identity", 0xE687, kNone},
  };
  // The answer depends on the collection too: 0xE687 has a character under CNS1 and none under
  // Korea1 or Identity.
  for (const auto& c : cases) EXPECT_EQ(v(predefined_private_to_unicode(info(c.ordering), c.code)), c.cp) << c.code;
  EXPECT_EQ(v(predefined_private_to_unicode(std::nullopt, 0xE687)), kNone);
}

// Sets the base font name and leaves the rest of the record at its defaults, so the name and the
// code decide the width. A missing width becomes -1, which no glyph has.
float width_of(const char* base, std::uint32_t code) {
  PdfFont f;
  f.base_font = base;
  return standard14_width(f, code).value_or(-1.0f);
}

TEST(Standard14, WidthsByFamily) {
  struct Case {
    // A subset prefix such as "ABCDEF+" or "X+" is ignored, and "HelveticaOblique" is known
    // without its hyphen. Otherwise the name has to fit: "Arial", "Helvetica-Narrow" and the
    // lower-case "times-roman" get no width.
    const char* base;
    std::uint32_t code;
    float width;  // -1: none
  } cases[] = {
      {"ABCDEF+Helvetica-Bold", 0x41, 722}, {"Helvetica-Narrow", 0x41, -1}, {"Arial", 0x41, -1},
      {"times-roman", 0x41, -1},            {"Courier-Oblique", 0x00, 600}, {"Courier-Oblique", 0x3000, 600},
      {"Times-Roman", 0x5E, 469},           {"Times-Roman", 0x5F, 500},     {"Times-Roman", 0x60, 333},
      {"Times-Bold", 0x5E, 581},            {"Times-Bold", 0x60, 333},      {"Helvetica", 0x23, 556},
      {"Helvetica", 0x40, 1015},            {"Helvetica", 0x35, 556},       {"HelveticaOblique", 0x41, 667},
      {"Times-Roman", 0x141, 722},          {"Times-Roman", 0x20, 250},     {"Times-Roman", 0x27, 333},
      {"Times-Bold", 0x25, 1000},           {"Times-Italic", 0x2B, 675},    {"Times-BoldItalic", 0x21, 389},
      {"Times-BoldItalic", 0x40, 832},      {"Helvetica-Bold", 0x22, 474},  {"Helvetica", 0x69, 222},
      {"Times-Roman", 0x7B, 480},           {"Symbol", 0x41, -1},           {"X+Times-Roman", 0x4D, 889},
  };
  // Courier has one width for everything, so even the codes 0x00 and 0x3000 give 600. The other
  // families depend on the code, and on the style too: 0x5E is 469 in Times-Roman and 581 in
  // Times-Bold.
  for (const auto& c : cases) EXPECT_EQ(width_of(c.base, c.code), c.width) << c.base << " " << c.code;
  auto cls = classify_standard14("ABCDEF+Helvetica-Bold");
  // The assertion guards the dereference on the next line.
  ASSERT_TRUE(cls.has_value());
  EXPECT_EQ(*cls, (Standard14Class{Standard14Family::kHelvetica, true, false, false}));
}

// Codes from 0x80 take the width of the glyph the font's encoding gives
// them: its /Differences name, its custom table, or its named encoding. The
// codes below, which the tables cover, keep the tables' answers.
TEST(Standard14, WidthsBeyondAsciiByTheEncodedGlyph) {
  struct Case {
    const char* base;
    FontEncoding encoding;
    // Names given here go before the encoding for codes from 0x80. StandardEncoding has nothing at
    // 133, or 0x85, so that row gets its 1000 from the name "ellipsis", and the row without the
    // name gets no width.
    std::map<std::uint8_t, std::string> differences;
    std::uint32_t code;
    float width;  // -1: none
  } cases[] = {
      {"Times-Roman", StandardEncoding{"StandardEncoding"}, {}, 0xBC, 1000},
      {"Times-Roman", StandardEncoding{"StandardEncoding"}, {{133, "ellipsis"}}, 133, 1000},
      {"Times-Roman", StandardEncoding{"StandardEncoding"}, {}, 0x85, -1},
      {"Times-Roman", StandardEncoding{"WinAnsiEncoding"}, {}, 0xE9, 444},
      {"Times-Bold", StandardEncoding{"WinAnsiEncoding"}, {}, 0x97, 1000},
      {"Helvetica", StandardEncoding{"WinAnsiEncoding"}, {}, 0x85, 1000},
      {"Helvetica-BoldOblique", CustomEncoding{{{0xFC, U'\u00FC'}}}, {}, 0xFC, 611},
      {"Helvetica", CustomEncoding{{{0x28, U'('}}}, {}, 0x28, 333},
      {"Times-Roman", StandardEncoding{"WinAnsiEncoding"}, {{0x21, "eacute"}}, 0x21, 333},
      {"Times-Roman", StandardEncoding{"StandardEncoding"}, {}, 0x60, 333},
      {"Times-Roman", StandardEncoding{"WinAnsiEncoding"}, {{0x41, "Aacute"}}, 0x41, 722},
      {"Times-Italic", IdentityEncoding{}, {}, 0xE9, -1},
  };
  for (const auto& c : cases) {
    PdfFont f;
    f.base_font = c.base;
    f.encoding = c.encoding;
    f.differences = c.differences;
    // Below 0x80 a difference does not change the result: code 0x21 named "eacute" keeps 333,
    // although that glyph is 444 wide in Times-Roman. An identity encoding names no glyph, so 0xE9
    // has no width there.
    EXPECT_EQ(standard14_width(f, c.code).value_or(-1.0f), c.width) << c.base << " " << c.code;
  }
  // The same base font, encoding and code give 444 in a simple font. In a composite font the codes
  // do not go through such an encoding, so there must be no answer.
  PdfFont composite;
  composite.subtype = "Type0";
  composite.base_font = "Times-Roman";
  composite.encoding = StandardEncoding{"WinAnsiEncoding"};
  EXPECT_FALSE(standard14_width(composite, 0xE9).has_value());
}

TEST(Standard14, InferWeightAndItalic) {
  struct Case {
    const char* base;
    // A stated weight is rounded to the nearest hundred: 151 gives 200 and 851 gives 900, while
    // the halfway value 850 goes down to 800. Zero and negative values are raised to 100.
    std::optional<std::int32_t> weight;
    // The bit 0x40000 makes the font bold at 700. The next bit up, 0x80000, has no effect and
    // leaves the default of 400.
    std::optional<std::int32_t> flags;
    // The stem width counts when the name gives nothing heavier: 120 yields 700 and 80 yields 500,
    // while 79 is just too thin and stays at 400.
    std::optional<float> stem_v;
    std::uint16_t expect;
  } cases[] = {
      {"X", 151, {}, {}, 200},          {"X", 850, {}, {}, 800},           {"X", 851, {}, {}, 900},
      {"X", 0, {}, {}, 100},            {"X", -5, {}, {}, 100},            {"X", {}, 0x40000, {}, 700},
      {"X", {}, 0x80000, {}, 400},      {"Arial-BoldMT", {}, {}, {}, 700}, {"MyriadPro-Semibold", {}, {}, {}, 600},
      {"Foo-ExtraLight", {}, {}, {}, 200}, {"Foo-Light", {}, {}, {}, 300}, {"Foo-Black", {}, {}, {}, 900},
      {"Foo-Regular", {}, {}, {}, 400}, {"Foo-Regular", {}, {}, 120.0f, 700}, {"Foo-Regular", {}, {}, 80.0f, 500},
      {"Foo-Regular", {}, {}, 79.0f, 400}, {"Foo-Thin", {}, {}, {}, 100},   {"Foo-Medium", {}, {}, {}, 500},
  };
  for (const auto& c : cases) {
    PdfFont f;
    f.base_font = c.base;
    f.font_weight = c.weight;
    f.flags = c.flags;
    f.stem_v = c.stem_v;
    // Some style names contain others, so the longer one has to win: "ExtraLight" gives 200 and
    // not the 300 of "Light", and "Semibold" gives 600 and not the 700 of "Bold".
    EXPECT_EQ(infer_weight(f), c.expect) << c.base;
    // Both functions must give the same weight for every row.
    EXPECT_EQ(font_weight_class(f), c.expect) << c.base;
  }
  // The first element spells out std::pair because the type of the list cannot be deduced from
  // bare braces. "Italic" and "Oblique" in the name count as italic, while "Slanted" does not.
  for (auto [name, italic] : {std::pair{"Times-Italic", true}, {"Foo-Oblique", true}, {"Foo-Slanted", false}}) {
    PdfFont f;
    f.base_font = name;
    EXPECT_EQ(font_is_italic(f), italic) << name;
  }
}

}  // namespace
}  // namespace vostrel::pdf
