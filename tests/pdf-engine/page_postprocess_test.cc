#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf_engine/page_access.h"
#include "pdf_engine/page_lines.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/span_postprocess.h"
#include "pdf_engine/text_assembly.h"
#include "support/testdata.h"

namespace vostrel::pdf {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TextSpan span(std::string text, float x, float y, float w = 10, float h = 10, float size = 10) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, y, w, h};
  s.font_size = size;
  return s;
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(SpanFrame, MediaBoxClip) {
  std::vector<TextSpan> spans{span("touch", -12, 10, 10), span("in", -11.9f, 10, 10), span("nan", kNan, 10),
                              span("right", 602, 10), span("below", 10, -12, 10, 10), span("inside", 10, 10)};
  clip_spans_to_box(spans, {600, 800, 0, 0});
  EXPECT_EQ(texts(spans), (Texts{"in", "inside"}));
}

// A turned span's box lies in its own frame at its origin: a watermark that
// starts off the page and runs up across it stays, one that runs away goes.
TEST(SpanFrame, MediaBoxClipTurnsTurnedSpans) {
  auto turned = [](std::string text, float x, float y, float rotation) {
    TextSpan s = span(std::move(text), x, y, 2347, 256);
    s.rotation = rotation;
    return s;
  };
  std::vector<TextSpan> spans{turned("across", -279, -1511, 50), turned("away", -279, -1511, -130),
                              turned("down", 300, -10, -90), turned("up", 300, -2000, 90)};
  clip_spans_to_box(spans, {0, 0, 1728, 2592});
  EXPECT_EQ(texts(spans), (Texts{"across", "up"}));
}

// A box with a negative size reaches left or down from its corner; a
// vertical-writing run's width is its advance down the column, so a long
// column starting near the left edge is on the page, and one that starts
// above the top and runs down into the page is too.
TEST(SpanFrame, MediaBoxClipTakesTheDrawnExtent) {
  auto vertical = [](std::string text, float x, float y, float down, float size) {
    TextSpan s = span(std::move(text), x, y, down, size, size);
    s.vertical = true;
    return s;
  };
  std::vector<TextSpan> spans{span("mirrored", 100, 10, -50),
                              span("left of page", -3, 10, -50),
                              vertical("column", 218.7f, 700, -480, 48),
                              vertical("into page", 100, 1000, -400, 10),
                              vertical("above page", 100, 1000, -100, 10),
                              vertical("left of page", -40, 700, -100, 30)};
  clip_spans_to_box(spans, {0, 0, 612, 792});
  EXPECT_EQ(texts(spans), (Texts{"mirrored", "column", "into page"}));
}

TEST(SpanRepairs, SymbolDecimalPoints) {
  struct Case {
    const char* font;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"ABCDEF+CMSY10", "3\u00AC14", "3.14"},  {"ABCDEF+CMSY10", "3\u00AC 14", "3.14"},
      {"ABCDEF+CMSY10", "\u00AC5", "\u00AC5"}, {"ABCDEF+CMSY10", "a\u00AC5", "a\u00AC5"},
      {"Helvetica", "3\u00AC14", "3\u00AC14"}, {"Symbol", "1\u00AC2", "1.2"},
      {"MySymbolFont", "1\u00AC2", "1.2"},     {"XCM", "1\u00AC2", "1\u00AC2"},
      {"CMR10", "2\u00AC", "2\u00AC"},
  };
  for (const Case& c : cases) {
    std::vector<TextSpan> spans{span(c.in, 0, 0)};
    spans[0].font_name = c.font;
    repair_symbol_decimal_points(spans);
    EXPECT_EQ(spans[0].text, c.want) << c.font << " " << c.in;
  }
}

TEST(SpanRepairs, DropCapitals) {
  auto page = [](float cap_size, float dy) {
    std::vector<TextSpan> s{span("W", 50, 100 + dy, 20, 30, cap_size), span("hen the", 71, 100, 40, 10, 10),
                            span("body text", 50, 80, 40, 10, 10)};
    merge_drop_capitals(s);
    return s;
  };
  auto merged = page(30, 3);
  EXPECT_EQ(texts(merged), (Texts{"When the", "body text"}));
  EXPECT_EQ(merged[0].bbox.x, 50);
  EXPECT_EQ(merged[0].bbox.width, 61);
  EXPECT_EQ(texts(page(14, 3)), (Texts{"W", "hen the", "body text"}));
  EXPECT_EQ(texts(page(30, 6)), (Texts{"W", "hen the", "body text"}));
  // Two capitals choosing one partner: the first merges.
  std::vector<TextSpan> two{span("A", 50, 100, 20, 30, 30), span("B", 50, 100, 20, 30, 30),
                            span("nd so", 71, 100, 40, 10, 10)};
  merge_drop_capitals(two);
  EXPECT_EQ(texts(two), (Texts{"B", "And so"}));
  std::vector<TextSpan> singles{span("A", 50, 100, 20, 30, 30), span("b", 71, 100, 5, 10, 10)};
  merge_drop_capitals(singles);
  EXPECT_EQ(singles.size(), 2u);
}

