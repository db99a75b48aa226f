#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extractor/pdf_engine_extractor.h"
#include "extractor/pdf_extractor.h"
#include "document/document.h"
#include "extractor/structured_pdf/structured_pdf.h"
#include "pdf_engine/graphics_operations.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/memory_meter.h"
#include "pdf_engine/page.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/page_access.h"
#include "pdf_builder.h"
#include "support/testdata.h"

namespace vostrel::extractor {
namespace {

// The structured road counts the document's joined plain text instead of
// building it; rendered again it is what a caller would have read.
std::string joined_plain_text(Document d) {
  render_markdown(d);
  return d.plain_text;
}

namespace pdf = vostrel::pdf;
using pdf::testing::PdfBuilder;

std::string shared_pdf(const std::string& name) {
  const auto path = testing::shared_testdata_dir() / "pdf" / name;
  if (!std::filesystem::exists(path)) return {};
  return testing::read_file(path);
}

// Page units, outline levels on the matching lines, and the Markdown the
// engine back-end takes from the same reading.
TEST(StructuredPdf, OutlineHeadingsOnPageUnits) {
  const std::string bytes = shared_pdf("py-pdf/pdflatex-outline.pdf");
  if (bytes.empty()) GTEST_SKIP() << "../shared/testdata absent";
  const PdfExtractor e;
  auto doc = e.extract_structured(bytes, "pdflatex-outline.pdf.pdf", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_EQ(doc->parser, "pdf_velto");
  EXPECT_EQ(doc->capabilities, (std::vector<std::string>{"text", "markdown", "pages", "table_cells", "table_spans",
                                                         "images", "image_references", "annotations"}));
  ASSERT_GE(doc->units.size(), 2u);
  EXPECT_EQ(doc->units[0].id, "page-1");
  EXPECT_EQ(doc->units[0].kind, "page");
  EXPECT_EQ(doc->units[1].index, 2u);
  std::vector<std::string> headings;
  for (const Unit& u : doc->units) {
    for (const Block& b : u.blocks) {
      if (b.heading_level != 0) headings.push_back(std::to_string(b.heading_level) + ":" + b.text);
    }
  }
  EXPECT_FALSE(headings.empty());
  const auto text = run_pdf_extraction(bytes, true);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->markdown.find("# "), std::string::npos) << text->markdown;
}

// qpdf's overlay output draws "Original page 0" over "Page 1 - red" on one
// baseline: texts laid over each other are lines of their own, no table
// whose rows cut both into cells.
TEST(StructuredPdf, OverlaidTextsMakeNoTable) {
  const std::string bytes = shared_pdf("qpdf/qtest__qpdf__job-json-underlay-overlay.pdf");
  if (bytes.empty()) GTEST_SKIP() << "../shared/testdata absent";
  auto doc = PdfExtractor().extract_structured(bytes, "overlay.pdf", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  ASSERT_FALSE(doc->units.empty());
  std::vector<std::string> texts;
  for (const Block& b : doc->units[0].blocks) {
    EXPECT_NE(b.kind, "table");
    texts.push_back(b.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Original page 0", "Page 1 - red", "Page 1 - green"}));
}

TEST(StructuredPdf, BudgetsAndOpenFailure) {
  const PdfExtractor e;
  auto bad = e.extract_structured("not a pdf", "x.pdf", ExtractOptions{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "native_parser_error: pdf_velto: Invalid cross-reference table");
  ExtractOptions two;
  two.limits.max_blocks = 2;
  auto over = e.extract_structured(pdf::testing::make_page_tree_pdf(3), "x.pdf", two);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
  auto blank = e.extract_structured(pdf::testing::make_page_tree_pdf(3), "x.pdf", ExtractOptions{});
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->units.size(), 3u);
  EXPECT_TRUE(blank->diagnostics.empty());
}

// Info dictionary strings reach the document's metadata.
TEST(StructuredPdf, MetadataFromTheInformationDictionary) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.obj(4, "<< /Title (Report) /Author (Kim) /CreationDate (D:20240101) >>");
  auto doc = PdfExtractor().extract_structured(b.finish("/Root 1 0 R /Info 4 0 R"), "x.pdf", ExtractOptions{});
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(doc->metadata.has_value());
  EXPECT_EQ(doc->metadata->title, "Report");
  EXPECT_EQ(doc->metadata->author, "Kim");
  EXPECT_EQ(doc->metadata->created, "D:20240101");
}

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages; the second's content has `bad` parts whose filter fails.
std::string pdf_with_bad_content(int bad) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  std::string parts = "10 0 R";
  for (int i = 0; i < bad; ++i) parts += " " + std::to_string(11 + i) + " 0 R";
  b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + parts + "] >>");
  b.obj(10, stream("", "q Q"));
  for (int i = 0; i < bad; ++i) b.obj(static_cast<std::uint32_t>(11 + i), stream("/Filter /FlateDecode", "not zlib"));
  return b.finish();
}

// A content part that does not decode marks its own page, naming the part,
// also when the page's content was decoded (and the damage recorded) before
// the call; the engine's list is read, not emptied.
TEST(StructuredPdf, ContentDecodeIssueMarksItsPage) {
  struct Case {
    const char* name;
    int bad;
    bool decoded_before;
    std::vector<Diagnostic> want;
  };
  const Diagnostic part11{"pdf_text_extraction_failed", "page-2, object 11 0"};
  const Diagnostic part12{"pdf_text_extraction_failed", "page-2, object 12 0"};
  const Case cases[] = {
      {"clean", 0, false, {}},
      {"one bad part", 1, false, {part11}},
      {"two bad parts", 2, false, {part11, part12}},
      {"decoded before the call", 1, true, {part11}},
  };
  for (const Case& c : cases) {
    auto doc = pdf::from_bytes(pdf_with_bad_content(c.bad));
    ASSERT_TRUE(doc.ok()) << c.name;
    if (c.decoded_before) {
      ASSERT_TRUE(pdf::page_content_bytes(**doc, 1).ok()) << c.name;
    }
    auto out = structured_pdf::extract_structured_pdf(**doc, ExtractOptions{}, false);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out->diagnostics, c.want) << c.name;
    EXPECT_EQ((*doc)->damage().entries().size(), static_cast<std::size_t>(c.bad)) << c.name;
    EXPECT_EQ(out->status, c.bad == 0 ? "success" : "partial") << c.name;
  }
}

// `pages` pages under Pages nodes of ten, each showing its number, a rule
// and an image, so text, paths and images all read every page, and below
// the rule `body_lines` lines of prose. `count` is the root's /Count as
// written.
std::string numbered_pages_pdf(std::uint32_t pages, const std::string& count, std::uint32_t body_lines = 0) {
  PdfBuilder b;
  std::string kids;
  const std::uint32_t nodes = (pages + 9) / 10;
  for (std::uint32_t n = 0; n < nodes; ++n) kids += std::to_string(10 + n) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>");
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(6, stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  "\x10\x20\x30\x40"));
  for (std::uint32_t n = 0; n < nodes; ++n) {
    std::string node_kids;
    const std::uint32_t first = n * 10;
    const std::uint32_t count = std::min<std::uint32_t>(10, pages - first);
    for (std::uint32_t p = first; p < first + count; ++p) node_kids += std::to_string(1000 + 2 * p) + " 0 R ";
    b.obj(10 + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + node_kids + "] /Count " + std::to_string(count) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> >>");
  }
  for (std::uint32_t p = 0; p < pages; ++p) {
    b.obj(1000 + 2 * p, "<< /Type /Page /Parent " + std::to_string(10 + p / 10) + " 0 R /Contents " +
                            std::to_string(1001 + 2 * p) + " 0 R >>");
    std::string body;
    for (std::uint32_t l = 0; l < body_lines; ++l) {
      std::string line;
      for (std::uint32_t w = 0; line.size() < 170; ++w) line += std::string(1 + (p + l + w) % 9, 'a' + (l + w) % 26) + ' ';
      body += "BT /F1 6 Tf 30 " + std::to_string(640 - 7 * l) + " Td (" + line + ") Tj ET ";
    }
    b.obj(1001 + 2 * p, stream("", "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(p + 1) +
                                       ") Tj ET 72 650 m 540 650 l S q 20 0 0 20 72 500 cm /Im0 Do Q " + body));
  }
  return b.finish();
}

// One extraction walks the page tree once, decodes each page's content
// once, interprets its text once and reads its graphics once, however many
// readers (words, lines, tables, images) take the page, also past the pages
// the content cache holds, past what the margin index may keep of pages read
// ahead, and when counting has to fall back on the tree. Nothing on these pages needs their
// characters (no right-to-left line, no ruled table), so no character run
// is made.
TEST(StructuredPdf, EachPageIsReadOnce) {
  struct Case {
    std::uint32_t pages;
    std::string count;
    std::uint32_t body_lines = 0;
  };
  const Case cases[] = {{3, "3"}, {70, "70"}, {12, "99999999999"}, {12, "(twelve)"}, {300, "300", 80}};
  for (const Case& c : cases) {
    const std::uint32_t pages = c.pages;
    auto doc = pdf::from_bytes(numbered_pages_pdf(pages, c.count, c.body_lines));
    ASSERT_TRUE(doc.ok()) << pages;
    auto out = structured_pdf::extract_structured_pdf(**doc, ExtractOptions{}, true);
    ASSERT_TRUE(out.ok()) << pages;
    ASSERT_EQ(out->units.size(), pages) << c.count;
    for (std::uint32_t p = 0; p < pages; ++p) {
      ASSERT_FALSE(out->units[p].blocks.empty()) << pages << " pages, page " << p + 1;
      EXPECT_EQ(out->units[p].blocks.front().text, "Page " + std::to_string(p + 1));
      EXPECT_EQ(out->units[p].blocks.back().kind, "image") << pages << " pages, page " << p + 1;
    }
    const pdf::PageWorkCounts work = pdf::page_work_counts(**doc);
    EXPECT_EQ(work.tree_walks, 1u) << c.count;
    EXPECT_EQ(work.content_decodes, pages) << c.count;
    // Paths and images share one graphics reading of each page.
    EXPECT_EQ(pdf::page_graphics_readings(**doc), pages) << c.count;
    const pdf::TextRunCounts runs = pdf::text_run_counts(**doc);
    EXPECT_EQ(runs.span_runs, pages) << c.count;
    EXPECT_EQ(runs.char_runs, 0u) << c.count;
  }
}

}  // namespace
}  // namespace vostrel::extractor

