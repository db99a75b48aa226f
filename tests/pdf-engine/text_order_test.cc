#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "pdf_engine/placed_pdf.h"
#include "pdf_engine/span_dedupe.h"
#include "pdf_engine/span_order.h"

namespace vostrel::pdf {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TextSpan span(std::string text, float x, float y, float w = 10, float size = 10) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, y, w, size};
  s.font_size = size;
  s.font_name = "F1";
  return s;
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(SpanOrder, CompareYThenXIsAStrictWeakOrderWithNaNLast) {
  const std::vector<TextSpan> v = {span("a", 0, 700.4f), span("b", 5, 699.6f),
                                   span("c", kNaN, 700), span("d", 1, kNaN),
                                   span("e", 2, 10),     span("f", kNaN, kNaN)};
  for (const auto& a : v) {
    EXPECT_FALSE(compare_y_then_x(a, a)) << a.text;
    for (const auto& b : v) {
      if (compare_y_then_x(a, b)) {
        EXPECT_FALSE(compare_y_then_x(b, a)) << a.text << b.text;
      }
      for (const auto& c : v)
        if (compare_y_then_x(a, b) && compare_y_then_x(b, c)) {
          EXPECT_TRUE(compare_y_then_x(a, c));
        }
    }
  }
  // 700.4 and 699.6 share a line; x decides, NaN after numbers.
  EXPECT_TRUE(compare_y_then_x(v[0], v[1]));
  EXPECT_TRUE(compare_y_then_x(v[1], v[2]));
  // A NaN y reads as line 0: after 10.
  EXPECT_TRUE(compare_y_then_x(v[4], v[3]));
}

// Spans the order cannot tell apart keep the order they came in, and every
// span arrives whole, its vectors with it.
TEST(SpanOrder, StableSortSpansKeepsTiesAndMovesSpansWhole) {
  std::vector<TextSpan> v = {span("c", 30, 700), span("a1", 0, 700), span("low", 0, 10),
                             span("a2", 0, 700), span("b", 20, 700.3f), span("a3", 0, 699.8f)};
  v[1].advances = {1, 2};
  std::vector<TextSpan> expected = v;
  std::stable_sort(expected.begin(), expected.end(), compare_y_then_x);
  stable_sort_spans(v, compare_y_then_x);
  ASSERT_EQ(v.size(), expected.size());
  std::vector<std::string> got, want;
  for (std::size_t i = 0; i < v.size(); ++i) {
    got.push_back(v[i].text);
    want.push_back(expected[i].text);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "a3", "b", "c", "low"}));
  EXPECT_EQ(v[0].advances, (std::vector<float>{1, 2}));
}

TEST(SpanOrder, ReadingOrderBranches) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    Texts expected;
    const char* event;
  };
  auto vertical = [](TextSpan s) {
    s.vertical = true;
    return s;
  };
  std::vector<Case> cases;
  cases.push_back({"single span",
                   {span("only", 10, 10)},
                   {"only"},
                   "Using simple Y-then-X sorting (single column)"});
  cases.push_back({"one column top down then left to right",
                   {span("low", 10, 100), span("right", 60, 700), span("left", 10, 700.3f)},
                   {"left", "right", "low"},
                   "Using simple Y-then-X sorting (single column)"});
  // One vertical span of two is a vertical majority: right column first.
  cases.push_back({"tategaki",
                   {span("L", 100, 500), vertical(span("R", 200, 500))},
                   {"R", "L"},
                   "Reading order: 1/2 spans are vertical \u2014 using tategaki sort"});
  {
    std::vector<TextSpan> two;
    for (int i = 0; i < 20; ++i)
      two.push_back(span("L" + std::to_string(i), 50, 700.0f - 12 * i, 230));
    for (int i = 0; i < 20; ++i)
      two.push_back(span("R" + std::to_string(i), 305, 700.0f - 12 * i, 245));
    std::vector<TextSpan> interleaved;
    for (int i = 0; i < 20; ++i) {
      interleaved.push_back(two[static_cast<std::size_t>(20 + i)]);
      interleaved.push_back(two[static_cast<std::size_t>(i)]);
    }
    Texts expected;
    for (int i = 0; i < 20; ++i) expected.push_back("L" + std::to_string(i));
    for (int i = 0; i < 20; ++i) expected.push_back("R" + std::to_string(i));
    cases.push_back(
        {"two columns", interleaved, expected, "Using column-aware sorting (2 columns)"});
    // A title across the gutter stays on top of the left column.
    std::vector<TextSpan> titled = interleaved;
    titled.push_back(span("Title", 250, 760, 50));
    titled.push_back(span("Rest", 310, 760, 40));
    Texts with_title = {"Title", "Rest"};
    with_title.insert(with_title.end(), expected.begin(), expected.end());
    cases.push_back(
        {"title across the gutter", titled, with_title, "Using column-aware sorting (2 columns)"});
  }
  for (auto& c : cases) {
    // Not damage: the debug trace says which ordering road was taken.
    testing::CaptureSink sink(LogLevel::kDebug);
    sort_spans_by_reading_order(c.spans);
    EXPECT_EQ(texts(c.spans), c.expected) << c.name;
    EXPECT_EQ(sink.count(c.event), 1) << c.name;
  }
}

