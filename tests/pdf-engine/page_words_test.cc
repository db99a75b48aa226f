#include "pdf_engine/page_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/utf8_chars.h"

namespace vostrel::pdf {
namespace {

TextChar ch(char32_t c, float x, float w = 5, std::string font = "F", float size = 10) {
  TextChar t;
  t.character = c;
  t.bbox = {x, 100, w, size};
  t.font_name = SharedName(font);
  t.font_size = size;
  return t;
}

TEST(TextBlock, FromCharsSummaries) {
  EXPECT_FALSE(TextBlock::from_chars({}));
  EXPECT_NE(
      TextBlock::from_chars({}).error().message().find("Cannot create TextBlock from empty chars"),
      std::string::npos);

  auto fonts = [](std::vector<std::string> names) {
    std::vector<TextChar> chars;
    for (auto& n : names) chars.push_back(ch('a', 0, 5, n));
    return TextBlock::from_chars(std::move(chars))->font_name;
  };
  EXPECT_EQ(fonts({"Times", "Times", "Arial", "Arial"}), "Arial");
  EXPECT_EQ(fonts({"arial", "arial", "Arial", "Arial"}), "Arial");
  EXPECT_EQ(fonts({"Times", "Times", "Times", "Arial", "Arial"}), "Times");

  auto a = ch('a', 0), b = ch('b', 5), c = ch('c', 10);
  a.font_weight = 400;
  b.font_weight = 599;
  a.mcid = 3;
  b.mcid = 3;
  a.rotation = b.rotation = 90;
  c.rotation = 90.0001f;
  auto block = TextBlock::from_chars({a, b, c});
  EXPECT_FALSE(block->is_bold);
  EXPECT_FALSE(block->mcid);
  EXPECT_EQ(block->rotation, 0.0f);
  EXPECT_EQ(block->text, "abc");
  EXPECT_EQ(block->bbox, (Rect{0, 100, 15, 10}));
  c.font_weight = 600;
  c.mcid = 3;
  c.rotation = 90;
  block = TextBlock::from_chars({a, b, c});
  EXPECT_TRUE(block->is_bold);
  EXPECT_EQ(block->mcid, 3u);
  EXPECT_EQ(block->rotation, 90.0f);

  auto nan_rot = ch('x', 0);
  nan_rot.rotation = NAN;
  EXPECT_EQ(TextBlock::from_chars({nan_rot})->rotation, 0.0f);
}

TEST(TextBlock, MergeAveragesByCount) {
  auto r = *TextBlock::from_chars(
      {ch('a', 0, 5, "R", 12), ch('b', 5, 5, "R", 12), ch('c', 10, 5, "R", 12)});
  auto o = *TextBlock::from_chars({ch('d', 15, 5, "O", 10), ch('e', 20, 5, "O", 10)});
  r.merge(std::move(o));
  EXPECT_FLOAT_EQ(r.avg_font_size, 11.2f);
  EXPECT_EQ(r.font_name, "R");
  EXPECT_EQ(r.text, "abcde");
  EXPECT_EQ(r.chars.size(), 5u);
  EXPECT_EQ(r.bbox, (Rect{0, 100, 25, 12}));
  auto shorter = *TextBlock::from_chars({ch('a', 0, 5, "S")});
  shorter.merge(*TextBlock::from_chars({ch('b', 5, 5, "L"), ch('c', 10, 5, "L")}));
  EXPECT_EQ(shorter.font_name, "L");
}

// A word's text is its characters' UTF-8, one to four bytes each, and
// what a lone surrogate or a value past U+10FFFF encodes to stays as
// append_char writes it.
TEST(TextBlock, TextIsTheCharactersEncoded) {
  const std::u32string cases[] = {
      U"a",
      U"abcdefghijklmnopqrstuvwxyz",  // past the string's own room
      U"\u00E9t\u00E9",
      U"\u4E2D\u6587\u5B57",
      U"\U0001F600x",
      {char32_t{0xD800}, U'a', char32_t{0x110000}, char32_t{0xFFFD}},
  };
  for (const std::u32string& text : cases) {
    std::vector<TextChar> chars;
    std::string expected;
    for (char32_t c : text) {
      chars.push_back(ch(c, static_cast<float>(chars.size()) * 5));
      append_char(expected, c);
    }
    EXPECT_EQ(TextBlock::from_chars(std::move(chars))->text, expected) << expected;
  }
}

// The page's one buffer holds each span's characters as chars_from_span
// makes them, span after span, and its thresholds are those of all of them.
TEST(PageChars, SpansInTurnAsEachAlone) {
  std::vector<TextSpan> spans(7);
  spans[0].text = "abc";
  spans[0].advances = {10, 10, 5};
  spans[1].text = "";  // no characters, still a span of its own
  spans[2].text = "d\xFF\xC3";  // invalid bytes read as U+FFFD
  spans[3].text = "\u4E2D\u6587";
  spans[3].vertical = true;
  spans[3].advances = {-12, -12};
  spans[4].text = "xy";
  spans[4].char_positions = {200, 190};
  spans[4].char_widths = {6, 7};
  spans[5].text = "neg";
  spans[5].font_size = -9;
  spans[6].text = "zz";
  const char* fonts[] = {"F1", "F1", "F2", "F2", "", "F1", "F3"};
  for (std::size_t i = 0; i < spans.size(); ++i) {
    TextSpan& s = spans[i];
    s.font_name = fonts[i];
    s.bbox = {10.0f * static_cast<float>(i), 700 - 14.0f * static_cast<float>(i), 25, 10};
    if (s.font_size == 0) s.font_size = 10 + static_cast<float>(i);
    s.font_weight = i == 2 ? 700 : 400;
    s.mcid = i == 5 ? std::optional<std::uint32_t>(4) : std::nullopt;
  }
  const PageChars page = page_chars_of(spans);
  ASSERT_EQ(page.firsts.size(), spans.size() + 1);
  std::vector<std::vector<TextChar>> alone;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    alone.push_back(chars_from_span(spans[i]));
    ASSERT_EQ(page.firsts[i + 1] - page.firsts[i], alone.back().size()) << i;
    for (std::size_t k = 0; k < alone.back().size(); ++k) {
      const TextChar& a = page.chars[page.firsts[i] + k];
      const TextChar& b = alone.back()[k];
      EXPECT_TRUE(a.character == b.character && a.bbox == b.bbox && a.font_name == b.font_name &&
                  a.font_size == b.font_size && a.fill_color == b.fill_color && a.mcid == b.mcid &&
                  a.origin == b.origin && a.rotation == b.rotation && a.advance == b.advance &&
                  a.pen_advance == b.pen_advance && a.ascent == b.ascent && a.descent == b.descent &&
                  a.font_weight == b.font_weight && a.italic == b.italic && a.aux_flag == b.aux_flag &&
                  a.glyph_part == b.glyph_part)
          << i << " " << k;
      EXPECT_EQ(a.font_name, spans[i].font_name) << i;
      EXPECT_EQ(a.font_weight, spans[i].font_weight) << i;
      EXPECT_EQ(a.mcid, spans[i].mcid) << i;
    }
  }
  EXPECT_EQ(page.chars.size(), page.firsts.back());
  const LayoutThresholds t = compute_page_statistics_over(alone);
  EXPECT_EQ(page.thresholds.word_gap, t.word_gap);
  EXPECT_EQ(page.thresholds.line_gap, t.line_gap);
  EXPECT_TRUE(page_chars_of({}).chars.empty());
  EXPECT_EQ(page_chars_of({}).thresholds.line_gap, 15.0f);
}

TEST(SpanChars, PlacementByAdvancesOrUniform) {
  TextSpan s;
  s.text = "abc";
  s.bbox = {10, 50, 25, 10};
  s.font_size = 10;
  s.advances = {10, 10, 5};
  auto chars = chars_from_span(s);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[2].bbox, (Rect{30, 50, 5, 10}));
  EXPECT_FLOAT_EQ(chars[0].ascent, 9.5f);
  EXPECT_FLOAT_EQ(chars[0].descent, -3.5f);
  s.advances = {10, 10};
  chars = chars_from_span(s);
  EXPECT_FLOAT_EQ(chars[1].bbox.x, 10 + 25.0f / 3);
  EXPECT_FLOAT_EQ(chars[1].bbox.width, 25.0f / 3);
  // A negative width: positive boxes at each slot's left edge.
  s.bbox = {40, 50, -30, -10};
  chars = chars_from_span(s);
  EXPECT_FLOAT_EQ(chars[0].bbox.x, 30);
  EXPECT_FLOAT_EQ(chars[0].bbox.width, 10);
  EXPECT_FLOAT_EQ(chars[0].bbox.y, 40);
  EXPECT_FLOAT_EQ(chars[0].bbox.height, 10);
  s.text = "e\xCC\x81";
  EXPECT_EQ(chars_from_span(s).size(), 2u);
  s.text.clear();
  EXPECT_TRUE(chars_from_span(s).empty());
}

