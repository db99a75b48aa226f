// ToUnicode CMaps and CID data of the shared public test documents.

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/document.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/page_access.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

using testing::CaptureSink;

std::unique_ptr<PdfDocument> open_shared(const char* rel) {
  auto d = from_bytes(vostrel::testing::read_file(vostrel::testing::shared_testdata_dir() / "pdf" / rel));
  EXPECT_TRUE(d.ok());
  return d.ok() ? std::move(d).value() : nullptr;
}

std::shared_ptr<const CMap> tounicode_of(PdfDocument& doc, std::uint32_t font) {
  auto f = load_object(doc, font, 0);
  EXPECT_TRUE(f.ok() && f->dict_view());
  const PdfObject* tu = f->dict_view()->get("ToUnicode");
  EXPECT_TRUE(tu && tu->as_reference());
  auto bytes = decode_stream(doc, *tu->as_reference());
  EXPECT_TRUE(bytes.ok());
  return parse_tounicode_cmap(make_lazy_tounicode(std::move(bytes).value()));
}

TEST(SharedToUnicode, IdentityCMapWithRangesAndChars) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_shared("pdfminer/contrib__issue_566_test_2.pdf");
  ASSERT_TRUE(doc);
  // Sound maps: nothing skipped or cut, and no warning for a user to read.
  CaptureSink sink(LogLevel::kWarn);
  auto cmap = tounicode_of(*doc, 268);
  ASSERT_NE(cmap, nullptr);
  EXPECT_EQ(cmap->defects, CMapDefects{});
  EXPECT_EQ(cmap->code_width, 2);
  EXPECT_EQ(cmap->entry_count(), 162u);
  ASSERT_EQ(cmap->ranges.size(), 1u);
  EXPECT_EQ(cmap->lookup(0x41).value_or(""), "A");
  EXPECT_EQ(cmap->lookup(0x80).value_or(""), "\xE2\x82\xAC");
  EXPECT_EQ(sink.events().size(), 0u);
  // The other Type0 font of the file: 220 single mappings, no run long
  // enough to compact.
  auto other = tounicode_of(*doc, 267);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->ranges.empty());
  EXPECT_EQ(other->mappings.size(), 220u);
}

// A non-embedded CIDFontType2 with /W for one CID and no /DW: the other ten
// glyphs of the 20 pt line advance a full em each.
TEST(SharedWidths, CidFontWithoutDefaultWidthAdvancesAnEm) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_shared("pdfjs/pdfs__issue15441.pdf");
  ASSERT_TRUE(doc);
  auto spans = extract_raw_page_spans(*doc, 0, {});
  ASSERT_TRUE(spans.ok());
  ASSERT_EQ(spans->size(), 1u);
  const TextSpan& s = spans->front();
  EXPECT_NEAR(s.bbox.width, 10 * 20 + 0.277832f * 20, 0.01f);
  ASSERT_EQ(s.advances.size(), 11u);
  EXPECT_FLOAT_EQ(s.advances[0], 20);
}

// A /W list whose middle width is a reference (0 [506 19 0 R 306]): the
// space of the line takes its 226 units, not the default, and the line
// fits its 200-point page.
TEST(SharedWidths, WidthGivenByReference) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_shared("pdfjs/pdfs__issue7855.pdf");
  ASSERT_TRUE(doc);
  auto font = load_object(*doc, 10, 0);
  ASSERT_TRUE(font.ok() && font->dict_view());
  auto widths = parse_cid_widths(resolve_cid_array_entry(*font->dict_view(), "W", "resolve_cid_widths", *doc));
  ASSERT_TRUE(widths.has_value());
  EXPECT_EQ(*widths, (CidWidthMap{{0, 506}, {1, 226}, {2, 306}}));
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  std::string text;
  for (const TextSpan& s : *spans) text += s.text;
  EXPECT_EQ(text, "\u00AD\u00A0Berlin,\u00A0den\u00A0" "28.11.2016\u00A0\u00AD");
}

TEST(SharedToUnicode, EmptyDestinationsMapToNoText) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_shared("py-pdf/habibi-oneline-cmap.pdf");
  ASSERT_TRUE(doc);
  // Nothing counts as skipped: the defects are empty.
  CaptureSink sink(LogLevel::kWarn);
  // One bfchar line of six pairs, five with an empty destination: the
  // ligature's other glyphs stand for no text (and do not fall back to the
  // font's names); nothing counts as failed.
  auto one_line = tounicode_of(*doc, 16);
  ASSERT_NE(one_line, nullptr);
  EXPECT_EQ(one_line->mappings.size(), 6u);
  EXPECT_EQ(one_line->lookup(0x3A3).value_or(""),
            "\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8A\xD8\xA8\xD9\x8A ");
  for (std::uint32_t code : {0x3u, 0x3F2u, 0x392u, 0x3F4u, 0x2F4u}) EXPECT_EQ(one_line->lookup(code), "") << code;
  auto other = tounicode_of(*doc, 12);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->mappings.size(), 4u);
  EXPECT_EQ(one_line->defects, CMapDefects{});
  EXPECT_EQ(other->defects, CMapDefects{});
  EXPECT_EQ(sink.count("line(s) failed"), 0);

  auto font = load_object(*doc, 10, 0);
  ASSERT_TRUE(font.ok());
  auto info = parse_cid_system_info(*font->dict_view(), *doc);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->ordering, "Identity");
  const PdfDictionary w = resolve_cid_array_entry(*font->dict_view(), "W", "resolve_cid_widths", *doc);
  auto widths = parse_cid_widths(w);
  ASSERT_TRUE(widths.has_value());
  EXPECT_EQ(widths->size(), 4u);
  // The descendant's TrueType cmap: every glyph that the ToUnicode map names
  // comes from a program subset the cmap covers.
  // Not damage: the trace of where the cmap came from.
  CaptureSink debug(LogLevel::kDebug);
  auto cmap = descendant_truetype_cmap(*font->dict_view(), "XGBNKK+DejaVuSerif", *doc);
  ASSERT_TRUE(cmap.has_value());
  EXPECT_FALSE(cmap->glyph_to_code.empty());
  EXPECT_EQ(debug.count("Font 'XGBNKK+DejaVuSerif': Extracted TrueType cmap from descendant CIDFont ("), 1);

}

}  // namespace
}  // namespace vostrel::pdf
