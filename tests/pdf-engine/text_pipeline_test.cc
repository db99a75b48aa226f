// The span pipeline on whole pages: producer documents made from known
// text (tests/fixtures/pdf-text, made by make_fixtures.sh) and the shared
// test documents (skipped when absent).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/span_extraction.h"
#include "pdf_engine/text_assembly.h"
#include "pdf_builder.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

std::unique_ptr<PdfDocument> open_path(const std::filesystem::path& path) {
  auto d = from_bytes(vostrel::testing::read_file(path));
  EXPECT_TRUE(d.ok()) << path;
  return d.ok() ? std::move(d).value() : nullptr;
}

std::filesystem::path fixture(const std::string& name) {
  return vostrel::testing::fixtures_dir() / "pdf-text" / name;
}

// The final spans of one page, prepared as page text assembly does, or with
// `raw` the interpreter's spans in content order.
std::vector<TextSpan> page_spans(PdfDocument& doc, std::uint64_t index, bool raw = false) {
  auto page = get_page(doc, index);
  EXPECT_TRUE(page.ok());
  if (!page.ok()) return {};
  TextExtractionState st;
  st.document = &doc;
  st.content_sources.front() = PageStream{index};
  if (const PdfObject* res = page->dict_view()->get("Resources")) {
    st.resources = *res;
    EXPECT_TRUE(load_font_resource(doc, *res, st.fonts).ok());
  }
  auto content = decode_page_content(doc, *page, index);
  EXPECT_TRUE(content.ok());
  if (!content.ok()) return {};
  if (raw) {
    PdfStatus ran = process_content_stream(st, *content);
    if (ran.ok()) ran = flush_tj_span_buffer(st);
    EXPECT_TRUE(ran.ok());
    return std::move(st.spans);
  }
  auto spans = extract_text_spans(st, *content);
  EXPECT_TRUE(spans.ok());
  return spans.ok() ? std::move(spans).value() : std::vector<TextSpan>{};
}

std::vector<std::string> words_of(const std::vector<TextSpan>& spans) {
  std::string all;
  for (const auto& s : spans) all += s.text + " ";
  std::istringstream in(all);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> expected_words(const std::string& name) {
  std::ifstream in(fixture(name));
  std::vector<std::string> out;
  for (std::string w; std::getline(in, w);)
    if (!w.empty()) out.push_back(w);
  return out;
}

TEST(SpanPipeline, ProducerDocumentsGiveTheirSourceWords) {
  for (const char* name : {"pdflatex", "lualatex", "libreoffice", "twocolumn", "outline"}) {
    auto doc = open_path(fixture(std::string(name) + ".pdf"));
    ASSERT_TRUE(doc) << name;
    EXPECT_EQ(words_of(page_spans(*doc, 0)), expected_words(std::string(name) + ".words")) << name;
  }
}

// Writer's Hebrew and Arabic paragraphs (tests/fixtures/pdf-text-rtl) come
// out in logical order: each line's spans, in content order, join to the
// paragraph's source text byte for byte, a number and a Latin word included.
TEST(SpanPipeline, RightToLeftParagraphsInLogicalOrder) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-text-rtl";
  auto doc = open_path(dir / "rtl.pdf");
  ASSERT_TRUE(doc);
  std::vector<std::string> lines;
  float line_y = NAN;
  for (const auto& s : page_spans(*doc, 0, true)) {
    if (lines.empty() || std::fabs(s.bbox.y - line_y) > 1.0f) lines.emplace_back();
    line_y = s.bbox.y;
    lines.back() += s.text;
  }
  std::ifstream in(dir / "rtl.lines");
  std::vector<std::string> expected;
  for (std::string l; std::getline(in, l);) expected.push_back(l);
  EXPECT_EQ(lines, expected);
}