TEST(SpanRepairs, DropCapitalsOnSharedX) {
  // A column of capitals, each with its line at one x: every capital finds
  // the line at its own height, the nearer of two x runs winning.
  std::vector<TextSpan> page;
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i) {
    const float y = 100.0f + 40.0f * static_cast<float>(i);
    page.push_back(span(std::string(1, static_cast<char>('A' + i % 26)), 50, y, 20, 30, 30));
    page.push_back(span("ine" + std::to_string(i), 71, y, 40, 10, 10));
    page.push_back(span("far" + std::to_string(i), 71.1f, y, 40, 10, 10));
  }
  merge_drop_capitals(page);
  ASSERT_EQ(page.size(), 2u * kLines);
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(page[2 * i].text, std::string(1, static_cast<char>('A' + i % 26)) + "ine" + std::to_string(i));
    EXPECT_EQ(page[2 * i + 1].text, "far" + std::to_string(i));
  }
  // A partner just inside the height tolerance of its own size, a NaN height
  // and an infinite one.
  std::vector<TextSpan> edges{span("T", 50, 100, 20, 30, 30), span("he", 71, 104.99f, 40, 10, 10),
                              span("Q", 50, kNan, 20, 30, 30), span("uiet", 71, kNan, 40, 10, 10),
                              span("I", 50, kInf, 20, 30, 30), span("nf", 71, kInf, 40, 10, 10)};
  merge_drop_capitals(edges);
  EXPECT_EQ(texts(edges), (Texts{"The", "Q", "uiet", "I", "nf"}));
}

TEST(SpanOrder, VerticalColumnsRightToLeft) {
  std::vector<TextSpan> spans{span("L1", 100, 500), span("R2", 130, 480), span("L2", 100, 480),
                              span("R1", 130, 500)};
  for (auto& s : spans) s.vertical = true;
  order_vertical_spans(spans);
  EXPECT_EQ(texts(spans), (Texts{"R1", "R2", "L1", "L2"}));
}

TEST(SpanOrder, VerticalRunsOfNegativeAdvance) {
  // As the interpreter builds them: x on the column's centre line, the width
  // the advance down the column, the height the font size. Columns 17 apart
  // with runs of different lengths; a lone space low in the first column
  // and a tail low in the third start a lower tier, read after the upper.
  auto run = [](std::string text, float x, float y, float advance) {
    TextSpan s = span(std::move(text), x, y, -advance, 9.59f, 9.59f);
    s.vertical = true;
    return s;
  };
  std::vector<TextSpan> spans{run("\u3000", 721.43f, 286.25f, 9.59f), run("\u5E8F", 721.43f, 546.18f, 28.76f),
                              run("long", 665.73f, 555.77f, 95.86f), run("longer", 648.79f, 555.77f, 115.03f),
                              run("tail", 648.79f, 286.25f, 134.2f)};
  order_vertical_spans(spans);
  EXPECT_EQ(texts(spans), (Texts{"\u5E8F", "long", "longer", "\u3000", "tail"}));
}

TEST(SpanOrder, RowAwareSort) {
  std::vector<TextSpan> spans{span("b", 20, 99.0f), span("a", 10, 100.4f), span("top", 500, 100.9f),
                              span("huge", 900, 1e10f), span("nan-x", kNan, 99.5f), span("nan-y", 0, kNan),
                              span("inf", 0, kInf), span("-inf", 0, -kInf)};
  sort_spans_row_aware(spans);
  EXPECT_EQ(texts(spans), (Texts{"nan-y", "inf", "huge", "top", "a", "b", "nan-x", "-inf"}));
}

TEST(SpanOrder, RotationGroups) {
  std::vector<TextSpan> spans{span("r0", 0, 0), span("r04", 10, 0), span("r09", 20, 0), span("nan", 30, 0)};
  spans[1].rotation = 0.4f;
  spans[2].rotation = 0.9f;
  spans[3].rotation = kNan;
  EXPECT_EQ(texts(group_spans_by_rotation(spans)), (Texts{"r0", "r04", "r09", "nan"}));
  // Rows within a group: y 99 and 100 share a row and read by x; 101 is above.
  std::vector<TextSpan> rows{span("c", 5, 99), span("b", 1, 100), span("a", 9, 101)};
  EXPECT_EQ(texts(group_spans_by_rotation(rows)), (Texts{"a", "b", "c"}));
  // A 90-degree note reads along its own lines: bottom to top on the page.
  std::vector<TextSpan> note{span("second", 100, 200), span("first", 100, 100)};
  for (auto& s : note) s.rotation = 90;
  EXPECT_EQ(texts(group_spans_by_rotation(note)), (Texts{"first", "second"}));
}

TEST(SpanOrder, RotationGroupsJoinTheEarliest) {
  // 0.3 lies within 0.5 of both 0.6 and 0.0; the group opened first takes it.
  std::vector<TextSpan> spans{span("six", 0, 0), span("zero", 0, 0), span("three", 0, 0), span("inf", 0, 0),
                              span("inf2", 0, 0), span("one", 0, 0)};
  const float rotations[] = {0.6f, 0.0f, 0.3f, kInf, kInf, 1.05f};
  for (std::size_t i = 0; i < spans.size(); ++i) spans[i].rotation = rotations[i];
  EXPECT_EQ(texts(group_spans_by_rotation(spans)), (Texts{"six", "three", "one", "zero", "inf", "inf2"}));
  // Every NaN rotation opens its own group; a page of them keeps its order.
  std::vector<TextSpan> nans;
  constexpr int kSpans = 200000;
  for (int i = 0; i < kSpans; ++i) {
    nans.push_back(span(std::to_string(i), 0, static_cast<float>(i)));
    nans.back().rotation = kNan;
  }
  nans.push_back(span("upright", 0, 0));
  const auto grouped = group_spans_by_rotation(std::move(nans));
  ASSERT_EQ(grouped.size(), static_cast<std::size_t>(kSpans) + 1);
  EXPECT_EQ(grouped.front().text, "0");
  EXPECT_EQ(grouped[kSpans - 1].text, std::to_string(kSpans - 1));
  EXPECT_EQ(grouped.back().text, "upright");
}

