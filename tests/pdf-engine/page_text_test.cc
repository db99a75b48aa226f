#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "pdf_builder.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/spans_text.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_text_passes.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TextSpan span(std::string text, float x, float y, float w, float h = 10, float size = 10) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, y, w, h};
  s.font_size = size;
  s.font_name = "F1";
  return s;
}

std::string texts(const std::vector<TextSpan>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.text + "|";
  return out;
}

// ---- normalisation ----

TEST(PageTextNormalize, CaseTable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"x Gamma\nGamma 2.2\nGamma\n  Gamma [2.2 2.2 2.2]\nMatrix/Identity\nMatrix of results",
       "x Gamma\nGamma 2.2\nMatrix of results"},
      {"\n\nabc\n", "abc"},
      {"a\r\nb", "a\nb"},
      {"a\n\n\n", "a\n\n"},
      {"co-\n  operate", "cooperate"},
      {"co- \r\n\toperate", "cooperate"},
      {"Co-\nOperate", "Co-\nOperate"},
      {"co-\n2nd", "co-\n2nd"},
      {"x -\ny", "x -\ny"},
      {"a  b   c", "a b c"},
      {"    indented  text", "    indented text"},
      {"\tx", " x"},
      {"\xC2\xA0x", "  x"},
      {"\xE3\x80\x80x", "   x"},
      {"a\n\n\n\n\nb", "a\n\n\nb"},
      {"a\n   ", "a\n   "},
      {"\xC3\xAD\xC2\x95\xC2\x9C", "\xED\x95\x9C"},
      {"\xC3\x83\xC2\xA9", "\xC3\x83\xC2\xA9"},
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},
      {"\xE4\xB8\xAD 1", "\xE4\xB8\xAD" "1"},
      {"1 \xE4\xB8\xAD", "1\xE4\xB8\xAD"},
      {"\xE4\xB8\xAD (", "\xE4\xB8\xAD("},
      {") \xE4\xB8\xAD", ")\xE4\xB8\xAD"},
      {"\xED\x95\x9C [", "\xED\x95\x9C["},
      {"\xE4\xB8\xAD \xE6\x96\x87", "\xE4\xB8\xAD \xE6\x96\x87"},
      {"\xED\x95\x9C \xEA\xB5\xAD", "\xED\x95\x9C \xEA\xB5\xAD"},
      {"1 2", "1 2"},
      {" \xE4\xB8\xAD", " \xE4\xB8\xAD"},
      {"12\xE2\x80\xB2 .5", "12\xE2\x80\xB2.5"},
      {"12\xE2\x80\xB2. 5", "12\xE2\x80\xB2.5"},
      {"12\xE2\x80\xB2 . 5", "12\xE2\x80\xB2. 5"},
      {"5 .5", "5 .5"},
      {"", ""},
      {"   ", "   "},
      {"\xE2\xBC\x80", "\xE4\xB8\x80"},              // U+2F00 -> U+4E00
      {"\xE2\xBA\x9A", "\xE2\xBA\x9A"},              // U+2E9A stays
      {"\xEF\xBB\xBB", "\xD9\x84\xD8\xA7"},          // U+FEFB -> lam alef
      {"\xEF\xBA\x8E", "\xD8\xA7"},                  // U+FE8E -> alef
      {"\xEF\xB9\xB2", "\xD9\x8C"},                  // U+FE72 -> U+064C
      {"\xEF\xB9\xB3", "\xEF\xB9\xB3"},              // U+FE73 unassigned stays
  };
  const TextAssemblyOptions options;
  for (const auto& c : cases) EXPECT_EQ(normalize_page_text(c.in, options), c.out) << c.in;
}

TEST(PageTextNormalize, LigaturesOnlyWhenAsked) {
  TextAssemblyOptions options;
  options.expand_ligatures = true;
  EXPECT_EQ(normalize_page_text("\xEF\xAC\x81nd \xEF\xAC\x80 \xEF\xAC\x86", options), "find ff st");
}

TEST(PageTextNormalize, LongRunsNeedNoStack) {
  const TextAssemblyOptions options;
  const std::string spaces(100000, ' ');
  EXPECT_EQ(normalize_page_text("a" + spaces + "b", options), "a b");
  EXPECT_EQ(normalize_page_text("a" + std::string(100000, '\n') + "b", options), "a\n\n\nb");
}

// ---- spacing and emission ----

TEST(PageTextSpacing, CjkAndLatin) {
  // Ideograph then Latin letter touching: space; overlapping by 1: none;
  // ideograph then comma: none; two ideographs far apart: none.
  EXPECT_TRUE(cjk_spans_join_without_space(span("\xE6\x97\xA5", 0, 0, 10), span("E", 10, 0, 5)));
  EXPECT_FALSE(cjk_spans_join_without_space(span("\xE6\x97\xA5", 0, 0, 10), span("E", 9, 0, 5)));
  EXPECT_FALSE(cjk_spans_join_without_space(span("\xE6\x97\xA5", 0, 0, 10), span(",", 10, 0, 5)));
  EXPECT_FALSE(cjk_spans_join_without_space(span("\xE6\x97\xA5", 0, 0, 10), span("\xE6\x9C\xAC", 60, 0, 10)));
  // Digit then Hangul: none at gap 0, a space past 0.15 x size.
  EXPECT_FALSE(cjk_spans_join_without_space(span("1", 0, 0, 5), span("\xED\x95\x9C", 5, 0, 10)));
  EXPECT_TRUE(cjk_spans_join_without_space(span("1", 0, 0, 5), span("\xED\x95\x9C", 7, 0, 10)));
  // Thai with Thai never; Devanagari then danda never.
  EXPECT_FALSE(cjk_spans_join_without_space(span("\xE0\xB8\x81", 0, 0, 5), span("\xE0\xB8\x82", 20, 0, 5)));
  EXPECT_FALSE(cjk_spans_join_without_space(span("\xE0\xA4\x95", 0, 0, 5), span("\xE0\xA5\xA4", 20, 0, 5)));
  // Emoji then letter, touching.
  EXPECT_TRUE(cjk_spans_join_without_space(span("\xF0\x9F\x98\x80", 0, 0, 10), span("a", 10, 0, 5)));
  // Different lines: false even with a large gap.
  EXPECT_FALSE(cjk_spans_join_without_space(span("a", 0, 0, 5), span("b", 100, 30, 5)));
  // NaN positions never make a space.
  EXPECT_FALSE(cjk_spans_join_without_space(span("a", kNaN, 0, 5), span("b", 10, 0, 5)));
}

TEST(PageTextSpacing, RaisedDigitSuffix) {
  TextSpan base = span("12", 0, 100, 10, 10, 10);
  EXPECT_TRUE(is_raised_digit_suffix(base, span("3", 11, 103, 4, 7, 7)));
  EXPECT_FALSE(is_raised_digit_suffix(base, span("3", 11, 100, 4, 9, 9)));
}

TEST(PageTextSpacing, HangulBoundaryAndSameWord) {
  EXPECT_TRUE(hangul_syllable_boundary("x", "\xED\x95\x9C", "\xEA\xB5\xAD"));
  EXPECT_FALSE(hangul_syllable_boundary("x ", "\xED\x95\x9C", "\xEA\xB5\xAD"));
  TextSpan p = span("abc", 0, 0, 30);
  p.advances = {1.0f, 1.5f, 2.0f};
  EXPECT_TRUE(is_same_word_fragment(p, span("de", 28, 0, 10), -2));
  EXPECT_FALSE(is_same_word_fragment(p, span("De", 28, 0, 10), -2));
  p.advances = {1, 1, 1};
  EXPECT_FALSE(is_same_word_fragment(p, span("de", 28, 0, 10), -2));
}

TEST(PageTextEmission, AppendSpanText) {
  TextSpan glued = span("abc1", 0, 0, 20);
  glued.advances = {5, 5, 5};
  struct Case {
    std::string before;
    TextSpan span;
    std::string after;
  };
  const Case cases[] = {
      {"a\n", span("\n", 0, 0, 1), "a\n"},
      {"a", span("\r\n", 0, 0, 1), "a\n"},
      {"", span("12.34", 0, 0, 40), "12 34"},  // 40 wide, 25 estimated
      {"", span("12.34", 0, 0, 30), "12.34"},
      {"", span("1.2.3", 0, 0, 400), "1.2.3"},
      {"", span("a1.23", 0, 0, 400), "a1.23"},
      {"", glued, "abc 1"},
      {"", span("co\xC2\xADop", 0, 0, 20), "coop"},
      {"x", span("", 0, 0, 20), "x"},
  };
  for (const auto& c : cases) {
    std::string out = c.before;
    append_span_text(out, c.span);
    EXPECT_EQ(out, c.after) << c.span.text;
  }
}

TEST(PageTextEmission, StructureRoadRightToLeft) {
  std::string out;
  spans_to_text(out, span("?!", 0, 0, 5), true);
  EXPECT_EQ(out, "!?");
  out.clear();
  spans_to_text(out, span("?!", 0, 0, 5), false);
  EXPECT_EQ(out, "?!");
  // Two Arabic words separated by a space after a joining letter: the space
  // goes and the clusters are reversed.
  out.clear();
  spans_to_text(out, span("\xD8\xA8\xD8\xA8 \xD8\xA8\xD8\xAA", 0, 0, 20), false);  // "بب بت"
  EXPECT_EQ(out, "\xD8\xAA\xD8\xA8\xD8\xA8\xD8\xA8");
}