namespace vostrel::extractor {
namespace {

// One page with three lines "Foo" and outline entries with those levels, all
// pointing at the page.
std::string repeated_title_pdf(const std::vector<int>& levels) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.obj(4, stream("", "BT /F1 12 Tf 72 700 Td (Foo) Tj 0 -40 Td (Foo) Tj 0 -40 Td (Foo) Tj ET"));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(10, "<< /Type /Outlines /First 20 0 R >>");
  // Entries chain by /Next; one followed by a deeper entry holds it as /First.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::uint32_t n = 20 + static_cast<std::uint32_t>(i);
    std::string body = "<< /Title (" + std::string(levels[i] == 1 ? "Foo" : "1.1 Foo") + ") /Dest [3 0 R /Fit]";
    if (i + 1 < levels.size()) {
      body += (levels[i + 1] > levels[i] ? " /First " : " /Next ") + std::to_string(n + 1) + " 0 R";
    }
    b.obj(n, body + " >>");
  }
  return b.finish();
}

// Repeated titles mark the repeated paragraphs in order, each once.
TEST(StructuredPdf, RepeatedOutlineTitlesMarkParagraphsInOrder) {
  struct Case {
    std::vector<int> levels;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{1}, {1, 0, 0}},
      {{1, 2}, {1, 2, 0}},
      {{1, 1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    auto doc = PdfExtractor().extract_structured(repeated_title_pdf(c.levels), "x.pdf", ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << doc.error().to_string();
    ASSERT_EQ(doc->units.size(), 1u);
    std::vector<int> got;
    for (const Block& block : doc->units[0].blocks) {
      EXPECT_EQ(block.text, "Foo");
      got.push_back(block.heading_level);
    }
    EXPECT_EQ(got, c.want) << c.levels.size() << " entries";
  }
}

// One page of 792 units: `lines` as (text, y) at x = 72 in 12-point
// Helvetica, and one outline entry titled `title` pointing at the page.
std::string outline_page_pdf(const std::vector<std::pair<std::string, int>>& lines, const std::string& title) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  std::string content;
  for (const auto& [text, y] : lines) content += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
  b.obj(4, stream("", content));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(10, "<< /Type /Outlines /First 20 0 R >>");
  b.obj(20, "<< /Title (" + title + ") /Dest [3 0 R /Fit] >>");
  return b.finish();
}

// A running header that repeats the section's title leaves the heading to
// the line in the text, also when that line stands right under it; a title
// set over two lines becomes one heading of both.
TEST(StructuredPdf, OutlineTitlesPreferBodyLinesAndSpanTwoLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> lines;
    std::string title;
    std::vector<std::string> want;  // the blocks, "# " before a heading
  };
  const Case cases[] = {
      {"running header and body heading",
       {{"2.1. SCOPE AND AIMS", 760}, {"Body text before it.", 600}, {"2.1 Scope and aims", 560},
        {"Body text after it.", 540}},
       "2.1 Scope and aims",
       {"2.1. SCOPE AND AIMS", "Body text before it.", "# 2.1 Scope and aims", "Body text after it."}},
      {"heading right under the running header",
       {{"LIMITS OF THE METHOD", 760}, {"Limits of the method", 736}, {"The body text of this page runs on.", 600}},
       "4 Limits of the method",
       {"LIMITS OF THE METHOD", "# Limits of the method", "The body text of this page runs on."}},
      {"only the running header matches",
       {{"LIMITS OF THE METHOD", 760}, {"The body text of this page runs on.", 600}},
       "4 Limits of the method",
       {"# LIMITS OF THE METHOD", "The body text of this page runs on."}},
      {"a title over two lines",
       {{"Methods and", 700}, {"Results", 686}, {"The body text of this page runs on.", 600}},
       "3 Methods and Results",
       {"# Methods and Results", "The body text of this page runs on."}},
      {"lines far apart are no title",
       {{"Methods and", 700}, {"Results", 600}},
       "3 Methods and Results",
       {"Methods and", "Results"}},
  };
  for (const Case& c : cases) {
    auto doc = PdfExtractor().extract_structured(outline_page_pdf(c.lines, c.title), "x.pdf", ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << doc.error().to_string();
    ASSERT_EQ(doc->units.size(), 1u);
    std::vector<std::string> got;
    for (const Block& block : doc->units[0].blocks)
      got.push_back((block.heading_level ? "# " : "") + block.text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Vertical writing on real files: every column is one paragraph read top
// down, columns right to left, nothing dropped. `want` is the leading run of
// the first page's paragraphs.
TEST(StructuredPdf, VerticalWritingReadsDownEachColumn) {
  const std::string kaze =
      "\u3042\u306e\u30a4\u30fc\u30cf\u30c8\u30fc\u30f4\u30a9\u306e\u3059\u304d\u3068\u304a\u3063"
      "\u305f\u98a8";
  struct Case {
    const char* file;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // A vertical run starting near the left edge, among horizontal text.
      {"pdfminer/simple3.pdf",
       {"Hello Hello", "\u3042\u3044\u3046\u3048\u304a\u3042\u3044\u3046\u3048\u304a",
        "World World"}},
      {"pdfjs/pdfs__issue11555.pdf", {"abc \u3042\u3044\u3046abc \u3042\u3044\u3046"}},
      {"pdfjs/pdfs__vertical.pdf", {"\u3042\u3044\u3046\u3048\u304a", "\u65e5\u672c\u8a9e"}},
      // Runs of one character each, then a column kerned with TJ numbers.
      {"pdfjs/pdfs__issue6387.pdf", {"-100 for each char", kaze, "kerning", kaze, kaze}},
      {"pdfminer/jo.pdf",
       {"\u5e8f", "\u308f\u305f\u304f\u3057\u3068\u3044\u3075\u73fe\u8c61\u306f",
        "\u5047\u5b9a\u3055\u308c\u305f\u6709\u6a5f\u4ea4\u6d41\u96fb\u71c8\u306e",
        "\u3072\u3068\u3064\u306e\u9752\u3044\u7167\u660e\u3067\u3059"}},
  };
  for (const Case& c : cases) {
    const std::string bytes = shared_pdf(c.file);
    if (bytes.empty()) GTEST_SKIP() << "../shared/testdata absent";
    auto doc = PdfExtractor().extract_structured(bytes, c.file, ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << c.file << ": " << doc.error().to_string();
    ASSERT_FALSE(doc->units.empty()) << c.file;
    std::vector<std::string> got;
    for (const Block& b : doc->units[0].blocks) {
      if (got.size() < c.want.size() && b.kind == "paragraph") got.push_back(b.text);
    }
    EXPECT_EQ(got, c.want) << c.file;
  }
}

// Five free-text notes set large over a page, each one line, are no table:
// each note reads as a paragraph, its words with their spaces.
TEST(StructuredPdf, ScatteredNotesReadAsLinesNotATable) {
  const std::string file = "pdfjs/pdfs__issue20504.pdf";
  const std::string bytes = shared_pdf(file);
  if (bytes.empty()) GTEST_SKIP() << "../shared/testdata absent";
  auto doc = PdfExtractor().extract_structured(bytes, file, ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  ASSERT_FALSE(doc->units.empty());
  std::vector<std::string> paragraphs;
  for (const Block& b : doc->units[0].blocks) {
    EXPECT_NE(b.kind, "table") << b.text;
    if (b.kind == "paragraph") paragraphs.push_back(b.text);
  }
  const std::vector<std::string> want = {"\u1c61\u1c5a\u1c66\u1c5f\u1c68 \u1c61\u1c6e\u1c5c\u1c6e\u1c5b", "\u4f60\u597d\u4e16\u754c",
                                         "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", "Hello World"};
  for (const std::string& w : want)
    EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), w), paragraphs.end()) << w;
}

// Files that came out empty or garbled: all their text in PlacedPDF
// sections, in a form field drawn without a value, in a font whose
// dictionary holds a name written with a space, or shown at a negative font
// size on a page turned by 180 degrees.
TEST(StructuredPdf, PagesOnceEmptyKeepTheirText) {
  struct Case {
    const char* file;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"pdfjs/pdfs__bug1755507.pdf", {"ESSENTIAL UNDERSTANDING"}},
      {"pdfjs/pdfs__issue16091.pdf", {"Provenienza"}},
      {"pdfjs/pdfs__issue18032.pdf", {"BUD Budapest", "Liszt Ferenc"}},
      {"pdfjs/pdfs__issue15818.pdf", {"hello world"}},
      {"pdfjs/pdfs__issue11549_reduced.pdf", {"Flags and paving"}},
      {"pdfjs/pdfs__issue14415.pdf", {"Authority", "hereby states that both"}},
  };
  for (const Case& c : cases) {
    const std::string bytes = shared_pdf(c.file);
    if (bytes.empty()) GTEST_SKIP() << "../shared/testdata absent";
    auto doc = PdfExtractor().extract_structured(bytes, c.file, ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << c.file << ": " << doc.error().to_string();
    std::string text;
    for (const Unit& u : doc->units) {
      for (const Block& b : u.blocks) text += b.text + "\n";
      for (const Block& n : u.notes) text += n.text + "\n";
    }
    for (const std::string& want : c.shown) EXPECT_NE(text.find(want), std::string::npos) << c.file << ": " << text;
  }
}

// Labels drawn in the content and the values of the fields beside them, which
// live only in the widgets: shown values are read on their labels' lines and
// leave the notes, a password masked; an empty password shows nothing; a
// field never shown, one off the page and one in a box too narrow for it
// (turned on its side) stay notes and out of the text.
TEST(StructuredPdf, ShownFieldValuesReadBesideTheirLabels) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R "
           "17 0 R] >> >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R "
           ">> >> /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R] >>");
  b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(5, stream("", "BT /F1 11 Tf 72 740 Td (Please fill in every field of this form before you send it back.) Tj "
                      "0 -40 Td (Name:) Tj 0 -50 Td (PIN:) Tj 0 -50 Td (Remarks:) Tj 0 -100 Td "
                      "(We keep what you tell us for as long as your policy runs and no longer.) Tj "
                      "0 -60 Td (I agree to the terms.) Tj ET\n"));
  const std::string widget = "/Type /Annot /Subtype /Widget /FT /Tx /DA (/Helv 10 Tf 0 g) ";
  b.obj(10, "<< " + widget + "/T (name) /V (Ada Lovelace) /Rect [200 694 400 714] >>");
  b.obj(11, "<< " + widget + "/T (pin) /Ff 8192 /V (4821) /Rect [200 644 400 664] >>");
  b.obj(12, "<< " + widget + "/T (audit) /F 32 /V (Internal only) /Rect [420 694 560 714] >>");
  b.obj(13, "<< " + widget + "/T (far) /V (Far away) /Rect [900 694 1000 714] >>");
  b.obj(14, "<< " + widget + "/T (remarks) /Ff 4096 /V (First line\\rSecond line) /Rect [200 560 500 610] >>");
  b.obj(15, "<< " + widget + "/T (side) /V (Turned on its side) /Rect [56 500 68 640] >>");
  // A small ticked box whose mark runs up to the text beside it.
  b.obj(16, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [60 438 68 446] >>");
  b.obj(17, "<< " + widget + "/T (pin2) /Ff 8192 /Rect [420 644 560 664] >>");
  auto doc = PdfExtractor().extract_structured(b.finish(), "form.pdf", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  ASSERT_EQ(doc->units.size(), 1u);
  std::vector<std::string> blocks, notes;
  for (const Block& block : doc->units[0].blocks) blocks.push_back(block.text);
  for (const Block& note : doc->units[0].notes) notes.push_back(note.text);
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "Please fill in every field of this form before you send it back.", "Name: Ada Lovelace", "PIN: ********",
                        "Remarks: First line", "Second line",
                        "We keep what you tell us for as long as your policy runs and no longer.",
                        "[x] I agree to the terms."}));
  EXPECT_EQ(notes,
            (std::vector<std::string>{"audit: Internal only", "far: Far away", "side: Turned on its side"}));
}