TEST(SpanRegions, MatchModes) {
  const Rect region{0, 0, 100, 100};
  struct Case {
    Rect box;
    RegionFilterMode mode;
    bool want;
  };
  const Case cases[] = {
      {{100, 10, 5, 5}, RegionFilterMode::intersects(), false},  // touches only
      {{99, 10, 5, 5}, RegionFilterMode::intersects(), true},
      {{10, 10, 0, 5}, RegionFilterMode::intersects(), true},    // zero width inside
      {{10, 10, 0, 5}, RegionFilterMode::contained(), true},
      {{10, 10, 0, 5}, RegionFilterMode::overlap(1.0f), true},
      {{90, 10, 20, 10}, RegionFilterMode::overlap(0.5f), true},
      {{90, 10, 20, 10}, RegionFilterMode::overlap(0.6f), false},
      {{100, 10, 5, 5}, RegionFilterMode::overlap(0.0f), true},
      {{95, 10, 10, 10}, RegionFilterMode::contained(), false},
      {{kNan, 10, 10, 10}, RegionFilterMode::intersects(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(span_matches_region(c.box, region, c.mode), c.want) << c.box.x;
  std::vector<TextSpan> spans{span("in", 10, 10), span("out", 200, 200)};
  EXPECT_EQ(texts(filter_spans_in_region(spans, region, RegionFilterMode::intersects())), (Texts{"in"}));
  EXPECT_EQ(texts(filter_spans_outside_regions(spans, {region}, RegionFilterMode::intersects())), (Texts{"out"}));
  EXPECT_EQ(filter_spans_outside_regions(spans, {}, RegionFilterMode::intersects()).size(), 2u);
  EXPECT_TRUE(filter_spans_outside_regions(spans, {region}, RegionFilterMode::overlap(0)).empty());
}

TEST(SpanCleanUp, SpecialSpacesAndGluedRuns) {
  std::vector<TextSpan> spans{span("\u200B", 0, 0), span("a\u2009b", 0, 0), span("a\u00A0b", 0, 0),
                              span("Figure3", 0, 0), span("endThe", 0, 0), span("Page-2", 0, 0), span("x2", 0, 0)};
  spans[3].advances = {1, 1, 1, 1, 1, 1};
  spans[4].advances = {1, 1, 1};
  spans[5].advances = {1, 1, 1, 1};
  spans[6].advances = {1, 1};
  normalize_special_spaces(spans);
  for (auto& s : spans)
    if (auto at = glued_boundary_offset(s)) s.text.insert(*at, 1, ' ');
  EXPECT_EQ(texts(spans), (Texts{"", "a b", "a\u00A0b", "Figure 3", "end The", "Page-2", "x2"}));
}

TEST(SpanCleanUp, GluedRunsOfWiderCharacters) {
  // The space goes in after the run's last advance, counted in characters
  // however many bytes each takes.
  struct Case {
    const char* text;
    std::size_t advances;
    const char* want;
  };
  const Case cases[] = {
      {"caf\u00E92", 4, "caf\u00E9 2"},
      {"Gr\u00F6\u00DFe3", 5, "Gr\u00F6\u00DFe 3"},
      {"\u00FCberAll", 4, "\u00FCber All"},
      {"\u00FCber\u00C4", 4, "\u00FCber\u00C4"},  // no ASCII capital after it
      {"ab", 2, "ab"},                              // no character after the advances
      {"ab", 5, "ab"},
      {"a", 0, "a"},
  };
  for (const Case& c : cases) {
    std::vector<TextSpan> spans{span(c.text, 0, 0)};
    spans[0].advances.assign(c.advances, 1.0f);
    if (auto at = glued_boundary_offset(spans[0])) spans[0].text.insert(*at, 1, ' ');
    EXPECT_EQ(spans[0].text, c.want) << c.text;
  }
}

TEST(SpanCleanUp, SuperscriptsAndSubscripts) {
  auto line = [](std::string digits, float dy, std::string right) {
    std::vector<TextSpan> s{span("10 m", 10, 100, 30, 10, 10), span(std::move(digits), 40.5f, 100 + dy, 4, 6, 6)};
    if (!right.empty()) s.push_back(span(std::move(right), 46, 100, 12, 10, 10));
    convert_script_spans(s);
    return s[1].text;
  };
  EXPECT_EQ(line("2", 3, "of"), "\u00B2");
  EXPECT_EQ(line("2", 3, ""), "2");
  EXPECT_EQ(line("12", 3, "and"), "\u00B9\u00B2");
  EXPECT_EQ(line("a", 3, "of"), "a");
  EXPECT_EQ(line("1,2", 3, "of"), "1,2");
  EXPECT_EQ(line("-1", 3, "of"), "-1");
  EXPECT_EQ(line("+", 3, "of"), "\u207A");
  EXPECT_EQ(line("2", -3, "of"), "\u2082");
  EXPECT_EQ(line("2", 0.5f, "of"), "2");
  // Merging leaves the space before the next word on that word: it is still a
  // word starting with a letter. A lone space is no word.
  EXPECT_EQ(line("1", 3, " and more"), "\u00B9");
  EXPECT_EQ(line("1", 3, " "), "1");
  // A marker already moved onto its line is judged by the rise it was drawn at.
  std::vector<TextSpan> moved{span("footnote", 10, 100, 30, 10, 10), span("1", 40.5f, 100, 4, 6, 6),
                              span(" and", 46, 100, 12, 10, 10)};
  moved[1].aligned_rise = 3;
  convert_script_spans(moved);
  EXPECT_EQ(moved[1].text, "\u00B9");
}

TEST(SpanCleanUp, LoneAccents) {
  std::vector<TextSpan> spans{span("\u00B4", 10, 100, 5, 10), span("ecole", 10, 100, 30, 10),
                              span("^", 60, 100, 5, 10), span("q", 60, 100, 5, 10)};
  compose_lone_accents(spans);
  EXPECT_EQ(texts(spans), (Texts{"", "\u00E9cole", "^", "q"}));
  // An accent with more after it is no lone accent.
  std::vector<TextSpan> longer{span("\u00B4x", 10, 100, 5, 10), span("ecole", 10, 100, 30, 10)};
  compose_lone_accents(longer);
  EXPECT_EQ(texts(longer), (Texts{"\u00B4x", "ecole"}));
  std::vector<TextSpan> raised{span("\u00B4", 10, 103, 5, 10), span("e", 10, 100, 5, 10)};
  compose_lone_accents(raised);
  EXPECT_EQ(raised[1].text, "e");
}

TEST(SpanPositions, MatchedFromPageCharacters) {
  std::vector<TextChar> chars;
  auto add = [&](char32_t c, float x) {
    TextChar t;
    t.character = c;
    t.origin = {x, 100};
    chars.push_back(t);
  };
  add('s', 0);  // stray, left of the span
  add('a', 10);
  add('b', 16);
  add('c', 22);
  add('d', 28);
  std::vector<TextSpan> spans{span("ab cd", 10, 100, 30, 10), span("abxyz", 10, 100, 25, 10),
                              span("turned", 10, 100)};
  spans[0].advances = {6, 3, 3, 6, 6};
  spans[2].rotation = 90;
  spans[2].char_positions = {1};
  assign_char_positions(spans, chars);
  EXPECT_EQ(spans[0].char_positions, (std::vector<float>{10, 16, 19, 22, 28}));
  EXPECT_TRUE(spans[1].char_positions.empty());  // 2 of 5 matched
  EXPECT_EQ(spans[2].char_positions, (std::vector<float>{1}));
}

TEST(MarginText, NormalizedKeys) {
  EXPECT_EQ(normalize_margin_text("Page 12 of 30"), "Page # of #");
  EXPECT_EQ(normalize_margin_text(" Journal  of  Physics 7(3) "), "Journal of Physics #(#)");
  EXPECT_EQ(normalize_margin_text("\u0663"), "#");
}

TEST(MarginText, IndexAndMarks) {
  const std::array<float, 4> media{0, 0, 600, 800};
  auto page = [&](std::uint64_t p, const std::string& header) {
    MarginPage mp;
    mp.spans = std::vector<TextSpan>{span(header, 50, 770), span("body", 50, 400),
                                     span(std::to_string(p + 1), 300, 30)};
    mp.media_box = media;
    return mp;
  };
  std::vector<MarginPage> pages;
  for (std::uint64_t p = 0; p < 10; ++p) pages.push_back(page(p, "Page " + std::to_string(p + 1) + " of 10"));
  const MarginTextIndex varying = build_margin_text_index(pages);
  ASSERT_EQ(varying.count("Page # of #"), 1u);
  EXPECT_EQ(varying.at("Page # of #"), 0u);
  pages.clear();
  for (std::uint64_t p = 0; p < 10; ++p) pages.push_back(page(p, "Journal of Physics"));
  EXPECT_TRUE(build_margin_text_index(pages).empty());
  pages.clear();
  for (std::uint64_t p = 0; p < 10; ++p) pages.push_back(page(p, "J. Phys. Vol. 7"));
  EXPECT_EQ(build_margin_text_index(pages).size(), 1u);

  std::vector<TextSpan> current{span("Page 2 of 10", 50, 770), span("body", 50, 400), span("2", 300, 30),
                                span("12", 50, 30), span("caption", 100, 31), span("12345", 300, 10)};
  current[1].artifact_kind = ArtifactKind::kPaginationHeader;
  mark_margin_spans(current, 1, media, varying);
  EXPECT_EQ(current[0].artifact_kind, ArtifactKind::kPaginationOther);
  EXPECT_EQ(current[1].artifact_kind, ArtifactKind::kPaginationHeader);
  EXPECT_FALSE(current[2].artifact_kind.has_value());  // shares its line with "12" and the caption
  EXPECT_FALSE(current[5].artifact_kind.has_value());
  std::vector<TextSpan> first{span("Page 1 of 10", 50, 770), span("7", 300, 30)};
  mark_margin_spans(first, 0, media, varying);
  EXPECT_FALSE(first[0].artifact_kind.has_value());
  EXPECT_EQ(first[1].artifact_kind, ArtifactKind::kPaginationPageNumber);
}

// Span tables with non-finite and huge boxes pass every phase without a
// fault; the sanitizer build checks the reads.
TEST(SpanPhases, HostileGeometryIsHandled) {
  const float values[] = {kNan, kInf, -kInf, 1e30f, -1e30f, 0, 3, -0.0f};
  std::vector<TextSpan> spans;
  std::size_t k = 0;
  for (float a : values)
    for (float b : values) {
      TextSpan s = span(k % 3 == 0 ? "2" : (k % 3 == 1 ? "ab" : "\u00B4"), a, b, values[k % 8], values[(k + 3) % 8],
                        values[(k + 5) % 8]);
      s.rotation = values[(k + 1) % 8];
      s.vertical = k % 5 == 0;
      s.advances.assign(k % 3, values[k % 8]);
      spans.push_back(std::move(s));
      ++k;
    }
  {
    auto copy = spans;
    clip_spans_to_box(copy, {0, 0, kNan, 1e30f});
    copy = spans;
    repair_symbol_decimal_points(copy);
    merge_drop_capitals(copy);
    order_vertical_spans(copy);
    sort_spans_row_aware(copy);
    copy = group_spans_by_rotation(std::move(copy));
    normalize_special_spaces(copy);
    convert_script_spans(copy);
    compose_lone_accents(copy);
    mark_margin_spans(copy, 0, {0, 0, 612, 792}, {{"ab", 1}});
    std::vector<TextChar> chars(4);
    chars[1].origin = {kNan, kNan};
    chars[2].origin = {kInf, 3};
    chars[3].character = 'a';
    assign_char_positions(copy, chars);
    EXPECT_EQ(copy.size(), spans.size());
  }
}

// ---- real files ----

std::unique_ptr<PdfDocument> open_file(const std::filesystem::path& path) {
  auto doc = from_bytes(vostrel::testing::read_file(path));
  EXPECT_TRUE(doc.ok()) << path;
  return doc.ok() ? std::move(doc).value() : nullptr;
}

TEST(PagePostprocessFiles, RotatedPages) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_file(vostrel::testing::shared_testdata_dir() / "pdf/py-pdf/habibi-rotated.pdf");
  ASSERT_TRUE(doc);
  const std::int32_t want[] = {90, 180, 270, 0};
  for (std::uint64_t p = 0; p < 4; ++p) EXPECT_EQ(*page_rotation(*doc, p), want[p]);
  EXPECT_EQ(page_geometry(*doc, 3)->rotate, 360);
  // The four pages draw the same content; /Rotate turns only the display.
  auto upright = extract_page_spans(*doc, 3);
  ASSERT_TRUE(upright.ok());
  ASSERT_FALSE(upright->empty());
  for (std::uint64_t p : {0u, 1u, 2u}) {
    auto spans = extract_page_spans(*doc, p);
    ASSERT_TRUE(spans.ok());
    ASSERT_EQ(spans->size(), upright->size()) << p;
    for (std::size_t i = 0; i < spans->size(); ++i) {
      EXPECT_EQ((*spans)[i].text, (*upright)[i].text) << p;
      EXPECT_EQ((*spans)[i].bbox, (*upright)[i].bbox) << p;
      EXPECT_EQ((*spans)[i].char_positions, (*upright)[i].char_positions) << p;
    }
  }
}

TEST(PagePostprocessFiles, RunningHeaderAndPageNumbers) {
  auto doc = open_file(vostrel::testing::fixtures_dir() / "pdf-engine/page/running.pdf");
  ASSERT_TRUE(doc);
  for (std::uint64_t p = 0; p < 10; ++p) {
    auto spans = extract_page_spans(*doc, p);
    ASSERT_TRUE(spans.ok());
    std::size_t numbers = 0, running = 0;
    for (const TextSpan& s : *spans) {
      if (s.artifact_kind == ArtifactKind::kPaginationPageNumber) {
        ++numbers;
        EXPECT_EQ(s.text, std::to_string(p + 1));
      }
      if (s.artifact_kind == ArtifactKind::kPaginationOther) {
        ++running;
        EXPECT_EQ(s.text, "Proceedings of the Example Society, Vol. 7");
      }
    }
    EXPECT_EQ(numbers, 1u) << p;
    EXPECT_EQ(running, p == 0 ? 0u : 1u) << p;
  }
}

std::string describe_words(const PageWords& page) {
  std::string out;
  for (const TextBlock& w : page.words)
    out += w.text + "@" + std::to_string(w.bbox.x) + "," + std::to_string(w.bbox.y) + "/" +
           std::to_string(w.chars.size()) + "\n";
  return out;
}

// Words read a page's characters only where right-to-left lines need
// rebuilding, and read as words made from the fully post-processed spans.
TEST(PagePostprocessFiles, WordsReadCharactersOnlyForRightToLeftLines) {
  struct Case {
    std::filesystem::path file;
    std::uint64_t char_runs;
  };
  const Case cases[] = {{vostrel::testing::fixtures_dir() / "pdf-text-rtl/rtl.pdf", 1},
                        {vostrel::testing::fixtures_dir() / "pdf-engine/page/running.pdf", 0}};
  for (const Case& c : cases) {
    auto doc = open_file(c.file);
    ASSERT_TRUE(doc);
    auto words = extract_page_words(*doc, 0);
    ASSERT_TRUE(words.ok()) << c.file;
    EXPECT_EQ(text_run_counts(*doc).char_runs, c.char_runs) << c.file;
    EXPECT_EQ(text_run_counts(*doc).span_runs, 1u) << c.file;
    auto fresh = open_file(c.file);
    ASSERT_TRUE(fresh);
    auto spans = extract_page_spans(*fresh, 0);
    ASSERT_TRUE(spans.ok());
    const std::string want = describe_words(page_words_from_spans(*fresh, 0, std::move(*spans)));
    EXPECT_FALSE(want.empty()) << c.file;
    EXPECT_EQ(describe_words(*words), want) << c.file;
  }
}

// Writer's right-to-left paragraphs, set closer than the line tolerance and
// holding a number and a Latin word in another font: the page text gives
// each source line byte for byte, in order.
TEST(PagePostprocessFiles, RightToLeftLinesInOrder) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-text-rtl";
  auto doc = open_file(dir / "rtl.pdf");
  ASSERT_TRUE(doc);
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  auto text = extract_page_text(*doc, 0, std::move(*spans), TextAssemblyOptions{});
  ASSERT_TRUE(text.ok());
  std::ifstream in(dir / "rtl.lines");
  std::string expected, line;
  while (std::getline(in, line)) expected += (expected.empty() ? "" : "\n") + line;
  EXPECT_EQ(*text, expected);
}

// Right-to-left lines from three producers (tests/fixtures/pdf-text-bidi):
// Writer's pieces per word and font with marks drawn apart, pango's and
// lualatex's glyph-by-glyph placement, and three words shown by their own
// Tj each. The page text and the page lines give each source line (in
// logical order, spaces kept) as a line of its own. The cases list the source
// lines each file gives; the others lose letters in character mode.
TEST(PagePostprocessFiles, RightToLeftLinesFromProducers) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-text-bidi";
  std::vector<std::string> source;
  {
    std::ifstream in(dir / "expected.txt");
    for (std::string l; std::getline(in, l);) source.push_back(l);
  }
  {
    std::ifstream in(dir / "spans.txt");
    std::string l;
    std::getline(in, l);
    source.push_back(l);
  }
  ASSERT_EQ(source.size(), 11u);
  struct Case {
    const char* file;
    std::vector<std::size_t> lines;  // indices into source
    bool table;                      // cell rows: on the page text only
  };
  const Case cases[] = {{"writer.pdf", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
                        {"lualatex.pdf", {2, 3, 4, 5}, false},
                        {"pango.pdf", {0, 1, 4, 5, 6}, false},
                        {"spans.pdf", {10}, false}};
  for (const Case& c : cases) {
    auto doc = open_file(dir / c.file);
    ASSERT_TRUE(doc) << c.file;
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok()) << c.file;
    auto text = extract_page_text(*doc, 0, std::move(*spans), TextAssemblyOptions{});
    ASSERT_TRUE(text.ok()) << c.file;
    std::vector<std::string> text_lines;
    std::istringstream in(*text);
    for (std::string l; std::getline(in, l);) text_lines.push_back(l);
    auto lines = extract_page_lines(*doc, 0);
    ASSERT_TRUE(lines.ok()) << c.file;
    std::vector<std::string> page_lines;
    for (const TextLine& l : *lines) page_lines.push_back(l.text);
    for (const std::size_t k : c.lines) {
      EXPECT_NE(std::find(text_lines.begin(), text_lines.end(), source[k]), text_lines.end())
          << c.file << " text lacks: " << source[k] << "\n" << *text;
      if (c.table && k >= 7) continue;
      EXPECT_NE(std::find(page_lines.begin(), page_lines.end(), source[k]), page_lines.end())
          << c.file << " lines lack: " << source[k];
    }
  }
}