// ---- lines and paragraphs ----

TEST(PageTextLines, LineFeedsByDistance) {
  struct Case {
    float dy;
    std::string expect;
  };
  // 12 units lower is still the same line (tolerance 12), so the 3-unit gap
  // gives a space.
  const Case cases[] = {{14, "a\nb"}, {26, "a\n\nb"}, {60, "a\n\n\nb"}, {12, "a b"}};
  for (const auto& c : cases) {
    const std::vector<TextSpan> spans = {span("a", 0, 100, 5), span("b", 8, 100 - c.dy, 5)};
    EXPECT_EQ(assemble_page_lines(spans, {}), c.expect) << c.dy;
  }
}

TEST(PageTextLines, SameLineRules) {
  EXPECT_EQ(assemble_page_lines({span("ab", 0, 0, 10), span("cd", 12, 0, 10)}, {}), "ab cd");
  EXPECT_EQ(assemble_page_lines({span("ab", 0, 0, 10), span("cd", 11, 0, 10)}, {}), "abcd");
  EXPECT_EQ(assemble_page_lines({span("ab", 0, 0, 10), span("cd", 50, 0, 10)}, {}), "ab cd");
  EXPECT_EQ(assemble_page_lines({span("\xE6\x97\xA5", 0, 0, 10), span("\xE6\x9C\xAC", 50, 0, 10)}, {}),
            "\xE6\x97\xA5\n\xE6\x9C\xAC");
  EXPECT_EQ(assemble_page_lines({span("\xE6\x97\xA5", 0, 0, 10), span("\xE6\x9C\xAC", 12, 0, 10)}, {}),
            "\xE6\x97\xA5\xE6\x9C\xAC");
  TextSpan other_font = span("cd", 11, 0, 10);
  other_font.font_name = "F2";
  EXPECT_EQ(assemble_page_lines({span("ab", 0, 0, 10), other_font}, {}), "ab cd");
  // Overprinted duplicate.
  EXPECT_EQ(assemble_page_lines({span("ab", 0, 0, 10), span("ab", 0.2f, 0.5f, 10)}, {}), "ab");
  // Back to the left margin on the same band.
  EXPECT_EQ(assemble_page_lines({span("long line", 100, 0, 60), span("next", 0, 0, 20)}, {}), "long line\nnext");
  // Hangul across a line break joins.
  EXPECT_EQ(assemble_page_lines({span("\xED\x95\x9C", 0, 100, 10), span("\xEA\xB5\xAD", 0, 86, 10)}, {}),
            "\xED\x95\x9C\xEA\xB5\xAD");
}

PdfTable one_cell_table(std::string text, Rect box) {
  PdfTable t;
  t.column_count = 1;
  t.bbox = box;
  PdfTableRow row;
  PdfTableCell cell;
  cell.text = std::move(text);
  cell.bbox = box;
  row.cells.push_back(cell);
  t.rows.push_back(row);
  return t;
}

TEST(PageTextLines, TablesPlacedByTopEdge) {
  const std::vector<TextSpan> spans = {span("above", 0, 500, 30), span("below", 0, 100, 30)};
  const std::vector<PdfTable> tables = {one_cell_table("low", Rect{0, 0, 50, 20}),
                                        one_cell_table("mid", Rect{0, 200, 50, 20}),
                                        one_cell_table("top", Rect{0, 700, 50, 20})};
  EXPECT_EQ(assemble_page_lines(spans, tables), "\ntop\nabove\n\nmid\nbelow\n\nlow\n");
  PdfTable no_box = one_cell_table("hidden", Rect{});
  no_box.bbox.reset();
  EXPECT_EQ(assemble_page_lines({}, {no_box}), "");
}

TEST(PageTextLines, NonFiniteSpansNeverCrash) {
  std::vector<TextSpan> spans;
  const float odd[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0};
  for (float a : odd) {
    for (float b : odd) spans.push_back(span("w", a, b, a, b, a));
  }
  std::vector<TextSpan> copy = spans;
  order_page_columns(copy, {}, true);
  repair_rtl_spans(copy);
  attach_script_spans(copy);
  (void)assemble_page_lines(copy, {});
  drop_non_finite_spans(copy);
  for (const auto& s : copy) {
    EXPECT_TRUE(std::isfinite(s.bbox.x) && std::isfinite(s.bbox.y) && std::isfinite(s.font_size));
  }
  std::vector<TextSpan> t = spans;
  PdfTable tall = one_cell_table("w", Rect{0, -1e30f, 10, 2e30f});
  remove_table_duplicate_spans(t, {tall, one_cell_table("w", Rect{kNaN, kNaN, kInf, kNaN})});
  EXPECT_LE(t.size(), spans.size());
}

// Random span tables of hostile values through the whole span road: no
// crash, no hang, every step's contract kept.
TEST(PageTextLines, RandomHostileSpanTables) {
  std::mt19937 rng(2026);
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -0.0f, 3.0f, 12.0f, 100.0f, 500.0f, -7.5f};
  const char* texts_pool[] = {"a", "Word", "12", "3", "1,000", "\xD7\x90", "\xD8\xA8 \xD8\xAA", "\xEF\xBA\x8F",
                              "\xE6\x97\xA5", "\xED\x95\x9C", " ", "", "\n", "co\xC2\xAD", "12.34", "?!", "CO"};
  const auto pick = [&](auto& pool) { return pool[rng() % std::size(pool)]; };
  for (int round = 0; round < 300; ++round) {
    std::vector<TextSpan> spans;
    const std::size_t n = rng() % 60;
    for (std::size_t i = 0; i < n; ++i) {
      TextSpan s = span(pick(texts_pool), pick(values), pick(values), pick(values), pick(values), pick(values));
      s.rise_ratio = rng() % 4 == 0 ? 0.3f : 0.0f;
      s.sequence = rng() % 10;
      if (rng() % 3 == 0) s.advances = {pick(values), pick(values)};
      if (rng() % 5 == 0) s.artifact_kind = ArtifactKind::kPaginationHeader;
      spans.push_back(s);
    }
    std::vector<PdfTable> tables;
    if (rng() % 2 == 0) {
      tables.push_back(one_cell_table(pick(texts_pool), Rect{pick(values), pick(values), pick(values), pick(values)}));
      tables.back().column_count = rng() % 3;
    }
    remove_table_duplicate_spans(spans, tables);
    order_page_columns(spans, tables, rng() % 2 == 0);
    repair_rtl_spans(spans);
    drop_non_finite_spans(spans);
    attach_script_spans(spans);
    const std::string text = normalize_page_text(assemble_page_lines(spans, tables), TextAssemblyOptions{});
    EXPECT_EQ(text.find("\n\n\n\n"), std::string::npos);
    if (tables.empty()) {  // cells are written as they are
      EXPECT_EQ(text.find("\xC2\xAD"), std::string::npos);
    }
  }
}

// ---- tables ----

TEST(PageTextTables, RenderAlignsColumns) {
  PdfTable t;
  t.column_count = 3;
  const auto row = [](std::vector<std::pair<std::string, std::uint32_t>> cells) {
    PdfTableRow r;
    for (auto& [text, span] : cells) {
      PdfTableCell c;
      c.text = text;
      c.colspan = span;
      r.cells.push_back(c);
    }
    return r;
  };
  t.rows.push_back(row({{"Name", 1}, {"Amount", 1}, {"", 1}}));
  t.rows.push_back(row({{"a", 1}, {"$1,200", 1}, {" ", 1}}));
  t.rows.push_back(row({{"wide cell", 2}}));
  std::string out = "x";
  render_table_text(out, t);
  EXPECT_EQ(out, "x\n\nName  Amount\na     $1,200\nwide cell\n");
  // Numeric test: "Amount" is text, so the column is left-aligned.
  PdfTable n;
  n.column_count = 2;
  n.rows.push_back(row({{"a", 1}, {"5", 1}}));
  n.rows.push_back(row({{"b", 1}, {"123", 1}}));
  out.clear();
  render_table_text(out, n);
  EXPECT_EQ(out, "\na     5\nb   123\n");
  // Cells of several lines set them one under another in their columns,
  // each column as wide as its widest line; numbers stay right-aligned.
  PdfTable tall;
  tall.column_count = 3;
  tall.rows.push_back(row({{"State\nname", 1}, {"Claims\nfiled", 1}, {"Rate", 1}}));
  tall.rows.push_back(row({{"Alabama", 1}, {"1204", 1}, {"25.7\n", 1}}));
  tall.rows.push_back(row({{"Idaho", 1}, {"512", 1}, {"18.8", 1}}));
  out.clear();
  render_table_text(out, tall);
  EXPECT_EQ(out,
            "\nState    Claims  Rate\nname     filed\nAlabama  1204    25.7\nIdaho    512     18.8\n");
  // Where the spans tell, a cell stands beside the line of the tallest
  // cell it stands beside on the page (here the second: set centred).
  const auto placed = [](const char* text, std::vector<float> centres) {
    PdfTableCell c;
    c.text = text;
    for (float y : centres) {
      TextSpan s;
      s.bbox = Rect{0, y - 5, 10, 10};
      c.spans.push_back(s);
    }
    return c;
  };
  PdfTable centred;
  centred.column_count = 3;
  PdfTableRow r;
  r.cells = {placed("00-\n07F8A0.2", {112, 100}), placed("522400", {100.5f}), placed("error", {})};
  centred.rows.push_back(r);
  out.clear();
  render_table_text(out, centred);
  EXPECT_EQ(out, "\n00-               error\n07F8A0.2  522400\n");
}