// After ordering and merging, a right-to-left line whose pieces hold a
// number joins them right to left, the number in its place. (The last line's
// Latin word is in another font and stays a span of its own.)
TEST(SpanPipeline, MergedRightToLeftLineKeepsLogicalOrder) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-text-rtl";
  auto doc = open_path(dir / "rtl.pdf");
  ASSERT_TRUE(doc);
  const auto spans = page_spans(*doc, 0);
  std::ifstream in(dir / "rtl.lines");
  std::vector<std::string> expected;
  for (std::string l; std::getline(in, l);) expected.push_back(l);
  ASSERT_GE(spans.size(), 3u);
  ASSERT_GE(expected.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(spans[i].text, expected[i]);
  EXPECT_TRUE(spans[1].rtl_logical_order);
}

// A stamp laid over every page by `qpdf --overlay` gives its text once per
// page, decoded and measured with the stamp's own monospaced font, also when
// page and stamp name their fonts alike (tests/fixtures/pdf-text-overlay).
TEST(SpanPipeline, OverlayStampOncePerPageInItsFont) {
  struct Case {
    const char* file;
    float pitch;  // the stamp font's advance per glyph (TJ kerning moves the total a little)
  };
  for (const Case& c : {Case{"latex.pdf", 0.525f * 9.9626f}, Case{"shared.pdf", 0.6f * 12.0f}}) {
    auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-overlay" / c.file);
    ASSERT_TRUE(doc) << c.file;
    for (std::uint64_t page = 0; page < 2; ++page) {
      const auto spans = page_spans(*doc, page, true);
      std::string all;
      for (const auto& s : spans) all += s.text;
      const std::string base = page == 0 ? "Basepageonewords." : "Basepagetwowords.";
      std::string squeezed;
      for (const char ch : all)
        if (ch != ' ') squeezed += ch;
      EXPECT_EQ(squeezed, base + "CONFIDENTIALSTAMP") << c.file << " page " << page;
      for (const auto& s : spans) {
        if (s.text != "CONFIDENTIAL" && s.text != "STAMP" && s.text != "CONFIDENTIAL STAMP")
          continue;
        EXPECT_NEAR(s.bbox.width, c.pitch * static_cast<float>(s.text.size()), 0.3f)
            << c.file << " " << s.text;
      }
    }
  }
}

// Fixed-pitch pages (tests/fixtures/pdf-text-courier). Words placed by their
// own Tm in the standard Courier join into one span per line with one space
// per word gap, however many cells wide, whose advance is the gap.
TEST(SpanPipeline, CourierWordsPlacedByTmGetOneSpacePerGap) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-courier" / "tm.pdf");
  ASSERT_TRUE(doc);
  struct Line {
    std::string text;
    float width;
    std::vector<float> advances;
  };
  const std::vector<Line> expected = {
      {"Fixed pitch words", 102, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
      {"two gaps", 54, {6, 6, 6, 12, 6, 6, 6, 6}},
      {"HELLO", 30, {6, 6, 6, 6, 6}},
  };
  const auto spans = page_spans(*doc, 0, true);
  ASSERT_EQ(spans.size(), expected.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].text, expected[i].text);
    EXPECT_TRUE(spans[i].monospace) << expected[i].text;
    EXPECT_NEAR(spans[i].bbox.width, expected[i].width, 0.01f) << expected[i].text;
    ASSERT_EQ(spans[i].advances.size(), expected[i].advances.size()) << expected[i].text;
    for (std::size_t k = 0; k < spans[i].advances.size(); ++k)
      EXPECT_NEAR(spans[i].advances[k], expected[i].advances[k], 0.01f)
          << expected[i].text << " " << k;
  }
}