// Each right-to-left word carries the box of its own glyphs: the page's
// letters whose centres its box holds, on its baseline, are its letters.
// Spreading a rebuilt line's characters evenly over the line moved every
// word off its glyphs.
TEST(PagePostprocessFiles, RightToLeftWordsOnTheirGlyphs) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-text-bidi";
  const auto is_mark = [](char32_t c) {
    return (c >= 0x0591 && c <= 0x05C7) || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||
           c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED);
  };
  const auto is_rtl = [](char32_t c) { return c >= 0x0590 && c <= 0x08FF; };
  struct Case {
    const char* file;
    std::size_t min_words;
  };
  const Case cases[] = {{"spans.pdf", 3}, {"writer.pdf", 40}};
  for (const Case& c : cases) {
    auto doc = open_file(dir / c.file);
    ASSERT_TRUE(doc) << c.file;
    auto chars = extract_page_chars(*doc, 0);
    ASSERT_TRUE(chars.ok()) << c.file;
    auto words = extract_page_words(*doc, 0);
    ASSERT_TRUE(words.ok()) << c.file;
    std::size_t checked = 0;
    for (const TextBlock& w : words->words) {
      std::u32string own;
      for (const TextChar& ch : w.chars)
        if (!is_mark(ch.character)) own.push_back(ch.character);
      if (own.empty() || !std::all_of(own.begin(), own.end(), is_rtl)) continue;
      const float size = std::fabs(w.avg_font_size);
      const float baseline = w.chars.front().origin[1];
      std::u32string under;
      for (const TextChar& p : **chars) {
        if (is_mark(p.character) || p.character == U' ') continue;
        const float cx = p.bbox.x + 0.5f * p.bbox.width;
        if (std::fabs(p.origin[1] - baseline) <= 0.3f * size && cx > w.bbox.x && cx < w.bbox.x + w.bbox.width)
          under.push_back(p.character);
      }
      std::sort(own.begin(), own.end());
      std::sort(under.begin(), under.end());
      EXPECT_TRUE(own == under) << c.file << ": word " << w.text << " at " << w.bbox.x << " width "
                                << w.bbox.width;
      ++checked;
    }
    EXPECT_GE(checked, c.min_words) << c.file;
  }
}