// A page that shows one word in each of `forms` Form XObjects, side by side
// when `nested` is false, else each inside the one before.
std::string forms_pdf(int forms, bool nested) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string names, calls;
  for (int i = 0; i < (nested ? 1 : forms); ++i) {
    names += "/X" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    calls += "/X" + std::to_string(i) + " Do\n";
  }
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R "
           ">> /XObject << " + names + ">> >> >>");
  b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(5, stream("", calls));
  for (int i = 0; i < forms; ++i) {
    const std::string inner = nested && i + 1 < forms ? "/Y Do\n" : "";
    const std::string data = "BT /F1 8 Tf " + std::to_string(20 + (i / 70) * 40) + " " +
                             std::to_string(760 - (i % 70) * 10) + " Td (w" + std::to_string(i) + ") Tj ET\n" + inner;
    const std::string next = nested ? "/XObject << /Y " + std::to_string(11 + i) + " 0 R >> " : "";
    b.obj(static_cast<std::uint32_t>(10 + i),
          stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> " + next + ">>",
                 data));
  }
  return b.finish();
}

std::size_t words_of(const Document& doc) {
  std::size_t n = 0;
  for (const Unit& u : doc.units)
    for (const Block& block : u.blocks) {
      std::size_t at = 0;
      while ((at = block.text.find('w', at)) != std::string::npos) ++n, ++at;
    }
  return n;
}