// A right-to-left run drawn left to right holds its text in reading order
// and its advances in drawing order: each of its words' characters takes its
// own glyph's place and width, a number inside keeping its digits left to
// right, and the words read in the text's order. Latin text is drawn and read
// in one order.
TEST(WordClustering, RightToLeftRunsTakeTheirGlyphsPlaces) {
  struct Case {
    const char* text;
    std::vector<float> advances;  // drawing order
    std::vector<float> lefts;     // per character of the text, spaces left out
    std::vector<float> widths;
    const char* words;
  };
  // "\xD7\x90\xD7\x91" is alef bet.
  const Case cases[] = {
      {"\xD7\x90\xD7\x91", {4, 6}, {14, 10}, {6, 4}, "\xD7\x90\xD7\x91"},
      {") \xD7\x90\xD7\x91", {4, 6, 3, 2}, {23, 14, 10}, {2, 6, 4}, ")|\xD7\x90\xD7\x91"},
      {"\xD7\x90 15", {5, 5, 3, 4}, {23, 10, 15}, {4, 5, 5}, "\xD7\x90|15"},
      {"ab", {4, 6}, {10, 14}, {4, 6}, "ab"},
  };
  for (const Case& c : cases) {
    TextSpan s;
    s.text = c.text;
    s.bbox = {10, 50, 0, 10};
    for (float a : c.advances) s.bbox.width += a;
    s.font_size = 10;
    s.advances = c.advances;
    WordLists lists;
    bool failed = false;
    std::vector<TextChar> chars = chars_from_span(s);
    cluster_span_words(s, 0, chars, 0, 2.0f, lists, failed);
    std::string words;
    std::vector<float> lefts, widths;
    for (const TextBlock& w : lists.words) {
      words += (words.empty() ? "" : "|") + w.text;
      for (const TextChar& ch : w.chars) {
        lefts.push_back(ch.bbox.x);
        widths.push_back(ch.bbox.width);
      }
    }
    EXPECT_EQ(words, c.words) << c.text;
    EXPECT_EQ(lefts, c.lefts) << c.text;
    EXPECT_EQ(widths, c.widths) << c.text;
  }
}