// Right-to-left lines a word processor cut into marked runs, each drawn left
// to right (tests/fixtures/pdf-rtl-runs): the page text, the page lines and
// the words give each line in reading order with its own spaces, and each
// word lies on its own glyphs, a bracket beside the number it closes.
TEST(PagePostprocessFiles, RightToLeftRunsReadInOrderOnEveryRoad) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-rtl-runs";
  std::vector<std::string> source;
  {
    std::ifstream in(dir / "runs.txt");
    for (std::string l; std::getline(in, l);) source.push_back(l);
  }
  ASSERT_EQ(source.size(), 2u);
  auto doc = open_file(dir / "runs.pdf");
  ASSERT_TRUE(doc);
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  auto text = extract_page_text(*doc, 0, std::move(*spans), TextAssemblyOptions{});
  ASSERT_TRUE(text.ok());
  auto lines = extract_page_lines(*doc, 0);
  ASSERT_TRUE(lines.ok());
  std::vector<std::string> page_lines;
  for (const TextLine& l : *lines) page_lines.push_back(l.text);
  EXPECT_EQ(page_lines, source);
  for (const std::string& l : source) EXPECT_NE(text->find(l), std::string::npos) << *text;

  auto words = extract_page_words(*doc, 0);
  ASSERT_TRUE(words.ok());
  auto chars = extract_page_chars(*doc, 0);
  ASSERT_TRUE(chars.ok());
  std::string joined;
  float last_y = NAN;
  for (const TextBlock& w : words->words) {
    if (!std::isnan(last_y)) joined += std::fabs(w.bbox.y - last_y) > 1 ? "\n" : " ";
    last_y = w.bbox.y;
    joined += w.text;
    std::u32string own, under;
    for (const TextChar& c : w.chars) own.push_back(c.character);
    for (const TextChar& p : **chars) {
      const float cx = p.bbox.x + 0.5f * p.bbox.width;
      const bool on_line = std::fabs(p.origin[1] - w.chars.front().origin[1]) < 1;
      if (p.character != U' ' && on_line && cx > w.bbox.x && cx < w.bbox.x + w.bbox.width)
        under.push_back(p.character);
    }
    std::sort(own.begin(), own.end());
    std::sort(under.begin(), under.end());
    EXPECT_TRUE(own == under) << "word " << w.text << " at " << w.bbox.x;
  }
  EXPECT_EQ(joined, source[0] + "\n" + source[1]);
}