TEST(SpanOrder, TategakiColumnsRightToLeftTopDown) {
  auto v = [](std::string t, float x, float y) {
    TextSpan s = span(std::move(t), x, y, 10, 10);
    s.vertical = true;
    return s;
  };
  // The second characters sit one cell below the first: set further down,
  // they would be a tier of their own.
  std::vector<TextSpan> spans = {v("a2", 100, 690), v("b1", 80, 700), v("a1", 101, 700),
                                 v("b2", 79, 690), v("c", kNaN, 700)};
  sort_tategaki(spans);
  // The NaN centre sorts before every number and opens its own column.
  EXPECT_EQ(texts(spans), (Texts{"c", "a1", "a2", "b1", "b2"}));
}

TEST(SpanColumns, HistogramCases) {
  struct Case {
    const char* name;
    float right_start;  // x of the right block; 0 for none
    std::vector<ColumnRange> expected;
  };
  const std::vector<Case> cases = {
      {"gutter 25", 305, {{50, 285}, {285, 550}}},
      // 15 units between blocks of 20 lines are two columns as well.
      {"gutter 15", 295, {{50, 285}, {285, 550}}},
      {"gutter 5", 285.5f, {{50, 550}}},
      {"one block", 0, {{50, 280}}},
  };
  for (const auto& c : cases) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < 20; ++i) spans.push_back(span("l", 50, 700.0f - 12 * i, 230));
    if (c.right_start > 0)
      for (int i = 0; i < 20; ++i)
        spans.push_back(span("r", c.right_start, 700.0f - 12 * i, 550 - c.right_start));
    EXPECT_EQ(detect_span_columns(spans), c.expected) << c.name;
  }
  // A table of ten narrow columns 12 units apart is not a page of columns.
  std::vector<TextSpan> table;
  for (int row = 0; row < 20; ++row)
    for (int col = 0; col < 10; ++col)
      table.push_back(span("9", 50.0f + 40 * col, 700.0f - 12 * row, 28));
  EXPECT_EQ(detect_span_columns(table).size(), 1u);
  // Degenerate geometry: one x, NaN boxes.
  EXPECT_EQ(detect_span_columns({span("a", 5, 5, 0), span("b", 5, 6, 0)}).size(), 1u);
  EXPECT_EQ(detect_span_columns({span("a", kNaN, 5, kNaN), span("b", 1, 6, 3)}).size(), 1u);
}

TEST(SpanColumns, EventsListTheRanges) {
  // Not damage: the trace a developer reads to follow column detection.
  testing::CaptureSink sink(LogLevel::kTrace);
  std::vector<TextSpan> spans;
  for (int i = 0; i < 20; ++i) spans.push_back(span("l", 50, 700.0f - 12 * i, 230));
  for (int i = 0; i < 20; ++i) spans.push_back(span("r", 305, 700.0f - 12 * i, 245));
  (void)detect_span_columns(spans);
  EXPECT_EQ(sink.count("Detected 2 columns: [(50.0, 285.0), (285.0, 550.0)]"), 1);
  EXPECT_EQ(sink.count("Column detection: found 2 columns from 40 spans"), 1);
  EXPECT_EQ(sink.count("  Column 1: X range [285.0, 550.0] (width: 265.0)"), 1);
}