// Text past a form limit is not read, and the document says which limit on
// which page dropped it.
TEST(StructuredPdf, FormLimitsThatDropTextAreDiagnostics) {
  struct Case {
    const char* name;
    int forms;
    bool nested;
    std::size_t words;
    const char* limit;  // null: no diagnostic
  };
  const Case cases[] = {
      {"500 forms", 500, false, 500, nullptr},
      {"501 forms", 501, false, 500, "limit max_forms_per_page"},
      {"10 deep", 10, true, 10, nullptr},
      {"11 deep", 11, true, 10, "limit max_text_form_depth"},
  };
  for (const Case& c : cases) {
    auto doc = PdfExtractor().extract_structured(forms_pdf(c.forms, c.nested), "x.pdf", ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << c.name;
    EXPECT_EQ(words_of(*doc), c.words) << c.name;
    if (c.limit == nullptr) {
      EXPECT_TRUE(doc->diagnostics.empty()) << c.name;
      EXPECT_FALSE(has_content_loss(doc->diagnostics)) << c.name;
      continue;
    }
    ASSERT_EQ(doc->diagnostics.size(), 1u) << c.name;
    EXPECT_EQ(doc->diagnostics[0].code, "pdf_limit_exceeded") << c.name;
    const std::string where = doc->diagnostics[0].location.value_or("");
    EXPECT_EQ(where.rfind("page-1, object ", 0), 0u) << where;
    EXPECT_NE(where.find(c.limit), std::string::npos) << where;
    EXPECT_TRUE(has_content_loss(doc->diagnostics)) << c.name;
  }
}

// A page that shows "early", then sets the character spacing `fillers`
// times, then shows "late", all in one text object: seven operations beside
// the fillers.
std::string long_content_pdf(std::size_t fillers) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R "
           ">> >> >>");
  b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string content = "BT /F1 12 Tf 72 700 Td (early) Tj\n";
  content.reserve(content.size() + 5 * fillers + 40);
  for (std::size_t i = 0; i < fillers; ++i) content += "0 Tc\n";
  content += "0 -100 Td (late) Tj ET\n";
  b.obj(5, stream("/Filter /FlateDecode", pdf::testing::zlib_compress(content)));
  return b.finish();
}