// pdflatex's Courier separates words by TJ offsets: each gap gives a space
// span a quarter of the size wide where the word ends, and the words' edges
// lie within 0.5 pt of those `pdftotext -bbox` reports for the page.
TEST(SpanPipeline, CourierTjGapsGiveSpaceSpans) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-courier" / "latex.pdf");
  ASSERT_TRUE(doc);
  struct Word {
    const char* text;
    float x_min, x_max;
  };
  const std::vector<Word> words = {{"Fixed", 148.712f, 178.600f}, {"pitch", 184.577f, 214.465f},
                                   {"words", 220.443f, 250.331f}, {"on", 256.308f, 268.263f},
                                   {"a", 274.241f, 280.218f},     {"Courier", 286.196f, 328.039f},
                                   {"page.", 334.016f, 363.904f}};
  const auto spans = page_spans(*doc, 0, true);
  ASSERT_EQ(spans.size(), 2 * words.size() - 1);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    if (i % 2 == 1) {
      EXPECT_EQ(s.text, " ");
      EXPECT_TRUE(s.offset_semantic);
      EXPECT_NEAR(s.bbox.width, 0.25f * 9.9626f, 0.01f);
      EXPECT_NEAR(s.bbox.x, spans[i - 1].bbox.x + spans[i - 1].bbox.width, 0.01f);
      continue;
    }
    const Word& w = words[i / 2];
    EXPECT_EQ(s.text, w.text);
    EXPECT_NEAR(s.bbox.x, w.x_min, 0.5f) << w.text;
    EXPECT_NEAR(s.bbox.x + s.bbox.width, w.x_max, 0.5f) << w.text;
  }
}

// A map label drawn twice, glyph by glyph, one copy 0.96 units right of and
// below the other: the words come once. The same label a line lower is a
// second label.
TEST(SpanPipeline, LabelDrawnTwiceAPointApartComesOnce) {
  for (const float drop : {0.96f, 14.0f}) {
    SCOPED_TRACE(::testing::Message() << "copy " << drop << " lower");
    const std::string label = "Municipalite de Morin";
    std::string content;
    for (const float offset : {0.0f, 1.0f}) {
      for (std::size_t k = 0; k < label.size(); ++k) {
        if (label[k] == ' ') continue;
        content += "BT /F1 10 Tf 1 0 0 1 " + std::to_string(100 + 6 * static_cast<float>(k) + 0.96f * offset) + " " +
                   std::to_string(700 - drop * offset) + " Tm (" + label.substr(k, 1) + ") Tj ET\n";
      }
    }
    testing::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>")
        .obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream")
        .obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    auto doc = from_bytes(b.finish());
    ASSERT_TRUE(doc.ok());
    std::vector<std::string> want{"Municipalite", "de", "Morin"};
    if (drop > 10) want.insert(want.end(), {"Municipalite", "de", "Morin"});
    EXPECT_EQ(words_of(page_spans(**doc, 0)), want);
  }
}

// A superscript and a footnote mark follow their word on its line.
TEST(SpanPipeline, RaisedMarksStayOnTheirLine) {
  auto doc = open_path(fixture("pdflatex.pdf"));
  ASSERT_TRUE(doc);
  const std::vector<TextSpan> spans = page_spans(*doc, 0);
  for (const char* mark : {"2", "1"}) {
    std::size_t i = 0;
    while (i < spans.size() && spans[i].text != mark) ++i;
    ASSERT_LT(i + 1, spans.size()) << mark;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(spans[i].bbox.y, spans[i - 1].bbox.y) << mark;
    EXPECT_EQ(spans[i].bbox.y, spans[i + 1].bbox.y) << mark;
  }
}

std::size_t position_of(const std::vector<TextSpan>& spans, const std::string& text) {
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (spans[i].text.find(text) != std::string::npos) return i;
  ADD_FAILURE() << "missing " << text;
  return spans.size();
}

TEST(SpanPipeline, SharedMulticolumnReadsColumnByColumn) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc =
      open_path(vostrel::testing::shared_testdata_dir() / "pdf" / "py-pdf" / "multicolumn.pdf");
  ASSERT_TRUE(doc);
  const std::vector<TextSpan> spans = page_spans(*doc, 0);
  // Title first, then the left column to its end, then the right one.
  EXPECT_EQ(position_of(spans, "Two-Column Document"), 0u);
  EXPECT_LT(position_of(spans, "with Lorem Ipsum text."), position_of(spans, "tique senectus"));
  EXPECT_LT(position_of(spans, "tique senectus"),
            position_of(spans, "pellentesque ante. Phasellus"));
  EXPECT_LT(position_of(spans, "Proin fermentum"), position_of(spans, "molestie vitae"));
}