// A span's characters carry its font name, one copy among them all, and a
// word made of them reports it.
TEST(SpanChars, CharactersShareTheSpansFontName) {
  TextSpan s;
  s.text = "abc";
  s.font_name = "ABCDEF+LongSubsetFontName-Regular";
  s.bbox = {10, 50, 30, 10};
  s.font_size = 10;
  const std::vector<TextChar> chars = chars_from_span(s);
  ASSERT_EQ(chars.size(), 3u);
  for (const TextChar& c : chars) {
    EXPECT_EQ(c.font_name, s.font_name);
    EXPECT_EQ(c.font_name.view().data(), chars[0].font_name.view().data());
  }
  EXPECT_EQ(TextBlock::from_chars(chars)->font_name, s.font_name);
  s.vertical = true;
  EXPECT_EQ(chars_from_span(s).back().font_name, s.font_name);
}

// Spans cut in turn share a font name only while it stays the same: a
// span in another font, or in none, never keeps the last one's.
TEST(SpanChars, SpansInTurnShareOnlyTheSameFontName) {
  SharedName font;
  const std::vector<std::string> names = {"ABCDEF+LongSubsetFontName-Regular", "ABCDEF+LongSubsetFontName-Regular",
                                          "GHIJKL+OtherSubsetFontName-Bold", "", "ABCDEF+LongSubsetFontName-Regular"};
  std::vector<std::vector<TextChar>> cut;
  for (const std::string& name : names) {
    TextSpan s;
    s.text = "ab";
    s.font_name = name;
    s.bbox = {10, 50, 20, 10};
    s.font_size = 10;
    cut.push_back(chars_from_span(s, font));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(cut[i].size(), 2u);
    for (const TextChar& c : cut[i]) EXPECT_EQ(c.font_name, names[i]) << i;
  }
  EXPECT_EQ(cut[1][0].font_name.view().data(), cut[0][0].font_name.view().data());
  EXPECT_TRUE(cut[3][0].font_name.empty());
}