// Text past the content operation limit is not read, and the document says
// so: partial, naming the limit and the page.
TEST(StructuredPdf, TextPastTheOperationLimitIsADiagnostic) {
  struct Case {
    const char* name;
    std::size_t fillers;
    bool late;
  };
  const Case cases[] = {
      {"exactly the limit", pdf::kMaxContentOperations - 7, true},
      {"past the limit", pdf::kMaxContentOperations, false},
  };
  for (const Case& c : cases) {
    auto doc = PdfExtractor().extract_structured(long_content_pdf(c.fillers), "x.pdf", ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << c.name;
    EXPECT_NE(joined_plain_text(*doc).find("early"), std::string::npos) << c.name;
    EXPECT_EQ(joined_plain_text(*doc).find("late") != std::string::npos, c.late) << c.name << ": " << joined_plain_text(*doc);
    if (c.late) {
      EXPECT_TRUE(doc->diagnostics.empty()) << c.name;
      EXPECT_EQ(doc->status, "success") << c.name;
      continue;
    }
    ASSERT_EQ(doc->diagnostics.size(), 1u) << c.name;
    EXPECT_EQ(doc->diagnostics[0].code, "pdf_limit_exceeded");
    EXPECT_EQ(doc->diagnostics[0].location, "page-1, limit max_content_operations");
    EXPECT_EQ(doc->status, "partial");
    EXPECT_TRUE(has_content_loss(doc->diagnostics));
  }
}

// Two pages: the first shows `words` words "w0", "w1", ... in one TJ array,
// the second one word "w".
std::string long_array_pdf(int words) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R "
           ">> >> >>");
  b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string array;
  for (int i = 0; i < words; ++i) array += "(w" + std::to_string(i) + " ) -10 ";
  b.obj(5, stream("", "BT /F1 1 Tf 20 700 Td [" + array + "] TJ ET"));
  b.obj(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R /Resources << /Font << /F1 4 0 R "
           ">> >> >>");
  b.obj(7, stream("", "BT /F1 12 Tf 72 700 Td (w) Tj ET"));
  return b.finish();
}