// Shared files whose text depends on font data that once failed to decode or
// was shadowed or wrong: a compressed CIDToGIDMap past the bomb ratio
// (issue-625 is also encrypted), a compound /Differences name over a named
// base encoding, the ZapfDingbats codes of the symbolic standard font.
TEST(SpanPipeline, SharedFontDataGivesTheShownText) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"pdfminer/contrib__issue-625-identity-cmap.pdf", "91-504 \u0141\u00f3d\u017a"},
      {"pdfminer/contrib__issue-625-identity-cmap.pdf", "NIP: 5319419588"},
      {"pdfjs/pdfs__issue15516_reduced.pdf", "ffl ff fl ft Th fh"},
      {"pdfjs/pdfs__ZapfDingbats.pdf", "\u25C6"},  // 0x75, once "\u25A5"
      {"pdfjs/pdfs__ZapfDingbats.pdf", "\u2663"},  // 0xA8, once without a row
      {"pdfjs/pdfs__issue9655_reduced.pdf", "Property Insurance"},  // Type 3 at Tf 0.24, unit matrix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open_path(vostrel::testing::shared_testdata_dir() / "pdf" / c.file);
    ASSERT_TRUE(doc);
    std::string all;
    for (const TextSpan& s : page_spans(*doc, 0)) all += s.text + "\n";
    EXPECT_NE(all.find(c.text), std::string::npos) << all.substr(0, 400);
  }
}

// Turned text of the shared files: one glyph per Tj on slanted baselines
// (survey bearings), a stamp column running up the page under a flipped
// CTM, a watermark whose line starts off the page. Each reads as words in
// writing order on the page-text road and in the lines (where the stamp's
// full stops, set in another font, are words of their own).
TEST(SpanPipeline, SharedTurnedTextReadsInWritingOrder) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  struct Case {
    const char* file;
    const char* text;
    const char* line;
  } cases[] = {
      {"pdfjs/pdfs__issue14497.pdf", "256 30 40", "256 30 40"},
      {"pdfjs/pdfs__issue14497.pdf", "320 25 00", "320 25 00"},
      {"pdfjs/pdfs__issue20232.pdf", "\u041f\u0435\u0440\u0432. \u043f\u0440\u0438\u043c\u0435\u043d.",
       "\u041f\u0435\u0440\u0432. \u043f\u0440\u0438\u043c\u0435\u043d."},
      {"pdfjs/pdfs__issue12810.pdf", "PDFM PDF EDITOR", "PDFM PDF EDITOR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open_path(vostrel::testing::shared_testdata_dir() / "pdf" / c.file);
    ASSERT_TRUE(doc);
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok());
    auto text = extract_page_text(*doc, 0, *spans, TextAssemblyOptions{});
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(c.text), std::string::npos) << *text;
    auto lines = extract_page_lines(*doc, 0);
    ASSERT_TRUE(lines.ok());
    std::string all;
    for (const TextLine& l : *lines) all += l.text + "\n";
    EXPECT_NE(all.find(c.line), std::string::npos) << all;
  }
}

// Damaged files whose every page keeps its text: content streams with a
// /Length by reference and the word "endstream" in their data; xref
// entries of a page and its content stream swapped.
TEST(SpanPipeline, SharedDamagedFilesKeepEveryPage) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  struct Case {
    const char* file;
    std::uint64_t pages;
  } cases[] = {
      {"qpdf/qtest__qpdf__newline-before-endstream-qdf.pdf", 3},
      {"qpdf/qtest__qpdf__newline-before-endstream-nl-qdf.pdf", 3},
      {"qpdf/qtest__qpdf__bad34.pdf", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open_path(vostrel::testing::shared_testdata_dir() / "pdf" / c.file);
    ASSERT_TRUE(doc);
    for (std::uint64_t page = 0; page < c.pages; ++page)
      EXPECT_EQ(words_of(page_spans(*doc, page)), std::vector<std::string>{"Potato"}) << "page " << page;
  }
}