// Writer tables ruled by horizontal rules only (tests/fixtures/
// pdf-page-layouts, made by make_fixtures.py): a "light" table, ruled under
// its header and at its end, and a report whose rules bound groups of rows
// under a header of two lines. Each line is a row, the header included; the
// page text sets a header cell's lines one under another.
TEST(PageTextTables, TablesRuledByHorizontalRulesOnly) {
  struct Case {
    const char* file;
    std::size_t rows;
    std::vector<std::string> header;
    std::vector<std::string> lines;  // lines of the page text, in order
    bool whole = false;               // the page text holds these lines only
  };
  const Case cases[] = {
      {"light_table.pdf", 6, {"Item", "Supplier", "Quantity", "Price"},
       {"Parts ordered for the spring overhaul are listed below.", "Item Supplier Quantity Price",
        "Bolts M6 Northern Steel 400 12.00", "Rivets Eastfield Supply 1000 9.50",
        "Prices are per hundred pieces and include delivery."}},
      {"banded_report.pdf", 13, {"State\nname", "Claims\nfiled", "Claims\ndenied", "Denial\nrate (%)"},
       {"Claims by state, first quarter.", "State Claims Claims Denial", "name filed denied rate (%)",
        "Alabama 1204 310 25.7", "Arkansas 641 150 23.4", "Idaho 512 96 18.8",
        "Rates are rounded to one decimal place."}},
      // Header cells of two and three lines over a light-style rule; a table
      // of one row stands under such a header too.
      {"light_statement.pdf", 5, {"Booked and\nvalue\ndate", "Reference", "Amount in\nEUR", "Balance in\nEUR"},
       {"Account statement, January 2016", "Booked and Reference Amount in Balance in", "value EUR EUR", "date",
        "01/14/2016 Transfer 1,406,164.00 1,406,246.50", "01/15/2016 Card payment -82.50 1,406,164.00",
        "01/18/2016 Interest 12.40 1,406,176.40", "01/21/2016 Standing order -250.00 1,405,926.40",
        "Balances are given after each booking."},
       true},
      {"light_statement_one_row.pdf", 2, {"Booked and\nvalue\ndate", "Reference", "Amount in\nEUR", "Balance in\nEUR"},
       {"Account statement, January 2016", "Booked and Reference Amount in Balance in", "value EUR EUR", "date",
        "01/14/2016 Transfer 1,406,164.00 1,406,246.50", "Balances are given after each booking."},
       true},
  };
  for (const Case& c : cases) {
    auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-page-layouts" / c.file));
    ASSERT_TRUE(doc.ok()) << c.file;
    auto spans = extract_page_spans(**doc, 0);
    ASSERT_TRUE(spans.ok()) << c.file;
    TextAssemblyOptions options;
    options.detect_tables = true;
    const std::vector<PdfTable> tables = detect_page_tables(**doc, 0, *spans, options);
    ASSERT_EQ(tables.size(), 1u) << c.file;
    ASSERT_EQ(tables[0].rows.size(), c.rows) << c.file;
    std::vector<std::string> header;
    for (const PdfTableCell& cell : tables[0].rows[0].cells) header.push_back(cell.text);
    EXPECT_EQ(header, c.header) << c.file;
    EXPECT_TRUE(tables[0].rows[0].is_header) << c.file;
    auto text = extract_page_text(**doc, 0, std::move(*spans), options);
    ASSERT_TRUE(text.ok()) << c.file;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
    std::size_t at = 0;
    for (const std::string& want : c.lines) {
      const auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), want);
      ASSERT_NE(it, lines.end()) << c.file << ": no line \"" << want << "\" in order in\n" << *text;
      at = static_cast<std::size_t>(it - lines.begin()) + 1;
    }
    if (c.whole) {
      EXPECT_EQ(lines, c.lines) << c.file;
    }
  }
}

// The same tables with a cell set over several lines (a long name in a
// narrow column): its lines make one cell of one row.
TEST(PageTextTables, WrappedCellOfALightOrBandedTableIsOneCell) {
  struct Case {
    const char* file;
    std::size_t rows, row, column;
    const char* text;
    std::vector<std::string> neighbours;  // the row's other cells
  };
  const Case cases[] = {
      {"banded_wrapped.pdf", 13, 5, 0, "District of\nColumbia and\nterritories", {"9120", "2011", "22.1"}},
      {"light_wrapped.pdf", 6, 2, 1, "Northern Steel and Wire\nCompany of Leeds", {"Washers", "800", "4.80"}},
      // A header cell of two lines, the paragraph's line close above it no part of it.
      {"light_wrapped_header.pdf", 6, 0, 3, "Price per\nhundred pieces", {"Item", "Supplier", "Qty"}},
  };
  for (const Case& c : cases) {
    auto doc = from_bytes(vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "pdf-page-layouts" / c.file));
    ASSERT_TRUE(doc.ok()) << c.file;
    auto spans = extract_page_spans(**doc, 0);
    ASSERT_TRUE(spans.ok()) << c.file;
    TextAssemblyOptions options;
    options.detect_tables = true;
    const std::vector<PdfTable> tables = detect_page_tables(**doc, 0, *spans, options);
    ASSERT_EQ(tables.size(), 1u) << c.file;
    ASSERT_EQ(tables[0].rows.size(), c.rows) << c.file;
    const PdfTableRow& row = tables[0].rows[c.row];
    ASSERT_EQ(row.cells.size(), 4u) << c.file;
    std::vector<std::string> others;
    for (std::size_t k = 0; k < row.cells.size(); ++k) {
      if (k == c.column)
        EXPECT_EQ(row.cells[k].text, c.text) << c.file;
      else
        others.push_back(row.cells[k].text);
    }
    EXPECT_EQ(others, c.neighbours) << c.file;
  }
}

TEST(PageTextTables, RenderHasNoWidthLimit) {
  PdfTable t;
  t.column_count = 2;
  PdfTableRow r;
  PdfTableCell a, b;
  a.text = std::string(70000, 'x');
  b.text = "y";
  r.cells = {a, b};
  t.rows = {r, r};
  std::string out;
  render_table_text(out, t);
  EXPECT_EQ(out.size(), 2 * (70000 + 2 + 1 + 1) + 1);
}

TEST(PageTextTables, AlignedSpans) {
  std::vector<TextSpan> spans;
  for (int i = 0; i < 6; ++i) spans.push_back(span("a", 0, 100.0f + 12 * i, 5));
  for (int i = 0; i < 3; ++i) spans.push_back(span("b", 100, 100.0f + 12 * i, 5));
  spans.push_back(span("c", 200, 110, 5));
  spans.push_back(span("c", 200, 130, 5));
  const auto aligned = find_aligned_spans(spans);
  EXPECT_EQ(aligned, (std::unordered_set<std::size_t>{9, 10}));
  spans.pop_back();
  spans.pop_back();
  EXPECT_TRUE(find_aligned_spans(spans).empty());  // 9 spans
}

TEST(PageTextTables, DuplicatesLeaveByWordsAndMcids) {
  PdfTable t = one_cell_table("2024-05-01", Rect{0, 0, 100, 20});
  std::vector<TextSpan> spans = {span("2024", 10, 5, 20), span("2024", 40, 5, 20), span("text", 0, 300, 20)};
  remove_table_duplicate_spans(spans, {t});
  EXPECT_EQ(texts(spans), "2024|text|");  // the first consumed the cell's word
  // Tagged cells decide alone.
  PdfTable tagged = one_cell_table("x", Rect{0, 0, 100, 20});
  tagged.rows[0].cells[0].mcids = {7};
  TextSpan in = span("y", 10, 5, 5);
  in.mcid = 7;
  spans = {in, span("x", 10, 5, 5)};
  remove_table_duplicate_spans(spans, {tagged});
  EXPECT_EQ(texts(spans), "x|");
  // Equal text whose box sticks out of the cell, centre inside the table.
  spans = {span("2024-05-01", -5, 5, 60)};
  remove_table_duplicate_spans(spans, {t});
  EXPECT_TRUE(spans.empty());
  spans = {span("2024-05-01", 500, 500, 60)};
  remove_table_duplicate_spans(spans, {t});
  EXPECT_EQ(spans.size(), 1u);
  // A cell taller than the bands one box registers still holds its spans.
  PdfTable tall = one_cell_table("deep", Rect{0, 0, 100, 1e6f});
  spans = {span("deep", 10, 500000, 20), span("other", 10, 500000, 20)};
  remove_table_duplicate_spans(spans, {tall});
  EXPECT_EQ(texts(spans), "other|");
  // A run drawn across two cells of a row leaves when the two hold its
  // words between them, a cell's line matching a span's text alone.
  PdfTable two;
  two.column_count = 2;
  two.bbox = Rect{0, 0, 200, 30};
  PdfTableRow row;
  PdfTableCell left, right;
  left.text = "Amount in EUR";
  left.bbox = Rect{0, 10, 90, 20};
  right.text = "Booked balance\nEUR";
  right.bbox = Rect{100, 0, 100, 30};
  row.cells = {left, right};
  two.rows = {row};
  spans = {span("Amount in", 0, 20, 40), span("EUR Booked", 50, 20, 70), span("balance", 150, 20, 40),
           span("EUR", 150, 5, 20), span("EUR Extra", 50, 20, 70), span("EUR", 0, 500, 20)};
  remove_table_duplicate_spans(spans, {two});
  EXPECT_EQ(texts(spans), "EUR Extra|EUR|");
}