// Overprinted pages (tests/fixtures/pdf-text-overprint): a stamp in another
// size laid over a line by qpdf keeps its own line, and fake bold (a run
// drawn two or three times a fortieth of its size apart, by Td steps or by a
// TJ array stepping back, in Helvetica or in embedded CJK fonts) is one
// text, while texts of other sizes or fonts set from one origin, however
// short the first, stay apart; on the page text, the page lines and the
// page words alike.
TEST(PagePostprocessFiles, OverprintedTextReadsOnce) {
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"overlaid.pdf", {"Original page one", "Stamp 3 - red", "Second line"}},
      {"fakebold.pdf", {"Code: 300218", "Report 2012 year 3 month", "Plain line", "Total: 42"}},
      {"cjk.pdf", {"\xE8\x82\xA1\xE7\xA5\xA8\xE4\xBB\xA3\xE7\xA0\x81\xEF\xBC\x9A" "300218",
                   "2012 \xE5\xB9\xB4 3 \xE6\x9C\x88"}},
      {"origin.pdf", {"big", "small", "small", "big", "Alpha", "Bravo", "Plain line"}},
  };
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-text-overprint";
  for (const Case& c : cases) {
    auto doc = open_file(dir / c.file);
    ASSERT_TRUE(doc) << c.file;
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok()) << c.file;
    auto text = extract_page_text(*doc, 0, std::move(*spans), TextAssemblyOptions{});
    ASSERT_TRUE(text.ok()) << c.file;
    auto lines = extract_page_lines(*doc, 0);
    ASSERT_TRUE(lines.ok()) << c.file;
    auto words = extract_page_words(*doc, 0);
    ASSERT_TRUE(words.ok()) << c.file;
    std::vector<std::string> want_words, got_words, got_lines, text_lines;
    for (const std::string& l : c.lines) {
      std::istringstream in(l);
      for (std::string w; in >> w;) want_words.push_back(w);
    }
    for (const TextBlock& w : words->words) got_words.push_back(w.text);
    for (const TextLine& l : *lines) got_lines.push_back(l.text);
    std::istringstream in(*text);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) text_lines.push_back(l);
    std::sort(got_lines.begin(), got_lines.end());
    std::sort(want_words.begin(), want_words.end());
    std::sort(got_words.begin(), got_words.end());
    std::vector<std::string> want_lines = c.lines;
    std::sort(want_lines.begin(), want_lines.end());
    EXPECT_EQ(got_lines, want_lines) << c.file;
    EXPECT_EQ(got_words, want_words) << c.file;
    // The page text's CJK spacing follows its own rules; the Latin pages give
    // the lines as they are.
    if (std::string(c.file) != "cjk.pdf") EXPECT_EQ(text_lines, c.lines) << c.file;
    else EXPECT_EQ(text_lines.size(), c.lines.size()) << *text;
  }
}