// A Type 3 font drawn in a 72-unit glyph box under a unit FontMatrix and
// shown at Tf 0.24: gaps of a fraction of a point between pieces of one
// word are no word breaks, a gap of a quarter em is.
TEST(SpanPipeline, Type3EmComesFromItsGlyphBox) {
  std::string widths;
  for (int c = 97; c <= 122; ++c) widths += "30 ";
  std::string content = "BT /F9 0.24 Tf\n";
  const std::pair<const char*, float> pieces[] = {{"wo", 100}, {"r", 114.8f}, {"d", 122.3f}, {"two", 134.5f}};
  for (const auto& [text, x] : pieces)
    content += "1 0 0 1 0 0 Tm " + std::to_string(x) + " 700 Td [(" + text + ")] TJ\n";
  content += "ET";
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /Font << /F9 5 0 R >> >> >>")
      .obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream")
      .obj(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 -14 64 58] "
              "/FirstChar 97 /LastChar 122 /Widths [" + widths + "] /CharProcs 6 0 R "
              "/Encoding << /Type /Encoding /Differences [100 /d 111 /o 114 /r 116 /t 119 /w] >> >>")
      .obj(6, "<< >>");
  auto d = from_bytes(b.finish());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(words_of(page_spans(**d, 0)), (std::vector<std::string>{"word", "two"}));
}

// Vertical Japanese in two tiers: the upper tier's columns right to left,
// each top down, then the lower tier's (the column test of the tategaki
// order: centres within one width are one column).
TEST(SpanPipeline, SharedVerticalJapaneseInTategakiOrder) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_path(vostrel::testing::shared_testdata_dir() / "pdf" / "pdfminer" / "jo.pdf");
  ASSERT_TRUE(doc);
  const std::vector<TextSpan> spans = page_spans(*doc, 0);
  ASSERT_GE(spans.size(), 20u);
  EXPECT_EQ(spans.front().text, "\u3000\u3000\u5e8f");
  auto centre = [](const TextSpan& s) { return s.bbox.x + 0.5f * std::max(s.bbox.width, 1.0f); };
  // The upper tier reaches down to y 345, the lower one starts at 296.
  auto upper = [](const TextSpan& s) { return s.bbox.y > 320.0f; };
  std::size_t tier_changes = 0;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const TextSpan& a = spans[i - 1];
    const TextSpan& b = spans[i];
    EXPECT_TRUE(b.vertical);
    if (upper(a) != upper(b)) {
      EXPECT_TRUE(upper(a)) << "back to the upper tier: " << a.text << " | " << b.text;
      ++tier_changes;
      continue;
    }
    const bool next_column = centre(b) < centre(a) - 1.0f;
    const bool same_column_lower = std::fabs(centre(b) - centre(a)) <= 1.0f && b.bbox.y <= a.bbox.y;
    EXPECT_TRUE(next_column || same_column_lower) << a.text << " | " << b.text;
  }
  EXPECT_EQ(tier_changes, 1u);
  // Mixed writing with a vertical minority is not read as tategaki; each
  // text comes out once, a word drawn again raised by Ts a span of its own.
  auto mixed =
      open_path(vostrel::testing::shared_testdata_dir() / "pdf" / "pdfminer" / "simple3.pdf");
  ASSERT_TRUE(mixed);
  const std::vector<TextSpan> m = page_spans(*mixed, 0);
  std::vector<std::string> texts;
  std::size_t vertical = 0;
  for (const auto& s : m) {
    texts.push_back(s.text);
    vertical += s.vertical ? 1u : 0u;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "Hello", "\u3042\u3044\u3046\u3048\u304a\u3042\u3044\u3046\u3048\u304a",
                                             "World", "World"}));
  EXPECT_EQ(vertical, 1u);
}