// A page's text is held within the share of the document's reservation (the
// output limit): past it the page is cut, the document partial with the
// limit named, and the next page is read whole.
TEST(StructuredPdf, PageTextPastItsShareOfTheReservationIsCut) {
  // Half of it is the least a page gets: kMinPageTextBytes.
  const std::uint64_t small = 2 * pdf::kMinPageTextBytes;
  // The strings "w0 ", "w1 ", ... whose bytes that pays for.
  std::uint64_t shown = 0;
  std::size_t fit = 0;
  while (shown + std::to_string(fit).size() + 2 <= pdf::kMinPageTextBytes / pdf::kHeldBytesPerShownByte)
    shown += std::to_string(fit++).size() + 2;
  struct Case {
    int words;
    std::uint64_t max_output;
    bool cut;
  };
  const Case cases[] = {{12000, small, true},
                        {static_cast<int>(fit), small, false},
                        {12000, ExtractOptions{}.limits.max_output_bytes, false},
                        // A small output limit still leaves an ordinary page whole.
                        {3000, std::uint64_t{8} << 20, false}};
  for (const Case& c : cases) {
    ExtractOptions options;
    options.limits.max_output_bytes = c.max_output;
    auto doc = PdfExtractor().extract_structured(long_array_pdf(c.words), "x.pdf", options);
    ASSERT_TRUE(doc.ok()) << c.words;
    ASSERT_EQ(doc->units.size(), 2u);
    Document first = *doc, second = *doc;
    first.units.resize(1);
    second.units.erase(second.units.begin());
    EXPECT_EQ(words_of(second), 1u) << c.words;
    if (!c.cut) {
      EXPECT_EQ(words_of(first), static_cast<std::size_t>(c.words));
      EXPECT_TRUE(doc->diagnostics.empty()) << c.words;
      continue;
    }
    EXPECT_EQ(words_of(first), fit);
    ASSERT_EQ(doc->diagnostics.size(), 1u);
    EXPECT_EQ(doc->diagnostics[0].code, "pdf_limit_exceeded");
    EXPECT_EQ(doc->diagnostics[0].location.value_or(""), "page-1, limit max_page_text_bytes");
    EXPECT_TRUE(has_content_loss(doc->diagnostics));
  }
}

// One page with a word, written without a cross-reference table, then cut
// inside the content stream of a second page.
std::string two_text_pages(bool cut) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R "
           ">> >> >>");
  b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.obj(5, stream("", "BT /F1 12 Tf 72 700 Td (kept) Tj ET"));
  b.obj(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R /Resources << /Font << /F1 4 0 R "
           ">> >> >>");
  const std::string second = "BT /F1 12 Tf 72 700 Td (second page words that the cut loses) Tj ET";
  b.obj(7, stream("", second));
  const std::string whole = b.finish();
  if (!cut) return whole.substr(0, whole.find("xref\n"));
  return whole.substr(0, b.offset_of(7) + 40);
}

// What reaches the manifest: a rebuilt table that lost nothing is a benign
// note; the cut second page is lost content, named by object and offset.
TEST(StructuredPdf, RepairAndLossReachTheDiagnostics) {
  auto rebuilt = PdfExtractor().extract_structured(two_text_pages(false), "x.pdf", ExtractOptions{});
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt->diagnostics, (std::vector<Diagnostic>{{"pdf_xref_reconstructed", std::nullopt}}));
  EXPECT_FALSE(has_content_loss(rebuilt->diagnostics));
  EXPECT_NE(joined_plain_text(*rebuilt).find("second page words"), std::string::npos);

  auto cut = PdfExtractor().extract_structured(two_text_pages(true), "x.pdf", ExtractOptions{});
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(has_content_loss(cut->diagnostics));
  ASSERT_GE(cut->diagnostics.size(), 2u);
  EXPECT_EQ(cut->diagnostics[0].code, "pdf_xref_reconstructed");
  bool named = false;
  for (const Diagnostic& d : cut->diagnostics)
    named = named || (d.code == "pdf_object_lost" && d.location.value_or("").rfind("object 7 0, offset ", 0) == 0);
  EXPECT_TRUE(named) << cut->diagnostics.size();
  EXPECT_NE(joined_plain_text(*cut).find("kept"), std::string::npos);
}

// The page-text retry reports the same damage: the rebuilt table as a
// benign note, the cut page's lost object by name; and a page whose content
// is lost is reported, not a failure of the whole document. Read afresh or
// from the document the structured reading already went through (its
// damage list filled), it gives the same.
TEST(StructuredPdf, PageTextRetryCarriesTheDamage) {
  auto rebuilt = page_text_retry(two_text_pages(false), nullptr, ExtractOptions{});
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_EQ(rebuilt->diagnostics, (std::vector<Diagnostic>{{"pdf_xref_reconstructed", std::nullopt}}));
  EXPECT_FALSE(has_content_loss(rebuilt->diagnostics));

  const std::string cut_bytes = two_text_pages(true);
  auto cut = page_text_retry(cut_bytes, nullptr, ExtractOptions{});
  ASSERT_TRUE(cut.ok()) << cut.error().to_string();
  auto first = PdfExtractor().extract_structured(cut_bytes, "x.pdf", ExtractOptions{});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(cut->diagnostics, first->diagnostics);
  EXPECT_TRUE(has_content_loss(cut->diagnostics));
  EXPECT_EQ(cut->status, "partial");
  EXPECT_NE(joined_plain_text(*cut).find("kept"), std::string::npos);

  auto opened = pdf::from_bytes(cut_bytes);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(structured_pdf::extract_structured_pdf(**opened, ExtractOptions{}, true).ok());
  auto reused = page_text_retry(cut_bytes, opened->get(), ExtractOptions{});
  ASSERT_TRUE(reused.ok()) << reused.error().to_string();
  EXPECT_EQ(reused->diagnostics, cut->diagnostics);
  EXPECT_EQ(reused->plain_text, cut->plain_text);
  EXPECT_EQ(reused->markdown, cut->markdown);
}