// qpdf's underlay and overlay test output draws "Page 1 - red" at 24 pt
// from the point where "Original page 0" starts at 15 pt: the page lines and
// the page text keep the two apart and whole.
TEST(PagePostprocessFiles, QpdfOverlayKeepsBothTexts) {
  const auto path =
      vostrel::testing::shared_testdata_dir() / "pdf/qpdf/qtest__qpdf__job-json-underlay-overlay.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  auto doc = open_file(path);
  ASSERT_TRUE(doc);
  auto lines = extract_page_lines(*doc, 0);
  ASSERT_TRUE(lines.ok());
  std::vector<std::string> got;
  for (const TextLine& l : *lines) got.push_back(l.text);
  EXPECT_EQ(got, (std::vector<std::string>{"Original page 0", "Page 1 - red", "Page 1 - green"}));
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  auto text = extract_page_text(*doc, 0, std::move(*spans), TextAssemblyOptions{});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("Original page 0\nPage 1 - red"), std::string::npos) << *text;
}

// The line pass on hand-made pieces and characters: glyphs placed left to
// right are read right to left, a number keeps its digit order, a ligature's
// letters keep their stored order, a mark drawn beside its letter (and shown
// as its own span, above the line in list order) lands on that letter, and a
// lone number on the line of a rebuilt cell reads in the line's order.
TEST(RtlLines, RebuiltFromPlacedCharacters) {
  struct Glyph {
    char32_t c;
    float x, w;
    std::uint8_t part;
  };
  // Visual order of "لاً ب 12": the number left, then
  // the letter beh, then the lam-alef ligature with its tanwin just left of it.
  const std::vector<Glyph> glyphs = {{U'1', 100, 6, 0},      {U'2', 106, 6, 0},     {0x0628, 116, 6, 0},
                                     {0x064B, 124.5f, 1, 0}, {0x0644, 126, 4, 0}, {0x0627, 130, 4, 1}};
  std::vector<TextChar> chars;
  for (const Glyph& g : glyphs) {
    TextChar c;
    c.character = g.c;
    c.bbox = Rect{g.x, g.c == 0x064B ? 702.0f : 700.0f, g.w, 10};
    c.origin = {g.x, g.c == 0x064B ? 702.0f : 700.0f};
    c.advance = g.w;
    c.font_size = 10;
    c.glyph_part = g.part;
    chars.push_back(c);
  }
  std::vector<TextSpan> spans = {span("\xD9\x8B", 124.5f, 702, 1, 10),  // the mark
                                 span("12", 100, 700, 12, 10),
                                 span("\xD8\xA8", 116, 700, 6, 10),
                                 span("\xD8\xA7\xD9\x84", 126, 700, 8, 10),  // stored reversed
                                 span("7", 300, 700, 6, 10)};  // a cell apart
  rebuild_rtl_lines(spans, chars);
  // The lone number has no characters of its own here; it is only marked.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "\xD9\x84\xD8\xA7\xD9\x8B \xD8\xA8 12");
  EXPECT_TRUE(spans[0].rtl_logical_order);
  EXPECT_FLOAT_EQ(spans[0].bbox.x, 100);
  EXPECT_FLOAT_EQ(spans[0].bbox.width, 34);
  EXPECT_EQ(spans[1].text, "7");
  EXPECT_TRUE(spans[1].rtl_logical_order);
  // Each character keeps its glyph's box: the ligature's letters and the
  // mark share theirs, a space spans the gap, the digits run on.
  const std::vector<TextChar> placed = chars_from_span(spans[0]);
  const std::vector<std::pair<float, float>> boxes = {{126, 8}, {126, 8}, {126, 8}, {122, 4},
                                                      {116, 6}, {112, 4}, {100, 6}, {106, 6}};
  ASSERT_EQ(placed.size(), boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_FLOAT_EQ(placed[i].bbox.x, boxes[i].first) << i;
    EXPECT_FLOAT_EQ(placed[i].bbox.width, boxes[i].second) << i;
  }

  // Characters that do not match the pieces leave the line alone.
  std::vector<TextSpan> other = {span("\xD8\xA8\xD8\xA8", 116, 700, 6, 10)};
  const std::vector<TextSpan> before = other;
  rebuild_rtl_lines(other, chars);
  EXPECT_EQ(texts(other), texts(before));
  EXPECT_FALSE(other[0].rtl_logical_order);
}