// Advances and box of a negative font size both run leftwards: the
// characters fill their box in content order, with the size's magnitude.
TEST(SpanChars, NegativeSizeAdvancesStayInTheBox) {
  struct Case {
    const char* name;
    Rect box;
    std::vector<float> lefts;
  };
  const Case cases[] = {
      {"content space", {100, 50, -30, -10}, {90, 80, 75}},
  };
  for (const Case& c : cases) {
    TextSpan s;
    s.text = "abc";
    s.bbox = c.box;
    s.font_size = -10;
    s.advances = {-10, -10, -5};
    const auto chars = chars_from_span(s);
    ASSERT_EQ(chars.size(), 3u) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(chars[i].bbox.x, c.lefts[i]) << c.name << " " << i;
      EXPECT_FLOAT_EQ(chars[i].bbox.y, 40) << c.name;
      EXPECT_FLOAT_EQ(chars[i].font_size, 10) << c.name;
    }
    EXPECT_FLOAT_EQ(chars[0].ascent, 9.5f) << c.name;
  }
}

TEST(PageStatistics, ThresholdsAndDefaults) {
  EXPECT_EQ(compute_page_statistics({}).word_gap, 3.0f);
  EXPECT_EQ(compute_page_statistics({}).line_gap, 15.0f);
  std::vector<TextChar> chars;
  for (float y : {700.0f, 680.0f, 660.0f}) {
    auto c = ch('a', 0, 10, "F", 40);
    c.bbox.y = y;
    chars.push_back(c);
  }
  const auto t = compute_page_statistics(chars);
  EXPECT_FLOAT_EQ(t.line_gap, 26.0f);
  EXPECT_FLOAT_EQ(t.word_gap, 3.0f);
  std::vector<TextChar> sizes;
  for (float s : {8.0f, 9.0f, 10.0f, 30.0f}) sizes.push_back(ch('a', 0, 5, "F", s));
  EXPECT_FLOAT_EQ(compute_page_statistics(sizes).line_gap, std::min(8.0f, 15.6f));
}

TEST(PageStatistics, ListsReadAsOne) {
  std::vector<TextChar> all;
  for (int i = 0; i < 9; ++i) {
    auto c = ch('a', 0, 3.0f + static_cast<float>(i % 4), "F", 8.0f + static_cast<float>(i));
    c.bbox.y = 700.0f - 13.0f * static_cast<float>(i % 5);
    all.push_back(c);
  }
  const std::vector<std::vector<TextChar>> groups{{all.begin(), all.begin() + 2}, {}, {all.begin() + 2, all.end()}};
  const LayoutThresholds one = compute_page_statistics(all);
  const LayoutThresholds split = compute_page_statistics_over(groups);
  EXPECT_EQ(split.word_gap, one.word_gap);
  EXPECT_EQ(split.line_gap, one.line_gap);
  const std::vector<std::vector<TextChar>> empty_lists(2);
  EXPECT_EQ(compute_page_statistics_over(empty_lists).line_gap, 15.0f);
}