// Words whose last glyph is followed by a TJ number (a move back by that
// glyph's width, a small gap, a large gap), upright on the first page and
// turned by 90 degrees on the second (tests/fixtures/pdf-text-kerning): the
// number only moves the pen, so each span and word is as wide as its glyphs'
// own advances, a period placed where a word ends joins it, and the lines
// read as drawn on the span, word, line and page-text roads.
TEST(SpanPipeline, NumberAfterALastGlyphIsAGapNotPartOfItsBox) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-kerning" / "kerning.pdf");
  ASSERT_TRUE(doc);
  struct Piece {
    const char* text;
    float along, across, width;  // from the first line's origin, in points
  };
  // Helvetica 12: "Lorem" 34.008, "ipsum" 32.004, "dolor" 26.676, "sit" 12,
  // "amet" 26.676, "." 3.336, a space 3.336.
  const std::vector<Piece> spans = {
      {"Lorem", 0, 0, 34.008f},       {"ipsum", 37.344f, 0, 32.004f},   {"dolor", 72.684f, 0, 26.676f},
      {".", 99.36f, 0, 3.336f},       {"sit", 0, 30, 12},               {"amet", 15.336f, 30, 26.676f},
      {".", 42.012f, 30, 3.336f},     {"Lorem", 0, 60, 34.008f},        {"ipsum", 38.412f, 60, 32.004f},
  };
  const std::vector<std::pair<std::string, float>> words = {
      {"Lorem", 34.008f}, {"ipsum", 32.004f}, {"dolor.", 30.012f}, {"sit", 12},
      {"amet.", 30.012f}, {"Lorem", 34.008f}, {"ipsum", 32.004f}};
  const std::vector<std::string> lines = {"Lorem ipsum dolor.", "sit amet.", "Lorem ipsum"};
  for (std::uint64_t page = 0; page < 2; ++page) {
    SCOPED_TRACE(page == 0 ? "upright" : "turned");
    std::vector<TextSpan> shown;
    for (TextSpan& s : page_spans(*doc, page, true))
      if (s.text != " ") shown.push_back(std::move(s));
    ASSERT_EQ(shown.size(), spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const Piece& want = spans[i];
      EXPECT_EQ(shown[i].text, want.text) << i;
      EXPECT_NEAR(shown[i].bbox.width, want.width, 0.01f) << i;
      const float x = page == 0 ? 72 + want.along : 300 + want.across;
      const float y = page == 0 ? 740 - want.across : 200 + want.along;
      EXPECT_NEAR(shown[i].bbox.x, x, 0.01f) << i;
      EXPECT_NEAR(shown[i].bbox.y, y, 0.01f) << i;
    }
    auto found = extract_page_words(*doc, page);
    ASSERT_TRUE(found.ok());
    std::vector<std::pair<std::string, float>> got;
    for (const TextBlock& w : found->words) got.emplace_back(w.text, w.bbox.width);
    ASSERT_EQ(got.size(), words.size());
    auto sorted = words;
    std::sort(got.begin(), got.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, sorted[i].first);
      EXPECT_NEAR(got[i].second, sorted[i].second, 0.01f) << got[i].first;
    }
    auto read_lines = extract_page_lines(*doc, page);
    ASSERT_TRUE(read_lines.ok());
    std::vector<std::string> line_texts;
    for (const TextLine& l : *read_lines) line_texts.push_back(l.text);
    EXPECT_EQ(line_texts, lines);
    auto page_spans_final = extract_page_spans(*doc, page);
    ASSERT_TRUE(page_spans_final.ok());
    auto text = extract_page_text(*doc, page, *page_spans_final, TextAssemblyOptions{});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, lines[0] + "\n\n" + lines[1] + "\n\n" + lines[2]);
  }
}

