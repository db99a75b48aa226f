// Fonts as lualatex, pdflatex and LibreOffice write them
// (tests/fixtures/pdf-engine/fonts/producers, made by make_producer_fixtures.sh).

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/document.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/font_encoding.h"
#include "support/testdata.h"

#include <filesystem>

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

// The fonts are copies of the dictionaries, but the references inside them still need doc to be
// resolved, so both travel together. When the file can't be opened, doc is null and fonts is
// empty, which is why the tests assert on fonts before they touch doc.
struct Fixture {
  std::unique_ptr<PdfDocument> doc;
  std::vector<PdfDictionary> fonts;  // the first page's fonts, in resource order
};

// Goes from page 0 through Resources to Font, resolving at each step because each may be an
// indirect object. Failures are recorded with EXPECT, since gtest's ASSERT macros only compile in
// functions that return void.
Fixture open_fixture(const char* name) {
  Fixture f;
  auto d = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-engine" / "fonts" / "producers" / name));
  EXPECT_TRUE(d.ok());
  if (!d.ok()) return f;
  f.doc = std::move(d).value();
  auto page = get_page(*f.doc, 0);
  EXPECT_TRUE(page.ok());
  const PdfObject res = resolve_indirect_reference(*f.doc, *page->dict_view()->get("Resources"));
  const PdfObject fonts = resolve_indirect_reference(*f.doc, *res.dict_view()->get("Font"));
  for (const auto& [name, value] : *fonts.dict_view()) {
    const PdfObject font = resolve_indirect_reference(*f.doc, value);
    // Copied because the resolved object dies at the end of this pass.
    f.fonts.push_back(*font.dict_view());
  }
  return f;
}

// Returns null when the entry is missing, when it is not a reference (a predefined name, for
// instance), and when the stream doesn't decode. Callers therefore assert on the pointer before
// reading mappings.
std::shared_ptr<const CMap> tounicode(PdfDocument& doc, const PdfDictionary& font) {
  const PdfObject* tu = font.get("ToUnicode");
  if (!tu || !tu->as_reference()) return nullptr;
  auto bytes = decode_stream(doc, *tu->as_reference());
  if (!bytes.ok()) return nullptr;
  return parse_tounicode_cmap(make_lazy_tounicode(std::move(bytes).value()));
}

// A composite font keeps its widths and descriptor in the CIDFont it points to, so the checks on
// those start here. Both the array and its first element may be indirect. A missing or wrongly
// typed element gives nullopt.
std::optional<PdfDictionary> descendant(PdfDocument& doc, const PdfDictionary& font) {
  const PdfObject arr = resolve_indirect_reference(doc, *font.get("DescendantFonts"));
  if (!arr.as_array() || arr.as_array()->empty()) return std::nullopt;
  const PdfObject d = resolve_indirect_reference(doc, (*arr.as_array())[0]);
  if (!d.dict_view()) return std::nullopt;
  return *d.dict_view();
}