// ---- column order ----

TEST(PageTextColumns, LineNumberMarginGoesLast) {
  std::vector<TextSpan> spans;
  for (int i = 1; i <= 12; ++i) {
    const float y = 700.0f - 14 * static_cast<float>(i);
    spans.push_back(span(std::to_string(i), 50, y, 10));
    spans.push_back(span("body line number " + std::to_string(i), 90, y, 200));
  }
  const auto margin = strip_line_number_margin(spans);
  ASSERT_TRUE(margin);
  EXPECT_EQ(margin->size(), 12u);
  std::vector<TextSpan> narrow(spans.begin(), spans.begin() + 11);
  EXPECT_FALSE(strip_line_number_margin(narrow));
  order_page_columns(spans, {}, true);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(spans[i].text.rfind("body", 0), 0u) << i;
  EXPECT_EQ(spans[12].text, "1");
}

TEST(PageTextColumns, TwoColumnBlocksReadLeftThenRight) {
  std::vector<TextSpan> spans;
  const std::string line(60, 'x');
  for (int i = 0; i < 20; ++i) {
    const float y = 700.0f - 12 * static_cast<float>(i);
    spans.push_back(span("L" + std::to_string(i) + line, 50, y, 240));
    spans.push_back(span("R" + std::to_string(i) + line, 314, y, 240));
  }
  const auto ordered = order_two_column_blocks(spans);
  ASSERT_TRUE(ordered);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ((*ordered)[static_cast<std::size_t>(i)].text[0], 'L');
    EXPECT_EQ((*ordered)[static_cast<std::size_t>(20 + i)].text[0], 'R');
  }
  EXPECT_EQ((*ordered)[1].text.substr(0, 2), "L1");
}

TEST(PageTextColumns, LeftAlignment) {
  std::vector<TextSpan> spans;
  for (int i = 0; i < 10; ++i) spans.push_back(span("row text", i < 8 ? 72.0f : 300.0f, 700.0f - 20 * i, 50));
  EXPECT_TRUE(is_left_aligned_outside_tables(spans, {}));
  for (int i = 0; i < 10; ++i) spans[static_cast<std::size_t>(i)].bbox.x = i < 5 ? 72.0f : 300.0f;
  EXPECT_FALSE(is_left_aligned_outside_tables(spans, {}));
}

TEST(PageTextColumns, LineOrderRepair) {
  std::vector<TextSpan> spans = {span("right", 15, 100, 10), span("left", 0, 100, 10)};
  repair_line_order(spans);
  EXPECT_EQ(texts(spans), "left|right|");
  spans = {span("line", 0, 100, 10), span("7", 400, 100, 5)};
  repair_line_order(spans);
  EXPECT_EQ(texts(spans), "line|7|");
  spans = {span("c", 0, 90, 12), span("a", 0, 100, 12), span("d", 8, 90, 12), span("b", 8, 100, 12)};
  repair_line_order(spans);
  EXPECT_EQ(texts(spans), "a|b|c|d|");
  TextSpan first = span("p", 5, 100, 5), second = span("q", 5, 100, 5);
  first.sequence = 2;
  second.sequence = 1;
  spans = {first, second};
  sort_spans_by_row_then_sequence(spans);
  EXPECT_EQ(texts(spans), "q|p|");
}

TEST(PageTextColumns, ArtifactsDroppedWhenAsked) {
  TextSpan header = span("Header", 0, 800, 30);
  header.artifact_kind = ArtifactKind::kPaginationHeader;
  std::vector<TextSpan> spans = {header, span("body", 0, 700, 30)};
  order_page_columns(spans, {}, false);
  EXPECT_EQ(texts(spans), "body|");
  spans = {header, span("body", 0, 700, 30)};
  order_page_columns(spans, {}, true);
  EXPECT_EQ(spans.size(), 2u);
}

TEST(PageTextColumns, VerticalPageKeepsItsColumnOrder) {
  // Columns already read right to left, each top down; the row pass would
  // put the leftmost column first.
  auto column = [](std::string text, float x, float y) {
    TextSpan s = span(std::move(text), x, y, -40);
    s.vertical = true;
    return s;
  };
  TextSpan folio = span("1", 300, 30, 6);
  folio.artifact_kind = ArtifactKind::kPaginationPageNumber;
  std::vector<TextSpan> spans = {column("right", 500, 700), column("right2", 500, 600), column("middle", 480, 700),
                                 folio, column("left", 460, 700)};
  order_page_columns(spans, {}, true);
  EXPECT_EQ(texts(spans), "right|right2|middle|1|left|");
  order_page_columns(spans, {}, false);
  EXPECT_EQ(texts(spans), "right|right2|middle|left|");
}

TEST(PageTextColumns, GutterSplitKeepsFullWidthRows) {
  // Already in row order: a left and right stretch, a crossing title, a
  // left and right stretch.
  std::vector<TextSpan> spans = {span("a1", 50, 700, 100), span("b1", 350, 700, 100), span("a2", 50, 688, 100),
                                 span("b2", 350, 688, 100), span("Title", 150, 670, 300),
                                 span("c1", 50, 650, 100), span("d1", 350, 650, 100)};
  split_spans_at_gutter(spans, 300);
  EXPECT_EQ(texts(spans), "a1|a2|b1|b2|Title|c1|d1|");
}

// ---- right-to-left and scripts ----

TEST(PageTextRtl, RunsReversedAndLettersMerged) {
  std::vector<TextSpan> spans;
  const char* letters[] = {"\xD8\xA7", "\xD8\xA8", "\xD8\xAA", "\xD8\xAB", "\xD8\xAC"};  // s1..s5
  for (int i = 0; i < 5; ++i) spans.push_back(span(letters[i], 10.0f * i, 100, 8));
  repair_rtl_spans(spans);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "\xD8\xA7\xD8\xA8\xD8\xAA\xD8\xAB\xD8\xAC");
  EXPECT_FLOAT_EQ(spans[0].bbox.width, 8.0f - 40.0f);
  std::vector<TextSpan> three = {span("\xD7\x90", 0, 100, 8), span("\xD7\x91", 10, 100, 8),
                                 span("\xD7\x92", 20, 100, 8), span("latin", 30, 100, 8)};
  repair_rtl_spans(three);
  EXPECT_EQ(texts(three), "\xD7\x92|\xD7\x91|\xD7\x90|latin|");
}

TEST(PageTextRtl, PresentationFormsReversedInsideSpan) {
  std::vector<TextSpan> spans = {span("\xEF\xBA\x8D\xEF\xBA\x8F \xEF\xBA\x8D\xEF\xBA\x8F", 0, 0, 40)};
  repair_rtl_spans(spans);
  EXPECT_EQ(spans[0].text, "\xEF\xBA\x8F\xEF\xBA\x8D \xEF\xBA\x8F\xEF\xBA\x8D");
  spans = {span("\xD8\xA7\xD8\xA8 \xD8\xA7\xD8\xA8", 0, 0, 40)};
  repair_rtl_spans(spans);
  EXPECT_EQ(spans[0].text, "\xD8\xA7\xD8\xA8 \xD8\xA7\xD8\xA8");
}

TEST(PageTextScripts, SmallDigitJoinsShortBase) {
  TextSpan base = span("CO", 0, 100, 14, 10, 10);
  base.advances = {7, 7};
  std::vector<TextSpan> spans = {base, span("2", 15, 98, 4, 7, 7)};
  attach_script_spans(spans);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "CO2");
  EXPECT_FLOAT_EQ(spans[0].bbox.width, 19);
  EXPECT_EQ(spans[0].advances.size(), 3u);
  spans = {span("word", 0, 100, 14, 10, 10), span("2", 15, 98, 4, 7, 7)};
  attach_script_spans(spans);
  EXPECT_EQ(spans.size(), 2u);
  EXPECT_TRUE(is_grouped_number("1,000"));
  EXPECT_FALSE(is_grouped_number("1000"));
  EXPECT_FALSE(is_grouped_number(",10"));
}

// ---- rotation and ActualText ----

TEST(PageTextRotation, DominantAngle) {
  const auto rotated = [](float angle, int n, int upright) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < n; ++i) {
      spans.push_back(span("r", 0, 0, 5));
      spans.back().rotation = angle;
    }
    for (int i = 0; i < upright; ++i) spans.push_back(span("u", 0, 0, 5));
    spans.push_back(span("  ", 0, 0, 5));  // blank spans do not count
    return spans;
  };
  EXPECT_EQ(dominant_text_rotation(rotated(90, 3, 3)), 90.0f);
  EXPECT_FALSE(dominant_text_rotation(rotated(90, 2, 3)));
  EXPECT_FALSE(dominant_text_rotation(rotated(0, 5, 0)));
  EXPECT_EQ(dominant_text_rotation(rotated(-90.4f, 4, 0)), -90.4f);
}