// habibi.pdf maps single glyphs to whole logical Arabic words, so its
// characters outnumber its advances; the word is logical already and must
// not be reversed into reading order a second time. The ToUnicode map gives
// the word twice (to the "h" glyph and to the last Arabic glyph) and maps the
// Arabic run's other glyphs to nothing: those add no reversed copy in
// presentation forms. All three files draw the same line.
TEST(PagePostprocessFiles, WordMappedFromOneGlyphStaysLogical) {
  const std::string word = "\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8A\xD8\xA8\xD9\x8A";  // the word, logical
  for (const char* name : {"habibi.pdf", "habibi-oneline-cmap.pdf", "habibi-rotated.pdf"}) {
    const auto path = vostrel::testing::shared_testdata_dir() / "pdf" / "py-pdf" / name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    auto doc = open_file(path);
    ASSERT_TRUE(doc);
    auto spans = extract_page_spans(*doc, 0);
    ASSERT_TRUE(spans.ok());
    auto text = extract_page_text(*doc, 0, std::move(*spans), TextAssemblyOptions{});
    ASSERT_TRUE(text.ok());
    std::vector<std::string> words;
    std::istringstream in(*text);
    for (std::string w; in >> w;) words.push_back(w);
    EXPECT_EQ(words, (std::vector<std::string>{word, "habibi", word})) << name << ": " << *text;
  }
}

// Threads sharing one document see the lists one thread sees; the first
// pages of every thread wait for one running-text index.
TEST(PagePostprocessFiles, ThreadsShareOneDocument) {
  const auto path = vostrel::testing::fixtures_dir() / "pdf-engine/page/running.pdf";
  auto alone = open_file(path);
  auto shared = open_file(path);
  ASSERT_TRUE(alone && shared);
  std::vector<std::vector<std::string>> want(10), got(10);
  for (std::uint64_t p = 0; p < 10; ++p) want[p] = texts(*extract_page_spans(*alone, p));
  std::vector<std::thread> pool;
  for (std::uint64_t t = 0; t < 4; ++t)
    pool.emplace_back([&, t] {
      for (std::uint64_t p = t; p < 10; p += 4) {
        auto spans = extract_page_spans(*shared, p);
        auto chars = extract_page_chars(*shared, p);
        if (spans.ok() && chars.ok()) got[p] = texts(*spans);
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(got, want);
}

TEST(PagePostprocessFiles, PasswordCopiesOfTheRunningFixture) {
  const auto dir = vostrel::testing::fixtures_dir() / "pdf-engine/page";
  auto plain = open_file(dir / "running.pdf");
  auto locked = open_file(dir / "running-user-aes256.pdf");
  auto open = open_file(dir / "running-open-aes256.pdf");
  ASSERT_TRUE(plain && locked && open);
  for (std::uint64_t p : {0u, 5u}) {
    auto none = extract_page_spans(*locked, p);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE((*extract_page_chars(*locked, p))->empty());
    EXPECT_EQ(texts(*extract_page_spans(*open, p)), texts(*extract_page_spans(*plain, p)));
    EXPECT_EQ((*extract_page_chars(*open, p))->size(), (*extract_page_chars(*plain, p))->size());
  }
}

TEST(PagePostprocessFiles, EncryptedWithoutKeyGivesNothing) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  auto doc = open_file(vostrel::testing::shared_testdata_dir() / "pdf/pdfminer/encryption__rc4-40.pdf");
  ASSERT_TRUE(doc);
  auto spans = extract_page_spans(*doc, 0);
  ASSERT_TRUE(spans.ok());
  EXPECT_TRUE(spans->empty());
  auto chars = extract_page_chars(*doc, 0);
  ASSERT_TRUE(chars.ok());
  EXPECT_TRUE((*chars)->empty());
}

}  // namespace
}  // namespace vostrel::pdf