TEST(ProducerFonts, LualatexCidFontType0Widths) {
  Fixture f = open_fixture("lualatex_cid_cff.pdf");
  ASSERT_FALSE(f.fonts.empty());
  // Set up after the fixture is open, so the event count at the end covers the font work. The
  // damage list belongs to the document and also holds whatever opening it added.
  CaptureSink sink(LogLevel::kWarn);
  for (const PdfDictionary& font : f.fonts) {
    auto cid_font = descendant(*f.doc, font);
    ASSERT_TRUE(cid_font.has_value());
    EXPECT_TRUE(cid_font->get("Subtype")->is_name("CIDFontType0"));
    // CIDToGIDMap applies to TrueType-based CIDFonts, so this kind must yield no map.
    EXPECT_FALSE(parse_cid_to_gid_map(*cid_font, "CIDFontType0", "F", *f.doc).has_value());
    auto widths = parse_cid_widths(resolve_cid_array_entry(*cid_font, "W", "resolve_cid_widths", *f.doc));
    ASSERT_TRUE(widths.has_value());
    auto cmap = tounicode(*f.doc, font);
    ASSERT_NE(cmap, nullptr);
    // Two-byte codes fit the 16-bit keys of the width table, so the cast below loses nothing. The
    // check uses each code directly as a CID.
    EXPECT_EQ(cmap->code_width, 2);
    // Every mapped code of the font has a /W width (the text's glyphs).
    for (const auto& [code, text] : cmap->mappings) EXPECT_TRUE(widths->count(static_cast<std::uint16_t>(code))) << code;
    // Built by hand with just the subtype and the widths, so the width found below has to come
    // from the /W data.
    PdfFont pf;
    pf.subtype = "Type0";
    pf.cid_widths = *widths;
    const auto& [cid, w] = *widths->begin();
    EXPECT_EQ(glyph_width(pf, cid), w);
    // Takes the CIDFont, not the outer font, because the descriptor with the font file hangs on
    // the descendant.
    auto program = load_embedded_font_program(*cid_font, "F", *f.doc);
    EXPECT_TRUE(program.has_font_file);
    ASSERT_NE(program.program, nullptr);
  }
  // Sound files: nothing on the damage list, and no warning for a user to read.
  EXPECT_TRUE(f.doc->damage().entries().empty());
  EXPECT_EQ(sink.events().size(), 0u);
}

TEST(ProducerFonts, PdflatexType1ToUnicode) {
  Fixture f = open_fixture("pdflatex_type1.pdf");
  ASSERT_FALSE(f.fonts.empty());
  CaptureSink sink(LogLevel::kWarn);
  const PdfDictionary& font = f.fonts[0];
  auto cmap = tounicode(*f.doc, font);
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->code_width, 1);
  // A missing mapping becomes an empty string and fails the comparison instead of throwing.
  EXPECT_EQ(cmap->lookup('T').value_or(""), "T");
  // Computer Modern puts the fi ligature at code 12.
  EXPECT_EQ(cmap->lookup(12).value_or(""), "fi");
  const PdfObject fd = resolve_indirect_reference(*f.doc, *font.get("FontDescriptor"));
  // Unlike the loader for CIDFonts, this one takes the font descriptor itself.
  auto program = load_simple_font_program(*fd.dict_view(), "CMR10", *f.doc);
  EXPECT_FALSE(program.is_truetype);
  ASSERT_NE(program.program, nullptr);
  // A Type 1 program opens with this clear-text marker, so finding it shows that the stream was
  // decoded.
  EXPECT_EQ(program.program->bytes.substr(0, 2), "%!");
  // Sound files: nothing on the damage list, and no warning for a user to read.
  EXPECT_TRUE(f.doc->damage().entries().empty());
  EXPECT_EQ(sink.events().size(), 0u);
}

TEST(ProducerFonts, LibreOfficeTrueTypeSubset) {
  Fixture f = open_fixture("libreoffice_truetype.pdf");
  ASSERT_FALSE(f.fonts.empty());
  CaptureSink sink(LogLevel::kWarn);
  const PdfDictionary& font = f.fonts[0];
  auto cmap = tounicode(*f.doc, font);
  ASSERT_NE(cmap, nullptr);
  // Set once some code maps to exactly this one letter; a longer text containing it would not
  // count.
  bool cyrillic = false;
  for (const auto& [code, text] : cmap->mappings) cyrillic = cyrillic || text == "\xD0\x9F";  // П
  EXPECT_TRUE(cyrillic);
  const PdfObject fd = resolve_indirect_reference(*f.doc, *font.get("FontDescriptor"));
  auto program = load_simple_font_program(*fd.dict_view(), "DejaVuSansMono", *f.doc);
  EXPECT_TRUE(program.is_truetype);
  ASSERT_NE(program.program, nullptr);
  const std::string version = program.program->bytes.substr(0, 4);
  // The explicit length of 4 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  EXPECT_TRUE(version == "true" || version == std::string("\0\1\0\0", 4)) << version;
  auto enc = parse_font_encoding(font, *f.doc, "DejaVuSansMono", 5, std::nullopt, false);
  ASSERT_TRUE(enc.ok());
  // Sound files: nothing on the damage list, and no warning for a user to read.
  EXPECT_TRUE(f.doc->damage().entries().empty());
  EXPECT_EQ(sink.events().size(), 0u);
}