// A repair that lost nothing reaches the manifest as a benign note; a font
// program or a ToUnicode map that did not load, as lost content named by its
// object. A skipped ToUnicode line is benign: its code falls back.
TEST(StructuredPdf, RepairedStreamsAndLostFontProgramsReachTheDiagnostics) {
  const std::string text = "BT /F1 12 Tf 72 700 Td (fixed rows) Tj ET";
  std::string hex;
  // One PNG row whose tag, 5, names no filter type: read as unfiltered.
  for (const unsigned char c : "\x05" + text) {
    hex += "0123456789ABCDEF"[c >> 4];
    hex += "0123456789ABCDEF"[c & 15];
  }
  const std::string rows = "/Filter /ASCIIHexDecode /DecodeParms << /Predictor 12 /Columns " +
                           std::to_string(text.size()) + " >>";
  struct Case {
    std::string content_entries, content, font;
    std::vector<Diagnostic> diagnostics;
    bool lost;
  } cases[] = {
      {rows, hex + ">", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       {{"pdf_stream_repaired", "object 5 0"}}, false},
      {"", text,
       "<< /Type /Font /Subtype /TrueType /BaseFont /Lost /FirstChar 32 /LastChar 126 /FontDescriptor 6 0 R >>",
       {{"pdf_font_program_unavailable", "object 7 0"}}, true},
      {"", text, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>",
       {{"pdf_tounicode_lost", "object 7 0"}}, true},
      {"", text, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 8 0 R >>",
       {{"pdf_tounicode_lost", "object 4 0"}}, true},
      {"", text, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 9 0 R >>",
       {{"pdf_tounicode_entries_skipped", "object 4 0"}}, false},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 "
             "R >> >> >>");
    b.obj(4, c.font);
    b.obj(5, stream(c.content_entries, c.content));
    b.obj(6, "<< /Type /FontDescriptor /FontName /Lost /Flags 32 /FontFile2 7 0 R >>");
    b.obj(7, stream("/Filter /NoSuchDecode", "x"));
    b.obj(8, stream("", "beginbfchar\n<66> <0066>\nbeginbfrange\n<69> <6A> <0069>\n"));
    b.obj(9, stream("", "beginbfchar\n<66> <0066>\n<69> <zz>\nendbfchar\n"));
    auto doc = PdfExtractor().extract_structured(b.finish(), "x.pdf", ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << c.font;
    EXPECT_EQ(doc->diagnostics, c.diagnostics) << c.font;
    EXPECT_EQ(has_content_loss(doc->diagnostics), c.lost) << c.font;
    EXPECT_NE(joined_plain_text(*doc).find("fixed rows"), std::string::npos) << c.font;
  }
}

// Two files sharing a font whose program is lost (as in a batch, through
// the process font cache) are both partial, each naming its own font
// object; the second holds the font at other numbers.
TEST(StructuredPdf, ALostFontProgramReachesEachFileSharingTheFont) {
  const auto file = [](std::uint32_t font) {
    const std::string at = std::to_string(font);
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 " + at +
                 " 0 R >> >> >>");
    b.obj(5, stream("", "BT /F1 12 Tf 72 700 Td (shared words) Tj ET"));
    b.obj(font, "<< /Type /Font /Subtype /TrueType /BaseFont /SharedAcrossFiles /FirstChar 32 /LastChar 126 "
                "/FontDescriptor " + std::to_string(font + 1) + " 0 R >>");
    b.obj(font + 1, "<< /Type /FontDescriptor /FontName /SharedAcrossFiles /Flags 32 /FontFile2 " +
                        std::to_string(font + 2) + " 0 R >>");
    b.obj(font + 2, stream("/Filter /NoSuchDecode", "x"));
    return b.finish();
  };
  const std::string first_bytes = file(6), second_bytes = file(10);
  const std::pair<const std::string*, const char*> files[] = {
      {&first_bytes, "object 8 0"}, {&first_bytes, "object 6 0"}, {&second_bytes, "object 10 0"}};
  for (const auto& [bytes, where] : files) {
    auto doc = PdfExtractor().extract_structured(*bytes, "x.pdf", ExtractOptions{});
    ASSERT_TRUE(doc.ok()) << where;
    EXPECT_EQ(doc->diagnostics, (std::vector<Diagnostic>{{"pdf_font_program_unavailable", where}})) << where;
    EXPECT_EQ(doc->status, "partial") << where;
    EXPECT_TRUE(has_content_loss(doc->diagnostics)) << where;
    EXPECT_NE(joined_plain_text(*doc).find("shared words"), std::string::npos) << where;
  }
}

