/*
 * Exercises the table finders of the PDF engine on small pages built by hand: tables found from
 * text alone, from horizontal rules, and from the combined entry point, plus the split of a page
 * into columns and the joining of page words into spans. Small builders place spans, words and
 * rules at known coordinates, with y growing upwards, and the tests check counts, cell texts and
 * row order. Where row, edge-cluster and nearest-band searches are concerned, a plain full search
 * computed in the test, or the simple function itself, serves as the reference, often with exact
 * float equality. Random pages come from generators with fixed seeds, and the large pages are
 * there to expose quadratic work. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/spatial_tables.h"

namespace vostrel::pdf {
namespace {

// The box is as tall as the font size, so a span's centre lies at y + size / 2: the default size
// of 10 puts it 5 above `y`. Row expectations further down depend on that centre and not on `y`
// itself.
TextSpan span(std::string text, float x, float y, float w = 30, float size = 10) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = {x, y, w, size};
  s.font_size = size;
  return s;
}

// A header and `rows` body rows of words and numbers at the given left edges.
std::vector<TextSpan> grid_page(const std::vector<float>& lefts, int rows, float row_gap = 14) {
  std::vector<TextSpan> out;
  const char* heads[] = {"Name", "Count", "Price", "Total", "Note", "Extra"};
  // The headings repeat after six columns, so a wider page still has text in its first row.
  for (std::size_t c = 0; c < lefts.size(); ++c) out.push_back(span(heads[c % 6], lefts[c], 700));
  // Body rows count from 1 because the heading sits at 700 itself; row r lies at 700 - row_gap *
  // r. Past the first column a cell reads r * 10 + c, so the text alone tells where it came from:
  // row 6, column 3 gives "63".
  for (int r = 1; r <= rows; ++r)
    for (std::size_t c = 0; c < lefts.size(); ++c)
      out.push_back(span(c == 0 ? "item" + std::to_string(r) : std::to_string(r * 10 + static_cast<int>(c)),
                         lefts[c], 700 - row_gap * static_cast<float>(r)));
  return out;
}

// The cases fix the limits of what counts as a figure: eight digits pass and nine do not, one
// decimal point is allowed even at the end, and a sign or a percent sign needs a digit beside it.
// The minus sign U+2212 works like a hyphen, and no-break and ideographic spaces around the digit
// are ignored. A thousands comma, full-width digits and bytes that are not UTF-8 all make the text
// non-numeric.
TEST(TextTables, NumericCellTextCases) {
  struct Case {
    const char* text;
    bool numeric;
  };
  const Case cases[] = {
      {"12.5%", true},   {"\u22123", true},  {"+0.25", true},   {"7.", true},        {" 42 ", true},
      {"1,234", false},  {"12.5.1", false},  {"%", false},      {"-", false},        {"\u2212", false},
      {"123456789", false}, {"12345678", true}, {".", false},   {"", false},         {"abc", false},
      {"-%", false},     {"\u00a05\u3000", true}, {"\uff11\uff12", false}, {"\xc0\xb1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_numeric_cell_text(c.text), c.numeric) << c.text;
}

TEST(TextTables, NearestBandTiesGoToTheFirst) {
  std::vector<GridBand> bands(3);
  bands[0].centre = 0;
  bands[1].centre = 10;
  bands[2].centre = 20;
  // The value 5 is equally far from 0 and 10, so the lower index wins. For 15.001 the distances
  // are 5.001 and 4.999, which is enough of a difference for the later band. A NaN is at no
  // distance from anything and falls to index 0, so a caller can use the result as an index
  // whenever there is a band.
  EXPECT_EQ(nearest_band(bands, 5), 0u);
  EXPECT_EQ(nearest_band(bands, 15.001f), 2u);
  EXPECT_EQ(nearest_band(bands, std::numeric_limits<float>::quiet_NaN()), 0u);
}

TEST(TextTables, RowsTopFirst) {
  const std::vector<TextSpan> spans = {span("a", 0, 100), span("b", 50, 101), span("c", 0, 200)};
  // With boxes 10 tall the centres are 105, 106 and 205. The first two differ by 1, under the
  // tolerance of 2.8, and share a row.
  const std::vector<GridBand> rows = cluster_span_rows(spans, 2.8f);
  ASSERT_EQ(rows.size(), 2u);
  // A band holds indices into the input and not copies of spans. The highest row comes first,
  // although its span is last in the input.
  EXPECT_EQ(rows[0].spans, std::vector<std::uint64_t>{2});
  EXPECT_EQ(rows[1].spans, (std::vector<std::uint64_t>{0, 1}));
}

TEST(TextTables, FindsOneTableOfFourColumns) {
  const std::vector<TextSpan> spans = grid_page({50, 150, 250, 350}, 6);
  const std::vector<PdfTable> t = detect_text_table(spans, TableDetectionConfig{});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].column_count, 4u);
  // Six body rows and the heading line make seven; row 0 is the heading, so row 6 is the last body
  // row.
  ASSERT_EQ(t[0].rows.size(), 7u);
  EXPECT_EQ(t[0].rows[0].cells[0].text, "Name");
  EXPECT_EQ(t[0].rows[6].cells[3].text, "63");
}

TEST(TextTables, DetectionCases) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    TableDetectionConfig config;
    std::size_t tables;
  };
  TableDetectionConfig off;
  off.enabled = false;
  TableDetectionConfig two_max;
  // Four columns against a limit of two must give no table at all, not a table cut down to two
  // columns.
  two_max.max_columns = 2;
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0},
      {"single span", {span("x", 0, 0)}, {}, 0},
      {"disabled", grid_page({50, 150, 250, 350}, 6), off, 0},
      // 20 apart merge into one band with only two bands.
      {"two close columns merge", grid_page({50, 70}, 6), {}, 0},
      {"one row", grid_page({50, 150, 250}, 0), {}, 0},
      {"too many columns", grid_page({50, 150, 250, 350}, 6), two_max, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_text_table(c.spans, c.config).size(), c.tables) << c.name;
}

TEST(TextTables, TextsDrawnOverEachOtherAreNoRows) {
  // A page and a stamp over it: "Page 1 - red" at 24 and "Original page 0"
  // at 15 on one baseline, a second stamp lower down. Apart by more than
  // their sizes, the same words make a table of three rows.
  const auto page = [](float stamp_y) {
    std::vector<TextSpan> s;
    const char* a[] = {"Page", "1", "- red"};
    const char* b[] = {"Original", "page", "0"};
    const char* c[] = {"Page", "1", "- green"};
    // The three lines are pushed interleaved, so the rows can't come from the input order. The
    // words start at 72, 132 and 192 and are 40 wide, which leaves clear gaps of 20 between
    // columns; only the vertical placing can spoil the table.
    for (int k = 0; k < 3; ++k) {
      s.push_back(span(a[k], 72.0f + 60.0f * static_cast<float>(k), 720, 40, 24));
      s.push_back(span(b[k], 72.0f + 60.0f * static_cast<float>(k), stamp_y, 40, 15));
      s.push_back(span(c[k], 72.0f + 60.0f * static_cast<float>(k), 660, 40, 24));
    }
    return s;
  };
  // At 720 the two texts cover 720 to 744 and 720 to 735, with centres 732 and 727.5: too far
  // apart for one row, yet overlapping in height. At 690 the stamp covers 690 to 705, clear of the
  // lines at 720 and at 660 to 684.
  EXPECT_TRUE(detect_text_table(page(720), TableDetectionConfig{}).empty());
  const std::vector<PdfTable> apart = detect_text_table(page(690), TableDetectionConfig{});
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_EQ(apart[0].rows.size(), 3u);
}

TEST(TextTables, CentredLinesAreNoTable) {
  // The name and date lines of a title page, each centred on x = 276; the
  // same words with the first of each line at 180 and the rest from 250
  // are a table.
  struct Word {
    const char* text;
    float x, y, w;
  };
  const Word words[] = {{"Sample", 178.1f, 498.6f, 62.0f},   {"PDF", 245.2f, 498.6f, 37.9f},
                        {"Document", 288.3f, 498.6f, 86.1f}, {"Robert", 235.8f, 444.8f, 39.1f},
                        {"Maron", 278.4f, 444.8f, 38.3f},    {"Grzegorz", 216.0f, 426.9f, 53.2f},
                        {"Grudzinski", 272.7f, 426.9f, 63.8f}, {"February", 223.4f, 392.8f, 51.8f},
                        {"20,", 278.8f, 392.8f, 17.9f},      {"1999", 300.4f, 392.8f, 28.7f}};
  const auto page = [&](bool centred) {
    std::vector<TextSpan> s;
    float shift = 0;
    for (std::size_t k = 0; k < std::size(words); ++k) {
      const Word& w = words[k];
      // A new line starts where y changes. Comparing floats for equality is sound here because the
      // words of one line carry the same literal.
      const bool first = k == 0 || words[k - 1].y != w.y;
      // The shift is set at a line's second word and kept for the rest of it, so the later words
      // keep their spacing: "PDF" moves from 245.2 to 250, a shift of 4.8, and "Document" from
      // 288.3 to 293.1. Testing `k == 1` first keeps `k - 2` from wrapping below zero.
      if (!first && (k == 1 || words[k - 2].y != w.y)) shift = 250 - w.x;  // second word of its line
      const float x = centred ? w.x : first ? 180.0f : w.x + shift;
      s.push_back(span(w.text, x, w.y, w.w, 14));
    }
    return s;
  };
  EXPECT_TRUE(detect_text_table(page(true), TableDetectionConfig{}).empty());
  EXPECT_EQ(detect_text_table(page(false), TableDetectionConfig{}).size(), 1u);
}

// Columns of figures set flush right line up on their right edges only,
// their left edges and middles scattered: they are columns of a table.
TEST(TextTables, FlushRightFiguresStayATable) {
  TableDetectionConfig merged;
  merged.merge_text_tables = true;
  std::vector<TextSpan> figures;
  // Neither column may line up on the left. The first has right edges at 300 and left edges at
  // 282, 258, 270 and 246; the second takes the widths in reverse, ending at 400 and starting at
  // 346, 370, 358 and 382.
  const float widths[] = {18, 42, 30, 54};
  for (int r = 0; r < 4; ++r) {
    const float y = 700.0f - 14.0f * static_cast<float>(r);
    figures.push_back(span("item" + std::to_string(r), 40, y, 40));
    figures.push_back(span("1" + std::string(static_cast<std::size_t>(r + 1), '0'), 300 - widths[r], y, widths[r]));
    figures.push_back(span("2" + std::string(static_cast<std::size_t>(4 - r), '5'), 400 - widths[3 - r], y, widths[3 - r]));
  }
  EXPECT_EQ(detect_text_table(figures, TableDetectionConfig{}).size(), 1u);
  // There are no paths on this page, so the combined detector can find the table only through its
  // text search, which `merge_text_tables` switches on.
  EXPECT_EQ(detect_spatial_tables(figures, {}, merged).size(), 1u);
}

TEST(TextTables, OverlappingColumnRangesMerge) {
  // Left edges 0..40 step 10 and 35..: the first band's range reaches the second's.
  std::vector<TextSpan> spans;
  for (int r = 0; r < 5; ++r) {
    spans.push_back(span("a", static_cast<float>(r * 10), 100.0f - 14.0f * static_cast<float>(r)));
    spans.push_back(span("b", 200, 100.0f - 14.0f * static_cast<float>(r)));
  }
  TableDetectionConfig config;
  config.column_merge_tolerance = 1;
  const std::vector<PdfTable> t = detect_text_table(spans, config);
  for (const PdfTable& table : t) EXPECT_LE(table.column_count, 2u);
}

TEST(TextTables, SparseColumnIsPruned) {
  std::vector<TextSpan> spans = grid_page({50, 150, 250}, 4);
  // At y 672 the stray shares the second body row, so it adds a column but no row. The row count
  // stays at five, and the fourth column has text in just one of them.
  spans.push_back(span("stray", 400, 700 - 14 * 2));
  std::vector<GridBand> cols;
  // The columns are set by hand and filled by nearest left edge, which keeps this test independent
  // of how the detector would cluster columns on the same page.
  for (float x : {50.f, 150.f, 250.f, 400.f}) cols.push_back(GridBand{{}, x, x, x});
  for (std::uint64_t i = 0; i < spans.size(); ++i) cols[nearest_band(cols, spans[i].bbox.x)].spans.push_back(i);
  const std::vector<GridBand> rows = cluster_span_rows(spans, 2.8f);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(prune_sparse_columns(cols, rows, spans).size(), 3u);
  // Fewer than two kept: all are returned.
  const std::vector<GridBand> lone = {cols[3], cols[3]};
  EXPECT_EQ(prune_sparse_columns(lone, rows, spans).size(), 2u);
}

TEST(TextTables, AlignmentColumnsNeedThreeLines) {
  std::vector<TextSpan> spans;
  // Right-aligned figures: right edges at 200 on four lines, ragged left edges.
  const float widths[] = {20, 60, 100, 140};
  // The left edges fall at 180, 140, 100 and 60, each 40 from the next and so beyond the tolerance
  // of 15. None of them gathers a second line; only the shared right edge at 200 can form a
  // column.
  for (int r = 0; r < 4; ++r) spans.push_back(span("1", 200 - widths[r], 100.0f - 14.0f * static_cast<float>(r), widths[r]));
  const std::vector<GridBand> cols = alignment_columns(spans, 15, 2.8f);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_FLOAT_EQ(cols[0].centre, 200);
  // Spans go to the nearest column whatever the distance, so even the one whose left edge is at 60
  // is counted under the column at 200.
  EXPECT_EQ(cols[0].spans.size(), 4u);
  // Two lines remain, one short of the three a position needs, although their right edges still
  // agree exactly.
  spans.pop_back();
  spans.pop_back();
  EXPECT_TRUE(alignment_columns(spans, 15, 2.8f).empty());
}

// The edge clusters as first built: every edge tries each cluster in turn.
std::vector<float> cluster_means_by_full_search(const std::vector<TextSpan>& spans, float tolerance,
                                                float line_tolerance) {
  // Each line is known by the centre of the first span seen on it, and that centre never moves.
  // The input order can therefore decide which line a span counts for when centres lie near the
  // tolerance.
  std::vector<float> line_centres;
  std::vector<std::pair<float, std::size_t>> edges;
  for (const TextSpan& s : spans) {
    const float cy = s.bbox.y + 0.5f * s.bbox.height;
    auto it = std::find_if(line_centres.begin(), line_centres.end(),
                           [&](float c) { return std::fabs(cy - c) < line_tolerance; });
    // When no line matches, the iterator is at the end and the index equals the current size,
    // which is the index the push below then gives the new line. Taking it after the push would
    // not work, as the push may invalidate `it`.
    const std::size_t line = static_cast<std::size_t>(it - line_centres.begin());
    if (it == line_centres.end()) line_centres.push_back(cy);
    // Left and right edges go into one list under the same line number, so a cluster may mix both
    // kinds and a span with both edges in it still counts for a single line.
    edges.push_back({s.bbox.x, line});
    edges.push_back({s.bbox.x + s.bbox.width, line});
  }
  // The comparison is total even with NaN in the list. A plain `<` would not be a valid ordering
  // there, and the sort would have undefined behaviour.
  std::stable_sort(edges.begin(), edges.end(),
                   [](const auto& a, const auto& b) { return compare_f32(a.first, b.first) < 0; });
  std::vector<float> means;
  std::vector<std::size_t> counts;
  std::vector<std::vector<std::size_t>> lines;
  for (const auto& [v, line] : edges) {
    // The first cluster in range wins, even if a later one is nearer. The negated test also sends
    // NaN on: its distance is never below the tolerance, so every NaN edge opens a cluster of its
    // own and can't reach three lines.
    std::size_t i = 0;
    while (i < means.size() && !(std::fabs(v - means[i]) < tolerance)) ++i;
    if (i == means.size()) {
      means.push_back(v);
      counts.push_back(1);
      lines.push_back({line});
      continue;
    }
    // The mean is updated in place: 100 followed by 104 gives 104 / 2 + (1 / 2) * 100 = 102. The
    // form of the arithmetic matters, because results are compared for exact equality and an
    // equivalent formula could round differently.
    const float n = static_cast<float>(++counts[i]);
    means[i] = v / n + ((n - 1.0f) / n) * means[i];
    lines[i].push_back(line);
  }
  std::vector<float> out;
  for (std::size_t i = 0; i < means.size(); ++i) {
    // Distinct lines are what count, not edges. `unique` drops neighbours only, hence the sort
    // first. More than two lines are needed, so many edges on two lines still give nothing.
    std::sort(lines[i].begin(), lines[i].end());
    lines[i].erase(std::unique(lines[i].begin(), lines[i].end()), lines[i].end());
    if (lines[i].size() > 2) out.push_back(means[i]);
  }
  std::stable_sort(out.begin(), out.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  return out;
}

// Words on jittered lines and columns; a stray of no position if asked.
std::vector<TextSpan> scattered_words(std::mt19937& rng, bool stray) {
  std::uniform_int_distribution<int> column(0, 7), line(0, 30), jitter(-40, 40), width(5, 120);
  std::vector<TextSpan> spans;
  for (int i = 0; i < 150; ++i) {
    // Both draws sit in one expression whose operand order C++ leaves open, and the distributions
    // differ between standard libraries. The same seed may therefore give other pages elsewhere;
    // the tests allow for this by computing the expected result from the page itself.
    const float x = 40.0f + 60.0f * static_cast<float>(column(rng)) + 0.25f * static_cast<float>(jitter(rng));
    const float y = 700.0f - 12.0f * static_cast<float>(line(rng)) + 0.05f * static_cast<float>(jitter(rng));
    spans.push_back(span("w", x, y, static_cast<float>(width(rng))));
  }
  // Only x is NaN. The span still has a centre at 505 and takes part in a row like the others,
  // while both its edges are NaN.
  if (stray) spans.push_back(span("w", std::numeric_limits<float>::quiet_NaN(), 500));
  return spans;
}

// Rows as first built: spans in a stable sort by centre, each trying every
// row in turn.
std::vector<GridBand> rows_by_full_search(const std::vector<TextSpan>& spans) {
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto cy = [&](std::size_t i) { return spans[i].bbox.y + 0.5f * spans[i].bbox.height; };
  // Ties must keep the input order, since the order of span indices inside a row is compared too.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(cy(a), cy(b)) < 0; });
  std::vector<GridBand> want;
  for (std::size_t i : order) {
    const float v = cy(i);
    // The tolerance here must equal the one `expect_rows_match` passes to the real function. For
    // NaN, and for two equal infinities, the difference is NaN and the test fails, so each such
    // span opens its own row.
    auto it = std::find_if(want.begin(), want.end(), [&](const GridBand& b) { return std::fabs(v - b.centre) < 2.8f; });
    if (it == want.end()) {
      want.push_back(GridBand{{i}, v, v, v});
      continue;
    }
    it->spans.push_back(i);
    it->lower = std::min(it->lower, v);
    it->upper = std::max(it->upper, v);
    // The count already includes the span just pushed, so the running mean weighs the new centre
    // by 1 / n. Later spans are measured against this moving mean and not against the row's first
    // centre.
    const float n = static_cast<float>(it->spans.size());
    it->centre = v / n + ((n - 1.0f) / n) * it->centre;
  }
  // Rows were built from the bottom up; this turns them top first, the order the real function
  // returns. Rows of equal centre stay in the order they were opened.
  std::stable_sort(want.begin(), want.end(),
                   [](const GridBand& a, const GridBand& b) { return compare_f32(a.centre, b.centre) > 0; });
  return want;
}

void expect_rows_match(const std::vector<TextSpan>& spans, int page) {
  const std::vector<GridBand> want = rows_by_full_search(spans);
  const std::vector<GridBand> got = cluster_span_rows(spans, 2.8f);
  // Rows are indexed on both sides below, so a different count has to stop here. The assertion
  // leaves this helper only; the caller goes on with its next page.
  ASSERT_EQ(got.size(), want.size()) << "page " << page;
  for (std::size_t r = 0; r < got.size(); ++r) {
    EXPECT_EQ(got[r].spans, want[r].spans) << "page " << page << " row " << r;
    // NaN is unequal to itself, so it is replaced by 0 on both sides before comparing. Other
    // centres must agree to the last bit, since the comparison allows no tolerance.
    EXPECT_EQ(std::isnan(got[r].centre) ? 0.0f : got[r].centre, std::isnan(want[r].centre) ? 0.0f : want[r].centre);
  }
}

TEST(TextTables, RowBandsMatchAFullSearch) {
  std::mt19937 rng(11);
  // One generator runs through all the pages, so each differs from the last, and every tenth also
  // carries the stray without a position. The page number in a failure message is enough to find
  // it again.
  for (int page = 0; page < 200; ++page) expect_rows_match(scattered_words(rng, page % 10 == 0), page);
}

TEST(TextTables, RowBandsOfEqualAndUnorderedCentresMatchAFullSearch) {
  // Signed zeros sort as one value, NaNs last and equal, ties in span order.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The last page shows the moving mean at work. Sorted, it reads 1, 1, 2, 2, 3, 3, 99, 100; the
  // mean goes 1, 1, 1.33, 1.5, 1.8, 2, so the first six share a row and the last two form another.
  const std::vector<std::vector<float>> pages = {
      {-0.0f, 0.0f, -0.0f, 1.0f, 0.0f},
      {nan, 5.0f, -nan, 5.0f, nan, -5.0f},
      {inf, -inf, 0.0f, inf, -inf, -0.0f},
      {3.0f, 1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 100.0f, 99.0f},
  };
  int page = 0;
  for (const std::vector<float>& ys : pages) {
    std::vector<TextSpan> spans;
    // A box of no height centres on its y.
    for (float y : ys) spans.push_back(span("w", static_cast<float>(spans.size()), y, 10, 0));
    expect_rows_match(spans, page++);
  }
}

TEST(TextTables, NearestBandIndexAgreesWithNearestBand) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The lists go beyond ascending centres on purpose: descending, repeated, unsorted, NaN,
  // infinite and very large ones must all give the same index as the plain search, including which
  // of several equal bands is chosen.
  const std::vector<std::vector<float>> lists = {
      {0, 10, 20},
      {20, 10, 0},
      {5},
      {0, 0, 0, 10, 10},
      {10, 10, 0, 0, 0},
      // Centres closer than a thousandth are at one distance.
      {1.0f, 1.0002f, 1.0004f, 1.0009f, 1.5f},
      {-3.0f, -0.0f, 0.0f, 2.5f, 2.5001f, 7.0f},
      {0, 20, 10},
      {0, nan, 10},
      {-inf, 0, inf},
      {1e30f, 2e30f, 3e30f},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> spread(-5.0f, 25.0f);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    std::vector<GridBand> bands;
    for (float c : lists[l]) bands.push_back(GridBand{{}, c, c, c});
    const NearestBandIndex index(bands);
    // Besides special values, each centre is probed just inside and outside a thousandth, and 5 to
    // either side, which is the midpoint where centres are 10 apart. Those are the places where a
    // tie could be settled differently.
    std::vector<float> values = {nan, inf, -inf, 0.0f, -0.0f, 1e31f, -1e31f};
    for (float c : lists[l])
      for (float d : {0.0f, 0.0004f, -0.0004f, 0.0005f, 0.001f, 0.5f, 5.0f, -5.0f}) values.push_back(c + d);
    // The random range reaches 5 beyond the common centres of 0 to 20, so values outside the first
    // and last band are covered as well.
    for (int k = 0; k < 300; ++k) values.push_back(spread(rng));
    for (float v : values) EXPECT_EQ(index(v), nearest_band(bands, v)) << "list " << l << " value " << v;
  }
}

TEST(TextTables, AlignmentColumnsMatchAFullSearch) {
  // Left edges creeping right line by line keep joining the first cluster,
  // whose mean follows them.
  std::vector<TextSpan> creeping;
  // The left edges run from 100 to 124. The last one is 24 from the first but only 14 from 110,
  // the mean of the six before it, so it still joins under a tolerance of 15. The right edges are
  // 44 apart and form no column.
  for (int r = 0; r < 7; ++r)
    creeping.push_back(span("w", 100.0f + 4.0f * static_cast<float>(r), 700.0f - 12.0f * static_cast<float>(r),
                            200.0f + 40.0f * static_cast<float>(r)));
  const std::vector<GridBand> creep = alignment_columns(creeping, 15, 2.8f);
  ASSERT_EQ(creep.size(), 1u);
  EXPECT_EQ(creep[0].centre, cluster_means_by_full_search(creeping, 15, 2.8f).at(0));
  EXPECT_EQ(creep[0].spans.size(), 7u);

  std::mt19937 rng(7);
  for (int page = 0; page < 200; ++page) {
    const std::vector<TextSpan> spans = scattered_words(rng, page % 10 == 0);
    const std::vector<float> want = cluster_means_by_full_search(spans, 15, 2.8f);
    std::vector<float> kept;
    // Neighbouring positions less than 15 apart become one at their plain midpoint, whatever
    // number of edges each had: 100 and 112 give 106. The next position is then measured against
    // 106. No NaN arrives here, because a NaN cluster never reaches three lines.
    for (float p : want) {
      if (kept.empty() || std::fabs(p - kept.back()) >= 15)
        kept.push_back(p);
      else
        kept.back() = (p + kept.back()) * 0.5f;
    }
    std::vector<float> got;
    for (const GridBand& b : alignment_columns(spans, 15, 2.8f)) got.push_back(b.centre);
    std::vector<float> expected;
    for (float p : kept) {
      // A position no span lies nearest to is dropped.
      const bool used = std::any_of(spans.begin(), spans.end(), [&](const TextSpan& s) {
        // Only left edges decide which column a span belongs to, even for a column made by right
        // edges. Ties stay with the earlier column, and a span with NaN for x counts for the first
        // one, since no comparison with it succeeds.
        std::size_t best = 0;
        for (std::size_t k = 1; k < kept.size(); ++k)
          if (std::fabs(s.bbox.x - kept[k]) < std::fabs(s.bbox.x - kept[best])) best = k;
        return kept[best] == p;
      });
      if (used) expected.push_back(p);
    }
    EXPECT_EQ(got, expected) << "page " << page;
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// Every word starts at y 100 and is as tall as its size, so words share a line unless `below`
// moves them.
TextBlock word(std::string text, float x, float w, float size, bool bold = false) {
  TextBlock b;
  b.text = std::move(text);
  b.bbox = {x, 100, w, size};
  b.avg_font_size = size;
  b.is_bold = bold;
  b.font_name = "F";
  return b;
}

// Works on its own copy, so a word can be built and lowered within one expression.
TextBlock below(TextBlock b, float dy) {
  b.bbox.y -= dy;
  return b;
}

// The limit these cases fix is a gap below half the larger font size, with that size taken as at
// least 1.0. At size 10, a gap of 24 - 20 = 4 joins and 25 - 20 = 5 does not. With sizes of NaN or
// 0 the limit is 0.5, so a gap of 0.4 joins and 0.6 does not. A joined pair gets a space when its
// gap is wide enough, as the gaps of 1 and 4 show.
TEST(TableWords, RightToLeftWordsJoinWhenNearlyTouching) {
  struct Case {
    const char* name;
    std::vector<TextBlock> words;
    std::vector<bool> rtl;
    std::vector<std::string> texts;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"Latin never joins", {word("ab", 0, 20, 10), word("cd", 21, 20, 10)}, {false, false}, {"ab", "cd"}},
      // Pieces of one word join as they are; words a space apart keep it.
      {"Arabic pieces touching join", {word("\u0645", 0, 20, 10), word("\u0646", 21, 20, 10)}, {true, true},
       {"\u0645\u0646"}},
      {"Arabic gap 4 < 5 joins with its space", {word("\u0645", 0, 20, 10), word("\u0646", 24, 20, 10)}, {true, true},
       {"\u0645 \u0646"}},
      {"Arabic gap 5 stays apart", {word("\u0645", 0, 20, 10), word("\u0646", 25, 20, 10)}, {true, true},
       {"\u0645", "\u0646"}},
      // Only the incoming word's flag counts.
      {"incoming flag only", {word("\u0645", 0, 20, 10), word("ab", 21, 20, 10)}, {true, false}, {"\u0645", "ab"}},
      {"Latin then Arabic", {word("ab", 0, 20, 10), word("\u0645", 21, 20, 10)}, {false, true}, {"ab\u0645"}},
      // The largest size wins; a NaN size is ignored and 1.0 is the floor.
      {"NaN size ignored", {word("\u0645", 0, 20, nan), word("\u0646", 20.4f, 20, nan)}, {true, true},
       {"\u0645 \u0646"}},
      {"floor of 1.0", {word("\u0645", 0, 20, 0), word("\u0646", 20.6f, 20, 0)}, {true, true}, {"\u0645", "\u0646"}},
      {"first word flagged alone", {word("\u0645", 0, 20, 10)}, {true}, {"\u0645"}},
      // A word ending where the next row's starts is not its neighbour.
      {"Arabic a row below stays apart", {word("\u0645", 0, 20, 10), below(word("\u0646", 21, 20, 10), 12)},
       {true, true}, {"\u0645", "\u0646"}},
      {"Arabic overlapping in height joins", {word("\u0645", 0, 20, 10), below(word("\u0646", 21, 20, 10), 6)},
       {true, true}, {"\u0645\u0646"}},
  };
  for (const Case& c : cases) {
    PageWords page;
    page.words = c.words;
    page.rtl = c.rtl;
    std::vector<std::string> got;
    for (const TextSpan& s : table_words_from_page_words(page)) got.push_back(s.text);
    EXPECT_EQ(got, c.texts) << c.name;
  }
}

// Puts each span's fields on one text line, so that a mismatch prints both lists in full.
// `std::to_string` writes six decimals, so differences smaller than that do not show. A missing id
// is written as "-", which keeps it apart from an id of 0.
std::string table_word_fields(const std::vector<TextSpan>& spans) {
  std::string out;
  for (const TextSpan& s : spans)
    out += s.text + "|" + s.font_name + "|" + std::to_string(s.font_size) + "|" + std::to_string(s.bbox.x) + "," +
           std::to_string(s.bbox.y) + "," + std::to_string(s.bbox.width) + "," + std::to_string(s.bbox.height) +
           "|" + std::to_string(s.font_weight) + (s.italic ? "i" : "") + "|" +
           (s.mcid ? std::to_string(*s.mcid) : "-") + "\n";
  return out;
}

// Reading the words in place gives the spans that consuming them gives:
// joins weigh sizes and font names by character counts, bold and italic
// carry over, a shared id stays; the upright reading leaves turned words out.
TEST(TableWords, ReadInPlaceAsWhenConsumed) {
  auto with_chars = [](TextBlock b, std::size_t n, std::string font, std::optional<std::uint32_t> mcid) {
    // The contents of the characters don't matter here; their number is the weight the word has
    // when joined words settle on a size and a font name.
    b.chars.resize(n);
    b.font_name = std::move(font);
    b.mcid = mcid;
    return b;
  };
  PageWords page;
  // The first three words have gaps of 2 and 1 at sizes of 10 to 14, so they join without a space.
  // Their sizes, fonts, ids and character counts differ, which makes the joined fields depend on
  // the weighing and not on the first or last word alone.
  page.words = {with_chars(word("\u0645", 0, 20, 10), 1, "A", 3),
                with_chars(word("\u0646\u0647", 22, 20, 14, true), 2, "B", 3),
                with_chars(word("\u0644", 43, 20, 12), 4, "C", 5),
                with_chars(word("ab", 100, 20, 10), 2, "D", std::nullopt),
                with_chars(word("up", 130, 20, 10), 2, "E", 7)};
  page.words[4].rotation = 90;
  page.words[3].is_italic = true;
  page.rtl = {true, true, true, false};  // shorter than the words: the last one counts as not
  const std::string in_place = table_word_fields(table_words_of(page, false));
  EXPECT_EQ(in_place, table_word_fields(table_words_from_page_words(page)));
  EXPECT_EQ(in_place.substr(0, in_place.find('|')), "\u0645\u0646\u0647\u0644") << in_place;
  // The turned word is the last one, so dropping it leaves four words matched by four flags.
  // Reading the full page upright must then equal consuming this shorter page.
  PageWords upright = page;
  upright.words.pop_back();
  EXPECT_EQ(table_word_fields(table_words_of(page, true)), table_word_fields(table_words_from_page_words(upright)));
}

TEST(TableWords, SpanFieldsFromTheWord) {
  PageWords page;
  page.words = {word("Bold", 10, 30, 12, true), word("plain", 60, 30, 9)};
  page.words[1].mcid = 4;
  page.words[1].is_italic = true;
  page.rtl = {false, false};
  const std::vector<TextSpan> spans = table_words_from_page_words(page);
  ASSERT_EQ(spans.size(), 2u);
  // Boldness becomes a weight of 700 and anything else 400. The two Latin words stay separate
  // spans, so the fields can be checked word by word.
  EXPECT_EQ(spans[0].font_weight, 700);
  EXPECT_EQ(spans[1].font_weight, 400);
  EXPECT_FLOAT_EQ(spans[0].font_size, 12);
  EXPECT_EQ(spans[0].font_name, "F");
  EXPECT_FLOAT_EQ(spans[1].bbox.x, 60);
  EXPECT_EQ(spans[1].mcid, std::optional<std::uint32_t>(4));
  EXPECT_TRUE(spans[1].italic);
  EXPECT_TRUE(spans[1].advances.empty());
  EXPECT_EQ(spans[1].rotation, 0);
}

}  // namespace
}  // namespace vostrel::pdf

#include "path_objects.h"

namespace vostrel::pdf {
namespace {

using test_paths::box;
using test_paths::fill;
using test_paths::line;

// Header between rules at 700 and 685, five body lines down to the rule at 600.
std::vector<TextSpan> ruled_page_text() {
  // Headings cover 688 to 698, inside the band from 685 to 700. The body lines start at 665 and
  // end at 609, just above the lowest rule at 600, so every word lies between the outer rules.
  std::vector<TextSpan> s;
  const char* heads[] = {"Region", "Units", "Share"};
  for (int c = 0; c < 3; ++c) s.push_back(span(heads[c], 60.0f + 100.0f * static_cast<float>(c), 688));
  const char* names[] = {"north", "south", "east", "west", "centre"};
  for (int r = 0; r < 5; ++r) {
    const float y = 665.0f - 14.0f * static_cast<float>(r);
    s.push_back(span(names[r], 60, y));
    s.push_back(span(std::to_string(100 + r), 160, y));
    s.push_back(span(std::to_string(10 + r) + "%", 260, y));
  }
  return s;
}

std::vector<PathObject> three_rules(float x0 = 50, float x1 = 350) {
  return {line(x0, 700, x1, 700), line(x0, 685, x1, 685), line(x0, 600, x1, 600)};
}

TEST(HorizontalRuleTables, ThreeRulesGiveTheWholeTable) {
  const std::vector<PdfTable> t = detect_horizontal_rule_tables(ruled_page_text(), three_rules(), {});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].column_count, 3u);
  ASSERT_EQ(t[0].rows.size(), 6u);
  EXPECT_EQ(t[0].rows[0].cells[0].text, "Region");
  // Row 5 is the last body line, r = 4, whose share is 10 + 4; the header takes row 0.
  EXPECT_EQ(t[0].rows[5].cells[2].text, "14%");
}

TEST(HorizontalRuleTables, PageCases) {
  struct Case {
    const char* name;
    std::vector<PathObject> paths;
    std::size_t tables;
  };
  std::vector<PathObject> with_box = three_rules();
  // The filled box is far below and to the right of the rules and touches none of them, so it can
  // only matter by being on the page.
  with_box.push_back(fill(400, 100, 50, 50, RgbFloat{0.9f, 0.9f, 0.9f}));
  std::vector<PathObject> crossed = three_rules();
  // Runs up the left ends of the rules from the lowest to the highest and meets all of them, as
  // the border of a ruled grid would.
  crossed.push_back(line(50, 600, 50, 700));
  std::vector<PathObject> touching_one = three_rules();
  touching_one.push_back(line(50, 690, 50, 720));  // crosses only the top rule
  std::vector<PathObject> close_pair = three_rules();
  close_pair.push_back(line(50, 701.5f, 350, 701.5f));  // one position with the top rule
  const std::vector<Case> cases = {
      {"no paths", {}, 0},
      {"a box anywhere", with_box, 0},
      {"vertical rule crossing two", crossed, 0},
      {"vertical rule crossing one", touching_one, 1},
      {"rules of 80 never form bands", three_rules(50, 130), 0},
      {"rules 1.5 apart are one position", close_pair, 1},
      {"a single rule", {line(50, 700, 350, 700)}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_horizontal_rule_tables(ruled_page_text(), c.paths, {}).size(), c.tables) << c.name;
}

TEST(HorizontalRuleTables, RulesSharingTooLittleExtentFormSeparateGroups) {
  // Sharing 150 of 350 the top rule forms its own group and the header is
  // lost; sharing 250 of 270 the three rules make one table.
  std::vector<TextSpan> text = ruled_page_text();
  const std::vector<PathObject> apart = {line(50, 700, 300, 700), line(150, 685, 400, 685), line(150, 600, 400, 600)};
  const std::vector<PathObject> shared = {line(40, 700, 300, 700), line(50, 685, 310, 685), line(50, 600, 310, 600)};
  const std::vector<PdfTable> a = detect_horizontal_rule_tables(text, apart, {});
  for (const PdfTable& t : a) EXPECT_LT(t.rows.size(), 6u);
  const std::vector<PdfTable> b = detect_horizontal_rule_tables(text, shared, {});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].rows.size(), 6u);
}

TEST(HorizontalRuleTables, BandSpanCases) {
  // The band reaches from 700 down to 600 and from 50 to 350 across. Spans placed at x = 400 and y
  // = 650 are therefore beside it at the same height, and their width is weighed against the text
  // inside.
  const BandRegion band{700, 600, 50, 350};
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"words inside", {span("alpha", 60, 650), span("beta", 160, 650)}, true},
      {"nothing inside", {span("alpha", 60, 800)}, false},
      {"column markers", {span("A", 60, 650), span("B", 160, 650), span("C", 260, 650)}, false},
      // One single digit among three: 2 x 1 < 3 and no letter.
      {"one lone digit", {span("1", 60, 650), span("ten", 160, 650), span("twenty", 260, 650)}, true},
      {"one lone letter of three", {span("x", 60, 650), span("ten", 160, 650), span("twenty", 260, 650)}, false},
      // Outside: 40 of 100 units.
      {"too much text beside", {span("in", 60, 650, 60), span("out", 400, 650, 40)}, false},
      {"a little text beside", {span("in", 60, 650, 80), span("out", 400, 650, 20)}, true},
      {"centre 2 above the top counts", {span("edge", 60, 697, 30, 10), span("more", 160, 650)}, true},
  };
  // A rejected band gives no value at all. In the edge case the box starts at 697 and is 10 tall,
  // so its centre is at 702, just above the band, and still belongs to it.
  for (const Case& c : cases) EXPECT_EQ(collect_band_spans(c.spans, band).has_value(), c.accepted) << c.name;
}

// Cells as "text|text|..." per row, rows joined by " / ".
std::string rows_of(const PdfTable& t) {
  std::string out;
  for (const PdfTableRow& row : t.rows) {
    if (!out.empty()) out += " / ";
    // The bar goes before every cell but the first, so an empty cell stays visible: a header
    // without its middle column reads "Item||Count".
    for (std::size_t c = 0; c < row.cells.size(); ++c) out += (c ? "|" : "") + row.cells[c].text;
  }
  return out;
}

// Words of one line at `y`: each (text, x), 6 units a letter wide.
void put_words(std::vector<TextSpan>& out, float y, std::vector<std::pair<std::string, float>> words) {
  // The width follows the number of bytes, which equals the number of letters for plain ASCII
  // words only.
  for (auto& [text, x] : words) out.push_back(span(text, x, y, 6.0f * static_cast<float>(text.size())));
}

// Five data lines of three columns at x = 60, 200 and 320, 16 apart from
// y = 680 down; the second column's cells are of two words.
std::vector<TextSpan> light_body() {
  std::vector<TextSpan> s;
  const char* names[] = {"bolts", "nuts", "pins", "rods", "caps"};
  for (int r = 0; r < 5; ++r) {
    const float y = 680.0f - 16.0f * static_cast<float>(r);
    // "North" ends at 200 + 5 * 6 = 230 and "Steel" starts at 233. That gap of 3 is a word space,
    // while the gaps between columns are many times wider.
    put_words(s, y, {{names[r], 60}, {"North", 200}, {"Steel", 233}, {std::to_string(40 + r), 320}});
  }
  return s;
}

TEST(HorizontalRuleTables, HeaderCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, float>> above;  // the line at 698, over the rule at 696
    std::string want;
  };
  const std::string body =
      "bolts|North Steel|40 / nuts|North Steel|41 / pins|North Steel|42 / rods|North Steel|43 / caps|North Steel|44";
  const std::vector<Case> cases = {
      {"a header line above the first rule", {{"Item", 60}, {"Supplier", 200}, {"Count", 320}},
       "Item|Supplier|Count / " + body},
      {"two of three columns are enough", {{"Item", 60}, {"Count", 320}}, "Item||Count / " + body},
      {"one column is a caption", {{"Parts", 60}}, body},
      // Joined as one phrase from 60 on, it reaches into the second column.
      {"running text", {{"Parts", 60}, {"ordered", 93}, {"for", 138}, {"spring", 159}, {"overhaul", 198}}, body},
  };
  // The rule at 696 separates the header line, whose boxes start at 698, from the first data line,
  // which ends at 690. In the running-text case each word starts 3 after the one before, so the
  // phrase extends from 60 to 246, past the second column's start at 200.
  for (const Case& c : cases) {
    std::vector<TextSpan> text = light_body();
    put_words(text, 698, c.above);
    const std::vector<PdfTable> t =
        detect_horizontal_rule_tables(text, {line(50, 696, 400, 696), line(50, 610, 400, 610)}, {});
    // Stops the test when there isn't exactly one table, since `t[0]` is read next.
    ASSERT_EQ(t.size(), 1u) << c.name;
    EXPECT_EQ(rows_of(t[0]), c.want) << c.name;
    // The expected text doubles as the expected flag: where no header is taken in, row 0 is the
    // "bolts" line and must not be marked as one.
    EXPECT_EQ(t[0].rows[0].is_header, c.want.starts_with("Item")) << c.name;
  }
}

TEST(HorizontalRuleTables, AHeaderBandOfTwoLinesIsOneRow) {
  // Rules above and under the header and under each group of rows.
  std::vector<TextSpan> text;
  put_words(text, 730, {{"State", 60}, {"Claims", 200}, {"Denial", 320}});
  // "rate" ends at 344 and "(%)" starts at 347, so the two are joined by a space in one cell,
  // while the two header lines are joined by a line break.
  put_words(text, 718, {{"name", 60}, {"filed", 200}, {"rate", 320}, {"(%)", 347}});
  const char* names[] = {"Alabama", "Alaska", "Arizona", "Arkansas", "Colorado", "Delaware"};
  for (int r = 0; r < 6; ++r) {
    // The extra 4 from the fourth row on makes room for the rule at 662. The third row then ends
    // at 668 and the fourth covers 650 to 660; without the drop its box would reach 664 and lie
    // across the rule.
    const float y = 696.0f - 14.0f * static_cast<float>(r) - (r >= 3 ? 4.0f : 0.0f);
    put_words(text, y, {{names[r], 60}, {std::to_string(100 + r), 200}, {std::to_string(20 + r) + ".5", 320}});
  }
  std::vector<PathObject> rules;
  for (float y : {744.0f, 712.0f, 662.0f, 616.0f}) rules.push_back(line(50, y, 400, y));
  const std::vector<PdfTable> t = detect_horizontal_rule_tables(text, rules, {});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(rows_of(t[0]),
            "State\nname|Claims\nfiled|Denial\nrate (%) / Alabama|100|20.5 / Alaska|101|21.5 / Arizona|102|22.5 / "
            "Arkansas|103|23.5 / Colorado|104|24.5 / Delaware|105|25.5");
  EXPECT_TRUE(t[0].has_header);
  EXPECT_TRUE(t[0].rows[0].is_header);
  EXPECT_FALSE(t[0].rows[1].is_header);
}

TEST(HorizontalRuleTables, TwoColumnsOfPhrasesAreNoTable) {
  // A masthead between a page's head and foot rules: read as phrases it
  // would be a table of two columns.
  std::vector<TextSpan> text;
  put_words(text, 700, {{"Proposed", 60}, {"Rules", 111}, {"Federal", 300}, {"Register", 345}});
  put_words(text, 686, {{"Vol.", 60}, {"85,", 87}, {"No.", 300}, {"152", 321}});
  put_words(text, 672, {{"Thursday,", 60}, {"June", 117}, {"August", 300}, {"2020", 339}});
  put_words(text, 658, {{"Monday,", 60}, {"July", 105}, {"March", 300}, {"2021", 333}});
  const std::vector<PdfTable> t =
      detect_horizontal_rule_tables(text, {line(50, 720, 400, 720), line(50, 640, 400, 640)}, {});
  // Finding a table is not ruled out. What must not appear is a cell with the two words joined,
  // which would show that the masthead had been read as columns of phrases.
  for (const PdfTable& table : t)
    for (const PdfTableRow& row : table.rows)
      for (const PdfTableCell& cell : row.cells) EXPECT_EQ(cell.text.find("Proposed Rules"), std::string::npos);
}

TEST(HorizontalRuleTables, RightToLeftWordsStayApartInCells) {
  // Joined left to right, the two words would read in reverse.
  std::vector<TextSpan> text = light_body();
  // Only the texts change. The boxes keep the sizes of the Latin words, so the layout is the one
  // that makes "North Steel" a single phrase in the header cases.
  for (TextSpan& s : text) {
    if (s.text == "North") s.text = "\u0628\u064A\u062A\u0646\u0627";
    if (s.text == "Steel") s.text = "\u0643\u062A\u0627\u0628";
  }
  const std::vector<PdfTable> t =
      detect_horizontal_rule_tables(text, {line(50, 696, 400, 696), line(50, 610, 400, 610)}, {});
  ASSERT_EQ(t.size(), 1u);
  std::size_t words = 0;
  for (const PdfTableRow& row : t[0].rows)
    for (const PdfTableCell& cell : row.cells)
      for (const TextSpan& w : cell.spans) {
        EXPECT_EQ(w.text.find(' '), std::string::npos) << w.text;
        ++words;
      }
  // Five rows of one, two and one words make 5 * 4 = 20. A joined pair would lower the count as
  // well as bring in a space.
  EXPECT_EQ(words, 20u);
}

TEST(HorizontalRuleTables, ManyShortRulesStayCheap) {
  // Hostile pages of 100,000 rules: a lattice of short ones, and tall
  // vertical rules beside a stack of horizontal ones that they never reach.
  // Pairwise guards would take minutes on the second.
  std::vector<PathObject> lattice;
  for (int i = 0; i < 50000; ++i) {
    // A grid of 250 by 200 positions, 4 apart. The level strokes are 1.5 long and leave gaps,
    // while the upright ones are 5 tall and overlap their neighbours above and below, so they can
    // merge into long lines.
    const float x = static_cast<float>(i % 250) * 4.0f, y = static_cast<float>(i / 250) * 4.0f;
    lattice.push_back(line(x, y, x + 1.5f, y));
    lattice.push_back(line(x + 3, y, x + 3, y + 5));
  }
  // No text: every step up to the bands still runs over merged rules.
  EXPECT_TRUE(detect_horizontal_rule_tables({}, lattice, {}).empty());
  std::vector<PathObject> beside;
  // The level rules are stacked 0.01 apart and alternate between two extents that do not overlap,
  // so neighbours share no width. The upright ones start at x = 2000, out of their reach. Testing
  // each against each would mean 50,000 * 50,000 = 2.5 billion pairs.
  for (int i = 0; i < 50000; ++i) {
    const float y = static_cast<float>(i) * 0.01f;
    beside.push_back(line(i % 2 ? 0.0f : 10.0f, y, i % 2 ? 5.0f : 15.0f, y));
    beside.push_back(line(2000 + static_cast<float>(i) * 0.01f, 0, 2000 + static_cast<float>(i) * 0.01f, 600));
  }
  // No time is measured. The check is on the result, and work that grows with the square of the
  // rule count shows up as a test that takes minutes.
  EXPECT_TRUE(detect_horizontal_rule_tables(ruled_page_text(), beside, {}).empty());
}

}  // namespace
}  // namespace vostrel::pdf

#include "capture_sink.h"

namespace vostrel::pdf {
namespace {

// Lines of running text `width` wide at `x`, one every 14 units.
std::vector<TextSpan> text_lines(float x, float width, int n) {
  std::vector<TextSpan> out;
  for (int i = 0; i < n; ++i) out.push_back(span("running text line", x, 700.0f - 14.0f * static_cast<float>(i), width));
  return out;
}

std::size_t column_count(const std::vector<TextSpan>& spans) {
  const auto c = detect_page_columns(spans);
  // The detector returns no value for a page it does not split, which counts as one column here.
  return c ? c->size() : 1;
}

TEST(PageColumns, Cases) {
  auto joined = [](std::vector<TextSpan> a, const std::vector<TextSpan>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    std::size_t columns;
  };
  std::vector<TextSpan> stray = joined(text_lines(50, 200, 5), text_lines(280, 200, 5));
  // The centres are five at 150, five at 380 and this one at 6305, so the median is 380. The stray
  // lies 5925 from it, beyond the distance of 5000 that the test on wide pages shows to be still
  // accepted.
  stray.push_back(span("stray", 6300, 700, 10));
  std::vector<TextSpan> zero = text_lines(50, 0, 3);
  // Spans of no position or no width cover no bin; lines laid over each
  // other fill the same bins twice.
  std::vector<TextSpan> odd = joined(text_lines(50, 200, 5), text_lines(280, 200, 5));
  odd.push_back(span("nan", std::numeric_limits<float>::quiet_NaN(), 700, 10));
  odd.push_back(span("nan width", 255, 700, std::numeric_limits<float>::quiet_NaN()));
  // Repeats the left column exactly, so its bins are filled twice while the gutter from 250 to 280
  // stays free.
  for (const TextSpan& s : text_lines(50, 200, 5)) odd.push_back(s);
  const std::vector<Case> cases = {
      {"strays of no extent and overlaid lines", odd, 2},
      {"gutter of 30 beside wide lines", joined(text_lines(50, 200, 5), text_lines(280, 200, 5)), 2},
      {"gutter of 18 never splits", joined(text_lines(50, 200, 5), text_lines(268, 200, 5)), 1},
      {"gutter of 20 splits", joined(text_lines(50, 200, 5), text_lines(270, 200, 5)), 2},
      {"narrow table cells only", grid_page({50, 150, 250, 350}, 6), 1},
      {"a stray far away widens nothing", stray, 2},
      {"zero-width spans cover no bin", zero, 1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(column_count(c.spans), c.columns) << c.name;
}

TEST(PageColumns, TooWideWarnsOnceAndReadsOneColumn) {
  // Not damage: every span is kept, read as one column; the note says why.
  testing::CaptureSink sink(LogLevel::kWarn);
  std::vector<TextSpan> spans = text_lines(0, 200, 3);
  // Median centre 5005; the last span is exactly 5000 from it and stays.
  for (int i = 0; i < 3; ++i) spans.push_back(span("far", 5000, 600, 10));
  spans.push_back(span("farthest", 10000, 700, 10));
  EXPECT_FALSE(detect_page_columns(spans).has_value());
  ASSERT_EQ(sink.count("detect_page_columns: page width still exceeds safe limit after outlier filtering, "
                       "falling back to single column"),
            1);
  const testing::Event* e = sink.find("detect_page_columns");
  EXPECT_EQ(e->target, "nurvi_native_pdf::structure::spatial_table_detector");
  EXPECT_EQ(e->field("page_width"), "10010.0");
}

TEST(PageColumns, TableInsideOneColumnOnly) {
  // Running text on the left, a table in the right column.
  std::vector<TextSpan> spans = text_lines(50, 200, 7);
  // The table's seven lines share their y positions with the seven lines of running text. Read
  // across the whole page, each row would begin with a piece of that text, so the heading "Name"
  // in the first cell shows that the columns were separated first.
  for (const TextSpan& s : grid_page({300, 380, 460}, 6)) spans.push_back(s);
  const std::vector<PdfTable> t = detect_column_text_tables(spans, {});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].column_count, 3u);
  EXPECT_EQ(t[0].rows[0].cells[0].text, "Name");
}

TEST(PageColumns, RowsFarApartEndATable) {
  // Tables of a header and four rows of 10 pt text; a lone "3" far above
  // and below is a drawing frame's zone label.
  const auto shifted = [](std::vector<TextSpan> spans, float dy) {
    for (TextSpan& s : spans) s.bbox.y += dy;
    return spans;
  };
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    std::vector<std::size_t> rows;  // of each table found, top first
  };
  std::vector<TextSpan> labelled = grid_page({300, 380, 460}, 4);
  // Both labels stand at the x of the second column, so alignment alone would draw them in. Only
  // their distance from the table, which lies between 644 and 710, keeps them out.
  labelled.push_back(span("3", 380, 1100, 6));
  labelled.push_back(span("3", 380, 100, 6));
  std::vector<TextSpan> two = grid_page({300, 380, 460}, 4);
  // The copy starts at 400 with the same column positions. The first table's last line is at 644,
  // so the two can be told apart only by the vertical gap.
  for (const TextSpan& s : shifted(grid_page({300, 380, 460}, 4), -300)) two.push_back(s);
  const Case cases[] = {
      {"zone labels far above and below", labelled, {5}},
      {"rows four lines apart", grid_page({300, 380, 460}, 4, 40), {5}},
      {"two tables a page's half apart", two, {5, 5}},
  };
  for (const Case& c : cases) {
    const std::vector<PdfTable> t = detect_column_text_tables(c.spans, {});
    ASSERT_EQ(t.size(), c.rows.size()) << c.name;
    for (std::size_t k = 0; k < t.size(); ++k) {
      EXPECT_EQ(t[k].rows.size(), c.rows[k]) << c.name;
      // The comparison is with the whole cell text. Body cells hold "itemN" or figures from 11 up,
      // so a cell reading just "3" can only be one of the labels.
      for (const PdfTableRow& row : t[k].rows)
        for (const PdfTableCell& cell : row.cells) EXPECT_NE(cell.text, "3") << c.name;
    }
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

using test_paths::line;

// Sets both selectors by name and leaves the other settings at their defaults, so a case differs
// from the default only in what its arguments say.
TableDetectionConfig strategies(TableStrategy a, TableStrategy b, bool merge_text = false) {
  TableDetectionConfig c;
  c.strategy_a = a;
  c.strategy_b = b;
  c.merge_text_tables = merge_text;
  return c;
}

// A fully ruled 3 x 4 grid from y 400 to 460 with a word in every cell.
void add_ruled_grid(std::vector<TextSpan>& spans, std::vector<PathObject>& paths) {
  for (int c = 0; c <= 3; ++c) paths.push_back(line(50.0f + 100.0f * static_cast<float>(c), 400, 50.0f + 100.0f * static_cast<float>(c), 460));
  for (int r = 0; r <= 3; ++r) paths.push_back(line(50, 400.0f + 20.0f * static_cast<float>(r), 350, 400.0f + 20.0f * static_cast<float>(r)));
  // Four rules each way bound three rows of three cells. Row 0 is the top one: its words start at
  // 445, inside the cell from 440 to 460, and "g00" is the top left cell.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      spans.push_back(span("g" + std::to_string(r) + std::to_string(c), 60.0f + 100.0f * static_cast<float>(c),
                           445.0f - 20.0f * static_cast<float>(r)));
}

TEST(SpatialTables, StrategyCases) {
  using S = TableStrategy;
  struct Case {
    const char* name;
    std::vector<TextSpan> words;
    std::vector<PathObject> paths;
    TableDetectionConfig config;
    std::size_t tables;
  };
  TableDetectionConfig off;
  off.enabled = false;
  const std::vector<TextSpan> text_table = grid_page({50, 150, 250, 350}, 6);
  const std::vector<Case> cases = {
      {"no words, ruled page", {}, three_rules(), {}, 0},
      {"disabled", ruled_page_text(), three_rules(), off, 0},
      {"hybrid: horizontal rules", ruled_page_text(), three_rules(), {}, 1},
      {"lines: horizontal rules alone are not run", ruled_page_text(), three_rules(), strategies(S::kLines, S::kLines), 0},
      {"text: paths are not looked at", text_table, three_rules(), strategies(S::kText, S::kText), 1},
      {"hybrid without text merge: no text tables", text_table, {}, {}, 0},
      {"hybrid with text merge", text_table, {}, strategies(S::kHybrid, S::kHybrid, true), 1},
      {"text merge needs neither selector Lines", text_table, {}, strategies(S::kLines, S::kHybrid, true), 0},
  };
  // An empty config stands for the defaults, which the cases treat as hybrid without text tables.
  // The last two cases differ in one selector only: a single `kLines` is enough to keep the text
  // search from running.
  for (const Case& c : cases) EXPECT_EQ(detect_spatial_tables(c.words, c.paths, c.config).size(), c.tables) << c.name;
}

TEST(SpatialTables, LinesRunHorizontalRulesOnTheRestOfThePage) {
  std::vector<TextSpan> words = ruled_page_text();
  std::vector<PathObject> paths = three_rules();
  // The grid lies between 400 and 460, well below the ruled page text, which ends at 600. The two
  // tables share no words or rules, so each can be found without the other.
  add_ruled_grid(words, paths);
  const std::vector<PdfTable> t = detect_spatial_tables(words, paths, strategies(TableStrategy::kLines, TableStrategy::kLines));
  ASSERT_EQ(t.size(), 2u);
  // The grid comes first although it is lower on the page: results follow the order in which the
  // searches run, not the position of the tables.
  EXPECT_EQ(t[0].rows.size(), 3u);
  EXPECT_EQ(t[1].rows.size(), 6u);
  // Hybrid stops at the grid.
  EXPECT_EQ(detect_spatial_tables(words, paths, {}).size(), 1u);
}

TEST(SpatialTables, HundredThousandShortRulesBesideAGrid) {
  // A drawing of 100,000 short strokes scattered beside a ruled table, with
  // a word on every tenth stroke: every detector runs over all of them (each
  // strategy), and the table is still found. Pairwise scans take minutes.
  std::vector<TextSpan> words;
  std::vector<PathObject> paths;
  std::mt19937 rng(31);
  // The strokes start at 1000 in both directions, while the grid ends at x = 350 and y = 460, so
  // none of them can touch it or widen it.
  std::uniform_real_distribution<float> pos(1000, 6000), len(6, 12);
  for (int i = 0; i < 100000; ++i) {
    const float x = pos(rng), y = pos(rng), l = len(rng);
    // Odd strokes are upright and even ones level. Every tenth index is even, so the 10,000 words
    // all start at the left end of a level stroke.
    paths.push_back(i % 2 ? line(x, y, x, y + l) : line(x, y, x + l, y));
    if (i % 10 == 0) words.push_back(span("w", x, y));
  }
  add_ruled_grid(words, paths);
  for (const TableStrategy st : {TableStrategy::kHybrid, TableStrategy::kLines}) {
    const std::vector<PdfTable> t = detect_spatial_tables(words, paths, strategies(st, st));
    // The scattered strokes and words may give tables of their own, so the grid is looked up by
    // its first cell and not by position or by the number of tables. The empty checks come first
    // because the lambda indexes row 0 and cell 0.
    const auto grid = std::find_if(t.begin(), t.end(), [](const PdfTable& table) {
      return !table.rows.empty() && !table.rows[0].cells.empty() &&
             table.rows[0].cells[0].text == "g00";
    });
    ASSERT_NE(grid, t.end());
    EXPECT_EQ(grid->column_count, 3u);
    EXPECT_EQ(grid->rows.size(), 3u);
  }
}

}  // namespace
}  // namespace vostrel::pdf
