/*
 * Feeds small synthetic spans, hand-built PDFs and sample files to the page-level table and
 * annotation passes and checks what comes back. The row alignment tests compare only the order of
 * span texts before and after the in-place pass. The annotation tests seed a string and check what
 * is appended to it. The fixture tests run the whole path from bytes to spans to detected tables,
 * while the last group checks which drawn paths reach the spatial detector at all. Helpers that
 * open a document record a test failure themselves, so an empty result is not mistaken for a
 * correct one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/page_text_passes.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

// The box is always 20 by 10, so cases differ only in text and position. With rows 10 apart, boxes
// of neighbouring rows touch but do not overlap.
TextSpan span(std::string text, float x, float y) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {x, y, 20, 10};
  return s;
}

// Reduces spans to their texts, so comparisons see order and count but not changed coordinates.
std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const TextSpan& s : spans) out.push_back(s.text);
  return out;
}

const float kRowsY[] = {100, 90, 80, 70, 60, 50, 40, 30};

// Two full columns A (x 0) and B (x 100) on eight rows, given column by
// column, then the extra spans.
std::vector<TextSpan> grid_with(const std::vector<TextSpan>& extra) {
  // Column order matters here: A100, A90 and so on come before any B. A pass that sorts by row
  // must interleave the columns, so even a correct grid shows a visible change once the alignment
  // runs.
  std::vector<TextSpan> spans;
  for (float y : kRowsY) spans.push_back(span("A" + std::to_string(static_cast<int>(y)), 0, y));
  for (float y : kRowsY) spans.push_back(span("B" + std::to_string(static_cast<int>(y)), 100, y));
  spans.insert(spans.end(), extra.begin(), extra.end());
  return spans;
}

// `reordered` states whether the text order must differ after the pass; the exact order is checked
// in a separate test.
struct RowCase {
  const char* name;
  std::vector<TextSpan> spans;
  bool reordered;
};

TEST(PageTables, RowAlignmentLeavesNonTablesAlone) {
  std::vector<TextSpan> nine;
  // Positions climb diagonally, 50 across and 3 up per span, so no two spans share an x or a y.
  for (int i = 0; i < 9; ++i) nine.push_back(span("s" + std::to_string(i), i * 50.0f, i * 3.0f));
  std::vector<TextSpan> one_column;
  // x drifts by 1 per span, 11 in total over twelve spans, which must still count as a single
  // column.
  for (int i = 0; i < 12; ++i) one_column.push_back(span("c" + std::to_string(i), i * 1.0f, 100.0f - i * 10));
  std::vector<TextSpan> five_high;
  for (int i = 0; i < 5; ++i) {
    five_high.push_back(span("a" + std::to_string(i), 0, 100.0f - i * 10));
    five_high.push_back(span("b" + std::to_string(i), 100, 100.0f - i * 10));
  }
  // The same off-row pair, 86 and 74, does trigger a reorder over the eight-row grid. Here the
  // columns have only five rows, so their height is what keeps the pass away.
  five_high.push_back(span("x", 200, 86));
  five_high.push_back(span("y", 200, 74));
  // B shares only three rows with A.
  std::vector<TextSpan> three_shared;
  for (float y : kRowsY) three_shared.push_back(span("A", 0, y));
  // B has five spans, but 200 and 210 match no row of A. Only 100, 90 and 80 are common to both
  // columns.
  for (float y : {100.0f, 90.0f, 80.0f, 200.0f, 210.0f}) three_shared.push_back(span("B", 100, y));
  three_shared.push_back(span("x", 200, 86));
  three_shared.push_back(span("y", 200, 74));

  // The last two cases use identical positions and differ only in the third column's text: "1.", "
  // 2)" and "3." read as list markers and block the reorder, while bare "1", "2" and "3" do not.
  // The band limits 100.5 and 28.5 are exact in binary floating point, so that case really sits on
  // the boundary.
  const RowCase cases[] = {
      {"nine spans", nine, false},
      {"one x-group", one_column, false},
      {"largest group of five", five_high, false},
      {"three shared rows", three_shared, false},
      {"a clean grid", grid_with({span("C100", 200, 100), span("C70", 200, 70)}), false},
      {"one sparse span in the band", grid_with({span("x", 200, 86)}), false},
      {"sparse spans exactly at the band limits", grid_with({span("x", 200, 100.5f), span("y", 200, 28.5f)}), false},
      {"an aligned list marker column", grid_with({span("1.", 200, 86), span(" 2)", 200, 74), span("3.", 200, 62)}), false},
      {"the same column without markers", grid_with({span("1", 200, 86), span("2", 200, 74), span("3", 200, 62)}), true},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pass works in place, so it gets a copy and the case keeps the input order for the
    // comparison.
    std::vector<TextSpan> spans = c.spans;
    detect_tables_from_spans(spans);
    EXPECT_EQ(texts(spans) != texts(c.spans), c.reordered);
  }
}

TEST(PageTables, RowAlignmentSnapsSparseLinesIntoRows) {
  std::vector<TextSpan> spans = grid_with({span("x86", 200, 86), span("y74", 200, 74)});
  detect_tables_from_spans(spans);
  // 86 snaps to 100 + 1 (its row key one above the row of 100), 74 to 80 + 1
  // (the same key as 80, after A80 and B80 by x).
  EXPECT_EQ(texts(spans), (std::vector<std::string>{"x86", "A100", "B100", "A90", "B90", "A80", "B80", "y74", "A70",
                                                    "B70", "A60", "B60", "A50", "B50", "A40", "B40", "A30", "B30"}));
}

TEST(PageTables, RowAlignmentSurvivesNaNPositions) {
  // NaN compares false with everything, which breaks the ordering a sort comparator must provide.
  // One span has a NaN x and another a NaN y, so both sort keys are exercised.
  std::vector<TextSpan> spans =
      grid_with({span("x86", 200, 86), span("y74", 200, 74), span("nx", NAN, 50), span("ny", 300, NAN)});
  detect_tables_from_spans(spans);
  // 16 grid spans plus 4 extras: none may be lost or duplicated. The assertion also guards the
  // index below.
  ASSERT_EQ(spans.size(), 20u);
  EXPECT_EQ(spans[0].text, "ny");  // a NaN y goes first
}

TEST(PageTables, TableCopiesAreDeep) {
  PdfTable t;
  t.column_count = 3;
  PdfTableCell a;
  a.text = "a";
  a.mcids = {1, 1};
  a.bbox = Rect{0, 0, 1, 1};
  // Two cells fill three columns: this one spans 2 and the other takes 1. The row therefore has
  // fewer cells than `column_count`.
  a.colspan = 2;
  PdfTableCell b;
  b.text = "b";
  t.rows.push_back({{a, b}, true});
  PdfTable copy = t;
  // Changing the copy must not reach `t`; shared row or cell storage would show up in the next
  // check.
  copy.rows[0].cells[0].text = "changed";
  EXPECT_EQ(t.rows[0].cells[0].text, "a");
  EXPECT_EQ(t.rows[0].cells.size(), 2u);
  EXPECT_EQ(t.rows[0].cells[0].colspan, 2u);
  const TableDetectionConfig config;
  EXPECT_EQ(config.min_cells, 4u);
  EXPECT_EQ(config.max_columns, 15u);
  // The f suffix matters: 2.8 as a double is not equal to the float 2.8f.
  EXPECT_EQ(config.row_tolerance, 2.8f);
  EXPECT_EQ(config.strategy_a, TableStrategy::kHybrid);
  EXPECT_TRUE(config.enabled);
  EXPECT_FALSE(config.merge_text_tables);
}

// A one-page document whose page has `annots` (the /Annots value) and the
// annotation objects from 10 on.
std::string annotated_pdf(const std::string& annots, const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
  // Objects 1 to 3 are taken by the catalog, page tree and page, so callers must number theirs
  // above that. An empty `annots` leaves the /Annots key out altogether instead of writing an
  // empty value.
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800]" + (annots.empty() ? "" : " /Annots " + annots) +
                  " >>");
  for (const auto& [n, body] : objects) b.obj(n, body);
  return b.finish();
}

// `text` is taken by value and serves as the text already on the page; the pass appends to it. If
// the document does not open, the failure is recorded and the seed comes back unchanged.
std::string annotation_text(const std::string& pdf, std::string text) {
  auto doc = from_bytes(pdf);
  EXPECT_TRUE(doc.ok());
  if (doc.ok()) annotation_text_spans(**doc, 0, text);
  return text;
}

TEST(PageTables, AnnotationText) {
  // Of these, 10, 16, 17 and 18 supply text. Widgets, blank contents, the hidden (2) and no-view
  // (32) flags and a missing subtype yield nothing, while the print flag (4) is no obstacle.
  // Subtype case is ignored and surrounding white space is trimmed. Popup 18 falls back to its own
  // contents because its parent 19 has none.
  const std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {10, "<< /Type /Annot /Subtype /Text /Contents (A popup note) /Popup 11 0 R >>"},
      {11, "<< /Type /Annot /Subtype /Popup /Parent 10 0 R /Contents (own) >>"},
      {12, "<< /Type /Annot /Subtype /Widget /Contents (field) /T (name) >>"},
      {13, "<< /Type /Annot /Subtype /FreeText /Contents (   ) >>"},
      {14, "<< /Type /Annot /Subtype /Link /F 2 /Contents (hidden) >>"},
      {15, "<< /Type /Annot /Subtype /Link /F 32 /Contents (noview) >>"},
      {16, "<< /Type /Annot /Subtype /Link /F 4 /Contents ( printed\n) >>"},
      {17, "<< /Type /Annot /Subtype /freetext /Contents (lower) >>"},
      {18, "<< /Type /Annot /Subtype /Popup /Parent 19 0 R /Contents (popup's own) >>"},
      {19, "<< /Type /Annot /Subtype /Square >>"},
      {20, "<< /Type /Annot /Contents (no subtype) >>"},
      {21, "<< >>"},
      {22, "[11 0 R]"},
  };
  // Also lists 99, which is not defined, and a dictionary written directly in the array; neither
  // adds text.
  const std::string all = "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R 21 0 R 99 0 R "
                          "<< /Subtype /Link /Contents (direct) >>]";
  const std::string pdf = annotated_pdf(all, objects);
  // The note appears once although both 10 and its popup 11 are listed. The next two lines pin the
  // separator: a line feed is added only when the text is not empty and does not already end in
  // one.
  EXPECT_EQ(annotation_text(pdf, "abc"), "abc\nA popup note\nprinted\nlower\npopup's own");
  EXPECT_EQ(annotation_text(pdf, "abc\n"), "abc\nA popup note\nprinted\nlower\npopup's own");
  EXPECT_EQ(annotation_text(pdf, ""), "A popup note\nprinted\nlower\npopup's own");
  // /Annots may be a reference to an array, here object 22. It holds only popup 11, which yields
  // its parent's contents, not its own "own".
  EXPECT_EQ(annotation_text(annotated_pdf("22 0 R", objects), "x"), "x\nA popup note");
  // Nothing to add leaves the text byte for byte.
  EXPECT_EQ(annotation_text(annotated_pdf("", objects), "abc"), "abc");
  // The reference resolves to a dictionary, not an array, so nothing is read even though object 10
  // has usable contents.
  EXPECT_EQ(annotation_text(annotated_pdf("10 0 R", objects), "abc"), "abc");
  EXPECT_EQ(annotation_text(annotated_pdf("[12 0 R 14 0 R]", objects), "abc"), "abc");
  EXPECT_EQ(annotation_text(annotated_pdf("/NotAnArray", objects), "abc"), "abc");
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Text accumulates over all pages in one string, so a repeat on a later page would be seen too. If
// counting pages fails, the loop does not run and the result is empty.
std::string shared_annotation_text(const char* name) {
  auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::shared_testdata_dir() / "pdf" / name));
  EXPECT_TRUE(doc.ok());
  std::string text;
  if (!doc.ok()) return text;
  auto pages = count_pages(**doc);
  for (std::uint64_t i = 0; pages.ok() && i < *pages; ++i) annotation_text_spans(**doc, i, text);
  return text;
}

TEST(PageTables, AnnotationTextOfSharedFiles) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const std::string notes = shared_annotation_text("pdfminer/contrib__issue-1082-annotations.pdf");
  const std::size_t first = notes.find("A popup note");
  // Must stop the test here: npos + 1 wraps to 0, and the next search would start from the
  // beginning again.
  ASSERT_NE(first, std::string::npos) << notes;
  EXPECT_EQ(notes.find("A popup note", first + 1), std::string::npos) << notes;
  // Form widgets contribute nothing.
  EXPECT_EQ(shared_annotation_text("py-pdf/libreoffice-form.pdf"), "");
}

}  // namespace
}  // namespace vostrel::pdf

#include "capture_sink.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/text_assembly_options.h"

namespace vostrel::pdf {
namespace {

// The fixtures of tests/fixtures/pdf-tables (made by make_fixtures.sh).
std::vector<PdfTable> fixture_tables(const std::filesystem::path& path) {
  // Failures to open or extract are reported here because the callers that expect no tables would
  // otherwise pass on the empty vector.
  auto doc = from_bytes(vostrel::testing::read_file(path));
  if (!doc) {
    ADD_FAILURE() << path;
    return {};
  }
  auto spans = extract_page_spans(**doc, 0);
  if (!spans) {
    ADD_FAILURE() << path;
    return {};
  }
  TextAssemblyOptions options;
  options.detect_tables = true;
  return detect_page_tables(**doc, 0, *spans, options);
}

std::filesystem::path table_fixture(const char* name) {
  return vostrel::testing::fixtures_dir() / "pdf-tables" / name;
}

TEST(PageTablesFixtures, HorizontalRulePageGivesSixByThree) {
  // Not damage: the debug line names the detector that found the table.
  testing::CaptureSink sink(LogLevel::kDebug);
  const std::vector<PdfTable> t = fixture_tables(table_fixture("horizontal_rules.pdf"));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].column_count, 3u);
  ASSERT_EQ(t[0].rows.size(), 6u);
  EXPECT_EQ(t[0].rows[0].cells[0].text, "Region");
  EXPECT_EQ(t[0].rows[5].cells[2].text, "30%");
  EXPECT_EQ(sink.count("Found 1 table(s) via hybrid spatial detection for page 0"), 1);
}

TEST(PageTablesFixtures, CalcSheetWithAllBordersKeepsTheMergedHeader) {
  const std::vector<PdfTable> t = fixture_tables(table_fixture("calc_all_borders.pdf"));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].column_count, 4u);
  ASSERT_EQ(t[0].rows.size(), 4u);
  // Three cells cover four columns because "Region" spans two: 2 + 1 + 1.
  ASSERT_EQ(t[0].rows[0].cells.size(), 3u);
  EXPECT_EQ(t[0].rows[0].cells[0].text, "Region");
  EXPECT_EQ(t[0].rows[0].cells[0].colspan, 2u);
  EXPECT_EQ(t[0].rows[3].cells[1].text, "Hub");
}

TEST(PageTablesFixtures, BulletedListGivesNoTables) {
  EXPECT_TRUE(fixture_tables(table_fixture("bulleted_list.pdf")).empty());
}

TEST(PageTablesFixtures, MulticolumnProseGivesNoTables) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  EXPECT_TRUE(fixture_tables(vostrel::testing::shared_testdata_dir() / "pdf" / "py-pdf" / "multicolumn.pdf").empty());
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// /Length counts only `content`; the line feed before endstream is not part of the stream data.
std::unique_ptr<PdfDocument> page_with_content(const std::string& content) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>");
  b.obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : nullptr;
}

// Each rule is stroked on its own, giving n separate paths. y runs from 10 to 709 and then starts
// over, which keeps every rule on the 800-high page. Beyond 700 rules some coincide, and the limit
// test relies on those repeats being counted too.
std::string rules(int n) {
  std::string c;
  for (int i = 0; i < n; ++i) c += "10 " + std::to_string(10 + (i % 700)) + " m 300 " + std::to_string(10 + (i % 700)) + " l S\n";
  return c;
}

TEST(SpatialRoute, PathLimitCases) {
  struct Case {
    int rules;
    bool swept;
  };
  // Not damage: past the limit no table shape is looked for, and every word
  // stays in the page's paragraphs; the line says why there is no table.
  for (const Case c : {Case{1500, true}, Case{1501, false}}) {
    // A new sink per case keeps the count of one from leaking into the next.
    testing::CaptureSink sink(LogLevel::kDebug);
    auto doc = page_with_content(rules(c.rules));
    const auto in = spatial_table_inputs(*doc, 0, {}, TextAssemblyOptions{});
    EXPECT_EQ(in.has_value(), c.swept) << c.rules;
    EXPECT_EQ(sink.count("Page 0 has 1501 line/rect paths (> 1500) \u2014 skipping spatial table sweep"),
              c.swept ? 0 : 1);
  }
}

TEST(SpatialRoute, PageFrameAndShapeCases) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t kept;  // paths handed on; none at all gives no inputs
  };
  // The page is 600 by 800, so 540 by 720 is exactly 90 percent in both directions and 534 by 712
  // is 89 percent. The boundary value itself already counts as a page frame.
  const std::vector<Case> cases = {
      {"frame of 90 percent dropped", "0 0 540 720 re S", 0},
      {"box of 89 percent kept", "0 0 534 712 re S", 1},
      {"curve dropped", "10 10 m 20 30 40 50 60 10 c S", 0},
      {"diagonal dropped", "10 10 m 200 300 l S", 0},
      {"rule and vertical rule kept", "10 10 m 300 10 l S 10 10 m 10 300 l S", 2},
  };
  for (const Case& c : cases) {
    auto doc = page_with_content(c.content);
    const auto in = spatial_table_inputs(*doc, 0, {}, TextAssemblyOptions{});
    // No inputs and an empty path list both count as 0 here.
    EXPECT_EQ(in ? in->paths.size() : 0u, c.kept) << c.name;
  }
  // Both strategies Text run without paths; merge_text_tables is cleared.
  TextAssemblyOptions text_only;
  TableDetectionConfig config;
  config.strategy_a = config.strategy_b = TableStrategy::kText;
  // The default is false, so it is set to true to make the clearing visible.
  config.merge_text_tables = true;
  text_only.table_detection = config;
  // An empty page has no paths, so only the text strategies can explain why inputs are still
  // returned.
  auto doc = page_with_content("");
  const auto in = spatial_table_inputs(*doc, 0, {}, text_only);
  ASSERT_TRUE(in.has_value());
  EXPECT_FALSE(in->config.merge_text_tables);
}

}  // namespace
}  // namespace vostrel::pdf