TEST(PageStatistics, LinesReadAgainCountOnce) {
  // A line's characters come in runs, and lines are returned to; each line
  // counts once in the spacing however often and however split it is seen.
  std::vector<TextChar> chars;
  for (float y : {700.0f, 700.0f, 700.0f, 680.0f, 680.0f, 700.0f, 660.0f, 660.0f, 680.0f}) {
    auto c = ch('a', 0, 10, "F", 40);
    c.bbox.y = y;
    chars.push_back(c);
  }
  EXPECT_FLOAT_EQ(compute_page_statistics(chars).line_gap, 26.0f);
  const std::vector<std::vector<TextChar>> groups{{chars.begin(), chars.begin() + 4}, {chars.begin() + 4, chars.end()}};
  EXPECT_FLOAT_EQ(compute_page_statistics_over(groups).line_gap, 26.0f);
}

TEST(RightToLeftText, FoundWhereverItStands) {
  struct Case {
    const char* text;
    bool rtl;
  };
  const Case cases[] = {
      {"", false},
      {"plain words", false},
      {"caf\u00E9 \u00D8re", false},          // Latin-1 letters, lead bytes below 0xD6
      {"\u0580", false},                       // just below Hebrew, led by 0xD6
      {"\u4E2D\u6587", false},                // three-byte text of no right-to-left block
      {"ab\xFF\xD7", false},                  // invalid bytes read as U+FFFD
      {"word \u05E9\u05DC\u05D5\u05DD", true},
      {"\u0627\u0644", true},
      {"x\u08A0", true},
      {"\uFB50", true},                        // presentation forms, led by 0xEF
      {"\uFEFC.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_rtl_char(c.text), c.rtl) << c.text;
}

// One span's characters laid out at the given x positions, width 5.
struct Clustered {
  JoinedWords words;
  bool glyph_order_failed = false;
};

Clustered cluster(const std::vector<std::pair<std::string, std::vector<float>>>& spans,
                  const std::vector<bool>& split = {}) {
  WordLists lists;
  bool failed = false;
  std::size_t first = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    TextSpan s;
    s.text = spans[i].first;
    s.split_boundary = i < split.size() && split[i];
    std::vector<TextChar> chars;
    std::size_t k = 0;
    for (std::size_t at = 0; at < s.text.size();) {
      const unsigned char b = static_cast<unsigned char>(s.text[at]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = b < 0x80 ? b : 0;
      if (len == 2) cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s.text[at + 1]) & 0x3Fu);
      chars.push_back(ch(cp, spans[i].second.at(k++)));
      at += len;
    }
    cluster_span_words(s, i, chars, first, 2.0f, lists, failed);
    first += chars.size();
  }
  return {join_word_fragments(std::move(lists)), failed};
}

std::string texts(const JoinedWords& w) {
  std::string out;
  for (std::size_t i = 0; i < w.words.size(); ++i)
    out += (i ? "|" : "") + w.words[i].text + (w.joined[i] ? "+" : "");
  return out;
}

TEST(WordClustering, Cases) {
  EXPECT_EQ(texts(cluster({{"ab cd", {0, 5, 10, 15, 20}}}).words), "ab|cd");
  // A placement gap inside one span marks the second piece joined; the gap
  // of 10 is above 0.15 × size, so the pieces stay apart.
  EXPECT_EQ(texts(cluster({{"abcd", {0, 5, 20, 25}}}).words), "ab|cd+");
  // Touching pieces are glued back.
  EXPECT_EQ(texts(cluster({{"abcd", {0, 5, 10.5f, 15.5f}}}).words), "abcd");
  EXPECT_EQ(texts(cluster({{"Hel", {0, 5, 10}}, {"lo", {15, 20}}}).words), "Hello");
  EXPECT_EQ(texts(cluster({{"Hel", {0, 5, 10}}, {"lo", {15, 20}}}, {false, true}).words), "Hel|lo");
  EXPECT_EQ(texts(cluster({{"Hel ", {0, 5, 10, 15}}, {"lo", {15, 20}}}).words), "Hel|lo");
  EXPECT_EQ(texts(cluster({{" ", {0}}}).words), "");
  EXPECT_TRUE(cluster({{"abc", {10, 5, 0}}}).glyph_order_failed);
  EXPECT_FALSE(cluster({{"\xD7\x90\xD7\x91\xD7\x92", {10, 5, 0}}}).glyph_order_failed);
  EXPECT_FALSE(cluster({{"abc", {0, 5, 10}}}).glyph_order_failed);
}

}  // namespace
}  // namespace vostrel::pdf