TEST(PageTextActualText, RunsOnConstructedIndex) {
  ActualTextIndex index;
  const auto k3 = MarkedContentKey::page(0, 3), k4 = MarkedContentKey::page(0, 4), k5 = MarkedContentKey::page(0, 5);
  index.actual_text_covered = {k3, k4, k5};
  index.actual_text_by_key = {{k3, "fi"}, {k4, "fi"}, {k5, "*"}};
  TextSpan f = span("f", 0, 0, 5), i = span("i", 5, 0, 5), cap = span("Figure 2", 20, 0, 40), other = span("x", 0, 50, 5);
  f.mcid = 3;
  i.mcid = 4;
  cap.mcid = 5;
  std::vector<TextSpan> spans = {f, i, cap, other};
  apply_actual_text_index(spans, 0, index, {k3, k4, k5}, {});
  EXPECT_EQ(texts(spans), "fi|Figure 2|x|");
  // A covered key without text is removed unless the content applied it.
  index.actual_text_by_key.erase(k3);
  spans = {f};
  apply_actual_text_index(spans, 0, index, {k3}, {3});
  EXPECT_EQ(spans.size(), 1u);
  apply_actual_text_index(spans, 0, index, {k3}, {});
  EXPECT_TRUE(spans.empty());
}

// ---- documents ----

std::string one_page_pdf(const std::string& page_extra, const std::vector<std::pair<std::uint32_t, std::string>>& more,
                         const std::string& catalog_extra = "") {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + ">>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + ">>");
  for (const auto& [n, body] : more) b.obj(n, body);
  return b.finish();
}

std::vector<TextSpan> fields_of(const std::string& pdf) {
  auto doc = from_bytes(pdf);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return {};
  return form_field_spans(**doc, 0);
}

TEST(PageTextForms, DefaultAppearanceFontSize) {
  struct Case {
    const char* da;
    float size;  // 0: none
  } cases[] = {{"/Helv 12 Tf 0 g", 12},         {"/Helv 0 Tf 0 g", 0},
               {"0 g /Helv 0 Tf /Helv 9.5 Tf", 9.5f}, {"/F1 abc Tf /F2 7 Tf", 7},
               {"/F1\t14\r\nTf", 14},             {"  /F1  8   Tf  ", 8},
               {"Tf 12", 0},                     {"12 Tf", 12},
               {"/F1 12Tf", 0},                  {"/F1 -3 Tf", 0},
               {"", 0},                          {"   ", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(default_appearance_font_size(c.da).value_or(0), c.size) << c.da;
  }
}

TEST(PageTextForms, WidgetValues) {
  const std::string pdf = one_page_pdf(
      "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R]",
      {{10, "<< /Subtype /Widget /FT /Tx /V (hunter2) /Ff 8192 /Rect [0 0 100 20] >>"},
       {11, "<< /Subtype /widget /FT /Btn /V /Yes /Rect [100 200 50 150] /DA (/Helv 12 Tf 0 g) >>"},
       {12, "<< /Subtype /Widget /FT /Btn /V /Off /Rect [0 0 10 10] >>"},
       {13, "<< /Subtype /Widget /FT /Ch /V [(a) (b)] /Rect [0 0 100 50] >>"},
       {14, "<< /Subtype /Widget /FT /Tx /V 2.50 /Rect [0 0 100 5] /DA (/Helv 0 Tf) >>"},
       {15, "<< /Subtype /Widget /FT /Tx /V (hidden) /F 2 /Rect [0 0 100 20] >>"},
       {16, "<< /Subtype /Widget /Parent 18 0 R /Rect [0 0 100 20] >>"},
       {17, "<< /Subtype /Widget /FT /Tx /V (x) /Rect [10 10 10.05 50] >>"},
       {18, "<< /FT /Tx /V 100.0 >>"}});
  const auto spans = fields_of(pdf);
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0].text, "********");
  EXPECT_EQ(spans[0].sequence, 1'000'000u);
  EXPECT_EQ(spans[0].font_size, 14.0f);  // no /DA: 0.7 x 20
  EXPECT_EQ(spans[1].text, "[x]");
  EXPECT_EQ(spans[1].bbox, (Rect{50, 150, 50, 50}));
  EXPECT_EQ(spans[1].font_size, 12.0f);
  EXPECT_EQ(spans[2].text, "a, b");
  EXPECT_EQ(spans[3].text, "2.5");
  EXPECT_EQ(spans[3].font_size, 10.0f);
  EXPECT_EQ(spans[4].text, "100");
  EXPECT_EQ(spans[4].sequence, 1'000'006u);
  for (const auto& s : spans) EXPECT_EQ(s.text.find("hunter2"), std::string::npos);
}

// The group's /V names its chosen button on every button: only the one whose
// own appearance state is on shows as ticked; a box without a state keeps
// to its value.
TEST(PageTextForms, RadioButtonsTickTheChosenOneOnly) {
  const std::string pdf = one_page_pdf(
      "/Annots [10 0 R 11 0 R 12 0 R 13 0 R]",
      {{10, "<< /Subtype /Widget /Parent 20 0 R /AS /a /Rect [0 0 10 10] >>"},
       {11, "<< /Subtype /Widget /Parent 20 0 R /AS /Off /Rect [0 20 10 30] >>"},
       {12, "<< /Subtype /Widget /Parent 20 0 R /AS /OFF /Rect [0 40 10 50] >>"},
       {13, "<< /Subtype /Widget /FT /Btn /V /On /Rect [0 60 10 70] >>"},
       {20, "<< /FT /Btn /Ff 49152 /V /a /Kids [10 0 R 11 0 R 12 0 R] >>"}});
  const auto spans = fields_of(pdf);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "[x]");
  EXPECT_EQ(spans[0].sequence, 1'000'000u);
  EXPECT_EQ(spans[1].text, "[x]");
  EXPECT_EQ(spans[1].sequence, 1'000'003u);
}