TEST(SpanOrder, RaisedSpansTakeTheirLine) {
  struct Case {
    float x;
    float expected_y;
  };
  // A 12pt span at y 697 ending at x 110; a 6pt span 1 unit right of it
  // joins its line, 13 units right it does not.
  for (const Case& c : {Case{111, 697}, Case{123, 700}, Case{108, 697}, Case{106, 700}}) {
    std::vector<TextSpan> spans = {span("Word", 60, 697, 50, 12), span("1", c.x, 700, 3, 6)};
    align_raised_spans(spans);
    EXPECT_EQ(spans[1].bbox.y, c.expected_y) << c.x;
    // The rise it had is kept beside the moved box, for the superscript pass.
    EXPECT_EQ(spans[1].aligned_rise, c.expected_y == 697 ? 3 : 0) << c.x;
    EXPECT_EQ(spans[0].bbox.y, 697);
  }
  // Alignments do not chain: the middle span moves, the smallest follows
  // the middle span's old y only.
  std::vector<TextSpan> chain = {span("A", 0, 100, 10, 20), span("b", 10, 104, 5, 10),
                                 span("c", 15, 106, 2, 5)};
  align_raised_spans(chain);
  EXPECT_EQ(chain[1].bbox.y, 100);
  EXPECT_EQ(chain[2].bbox.y, 104);
}

// Smaller text beside a larger word that is not a mark on it keeps its y:
// a phrase set as its own lines (a signature's "Digitally signed" beside the
// name), and runs up the page, whose y is their course, not a baseline.
TEST(SpanOrder, OnlyUprightTokensAreRaisedMarks) {
  const auto turned = [](TextSpan s, float rotation) {
    s.rotation = rotation;
    return s;
  };
  const auto vertical = [](TextSpan s) {
    s.vertical = true;
    return s;
  };
  struct Case {
    const char* name;
    TextSpan big, small;
    float expected_y;
  };
  const Case cases[] = {
      {"token", span("John", 1, 34, 54, 22), span("1,2 ", 57, 39, 8, 8), 34},
      {"phrase", span("John", 1, 34, 54, 22), span("Digitally signed ", 57, 39, 53, 8), 39},
      {"turned mark", span("Carte", 1148, 415, 0, 20), turned(span("S", 1166, 417, 9, 14), 90), 417},
      {"turned carrier", turned(span("Carte", 1148, 415, 0, 20), 90), span("S", 1166, 417, 9, 14), 417},
      {"vertical", vertical(span("Carte", 1148, 415, 0, 20)), span("S", 1166, 417, 9, 14), 417},
  };
  for (const Case& c : cases) {
    std::vector<TextSpan> spans = {c.big, c.small};
    align_raised_spans(spans);
    EXPECT_EQ(spans[1].bbox.y, c.expected_y) << c.name;
  }
}

TEST(SpanOrder, RtlLogicalOrderMarks) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    std::vector<bool> marked;
  };
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const std::vector<Case> cases = {
      {"two hebrew right to left", {span(shalom, 200, 700), span(shalom, 100, 700)}, {true, true}},
      {"left to right", {span(shalom, 100, 700), span(shalom, 200, 700)}, {false, false}},
      {"ascii letter breaks",
       {span(shalom, 300, 700), span(shalom + "PDF", 200, 700), span(shalom, 100, 700)},
       {false, false, false}},
      {"blank skipped",
       {span(shalom, 300, 700), span(" ", 250, 700), span(shalom, 100, 700)},
       {true, false, true}},
      {"other line", {span(shalom, 300, 700), span(shalom, 100, 690)}, {false, false}},
  };
  for (auto c : cases) {
    mark_rtl_logical_order(c.spans);
    for (std::size_t i = 0; i < c.spans.size(); ++i)
      EXPECT_EQ(c.spans[i].rtl_logical_order, c.marked[i]) << c.name;
  }
}