#include "pdf_builder.h"
#include "pdf_engine/page_lines.h"

namespace vostrel::pdf {
namespace {

std::unique_ptr<PdfDocument> one_page(const std::string& media_box = "[0 0 612 792]") {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox " + media_box + " >>");
  auto doc = from_bytes(b.finish());
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : nullptr;
}

// Twelve lines turned by 90 degrees at coordinates that do not survive a
// turn and back in f32: each span leaves with its own box, bit for bit.
TEST(PageWords, TurnedFrameRestoresSavedOrigins) {
  auto doc = one_page("[0.1 0.3 612.7 792.9]");
  std::vector<TextSpan> spans;
  for (int i = 0; i < 12; ++i) {
    TextSpan s;
    s.text = "Turned line " + std::to_string(i + 1);
    s.rotation = 90;
    s.bbox = {100.1f + 14.3f * static_cast<float>(i), 72.7f, 10.3f, 150.9f};
    spans.push_back(s);
  }
  for (int r : {90, 180, 270}) {
    const auto ordered = order_in_rotated_frame(*doc, 0, r, StructureTreeStrategy{}, spans, {});
    ASSERT_EQ(ordered.size(), spans.size());
    for (const TextSpan& s : ordered) {
      const auto it = std::find_if(spans.begin(), spans.end(),
                                   [&](const TextSpan& o) { return o.text == s.text; });
      ASSERT_NE(it, spans.end());
      EXPECT_EQ(std::memcmp(&it->bbox, &s.bbox, sizeof(Rect)), 0) << s.text << " at " << r;
    }
  }
}

// Vertical writing as the interpreter leaves it: a run's x is its column,
// its width the (negative) advance down the column. Columns read right to
// left, each top down: one run, runs of one character each, a word space
// inside a column, a block lower on the page (a lower tier: it reads after
// the upper tier's columns), and a horizontal folio.
TEST(PageWords, VerticalColumnsReadDownThenRightToLeft) {
  auto doc = one_page();
  auto run = [](std::string text, float x, float y, std::vector<float> advances) {
    TextSpan s;
    s.text = std::move(text);
    s.font_size = 10;
    s.vertical = true;
    float down = 0;
    for (float a : advances) down += a;
    s.bbox = {x, y, down, 10};
    s.advances = std::move(advances);
    return s;
  };
  std::vector<TextSpan> spans{
      run("\u65e5\u672c\u3000\u8a9e", 180, 700, {-10, -10, -10, -10}),
      run("\u3042\u3044", 200, 700, {-10, -10}),
      run("\u3046", 200, 680, {-10}),
      run("\u3048", 200, 671, {-10}),  // set 1 pt tight
      run("\u4e0b\u6bb5", 200.5f, 400, {-10, -10}),
  };
  TextSpan folio;
  folio.text = "12";
  folio.font_size = 10;
  folio.bbox = {100, 50, 10, 10};
  folio.advances = {5, 5};
  spans.push_back(folio);
  const PageWords page = page_words_from_spans(*doc, 0, spans);
  std::string words;
  for (const TextBlock& w : page.words) words += (words.empty() ? "" : "|") + w.text;
  EXPECT_EQ(words, "\u3042\u3044\u3046\u3048|\u65e5\u672c|\u8a9e|\u4e0b\u6bb5|12");
  const std::vector<TextLine> lines = lines_from_words(page);
  std::vector<std::string> texts;
  for (const TextLine& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"\u3042\u3044\u3046\u3048", "\u65e5\u672c \u8a9e",
                                             "\u4e0b\u6bb5", "12"}));
  // A character's box sits on its own origin down the column.
  ASSERT_FALSE(page.words.empty());
  EXPECT_EQ(page.words[0].bbox, (Rect{200, 671, 10, 39}));
}