// The command line takes no password; the error says so.
TEST(StructuredPdf, PasswordProtectedFileSaysItNeedsAPassword) {
  const std::string bytes = testing::read_file(testing::fixtures_dir() / "pdf-engine" / "encryption" / "user-r6.pdf");
  auto doc = PdfExtractor().extract_structured(bytes, "x.pdf", ExtractOptions{});
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().to_string(),
            "native_parser_error: pdf_velto: PDF is encrypted and needs a password, which this program does not take");
}

}  // namespace
}  // namespace vostrel::extractor

namespace vostrel::extractor {
namespace {

// The pages that cost memory far past their bytes, small: "Page 1", then
// `body` pages (one TJ array of many elements, glyphs set one matrix each,
// or many one-line pages), then "Last page".
std::string costly_pages_pdf(const std::vector<std::string>& body) {
  PdfBuilder b;
  std::vector<std::string> contents = {"BT /F1 12 Tf 72 700 Td (Page 1) Tj ET"};
  contents.insert(contents.end(), body.begin(), body.end());
  contents.push_back("BT /F1 12 Tf 72 700 Td (Last page) Tj ET");
  std::string kids;
  for (std::size_t p = 0; p < contents.size(); ++p) kids += std::to_string(10 + 2 * p) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
               " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t p = 0; p < contents.size(); ++p) {
    const auto n = static_cast<std::uint32_t>(10 + 2 * p);
    b.obj(n, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(n + 1) + " 0 R >>");
    b.obj(n + 1, stream("", contents[p]));
  }
  return b.finish();
}

std::string unit_text(const Unit& unit) {
  std::string out;
  for (const Block& b : unit.blocks) out += b.text + "\n";
  return out;
}

// A page whose text would pass the document's memory ceiling stops where it
// would pass it, keeping what it holds; kept pages that would pass it are
// left empty. Each names its page and the limit, the pages before are read
// whole, and with room to spare the text is what it is without a meter.
TEST(StructuredPdf, PagesPastTheDocumentMemoryCeilingAreCutAndNamed) {
  std::string tj = "BT /F1 10 Tf 72 700 Td [";
  for (int i = 0; i < 10000; ++i) tj += "(abcdefg ) -12.5 ";
  tj += "] TJ ET";
  std::string glyphs = "BT /F1 11 Tf";
  for (int i = 0; i < 40000; ++i) glyphs += " 1 0 0 1 " + std::to_string(40 + i % 80 * 6) + " " +
                                            std::to_string(760 - i / 80 % 100 * 7) + " Tm (g) Tj";
  glyphs += " ET";
  std::vector<std::string> lines;
  for (int i = 0; i < 4000; ++i) lines.push_back("BT /F1 12 Tf 72 700 Td (Line " + std::to_string(i + 2) + ") Tj ET");
  struct Case {
    const char* shape;
    std::vector<std::string> body;
    std::uint64_t ceiling;
    std::string first_body_text;  // the start of page 2's text
  } cases[] = {
      {"one TJ array", {tj}, 4u << 20, "abcdefg"},
      {"a matrix per glyph", {glyphs}, 4u << 20, "g"},
      {"one-line pages", lines, 3u << 19, "Line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string bytes = costly_pages_pdf(c.body);
    const std::size_t pages = c.body.size() + 2;
    const auto read = [&](std::shared_ptr<pdf::MemoryMeter> meter) {
      auto doc = [&] {
        const pdf::MemoryMeterScope scope(meter);
        return pdf::from_bytes(bytes);
      }();
      if (!doc.ok()) ADD_FAILURE() << "open";
      auto out = structured_pdf::extract_structured_pdf(**doc, ExtractOptions{}, false);
      if (!out.ok()) ADD_FAILURE() << "read";
      if (meter) {
        EXPECT_LE(meter->peak(), meter->ceiling());
      }
      return *std::move(out);
    };
    const Document plain = read(nullptr);
    EXPECT_EQ(plain.status, "success");
    ASSERT_EQ(plain.units.size(), pages);
    EXPECT_EQ(unit_text(plain.units.front()), "Page 1\n");
    EXPECT_EQ(unit_text(plain.units.back()), "Last page\n");
    // The most a document may reserve by default holds it all.
    const Document roomy = read(std::make_shared<pdf::MemoryMeter>(576u << 20));
    EXPECT_EQ(roomy.status, "success");
    ASSERT_EQ(roomy.units.size(), pages);
    for (std::size_t p = 0; p < pages; ++p) EXPECT_EQ(unit_text(roomy.units[p]), unit_text(plain.units[p])) << p;

    const Document cut = read(std::make_shared<pdf::MemoryMeter>(c.ceiling));
    EXPECT_EQ(cut.status, "partial");
    ASSERT_EQ(cut.units.size(), pages);
    EXPECT_EQ(unit_text(cut.units.front()), "Page 1\n");
    EXPECT_EQ(unit_text(cut.units[1]).rfind(c.first_body_text, 0), 0u) << unit_text(cut.units[1]);
    // The first page named is the first whose text is short of the whole.
    std::size_t first_cut = pages;
    for (std::size_t p = 0; p < pages && first_cut == pages; ++p) {
      if (unit_text(cut.units[p]) != unit_text(plain.units[p])) first_cut = p;
    }
    ASSERT_LT(first_cut, pages);
    const std::string named = "page-" + std::to_string(first_cut + 1) + ", limit document_memory_ceiling";
    const auto it = std::find_if(cut.diagnostics.begin(), cut.diagnostics.end(),
                                 [](const Diagnostic& d) { return d.code == "pdf_limit_exceeded"; });
    ASSERT_NE(it, cut.diagnostics.end());
    EXPECT_EQ(it->location, std::optional<std::string>(named));
  }
}

}  // namespace
}  // namespace vostrel::extractor