TEST(SpanOrder, FinalizeUsesTheFontTheSpanWasShownIn) {
  PdfFont form_font;
  form_font.base_font = "FormSans";
  PdfFont unnamed;
  unnamed.base_font = "";
  std::vector<TextSpan> spans = {span("a", 0, 0), span("b", 0, 0), span("c", 0, 0)};
  spans[0].shown_font = new_font_handle(std::move(form_font));
  spans[1].shown_font = new_font_handle(std::move(unnamed));
  finalize_span_fonts(spans);
  EXPECT_EQ(spans[0].font_name, "FormSans");
  EXPECT_EQ(spans[0].font_unicode_kind, 2);
  EXPECT_EQ(spans[1].font_name, "F1");
  EXPECT_EQ(spans[1].font_unicode_kind, 2);
  EXPECT_EQ(spans[2].font_name, "F1");
  EXPECT_EQ(spans[2].font_unicode_kind, 255);
}

TEST(SpanDedupe, StrokeFillCases) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    Texts kept;
  };
  auto in_font = [](TextSpan s, std::string font, float size) {
    s.font_name = std::move(font);
    s.font_size = size;
    return s;
  };
  const std::vector<Case> cases = {
      {"twice at one place", {span("Word", 10, 10, 40), span("Word", 10.5f, 10, 40)}, {"Word"}},
      {"ascii case folded", {span("Total", 10, 10, 40), span("TOTAL", 10, 10, 40)}, {"Total"}},
      {"accented case not folded",
       {span("\xC3\xA9t\xC3\xA9", 10, 10, 40), span("\xC3\x89T\xC3\x89", 10, 10, 40)},
       {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}},
      {"one char differs in case", {span("a", 10, 10), span("A", 10, 10)}, {"a", "A"}},
      {"one char two fonts", {span("a", 10, 10), in_font(span("a", 10, 10), "F2", 10)}, {"a", "a"}},
      {"one char two sizes",
       {span("a", 10, 10), in_font(span("a", 10, 10), "F1", 10.5f)},
       {"a", "a"}},
      {"touching boxes", {span("Word", 10, 10, 40), span("Word", 50, 10, 40)}, {"Word", "Word"}},
      {"blank never dropped", {span(" ", 10, 10), span(" ", 10, 10)}, {" ", " "}},
      {"trimmed text compared", {span("Word ", 10, 10, 40), span(" Word", 10, 10, 40)}, {"Word "}},
      {"across a cell edge",
       {span("Word", 14, 14, 4, 4), span("Word", 14.2f, 14.2f, 4, 4)},
       {"Word"}},
      // A box of no area overlaps nothing, and a later copy of a real box
      // is still found past it.
      {"no width at one point",
       {span("Word", 10, 10, 0), span("Word", 10, 10, 0), span("Word", 10, 10, 40), span("Word", 10, 10, 40)},
       {"Word", "Word", "Word"}},
      {"no height", {span("Word", 10, 10, 40, 0), span("Word", 10, 10, 40, 0)}, {"Word", "Word"}},
      {"negative width", {span("Word", 50, 10, -40), span("Word", 50, 10, -40)}, {"Word", "Word"}},
      {"not a number", {span("Word", NAN, 10, 40), span("Word", NAN, 10, 40)}, {"Word", "Word"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(dedupe_stroke_fill_spans(c.spans)), c.kept) << c.name;
  // Survivors keep their order and their own fields when packed forward.
  {
    std::vector<TextSpan> in = {span("Word", 10, 10, 40), span("Word", 10, 10, 40), span("Other", 100, 10, 40),
                                span("Third", 200, 10, 40)};
    in[2].advances = {1, 2, 3, 4, 5};
    in[3].sequence = 7;
    const std::vector<TextSpan> out = dedupe_stroke_fill_spans(in);
    ASSERT_EQ(texts(out), (Texts{"Word", "Other", "Third"}));
    EXPECT_EQ(out[1].advances, in[2].advances);
    EXPECT_EQ(out[2].sequence, 7u);
  }
  // Not damage: a drawn-twice span is one text; the trace counts the drop.
  testing::CaptureSink sink(LogLevel::kDebug);
  (void)dedupe_stroke_fill_spans({span("Word", 10, 10, 40), span("Word", 10, 10, 40)});
  EXPECT_EQ(sink.count("Stroke+fill dedup: dropped 1 duplicate spans of 2"), 1);
}

TEST(SpanDedupe, GeometricAndContentCases) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    Texts kept;
  };
  const std::vector<Case> cases = {
      {"1.5 apart", {span("x", 10, 10, 6), span("x", 11.5f, 10, 6)}, {"x"}},
      {"2.5 apart", {span("x", 10, 10, 6), span("x", 12.5f, 10, 6)}, {"x", "x"}},
      {"3 lower kept",
       {span("Hello", 10, 10, 30), span("other", 100, 50), span("Hello", 10, 7, 30)},
       {"Hello", "other", "Hello"}},
      {"1 lower 2 right",
       {span("Hello", 10, 10, 30), span("other", 100, 50), span("Hello", 12, 9, 30)},
       {"Hello", "other"}},
      {"short texts never content",
       {span("Hell", 10, 10, 30), span("other", 100, 50), span("Hell", 12, 9, 30)},
       {"Hell", "other", "Hell"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(dedupe_spans(c.spans)), c.kept) << c.name;
  // Not damage: repeated spans are one text; the trace counts the drops.
  testing::CaptureSink sink(LogLevel::kDebug);
  (void)dedupe_spans({span("x", 10, 10, 6), span("x", 11, 10, 6), span("Hello", 10, 50, 30),
                      span("y", 0, 0), span("Hello", 11, 50, 30)});
  EXPECT_EQ(sink.count("Deduplicated 2 spans (geometric: 1, content: 1) (5 -> 3 spans)"), 1);
}

// A Tj of exactly `bytes` string bytes of the words "ab".
std::string shows(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "ab ";
  s.resize(bytes);
  return "(" + s + ") Tj\n";
}

TEST(PlacedPdf, Verdicts) {
  auto placed = [](const std::string& inside, const std::string& outside) {
    return "BT " + outside + " ET /PlacedPDF BMC BT " + inside + " ET EMC";
  };
  struct Case {
    const char* name;
    std::string content;
    bool keep;
  };
  const std::string words4 = "(alpha beta gamma delta ) Tj\n";
  std::string inside_words;
  while (inside_words.size() < 1200) inside_words += words4;  // over 800 string bytes
  const std::vector<Case> cases = {
      {"no tag", "BT (a) Tj ET", false},
      {"799 bytes", placed(shows(799), shows(10)), false},
      {"800 against 266", placed(shows(800), shows(266)), true},
      {"800 against 267 same words", placed(shows(800), shows(267)), false},
      {"ratio 0.5 dropped",
       placed(inside_words, "(alpha beta) Tj (" + std::string(400, '.') + ") Tj"), false},
      {"ratio 0.25 kept", placed(inside_words, "(alpha) Tj (" + std::string(400, '.') + ") Tj"),
       true},
      {"no inside words kept", placed("(" + std::string(800, '.') + ") Tj", shows(300)), true},
      {"TJ strings counted",
       placed("[(" + std::string(400, 'x') + ") -20 (" + std::string(400, 'x') + ")] TJ",
              shows(266)),
       true},
      {"nested in another section",
       "BT " + shows(266) + " ET /Span BMC /PlacedPDF <</A 1>> BDC BT " + shows(800) +
           " ET EMC EMC",
       true},
      {"stray EMC ignored", "EMC EMC " + placed(shows(800), shows(266)), true},
      // Short placed text is all the page has: nothing to repeat.
      {"short, nothing outside", placed(shows(20), ""), true},
      {"short, outside without words", placed(shows(20), "(1 . 2) Tj"), true},
      {"short, one word outside", placed(shows(20), "(ab) Tj"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_placed_pdf_duplicates(c.content), c.keep) << c.name;
}

}  // namespace
}  // namespace vostrel::pdf