// A sub- or superscript set by moving the line (its own smaller run drawn
// right after the letter it ends on, a little below or above) is read with
// that letter, not after or before the whole line. The rows read by the
// page's order are 3 units high: 569.8 and 568 fall in two.
TEST(PageWords, ScriptsSetOffTheLineReadWithTheirLetter) {
  auto doc = one_page();
  auto run = [](std::string text, std::uint64_t seq, float x, float y, float size) {
    TextSpan s;
    s.text = std::move(text);
    s.sequence = seq;
    s.font_size = size;
    s.bbox = {x, y, 0.5f * size * static_cast<float>(s.text.size()), size};
    return s;
  };
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    const char* words;
  } cases[] = {
      {"subscript below", {run("point (X", 1, 100, 569.8f, 12), run("NP", 2, 148, 568, 8), run(")", 3, 156, 569.8f, 12)},
       "point|(XNP)"},
      {"superscript above", {run("E = mc", 1, 100, 500, 12), run("2", 2, 136, 504.5f, 8), run(" holds", 3, 140, 500, 12)},
       "E|=|mc2|holds"},
      // The rest of a script drawn on along its baseline follows it.
      {"script in two runs",
       {run("i", 1, 100, 656, 12), run("2", 2, 106, 654.2f, 8), run("n", 3, 110, 654.2f, 8), run(", j", 4, 114, 656, 12)},
       "i2n,|j"},
      // Not drawn right after the letter: read where the order puts it.
      {"drawn later", {run("(X", 1, 100, 569.8f, 12), run(")", 2, 130, 569.8f, 12), run("NP", 3, 112, 568, 8)},
       "(X|)|NP"},
      // As large as the line: a line of its own.
      {"same size", {run("(X", 1, 100, 569.8f, 12), run("NP", 2, 112, 568, 12), run(")", 3, 124, 569.8f, 12)},
       "(X|)|NP"},
      // Words set small beside the line are a label, not a script.
      {"label", {run("(X", 1, 100, 569.8f, 12), run("N P", 2, 112, 568, 8), run(")", 3, 130, 569.8f, 12)},
       "(X|)|N|P"},
      // Starting well past the letter's end.
      {"apart", {run("(X", 1, 100, 569.8f, 12), run("NP", 2, 116, 568, 8), run(")", 3, 130, 569.8f, 12)},
       "(X|)|NP"},
  };
  for (const Case& c : cases) {
    const PageWords page = page_words_from_spans(*doc, 0, c.spans);
    std::string words;
    for (const TextBlock& w : page.words) words += (words.empty() ? "" : "|") + w.text;
    EXPECT_EQ(words, c.words) << c.name;
  }
}

TEST(PageWords, GlyphOrderIssueOncePerPage) {
  auto doc = one_page();
  std::vector<TextSpan> spans;
  for (float y : {700.0f, 680.0f}) {
    TextSpan s;
    s.text = "abc";
    s.bbox = {100, y, 30, 10};
    s.font_size = 10;
    s.advances = {-10, -10, -10};  // placed right to left
    spans.push_back(s);
  }
  const auto words = page_words_from_spans(*doc, 0, spans);
  EXPECT_EQ(words.words.size(), words.joined.size());
  EXPECT_EQ(words.words.size(), words.origins.size());
  std::size_t issues = 0;
  for (const Damage& d : doc->damage().entries())
    if (d.kind == DamageKind::kGlyphOrderUnresolved) {
      ++issues;
      EXPECT_EQ(d.page, std::optional<std::uint64_t>(0));
      EXPECT_EQ(d.severity, DamageSeverity::kNote);
    }
  EXPECT_EQ(issues, 1u);

  // Spaces only: no words, thresholds measured from the spaces.
  TextSpan blank;
  blank.text = "   ";
  blank.bbox = {0, 700, 30, 10};
  blank.font_size = 10;
  const auto none = page_words_from_spans(*doc, 0, {blank});
  EXPECT_TRUE(none.words.empty());
  EXPECT_FLOAT_EQ(none.thresholds.word_gap, 3.0f);
  EXPECT_FLOAT_EQ(none.thresholds.line_gap, 8.0f);
  EXPECT_TRUE(page_words_from_spans(*doc, 0, {}).words.empty());
}