std::string form_stream(const std::string& content, const std::string& bbox = "[0 0 12 12]") {
  return "<< /Type /XObject /Subtype /Form /BBox " + bbox + " /Resources << /Font << /ZaDb 30 0 R /Helv 31 0 R >> >> "
         "/Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A ticked box shows the mark its appearance for the state draws; a mark
// drawn without text, a drawn caption of a whole word, or no appearance
// keep "[x]"; an unticked box shows nothing.
TEST(PageTextForms, TickedBoxesShowTheMarkTheyDraw) {
  const std::string on = "<< /Type /Annot /Subtype /Widget /FT /Btn /V /Yes /AS /Yes ";
  const std::string pdf = one_page_pdf(
      "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R]",
      {{10, on + "/Rect [0 0 12 12] /AP << /N << /Yes 20 0 R /Off 23 0 R >> >> >>"},
       {11, on + "/Rect [0 20 12 32] /AP << /N << /Yes 21 0 R >> >> >>"},
       {12, on + "/Rect [0 40 12 52] /AP << /N << /Yes 22 0 R >> >> >>"},
       {13, on + "/Rect [0 60 12 72] >>"},
       {14, "<< /Type /Annot /Subtype /Widget /FT /Btn /V /Off /AS /Off /Rect [0 80 12 92] "
            "/AP << /N << /Yes 20 0 R /Off 23 0 R >> >> >>"},
       {15, "<< /Type /Annot /Subtype /Widget /Parent 16 0 R /AS /b /Rect [0 100 12 112] "
            "/AP << /N << /b 24 0 R /Off 23 0 R >> >> >>"},
       {16, "<< /FT /Btn /Ff 49152 /V /b /Kids [15 0 R] >>"},
       {20, form_stream("BT /ZaDb 10 Tf 1 2 Td (4) Tj ET")},
       {21, form_stream("1 w 2 2 m 10 10 l S 2 10 m 10 2 l S")},
       {22, form_stream("BT /Helv 8 Tf 1 2 Td (Yes) Tj ET")},
       {23, form_stream("0.5 0.5 11 11 re S")},
       {24, form_stream("BT /ZaDb 8 Tf 2 3 Td (l) Tj ET")},
       {30, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"},
       {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  std::vector<std::string> got;
  for (const auto& s : fields_of(pdf)) got.push_back(s.text);
  EXPECT_EQ(got, (std::vector<std::string>{"\u2714", "[x]", "[x]", "[x]", "\u25CF"}));
}

// Where the reader draws the boxes anew, a ticked box shows its /MK
// caption set in the dingbat face its /DA names (through /DR, else by the
// usual name); a caption in another face, or a box whose appearance stands,
// shows what the appearance draws.
TEST(PageTextForms, RedrawnBoxesShowTheirCaption) {
  const std::string on = "<< /Type /Annot /Subtype /Widget /FT /Btn /V /Yes /AS /Yes ";
  const std::string drawn_path = "/AP << /N << /Yes 20 0 R >> >> ";
  const auto pdf = [&](const std::string& catalog_extra) {
    return one_page_pdf(
        "/Annots [10 0 R 11 0 R 12 0 R 13 0 R]",
        {{10, on + drawn_path + "/MK << /CA (l) >> /DA (/ZaDi 0 Tf 0 g) /DR << /Font << /ZaDi 30 0 R >> >> "
                  "/Rect [0 0 12 12] >>"},
         {11, on + drawn_path + "/MK << /CA (4) >> /DA (/ZaDb 0 Tf 0 g) /Rect [0 20 12 32] >>"},
         {12, on + drawn_path + "/MK << /CA (l) >> /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 31 0 R >> >> "
                  "/Rect [0 40 12 52] >>"},
         {13, on + drawn_path + "/MK << /CA (lx) >> /DA (/ZaDb 0 Tf 0 g) /Rect [0 60 12 72] >>"},
         {20, form_stream("1 w 2 2 m 10 10 l S 2 10 m 10 2 l S")},
         {30, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"},
         {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
        catalog_extra);
  };
  const auto texts = [](const std::vector<TextSpan>& spans) {
    std::vector<std::string> got;
    for (const auto& s : spans) got.push_back(s.text);
    return got;
  };
  EXPECT_EQ(texts(fields_of(pdf("/AcroForm << /NeedAppearances true >>"))),
            (std::vector<std::string>{"\u25CF", "\u2714", "[x]", "[x]"}));
  EXPECT_EQ(texts(fields_of(pdf(""))), (std::vector<std::string>{"[x]", "[x]", "[x]", "[x]"}));
}

// A list box shows its entries on the row of the first one: the rows its
// appearance draws, or, where the reader draws it anew or it has no
// appearance, the options from the top index on that fit its height, set
// in the middle of the box; entries too long for one line across it stand
// each on its row, and give way to the chosen one, on its row, only where
// a row cannot hold its entry. A combo box and a list box without options
// keep to their value, in the middle of the box.
TEST(PageTextForms, ListBoxesShowTheirEntries) {
  const std::string list = "<< /Type /Annot /Subtype /Widget /FT /Ch /DA (/Helv 10 Tf 0 g) ";
  const std::string opts = "/Opt [(Red) [(g) (Green)] (Blue) (Black) (White)] /V (Green) ";
  const std::string drawn = form_stream(
      "q 0.85 g 0 34 80 12 re f Q BT /Helv 10 Tf 2 48 Td (Red) Tj 0 -12 Td (Green) Tj 0 -12 Td (Blue) Tj ET",
      "[0 0 80 60]");
  const auto objects = [&](const std::string& catalog_extra) {
    return one_page_pdf("/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R]",
                        {{10, list + opts + "/Rect [100 500 180 560] /AP << /N 20 0 R >> >>"},
                         {15, list + opts + "/Rect [300 500 330 560] /AP << /N 20 0 R >> >>"},
                         {16, list + opts + "/Rect [400 500 410 560] /AP << /N 20 0 R >> >>"},
                         {17, list + opts + "/Rect [500 500 530 515] /AP << /N 20 0 R >> >>"},
                         {11, list + opts + "/TI 1 /Rect [100 400 180 430] >>"},
                         {12, list + opts + "/Ff 131072 /Rect [100 300 180 316] >>"},
                         {13, list + "/V (Green) /Rect [100 200 180 260] >>"},
                         {14, list + opts + "/Rect [100 100 180 106] >>"},
                         {20, drawn},
                         {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                        catalog_extra);
  };
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> texts;
    std::vector<float> bottoms;
    std::vector<float> heights;
  };
  const Case cases[] = {
      {"stored appearances",
       objects(""),
       {"Red, Green, Blue", "Green, Blue", "Green", "Green", "Red", "Red\nGreen\nBlue", "Green", "Green"},
       // 500 + 48; a block of two rows of 11.5 in 30: 430 - 3.5 - 10; the
       // boxes of values in the middle; a box lower than its size; the
       // rows down to the last one's, 500 + 24; the chosen entry's row,
       // 500 + 36; in the box pressed to 15, whose rows do not fit it,
       // 500 + 0.6 x 15.
       {548 - 2, 416.5f - 2, 300, 200, 100, 524 - 2, 536 - 2, 509 - 2},
       {10, 10, 16, 60, 6, 2 + 24 + 10 + 2, 10, 10}},
      {"drawn anew",
       objects("/AcroForm << /NeedAppearances true >>"),
       // Five rows of 11.5 fit 60, the first 2 below the top.
       {"Red, Green, Blue, Black, White", "Green, Blue", "Green", "Green", "Red", "Red\nGreen\nBlue\nBlack\nWhite",
        "Green", "Red"},
       // One row fits 15: 515 - 2 - 10.
       {548 - 2, 416.5f - 2, 300, 200, 100, 548 - 4 * 11.5f - 2, 536.5f - 2, 503 - 2},
       {10, 10, 16, 60, 6, 2 + 4 * 11.5f + 10 + 2, 10, 10}},
  };
  for (const Case& c : cases) {
    const auto spans = fields_of(c.pdf);
    ASSERT_EQ(spans.size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].text, c.texts[i]) << c.name << " " << i;
      EXPECT_NEAR(spans[i].bbox.y, c.bottoms[i], 0.01f) << c.name << " " << i;
      EXPECT_NEAR(spans[i].bbox.height, c.heights[i], 0.01f) << c.name << " " << i;
    }
  }
}

// A widget turned as its page's text is (by /MK /R, else by its
// appearance's /Matrix) is laid out along its own axes: its box starts at
// the corner its text starts from, its size along the text, and it carries
// the turn; a list's first row moves along the turned axes with it. One
// turned otherwise than the page's text, or mirrored, stays upright in its
// box.
TEST(PageTextForms, TurnedWidgetsRunAlongTheirText) {
  const std::string text = "<< /Type /Annot /Subtype /Widget /FT /Tx /V (abc) /DA (/Helv 10 Tf 0 g) ";
  const auto turned_ap = [](const std::string& matrix) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] /Matrix " + matrix +
           " /Length 0 >>\nstream\n\nendstream";
  };
  const std::string upright = "1 0 0 1", on = "0 1 -1 0", back = "0 -1 1 0", over = "-1 0 0 -1";
  struct Case {
    const char* name;
    std::string page_text;  // the turn of the page's own text
    std::string widget;
    std::string appearance;
    Rect box;
    float rotation;
  };
  const Case cases[] = {
      {"upright", upright, text + "/Rect [100 200 200 220] >>", "", {100, 200, 100, 20}, 0},
      {"R 90", on, text + "/MK << /R 90 >> /Rect [100 200 120 300] >>", "", {120, 200, 100, 20}, 90},
      {"R 270", back, text + "/MK << /R 270 >> /Rect [100 200 120 300] >>", "", {100, 300, 100, 20}, -90},
      {"R 180", over, text + "/MK << /R 180 >> /Rect [100 200 200 220] >>", "", {200, 220, 100, 20}, 180},
      {"R 90 on an upright page", upright, text + "/MK << /R 90 >> /Rect [100 200 120 300] >>", "",
       {100, 200, 20, 100}, 0},
      {"R 45", on, text + "/MK << /R 45 >> /Rect [100 200 200 220] >>", "", {100, 200, 100, 20}, 0},
      {"matrix turned back", back, text + "/AP << /N 20 0 R >> /Rect [100 200 120 300] >>",
       turned_ap("[0 -1 1 0 0 612]"), {100, 300, 100, 20}, -90},
      {"matrix turned on", on, text + "/AP << /N 20 0 R >> /Rect [100 200 120 300] >>", turned_ap("[0 1 -1 0 0 0]"),
       {120, 200, 100, 20}, 90},
      {"matrix mirrored", over, text + "/AP << /N 20 0 R >> /Rect [100 200 200 220] >>",
       turned_ap("[-1 0 0 1 100 0]"), {100, 200, 100, 20}, 0},
      // Two rows of 11.5 in the middle of 60: the first 29.5 in from the
      // box's edge along its own axes, which turned back runs along x.
      {"list R 270", back,
       "<< /Type /Annot /Subtype /Widget /FT /Ch /DA (/Helv 10 Tf 0 g) /Opt [(Red) (Green)] /V (Green) "
       "/MK << /R 270 >> /Rect [100 400 160 480] >>",
       "", {129.5f, 480, 80, 10}, -90},
  };
  for (const Case& c : cases) {
    const std::string content = "BT /Helv 12 Tf " + c.page_text + " 300 300 Tm (Label text) Tj ET";
    std::vector<std::pair<std::uint32_t, std::string>> objects = {
        {10, c.widget},
        {21, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
        {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    if (!c.appearance.empty()) objects.push_back({20, c.appearance});
    const auto spans =
        fields_of(one_page_pdf("/Contents 21 0 R /Resources << /Font << /Helv 31 0 R >> >> /Annots [10 0 R]", objects));
    ASSERT_EQ(spans.size(), 1u) << c.name;
    EXPECT_NEAR(spans[0].bbox.x, c.box.x, 0.01f) << c.name;
    EXPECT_NEAR(spans[0].bbox.y, c.box.y, 0.01f) << c.name;
    EXPECT_NEAR(spans[0].bbox.width, c.box.width, 0.01f) << c.name;
    EXPECT_NEAR(spans[0].bbox.height, c.box.height, 0.01f) << c.name;
    EXPECT_EQ(spans[0].rotation, c.rotation) << c.name;
  }
}

// A text field or combo box shows what its stored appearance draws (a value
// formatted for the page, rows of a multi-line one left stale), else its
// value, which also stands where the appearance shows just its characters; a
// choice's export value reads as its option's shown text, the options its
// own or its field's. A reader that draws the fields anew shows the values.
// A comb's characters drawn one a cell, and a value drawn with "?" for
// characters the font lacks, read as the value.
TEST(PageTextForms, FieldsShowWhatTheirAppearanceDraws) {
  const std::string tx = "<< /Type /Annot /Subtype /Widget /FT /Tx /DA (/Helv 10 Tf 0 g) ";
  const std::string combo = "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /DA (/Helv 10 Tf 0 g) ";
  const auto drawn = [](const std::string& text) {
    return form_stream("0 0 0 RG 0.5 0.5 139 15 re S /Tx BMC BT /Helv 10 Tf 3 4 Td (" + text + ") Tj ET EMC",
                       "[0 0 140 16]");
  };
  const auto pdf = [&](const std::string& catalog_extra) {
    return one_page_pdf(
        "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 24 0 R 25 0 R 28 0 R]",
        {{10, tx + "/V (1250) /Rect [0 700 140 716] /AP << /N 20 0 R >> >>"},
         {11, tx + "/V (Call after six) /Rect [0 680 140 696] /AP << /N 21 0 R >> >>"},
         {12, tx + "/V (x) /Rect [0 660 140 676] >>"},
         {13, tx + "/Ff 4096 /V (First line) /Rect [0 600 140 640] /AP << /N 22 0 R >> >>"},
         {14, combo + "/Opt [[(de) (Germany)] [(fr) (France)]] /V (fr) /Rect [0 560 140 576] >>"},
         {15, combo + "/Opt [[(n) (North)] [(s) (South)]] /V (n) /Rect [0 540 140 556] /AP << /N 23 0 R >> >>"},
         {16, "<< /Type /Annot /Subtype /Widget /Parent 19 0 R /V [(a) (b)] /Rect [0 500 140 530] >>"},
         {17, "<< /Type /Annot /Subtype /Widget /FT /Ch /DA (/Helv 10 Tf 0 g) /Opt [[(e1) (Engineering and research)] "
              "[(e2) (Sales and marketing)]] /V (e2) /Rect [200 400 240 440] >>"},
         {19, "<< /FT /Ch /Opt [[(a) (Alpha)] [(b) (Beta)]] /Kids [16 0 R] >>"},
         {20, drawn("1,250.00")},
         {21, form_stream("0 0 0 RG 0.5 0.5 139 15 re S", "[0 0 140 16]")},
         {22, form_stream("/Tx BMC BT /Helv 10 Tf 2 28 Td (First line) Tj 0 -12 Td (Second line) Tj ET EMC",
                          "[0 0 140 40]")},
         {23, drawn("North")},
         {24, tx + "/Ff 16777216 /MaxLen 4 /V (abcd) /Rect [0 300 80 316] /AP << /N 26 0 R >> >>"},
         {25, tx + "/V <FEFF00730061006C0061006400 2003C0> /Rect [0 280 140 296] /AP << /N 27 0 R >> >>"},
         {26, form_stream("/Tx BMC BT /Helv 10 Tf 7 4 Td (a) Tj 20 0 Td (b) Tj 20 0 Td (c) Tj 20 0 Td (d) Tj ET EMC",
                          "[0 0 80 16]")},
         {27, drawn("salad ?")},
         {28, tx + "/Ff 4096 /V (Call after six) /Rect [0 200 140 240] /AP << /N 29 0 R >> >>"},
         {29, form_stream("/Tx BMC BT /Helv 10 Tf 2 28 Td (Call ) Tj 22 0 Td (after ) Tj -22 -12 Td (six) Tj ET EMC",
                          "[0 0 140 40]")},
         {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
        catalog_extra);
  };
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"stored appearances",
       pdf(""),
       {"1,250.00", "Call after six", "x", "First line\nSecond line", "France", "North", "Alpha, Beta",
        "Sales and marketing", "abcd", "salad \u03C0", "Call after six"}},
      {"drawn anew",
       pdf("/AcroForm << /NeedAppearances true >>"),
       {"1250", "Call after six", "x", "First line", "France", "North", "Alpha, Beta",
        "Sales and marketing", "abcd", "salad \u03C0", "Call after six"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& span : fields_of(c.pdf)) got.push_back(span.text);
    EXPECT_EQ(got, c.texts) << c.name;
  }
}

// The rows an appearance shows come top first, the spans of a row joined,
// each with where it stands in the form's box; past 256 rows the rest are
// left out.
TEST(PageTextForms, AppearanceRowsAreBounded) {
  const auto rows_of = [](int count) {
    std::string content = "BT /Helv 10 Tf";
    for (int i = 0; i < count; ++i) content += " 1 0 0 1 2 " + std::to_string(1000 - 12 * i) + " Tm (r" + std::to_string(i) + ") Tj";
    content += " 1 0 0 1 40 1000 Tm (right) Tj ET";
    auto doc = from_bytes(one_page_pdf("/Annots [10 0 R]",
                                       {{10, "<< /Subtype /Widget /FT /Ch /Rect [0 0 100 100] /AP << /N 20 0 R >> >>"},
                                        {20, form_stream(content, "[0 0 100 1000]")},
                                        {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}));
    EXPECT_TRUE(doc.ok());
    auto widget = load_object(**doc, ObjectRef{10, 0});
    EXPECT_TRUE(widget.ok() && widget->dict_view() != nullptr);
    return appearance_text_rows(**doc, *widget->dict_view());
  };
  const auto few = rows_of(3);
  ASSERT_EQ(few.size(), 3u);
  EXPECT_EQ(few[0].text, "r0 right");
  EXPECT_NEAR(few[0].height_share, 1.0f, 1e-4f);
  EXPECT_EQ(few[2].text, "r2");
  EXPECT_NEAR(few[2].height_share, 0.976f, 1e-4f);
  EXPECT_EQ(rows_of(300).size(), 256u);
}

// Where the reader draws the boxes anew, a radio button whose stored state
// disagrees with the group's value is not ticked.
TEST(PageTextForms, RedrawnRadioFollowsTheValue) {
  const auto pdf = [](const std::string& catalog_extra) {
    return one_page_pdf("/Annots [10 0 R 11 0 R]",
                        {{10, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /AS /a /Rect [0 0 10 10] >>"},
                         {11, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /AS /b /Rect [0 20 10 30] >>"},
                         {20, "<< /FT /Btn /Ff 49152 /V /b /Kids [10 0 R 11 0 R] >>"}},
                        catalog_extra);
  };
  EXPECT_EQ(fields_of(pdf("")).size(), 2u);
  const auto redrawn = fields_of(pdf("/AcroForm << /NeedAppearances true >>"));
  ASSERT_EQ(redrawn.size(), 1u);
  EXPECT_EQ(redrawn[0].sequence, 1'000'001u);
}

TEST(PageTextForms, CapacityAndAncestorLimit) {
  std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {10, "<< /Subtype /Widget /FT /Tx /V (" + std::string(150, 'z') + ") /Rect [0 0 100 20] >>"},
      {11, "<< /Subtype /Widget /FT /Tx /Parent 20 0 R /Rect [0 0 100 20] >>"}};
  // Ten empty links, then the value on the eleventh ancestor.
  for (std::uint32_t n = 20; n < 30; ++n) objects.push_back({n, "<< /Parent " + std::to_string(n + 1) + " 0 R /T (f) >>"});
  objects.push_back({30, "<< /V (deep) >>"});
  const auto spans = fields_of(one_page_pdf("/Annots [10 0 R 11 0 R]", objects));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, std::string(99, 'z'));
}

std::string stream_obj(const std::string& dict, const std::string& content) {
  return "<< " + dict + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A signature's appearance: the name in large type on two lines at the left,
// four lines of small type beside it, the first of them a little higher than
// the name's baseline. The name stays whole and the small lines follow it.
TEST(PageTextForms, SignatureAppearanceKeepsItsBlocks) {
  const std::string ap =
      "BT /F1 1 Tf 21.907 0 0 21.907 1 34.189 Tm (John )Tj 0 -1.2 TD (Doe)Tj ET\n"
      "BT /F1 1 Tf 7.599 0 0 7.599 56.7531 38.902 Tm (Digitally signed )Tj 0 -1.2 TD (by John Doe )Tj "
      "0 -1.2 TD (Date: 2019.09.27 )Tj T* (20:54:52 +09'00')Tj ET";
  const auto spans = fields_of(one_page_pdf(
      "/Annots [10 0 R]",
      {{10, "<< /Subtype /Widget /FT /Sig /T (Signature2) /Rect [72 650 184 705] /AP << /N 11 0 R >> >>"},
       {11, stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 112 55] /Resources << /Font << /F1 12 0 R >> >>",
                       ap)},
       {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}));
  ASSERT_EQ(spans.size(), 1u);
  std::istringstream in(spans[0].text);
  std::string joined;
  for (std::string w; in >> w;) joined += (joined.empty() ? "" : " ") + w;
  EXPECT_EQ(joined, "John Doe Digitally signed by John Doe Date: 2019.09.27 20:54:52 +09\xE2\x80\x99" "00\xE2\x80\x99");
}

// A map's title running up the page and a smaller label beside it, every
// glyph of both placed on its own: the label reads as one word, not respaced
// to the title's glyphs.
TEST(PageTextDriver, SmallerRunBesideATurnedTitleKeepsItsGlyphs) {
  std::string content;
  // Each glyph moved to its Helvetica advance up the page, as a layout
  // program sets kerned type.
  const auto up_the_page = [&](const std::string& text, float size, float x, float from) {
    const std::map<char, float> widths = {{'C', 722}, {'a', 556}, {'r', 333}, {'t', 278}, {'e', 556},
                                          {'S', 667}, {'i', 222}, {'n', 556}, {'-', 333}, {'u', 556},
                                          {'v', 500}};
    content += "BT /F1 1 Tf 0 " + std::to_string(size) + " " + std::to_string(-size) + " 0 " + std::to_string(x) +
               " " + std::to_string(from) + " Tm";
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (k > 0) content += " " + std::to_string(widths.at(text[k - 1]) / 1000) + " 0 Td";
      content += " (" + text.substr(k, 1) + ") Tj";
    }
    content += " ET\n";
  };
  up_the_page("Carte", 20, 560, 415.22f);
  up_the_page("Saint-Sauveur", 14, 578, 416.9f);
  const std::string pdf = one_page_pdf("/Contents 10 0 R /Resources << /Font << /F1 11 0 R >> >>",
                                       {{10, stream_obj("", content)},
                                        {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  auto doc = from_bytes(pdf);
  ASSERT_TRUE(doc.ok());
  auto spans = extract_page_spans(**doc, 0);
  ASSERT_TRUE(spans.ok());
  auto text = extract_page_text(**doc, 0, std::move(*spans), {});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("Carte"), std::string::npos) << *text;
  EXPECT_NE(text->find("Saint-Sauveur"), std::string::npos) << *text;
}

TEST(PageTextDriver, ExclusionAndRegionModes) {
  const std::string pdf = one_page_pdf("", {});
  auto doc = from_bytes(pdf);
  ASSERT_TRUE(doc.ok());
  const std::vector<TextSpan> spans = {span("head", 0, 780, 30), span("body", 0, 500, 30)};
  TextAssemblyOptions drop_all;
  drop_all.exclusion_regions = {Rect{1000, 1000, 1, 1}};
  drop_all.exclusion_mode = RegionFilterMode::overlap(0);
  auto t = extract_page_text(**doc, 0, spans, drop_all);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "");
  TextAssemblyOptions keep_all;
  keep_all.region = std::make_pair(Rect{1000, 1000, 1, 1}, RegionFilterMode::overlap(0));
  t = extract_page_text(**doc, 0, spans, keep_all);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "head\n\n\nbody");
  TextAssemblyOptions exclude_head;
  exclude_head.exclusion_regions = {Rect{0, 770, 100, 30}};
  t = extract_page_text(**doc, 0, spans, exclude_head);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "body");
  TextAssemblyOptions touching;
  touching.exclusion_regions = {Rect{0, 790, 100, 30}};  // meets the header's top edge only
  t = extract_page_text(**doc, 0, spans, touching);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "head\n\n\nbody");
}

TEST(PageTextDriver, RotatedFrameAndMissingPage) {
  auto doc = from_bytes(one_page_pdf("", {}));
  ASSERT_TRUE(doc.ok());
  // Not damage: the debug line names the frame the text was assembled in.
  testing::CaptureSink sink(LogLevel::kDebug);
  std::vector<TextSpan> spans;
  for (int i = 0; i < 3; ++i) {
    // Text running upwards: each line further right.
    TextSpan s = span("line " + std::to_string(i), 100.0f + 14 * static_cast<float>(i), 100, 60);
    s.rotation = 90;
    spans.push_back(s);
  }
  auto t = extract_page_text(**doc, 0, spans, {});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(sink.count("page 0: dominant text rotation 90\u00B0 \u2014 assembling text in rotated frame"), 1);
  EXPECT_EQ(*t, "line 0\nline 1\nline 2");
  auto missing = extract_page_text(**doc, 5, {}, {});
  EXPECT_FALSE(missing.ok());
}

TEST(PageTextDriver, TurnsOnlyNearRightAngles) {
  auto doc = from_bytes(one_page_pdf("", {}));
  ASSERT_TRUE(doc.ok());
  struct Case {
    float angle;
    bool turned;
  };
  const Case cases[] = {{89.6f, true}, {-90.4f, true}, {180.0f, true}, {89.5f, false}, {-179.8f, false}, {45, false}};
  // Not damage: which frame was chosen is a decision the debug line traces.
  for (const auto& c : cases) {
    testing::CaptureSink sink(LogLevel::kDebug);
    std::vector<TextSpan> spans = {span("a", 100, 100, 5), span("b", 120, 100, 5)};
    for (auto& s : spans) s.rotation = c.angle;
    ASSERT_TRUE(extract_page_text(**doc, 0, spans, {}).ok());
    EXPECT_EQ(sink.count("assembling text in rotated frame"), c.turned ? 1 : 0) << c.angle;
  }
}

TEST(PageTextDriver, EncryptedWithoutKeyGivesEmptyText) {
  std::ifstream in("tests/fixtures/pdf-engine/encryption/user-r6.pdf", std::ios::binary);
  if (!in) GTEST_SKIP() << "encryption fixture missing";
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto doc = from_bytes(bytes.str());
  ASSERT_TRUE(doc.ok());
  // Not damage: the file is whole and needs a password, which the open
  // reports (needs_password); the line comes once a call.
  EXPECT_TRUE(needs_password(**doc));
  testing::CaptureSink sink(LogLevel::kWarn);
  for (std::uint64_t p : {0u, 7u}) {
    auto t = extract_page_text(**doc, p, {span("x", 0, 0, 5)}, {});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, "");
  }
  EXPECT_EQ(sink.count("PDF is encrypted and could not be decrypted; returning empty text"), 2);
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// The page text's lines trimmed, blank ones left out.
std::string nonblank_lines(std::string_view page) {
  std::string out;
  for (std::string_view line : text::split_lines(page)) {
    const std::string_view t = text::trim_unicode_ws(line);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

// A value joins the line of the page's text beside its box: a one-line
// list whose one label stands beside the box's middle or a later row reads
// there, one whose label stands at its first row or beside each of its rows
// stays on its first row; a tall box's one-line value joins the label beside
// it, colon or none. A row an appearance draws wholly below its box is not
// read.
TEST(PageTextForms, ValuesJoinTheirLabelsLine) {
  const std::string list =
      "<< /Type /Annot /Subtype /Widget /FT /Ch /DA (/Helv 10 Tf 0 g) /Opt [(a) (b) (c) (d)] /V (a) "
      "/Rect [200 500 300 540] /AP << /N 20 0 R >> >>";
  const std::string rows = form_stream(
      "/Tx BMC q 1 1 98 38 re W n BT /Helv 10 Tf 2 30 Td (a) Tj 0 -12 Td (b) Tj 0 -12 Td (c) Tj 0 -18 Td (d) Tj ET Q "
      "EMC",
      "[0 0 100 40]");
  const std::string tall =
      "<< /Type /Annot /Subtype /Widget /FT /Tx /V (1) /DA (/Helv 0 Tf 0 g) /Rect [200 500 340 554] >>";
  const auto label = [](const std::string& text, float y) {
    return "BT /Helv 12 Tf 50 " + std::to_string(y) + " Td (" + text + ") Tj ET ";
  };
  struct Case {
    const char* name;
    std::string content;
    std::string widget;
    std::string want;
  };
  const Case cases[] = {
      {"label beside the middle", label("LIST", 516.4f) + label("End", 400), list, "LIST a, b, c\nEnd"},
      {"label at the first row", label("Colour:", 530) + label("End", 400), list, "Colour: a, b, c\nEnd"},
      {"label at the last row", label("List", 506) + label("End", 400), list, "List a, b, c\nEnd"},
      {"text beside every row", label("One", 530) + label("Two", 518) + label("Three", 506), list,
       "One a, b, c\nTwo\nThree"},
      {"tall box", label("DROPDOWN", 531) + label("End", 400), tall, "DROPDOWN 1\nEnd"},
  };
  for (const Case& c : cases) {
    const std::string pdf = one_page_pdf(
        "/Contents 21 0 R /Resources << /Font << /Helv 31 0 R >> >> /Annots [10 0 R]",
        {{10, c.widget},
         {20, rows},
         {21, "<< /Length " + std::to_string(c.content.size()) + " >>\nstream\n" + c.content + "\nendstream"},
         {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    auto doc = from_bytes(pdf);
    ASSERT_TRUE(doc.ok()) << c.name;
    auto spans = extract_page_spans(**doc, 0);
    ASSERT_TRUE(spans.ok()) << c.name;
    auto text = extract_page_text(**doc, 0, std::move(*spans), {});
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(nonblank_lines(*text), c.want) << c.name;
  }
}

// One-letter values stacked a line apart, with no label on the page, are
// lines of their own: each is narrower than its size, so only the drop
// tells them apart.
TEST(PageTextForms, StackedValuesWithoutLabelsAreLinesOfTheirOwn) {
  std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {21, "<< /Length 0 >>\nstream\n\nendstream"},
      {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  std::string annots;
  for (int k = 0; k < 4; ++k) {
    const float y = 562.0f - 13.8f * static_cast<float>(k);
    objects.emplace_back(static_cast<std::uint32_t>(10 + k), "<< /Type /Annot /Subtype /Widget /FT /Tx /V (" + std::to_string(k + 1) +
                                     ") /DA (/Helv 12 Tf 0 g) /Rect [111 " + std::to_string(y) + " 123 " +
                                     std::to_string(y + 13.0f) + "] >>");
    annots += std::to_string(10 + k) + " 0 R ";
  }
  const std::string pdf = one_page_pdf(
      "/Contents 21 0 R /Resources << /Font << /Helv 31 0 R >> >> /Annots [" + annots + "]", objects);
  auto doc = from_bytes(pdf);
  ASSERT_TRUE(doc.ok());
  auto spans = extract_page_spans(**doc, 0);
  ASSERT_TRUE(spans.ok());
  auto text = extract_page_text(**doc, 0, std::move(*spans), {});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(nonblank_lines(*text), "1\n2\n3\n4");
}

}  // namespace
}  // namespace vostrel::pdf