// A Type 3 font with a unit FontMatrix set at a Tf size of 0.12 under a
// flipped Tm (tests/fixtures/pdf-text-spans/type3-tiny.pdf) draws upright
// text of about 14 pt: its words are that size, upright, and its two lines
// read whole and in order though the second's words lie between the first's.
TEST(SpanPipeline, TinyTfSizeThroughALargeFontMatrixIsOrdinaryText) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-spans" / "type3-tiny.pdf");
  ASSERT_TRUE(doc);
  auto words = extract_page_words(*doc, 0);
  ASSERT_TRUE(words.ok());
  ASSERT_EQ(words->words.size(), 7u);
  for (std::size_t i = 0; i < words->words.size(); ++i) {
    EXPECT_FALSE(words->origins[i].rotated) << words->words[i].text;
    EXPECT_GT(words->words[i].bbox.height, 10.0f) << words->words[i].text;
    EXPECT_LT(words->words[i].bbox.height, 20.0f) << words->words[i].text;
  }
  auto lines = extract_page_lines(*doc, 0);
  ASSERT_TRUE(lines.ok());
  std::vector<std::string> texts;
  for (const TextLine& l : *lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a quantile approach to conditional", "density estimation"}));
}

// Word spacing after code 32 is a gap whatever glyph the code draws, a
// control code that draws nothing is no text, and a tenth of an em after a
// list number's period parts it from its item (tests/fixtures/pdf-text-spans/
// spacing.pdf, one case a page), on the page-text and word roads.
TEST(SpanPipeline, WordSpacingGapsAndControlCodesThatDrawNothing) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-spans" / "spacing.pdf");
  ASSERT_TRUE(doc);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"xA y", {"xA", "y"}},                // code 32 named A, word spacing 30
      {"xAy", {"xAy"}},                     // word spacing 1: no gap
      {"Potato Tomato", {"Potato", "Tomato"}},  // a newline and a tab byte inside the words
      {"10. Link Word", {"10.", "Link", "Word"}},  // 0.11 em after a list number parts, inside a word not
  };
  for (std::uint64_t page = 0; page < std::size(cases); ++page) {
    const auto& [text, words] = cases[page];
    auto spans = extract_page_spans(*doc, page);
    ASSERT_TRUE(spans.ok());
    auto got = extract_page_text(*doc, page, *spans, TextAssemblyOptions{});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, text) << page;
    auto found = extract_page_words(*doc, page);
    ASSERT_TRUE(found.ok());
    std::vector<std::string> got_words;
    for (const TextBlock& w : found->words) got_words.push_back(w.text);
    EXPECT_EQ(got_words, words) << page;
  }
}

// A right-to-left run that starts with a space glyph the next TJ number
// takes back (tests/fixtures/pdf-text-spans/rtl-space.pdf): the letters are
// drawn over the space, which is no text, so none comes inside "(4)".
TEST(SpanPipeline, SpaceTakenBackInARightToLeftRunIsNoText) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-spans" / "rtl-space.pdf");
  ASSERT_TRUE(doc);
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  auto text = extract_page_text(*doc, 0, *spans, TextAssemblyOptions{});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "\u05d0\u05d1 (4)\u05d2\u05d3");
}

// Words each placed on their own with a space glyph after them and the
// next word 1.5 pt past it (tests/fixtures/pdf-text-spans/word-boxes.pdf),
// once by Tm in one text object, once by Td in text objects of their own:
// the gaps stay between the words, so each word's box is where its glyphs
// are drawn, and the last one touches the italic "X" after it.
TEST(SpanPipeline, WordBoxesKeepTheGapsBetweenPlacedPieces) {
  auto doc = open_path(vostrel::testing::fixtures_dir() / "pdf-text-spans" / "word-boxes.pdf");
  ASSERT_TRUE(doc);
  auto found = extract_page_words(*doc, 0);
  ASSERT_TRUE(found.ok());
  const std::pair<const char*, float> drawn[] = {
      {"Locations", 100}, {"of", 156.196f}, {"the", 171.04f}, {"point", 192.556f}, {"aX", 223.408f}};
  ASSERT_EQ(found->words.size(), 2 * std::size(drawn));
  for (std::size_t i = 0; i < found->words.size(); ++i) {
    const TextBlock& w = found->words[i];
    const auto& [text, x] = drawn[i % std::size(drawn)];
    EXPECT_EQ(w.text, text) << i;
    EXPECT_NEAR(w.bbox.x, x, 0.05f) << text << " on line " << i / std::size(drawn);
  }
}

}  // namespace
}  // namespace vostrel::pdf