// A turned frame maps boxes and rules of a non-square page so that turning
// back lands on the page again, and a rule along the page's turned text
// lies across the frame.
TEST(UprightFrame, TurnsBoxesAndRulesIntoTheFrameAndBack) {
  const Rect box{100, 50, 30, 8};
  for (const int turn : {90, 180, 270}) {
    const UprightFrame frame{{10, 20, 610, 820}, turn};
    const Rect there = frame.to_frame(box);
    if (turn == 180) {
      EXPECT_EQ(there.width, 30);
      EXPECT_EQ(there.height, 8);
    } else {
      EXPECT_EQ(there.width, 8) << turn;
      EXPECT_EQ(there.height, 30) << turn;
    }
    const std::array<float, 4> media = frame.frame_media();
    EXPECT_GE(there.x, media[0]) << turn;
    EXPECT_LE(there.x + there.width, media[2]) << turn;
    EXPECT_GE(there.y, media[1]) << turn;
    EXPECT_LE(there.y + there.height, media[3]) << turn;
    EXPECT_EQ(frame.to_page(there), box) << turn;

    // A vertical rule beside text running up the page runs across the frame.
    PathObject rule;
    rule.segments = {PathSegment{PathSegmentKind::kMoveTo, 200, 100},
                     PathSegment{PathSegmentKind::kLineTo, 200, 400},
                     PathSegment{PathSegmentKind::kRect, 300, 100, 2, 300},
                     PathSegment{PathSegmentKind::kClosePath}};
    rule.bbox = Rect{200, 100, 0, 300};
    std::vector<PathObject> paths{rule};
    frame.turn_paths(paths);
    const std::vector<PathSegment>& g = paths[0].segments;
    const auto [mx, my] = frame.point_to_frame(200, 100);
    EXPECT_EQ(g[0].x1, mx) << turn;
    EXPECT_EQ(g[0].y1, my) << turn;
    if (turn != 180) {
      EXPECT_EQ(g[0].y1, g[1].y1) << turn;
      EXPECT_EQ(std::fabs(g[1].x1 - g[0].x1), 300) << turn;
      EXPECT_EQ(std::fabs(g[2].x2), 300) << turn;
      EXPECT_EQ(std::fabs(g[2].y2), 2) << turn;
      EXPECT_EQ(paths[0].bbox.height, 0) << turn;
      EXPECT_EQ(paths[0].bbox.width, 300) << turn;
    }
    EXPECT_EQ(g[3], PathSegment{PathSegmentKind::kClosePath}) << turn;
    // The rect's far corner turns with it.
    const auto [fx, fy] = frame.point_to_frame(302, 400);
    EXPECT_EQ(g[2].x1 + g[2].x2, fx) << turn;
    EXPECT_EQ(g[2].y1 + g[2].y2, fy) << turn;
  }
}

}  // namespace
}  // namespace vostrel::pdf

namespace vostrel::pdf {
namespace {

// A word cut from a long run holds room for its own characters only: room
// for the rest of the run in every word grew with the square of the run
// (137 GB reserved, untouched, for a page of one long array).
TEST(PageWords, WordsOfALongRunHoldRoomForTheirOwnCharacters) {
  for (const int words : {200, 400}) {
    std::string run;
    for (int i = 0; i < words; ++i) run += "abcdefg ";
    testing::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /Font << /F1 5 0 R >> >> >>");
    const std::string content = "BT /F1 1 Tf 10 700 Td (" + run + ") Tj ET";
    b.obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto doc = from_bytes(b.finish());
    ASSERT_TRUE(doc.ok());
    auto page = extract_page_words(**doc, 0);
    ASSERT_TRUE(page.ok());
    std::size_t chars = 0;
    std::size_t room = 0;
    for (const TextBlock& w : page->words) {
      chars += w.chars.size();
      room += w.chars.capacity();
    }
    EXPECT_EQ(chars, 7u * words) << words;
    EXPECT_LE(room, 2 * chars) << words;
  }
}

}  // namespace
}  // namespace vostrel::pdf