// Two embedded programs give no names for different reasons, and the debug messages tell them
// apart. One sink serves both, so the expected texts carry the font's name.
TEST(ProducerFonts, EmbeddedGlyphNames) {
  Fixture lo = open_fixture("libreoffice_truetype.pdf");
  ASSERT_FALSE(lo.fonts.empty());
  const PdfObject fd = resolve_indirect_reference(*lo.doc, *lo.fonts[0].get("FontDescriptor"));
  PdfFont font;
  font.base_font = "DejaVuSansMono";
  font.embedded_program = load_simple_font_program(*fd.dict_view(), "DejaVuSansMono", *lo.doc).program;
  // Not damage: subsets without names are sound; the debug trace says why
  // no names were read.
  CaptureSink sink(LogLevel::kDebug);
  // LibreOffice's subsets carry a version 3.0 post table and no CFF: no names.
  EXPECT_FALSE(extract_glyph_names(font).has_value());
  EXPECT_EQ(sink.count("Font 'DejaVuSansMono': embedded program has no usable glyph names (post Format 3 or stripped)"), 1);
  EXPECT_EQ(embedded_glyph_name(font, 3), std::nullopt);

  Fixture tex = open_fixture("pdflatex_type1.pdf");
  const PdfObject tfd = resolve_indirect_reference(*tex.doc, *tex.fonts[0].get("FontDescriptor"));
  // A Type 1 program is not an sfnt file, so extraction stops at opening the font, before any post
  // table is looked for.
  PdfFont type1;
  type1.base_font = "CMR10";
  type1.embedded_program = load_simple_font_program(*tfd.dict_view(), "CMR10", *tex.doc).program;
  EXPECT_FALSE(extract_glyph_names(type1).has_value());
  EXPECT_EQ(sink.count("Font 'CMR10': FontRef::new failed for glyph-name extraction: "), 1);
  // With no embedded program there is nothing to read, and the result is again empty.
  PdfFont none;
  EXPECT_FALSE(extract_glyph_names(none).has_value());
}

// Needs a full font with a named post table, read straight from the system without a PDF around
// it.
TEST(InstalledFonts, PostTableGlyphNames) {
  const std::filesystem::path path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-dejavu-core not installed; skipped";
  PdfFont font;
  font.base_font = "DejaVuSans";
  font.embedded_program = std::make_shared<const EmbeddedFontProgram>(EmbeddedFontProgram{vostrel::testing::read_file(path)});
  // Not damage: the debug trace counts the computations of the name table.
  CaptureSink sink(LogLevel::kDebug);
  EXPECT_EQ(embedded_glyph_name(font, 0), std::nullopt);  // .notdef
  // Two levels: the pointer tells whether the table has been computed, the optional inside whether
  // the font had names.
  ASSERT_NE(font.glyph_names_by_gid.peek(), nullptr);
  const auto& names = *font.glyph_names_by_gid.peek();
  ASSERT_TRUE(names.has_value());
  bool has_a = false;
  for (const auto& n : *names) has_a = has_a || n == std::optional<std::string>("A");
  EXPECT_TRUE(has_a);
  EXPECT_EQ(sink.count("Font 'DejaVuSans': cached "), 1);
  // A different glyph, yet no second message: the table is computed for the whole font, not per
  // glyph.
  embedded_glyph_name(font, 1);
  EXPECT_EQ(sink.count("Font 'DejaVuSans': cached "), 1);  // computed once
}

}  // namespace
}  // namespace vostrel::pdf
