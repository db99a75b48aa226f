#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/text_show.h"
#include "unicode_fonts.h"

namespace vostrel::pdf {
namespace {

FontHandle simple_font(std::string base, float width) {
  PdfFont f;
  f.subtype = "Type1";
  f.base_font = std::move(base);
  f.encoding = StandardEncoding{"WinAnsiEncoding"};
  f.first_char = 32;
  f.widths = std::vector<float>(95, width);
  f.missing_width = width;
  f.missing_width_given = true;
  return new_font_handle(std::move(f));
}

TextExtractionState state_with_fonts() {
  TextExtractionState st;
  st.fonts["F1"] = simple_font("Courier", 600);
  st.fonts["F2"] = simple_font("Helvetica", 500);
  return st;
}

std::vector<std::string> texts_of(TextExtractionState& st) {
  EXPECT_TRUE(flush_tj_span_buffer(st).ok());
  std::vector<std::string> out;
  for (const auto& s : st.spans) out.push_back(s.text);
  return out;
}

std::vector<std::string> run(const std::string& content, TextExtractionState st = state_with_fonts()) {
  EXPECT_TRUE(process_content_stream(st, content).ok());
  return texts_of(st);
}

using Texts = std::vector<std::string>;

TEST(TextInterpreter, RunsAndFlushes) {
  struct Case {
    const char* content;
    Texts texts;
  };
  const std::vector<Case> cases = {
      {"BT /F1 12 Tf (A) Tj (B) Tj ET", {"AB"}},
      {"BT /F1 12 Tf (A) Tj 0 0 Td (B) Tj ET", {"A", "B"}},
      {"BT /F1 12 Tf (A) Tj /F1 12 Tf (B) Tj ET", {"AB"}},
      {"BT /F1 12 Tf (A) Tj /F1 12.0 Tf (B) Tj ET", {"AB"}},
      {"BT /F1 12 Tf (A) Tj /F1 12.5 Tf (B) Tj ET", {"A", "B"}},
      {"BT /F1 12 Tf (A) Tj 1 0 0 rg (B) Tj ET", {"AB"}},
      // Fixed pitch: a gap of two cells across Tm becomes a space.
      {"BT /F1 10 Tf 1 0 0 1 10 700 Tm (ABC) Tj 1 0 0 1 40 700 Tm (DEF) Tj ET", {"ABC DEF"}},
      // Proportional: a gap of over half a space ends the run (the word gap
      // is measured where the spans meet); a smaller one (kerning set by Tm)
      // keeps the word whole.
      {"BT /F2 10 Tf 1 0 0 1 10 700 Tm (ABC) Tj 1 0 0 1 40 700 Tm (DEF) Tj ET", {"ABC", "DEF"}},
      {"BT /F2 10 Tf 1 0 0 1 10 700 Tm (ABC) Tj 1 0 0 1 28 700 Tm (DEF) Tj ET", {"ABC", "DEF"}},
      {"BT /F2 10 Tf 1 0 0 1 10 700 Tm (ABC) Tj 1 0 0 1 27 700 Tm (DEF) Tj ET", {"ABCDEF"}},
      {"BT /F2 10 Tf 1 0 0 1 10 700 Tm (ABC ) Tj 1 0 0 1 40 700 Tm (DEF) Tj ET", {"ABC DEF"}},
      // A Tm back over most of the last glyph overprints it (faked bold):
      // the copy is a span of its own; a small move back still continues.
      {"BT /F2 10 Tf 1 0 0 1 10 700 Tm (AB) Tj 1 0 0 1 14.75 700 Tm (B) Tj ET", {"AB", "B"}},
      {"BT /F2 10 Tf 1 0 0 1 10 700 Tm (AB) Tj 1 0 0 1 19.5 700 Tm (C) Tj ET", {"ABC"}},
      // Tm back to the left flushes.
      {"BT /F1 10 Tf 1 0 0 1 40 700 Tm (ABC) Tj 1 0 0 1 10 700 Tm (DEF) Tj ET", {"ABC", "DEF"}},
      {"BT /F1 10 Tf [(A) -250 (B)] TJ ET", {"A", " ", "B"}},
      {"BT /F1 10 Tf [(A) -100 (B)] TJ ET", {"AB"}},
      {"BT /F1 10 Tf [(A ) -250 (B)] TJ ET", {"A ", "B"}},
      {"BT /F1 10 Tf [(A) -250 ( B)] TJ ET", {"A", " B"}},
      {"BT /F1 10 Tf [(A) -250] TJ ET", {"A", " "}},
      {"BT /F1 10 Tf [-300 (A)] TJ ET", {" ", "A"}},
      {"BT (x) Tj ET", {"x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.content), c.texts) << c.content;
}

// Down a vertical column a TJ number's sense is reversed: a negative one
// pulls the next glyph up (tighter set text), a positive one opens a gap, and
// a large negative one moves back up over the column. Spans and page
// characters agree.
TEST(TextInterpreter, VerticalTjNumbersGapDownTheColumn) {
  PdfFont v = testing::type0_font(IdentityEncoding{}, "Japan1");
  v.writing_mode = 1;
  testing::set_tounicode(v, {{"0001", "3042"}, {"0002", "3044"}}, 2);
  const FontHandle font = new_font_handle(std::move(v));
  struct Case {
    const char* array;
    Texts spans;
    std::u32string chars;
  };
  const std::vector<Case> cases = {
      {"[<0001> -300 <0002>]", {"\u3042\u3044"}, U"\u3042\u3044"},
      {"[<0001> -100 <0002>]", {"\u3042\u3044"}, U"\u3042\u3044"},
      {"[<0001> 300 <0002>]", {"\u3042", " ", "\u3044"}, U"\u3042 \u3044"},
      {"[<0001> -1500 <0002>]", {"\u3042", "\u3044"}, U"\u3042\u3044"},
  };
  for (const Case& c : cases) {
    const std::string content = std::string("BT /V 10 Tf 1 0 0 1 100 700 Tm ") + c.array + " TJ ET";
    TextExtractionState st;
    st.fonts["V"] = font;
    ASSERT_TRUE(process_content_stream(st, content).ok());
    EXPECT_EQ(texts_of(st), c.spans) << c.array;
    for (const TextSpan& s : st.spans) EXPECT_TRUE(s.vertical) << c.array;
    TextExtractionState chars;
    chars.span_mode = false;
    chars.fonts["V"] = font;
    ASSERT_TRUE(process_content_stream(chars, content).ok());
    std::u32string got;
    for (const TextChar& ch : chars.chars) got += ch.character;
    EXPECT_EQ(got, c.chars) << c.array;
  }
  // Tighter set text: the column's advance is two ems less the 3 pt pull.
  TextExtractionState st;
  st.fonts["V"] = font;
  ASSERT_TRUE(
      process_content_stream(st, "BT /V 10 Tf 1 0 0 1 100 700 Tm [<0001> -300 <0002>] TJ ET").ok());
  ASSERT_EQ(st.spans.size(), 1u);
  EXPECT_FLOAT_EQ(st.spans[0].bbox.width, -17);
}

// A TJ number moves the pen. It reaches the box of the glyph before it only
// when another glyph follows in the run (whose place the advances give);
// after the run's last glyph, or when it moves back to the glyph's start or
// before it, the glyph keeps its own advance (Courier 10: 6 pt).
TEST(TextInterpreter, TjNumberAfterAGlyphKeepsItsBox) {
  struct Span {
    const char* text;
    float x, width;
    std::vector<float> advances;
  };
  struct Case {
    const char* array;
    std::vector<Span> spans;
  };
  const std::vector<Case> cases = {
      {"[(AB) 300]", {{"AB", 10, 12, {6, 6}}}},
      {"[(AB) 900]", {{"AB", 10, 12, {6, 6}}}},
      {"[(AB) 300 ()]", {{"AB", 10, 12, {6, 6}}}},
      {"[(AB) -100]", {{"AB", 10, 12, {6, 6}}}},
      {"[(AB) 100 200 (C)]", {{"ABC", 10, 15, {6, 3, 6}}}},
      {"[(AB) -100 (C)]", {{"ABC", 10, 19, {6, 7, 6}}}},
      {"[(AB) 600 (C)]", {{"AB", 10, 12, {6, 6}}, {"C", 16, 6, {6}}}},
      {"[(AB) 400 400 (C)]", {{"AB", 10, 12, {6, 6}}, {"C", 14, 6, {6}}}},
      {"[(AB) 700 (C) 200]", {{"AB", 10, 12, {6, 6}}, {"C", 15, 6, {6}}}},
  };
  for (const Case& c : cases) {
    TextExtractionState st = state_with_fonts();
    const std::string content = std::string("BT /F1 10 Tf 1 0 0 1 10 700 Tm ") + c.array + " TJ ET";
    ASSERT_TRUE(process_content_stream(st, content).ok()) << c.array;
    ASSERT_EQ(st.spans.size(), c.spans.size()) << c.array;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const TextSpan& s = st.spans[i];
      EXPECT_EQ(s.text, c.spans[i].text) << c.array;
      EXPECT_FLOAT_EQ(s.bbox.x, c.spans[i].x) << c.array;
      EXPECT_FLOAT_EQ(s.bbox.width, c.spans[i].width) << c.array;
      ASSERT_EQ(s.advances.size(), c.spans[i].advances.size()) << c.array;
      for (std::size_t k = 0; k < s.advances.size(); ++k)
        EXPECT_FLOAT_EQ(s.advances[k], c.spans[i].advances[k]) << c.array << " " << k;
    }
  }
}

TEST(TextInterpreter, GeometryOfRunsAndTjKerning) {
  TextExtractionState st = state_with_fonts();
  ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf 1 0 0 1 10 700 Tm [(A) -100 (B)] TJ ET").ok());
  ASSERT_EQ(st.spans.size(), 1u);
  const TextSpan& s = st.spans[0];
  EXPECT_EQ(s.bbox.x, 10);
  EXPECT_EQ(s.bbox.y, 700);
  EXPECT_FLOAT_EQ(s.bbox.width, 6 + 1 + 6);  // two 6 pt glyphs and a 1 pt kern
  ASSERT_EQ(s.advances.size(), 2u);
  EXPECT_FLOAT_EQ(s.advances[0], 7);
  EXPECT_TRUE(s.monospace);
  // T* after TD 0 -14 moves down by 14.
  TextExtractionState st2 = state_with_fonts();
  ASSERT_TRUE(process_content_stream(st2, "BT /F1 10 Tf 0 700 TD 0 -14 TD (a) Tj T* (b) Tj ET").ok());
  ASSERT_EQ(st2.spans.size(), 2u);
  EXPECT_EQ(st2.spans[0].bbox.y, 686);
  EXPECT_EQ(st2.spans[1].bbox.y, 672);
}

TEST(TextInterpreter, SpacingAdvances) {
  // Tz 50, Tc 1, Tw 2: a 250-unit space at 10 pt advances 1.25 + 0.5 + 1.
  TextExtractionState st;
  st.fonts["S"] = simple_font("Foo", 250);
  ASSERT_TRUE(process_content_stream(st, "BT /S 10 Tf 50 Tz 1 Tc 2 Tw ( ) Tj ET").ok());
  ASSERT_EQ(st.spans.size(), 1u);
  EXPECT_FLOAT_EQ(st.spans[0].advances[0], 2.75f);
  // Without a font every byte advances half an em.
  TextExtractionState none;
  ASSERT_TRUE(process_content_stream(none, "BT /Missing 10 Tf (ab) Tj ET").ok());
  ASSERT_EQ(none.spans.size(), 1u);
  EXPECT_FLOAT_EQ(none.spans[0].bbox.width, 10);
  // Only the first 32,767 bytes of a string are shown.
  TextExtractionState longer;
  ASSERT_TRUE(show_text_into_buffer(longer, std::string(40000, 'a')).ok());
  EXPECT_EQ(longer.tj_span_buffer->text.size(), kMaxShownStringBytes);
}

TEST(TextInterpreter, OneAdvancePerCharacterOfASimpleFont) {
  // WinAnsi 0xE9 is one character of two UTF-8 bytes; a code mapped to two
  // characters shares its advance between them.
  PdfFont two = PdfFont(*simple_font("Helvetica", 500));
  two.encoding = CustomEncoding{{{0x41, U'A'}}};
  two.compound_mappings = {{0x42, "\xC3\xA9\xC3\xA8"}};
  two.widths = std::vector<float>(224, 500);
  TextExtractionState st;
  st.fonts["F"] = simple_font("Helvetica", 500);
  st.fonts["G"] = new_font_handle(std::move(two));
  ASSERT_TRUE(process_content_stream(st, "BT /F 10 Tf (\351a) Tj ET BT /G 10 Tf (AB) Tj ET").ok());
  ASSERT_EQ(st.spans.size(), 2u);
  EXPECT_EQ(st.spans[0].text, "\xC3\xA9" "a");
  auto near = [](const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << i;
  };
  near(st.spans[0].advances, {5, 5});
  EXPECT_EQ(st.spans[1].text, "A\xC3\xA9\xC3\xA8");
  near(st.spans[1].advances, {5, 2.5f, 2.5f});
}

TEST(TextInterpreter, ActualTextReplacesGlyphsOnce) {
  EXPECT_EQ(run("BT /F1 10 Tf /Span << /ActualText (fi) >> BDC [(f) (i)] TJ [(f) (i)] TJ EMC ET"), Texts{"fi"});
  EXPECT_EQ(run("BT /F1 10 Tf /Span << /ActualText (X) >> BDC (abc) Tj EMC (d) Tj ET"), (Texts{"X", "d"}));
  // ' and " follow the same rule after their line move.
  EXPECT_EQ(run("BT /F1 10 Tf 12 TL /Span << /ActualText (Y) >> BDC (ab) ' 1 2 (cd) \" EMC ET"), Texts{"Y"});
  // The replaced glyphs still move the pen.
  TextExtractionState st = state_with_fonts();
  ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf /Span << /ActualText (fi) >> BDC [(f) (i)] TJ EMC ET").ok());
  ASSERT_EQ(st.spans.size(), 1u);
  EXPECT_FLOAT_EQ(st.spans[0].bbox.width, 12);
}

TEST(TextInterpreter, McidAndHiddenContentReachSpans) {
  TextExtractionState st = state_with_fonts();
  ASSERT_TRUE(process_content_stream(st, "/P << /MCID 7 >> BDC BT /F1 10 Tf (a) Tj ET EMC BT (b) Tj ET").ok());
  ASSERT_EQ(st.spans.size(), 2u);
  EXPECT_EQ(st.spans[0].mcid, 7u);
  EXPECT_FALSE(st.spans[1].mcid.has_value());
}

// The font a Tf selected comes back at Q even when its resource name means
// another font by then (a form's resources), and a Tf of that name then
// selects the new font.
TEST(TextInterpreter, SavedFontHandleTravelsWithTheGraphicsState) {
  TextExtractionState st;
  const FontHandle page_font = simple_font("Courier", 600);
  const FontHandle form_font = simple_font("Helvetica", 500);
  st.fonts["F1"] = page_font;
  auto apply = [&](const char* content) {
    for (Operator& op : parse_content_stream(content)) ASSERT_TRUE(handle_text_operator(st, op).ok());
  };
  apply("BT /F1 10 Tf q");
  EXPECT_EQ(st.current_font, page_font);
  st.fonts["F1"] = form_font;
  apply("/F1 10 Tf");
  EXPECT_EQ(st.current_font, form_font);
  apply("Q");
  EXPECT_EQ(st.current_font, page_font);
  EXPECT_EQ(st.current_font_widths, st.width_tables.at(page_font.get()).second);
  apply("Q Q");  // unbalanced: keeps the state
  EXPECT_EQ(st.graphics_stack.held(), 1u);
}

TEST(TextInterpreter, WidthTable) {
  TextExtractionState st;
  PdfFont helv;
  helv.subtype = "Type1";
  helv.base_font = "Helvetica";
  helv.missing_width = 0;
  const FontHandle h = new_font_handle(std::move(helv));
  set_current_font(st, h);
  ASSERT_TRUE(st.current_font_widths);
  EXPECT_EQ((*st.current_font_widths)['A'], 667);
  EXPECT_EQ((*st.current_font_widths)[1], 0);
  PdfFont tail;
  tail.subtype = "TrueType";
  tail.first_char = 250;
  tail.widths = std::vector<float>(10, 300);
  tail.missing_width = 1;
  tail.missing_width_given = true;
  set_current_font(st, new_font_handle(std::move(tail)));
  EXPECT_EQ((*st.current_font_widths)[249], 1);
  EXPECT_EQ((*st.current_font_widths)[255], 300);
  // A zero width of a standard-14 font is repaired from its metrics.
  PdfFont zero;
  zero.subtype = "Type1";
  zero.base_font = "Helvetica";
  zero.encoding = StandardEncoding{"WinAnsiEncoding"};
  zero.first_char = 65;
  zero.widths = std::vector<float>{0};
  set_current_font(st, new_font_handle(std::move(zero)));
  EXPECT_EQ((*st.current_font_widths)['A'], 667);
  PdfFont type0;
  type0.subtype = "Type0";
  set_current_font(st, new_font_handle(std::move(type0)));
  EXPECT_FALSE(st.current_font_widths);
  set_current_font(st, h);
  EXPECT_EQ(st.width_tables.size(), 3u);  // computed once per font object
}

TEST(TextInterpreter, HostileNestingIsBounded) {
  std::string qs;
  for (int i = 0; i < 400000; ++i) qs += "q BT ET ";
  TextExtractionState st = state_with_fonts();
  ASSERT_TRUE(process_content_stream(st, qs).ok());
  EXPECT_LE(st.graphics_stack.held(), kMaxGraphicsStateDepth);
  EXPECT_LE(st.saved_fonts.size(), kMaxGraphicsStateDepth);
  std::string bdc;
  for (int i = 0; i < 200000; ++i) bdc += "/P << /MCID 1 >> BDC\n";
  bdc += "BT /F1 10 Tf (x) Tj ET";
  TextExtractionState st2 = state_with_fonts();
  ASSERT_TRUE(process_content_stream(st2, bdc).ok());
  EXPECT_LE(st2.marked_content.held(), MarkedContentStack::kMaxDepth);
  EXPECT_EQ(texts_of(st2), Texts{"x"});
}

TEST(TextInterpreter, OperationCap) {
  std::string ops;
  for (int i = 0; i < 1000000; ++i) ops += "0 Tc\n";
  ops += "BT (late) Tj ET";
  // The whole parse stops at the cap: the text after it never runs.
  TextExtractionState st;
  st.excluded_inks = {"NoSuchInk"};
  ASSERT_TRUE(process_content_stream(st, ops).ok());
  EXPECT_TRUE(texts_of(st).empty());
  // The plan route reads only around the text object, so it is reached.
  TextExtractionState planned;
  ASSERT_TRUE(process_content_stream(planned, ops).ok());
  EXPECT_EQ(texts_of(planned), Texts{"late"});
}

// The large-stream plan gives what the whole parse gives.
TEST(TextInterpreter, PlanRouteMatchesFullParse) {
  std::string content = "/F1 9 Tf 0.2 g\n";
  for (int i = 0; i < 30000; ++i) content += "10 10 m 20 20 l S\n";
  content += "q 2 0 0 2 0 0 cm BT 1 0 0 1 10 10 Tm (scaled) Tj ET Q\n";
  for (int i = 0; i < 5000; ++i) content += "1 1 1 1 re f\n";
  content += "BT /F2 11 Tf 1 0 0 1 50 600 Tm [(one) -300 (two)] TJ ET\n";
  ASSERT_GT(content.size(), kLargeContentStreamBytes);
  TextExtractionState planned = state_with_fonts();
  ASSERT_TRUE(process_content_stream(planned, content).ok());
  TextExtractionState full = state_with_fonts();
  full.excluded_inks = {"NoSuchInk"};  // forces the whole parse
  ASSERT_TRUE(process_content_stream(full, content).ok());
  const Texts a = texts_of(planned), b = texts_of(full);
  EXPECT_EQ(a, (Texts{"scaled", "one", " ", "two"}));
  EXPECT_EQ(a, b);
  ASSERT_EQ(planned.spans.size(), full.spans.size());
  for (std::size_t i = 0; i < planned.spans.size(); ++i) {
    EXPECT_EQ(planned.spans[i].bbox, full.spans[i].bbox) << i;
    EXPECT_EQ(planned.spans[i].font_name, full.spans[i].font_name) << i;
    EXPECT_EQ(planned.spans[i].font_size, full.spans[i].font_size) << i;
    EXPECT_EQ(planned.spans[i].fill_color, full.spans[i].fill_color) << i;
  }
}

// A block replays from the line of its marked-content operator, so the Q of
// an earlier q, a q and a cm can lie inside it, and a block can leave a q
// open; on the plan route the spans still sit where the whole parse puts
// them (a watermark form placed after many translations stayed at the
// first of them).
TEST(TextInterpreter, PlanRouteBlocksStartingAtTheirMarkedLine) {
  std::string paths;
  for (int i = 0; i < 6000; ++i) paths += "10 10 m 20 20 l S\n";
  std::string content = "/F1 10 Tf\n1 0 0 1 100 200 cm\n" + paths + "1 0 0 1 5 7 cm\n";
  content += "q\n/Artifact BMC\nQ\nq 2 0 0 2 0 0 cm\nBT 1 0 0 1 10 10 Tm (moved) Tj ET\nQ\nEMC\n" + paths;
  content += "/Span BMC\nq 3 0 0 3 0 0 cm BT 1 0 0 1 10 20 Tm (open) Tj ET EMC\n" + paths;
  content += "BT 1 0 0 1 10 30 Tm (later) Tj ET\n";
  ASSERT_GT(content.size(), kLargeContentStreamBytes);
  TextExtractionState planned = state_with_fonts();
  ASSERT_TRUE(process_content_stream(planned, content).ok());
  ASSERT_TRUE(flush_tj_span_buffer(planned).ok());
  TextExtractionState full = state_with_fonts();
  full.excluded_inks = {"NoSuchInk"};  // forces the whole parse
  ASSERT_TRUE(process_content_stream(full, content).ok());
  ASSERT_TRUE(flush_tj_span_buffer(full).ok());
  EXPECT_EQ(texts_of(planned), (Texts{"moved", "open", "later"}));
  ASSERT_EQ(planned.spans.size(), full.spans.size());
  for (std::size_t i = 0; i < planned.spans.size(); ++i) {
    EXPECT_EQ(planned.spans[i].bbox, full.spans[i].bbox) << i;
    EXPECT_EQ(planned.spans[i].font_size, full.spans[i].font_size) << i;
  }
  ASSERT_FALSE(full.spans.empty());
  EXPECT_FLOAT_EQ(full.spans[0].bbox.x, 125);  // 100 + 5 + 2 * 10
}

// Marked content opened far before its text object (more paths between than
// the planner looks back over) still applies on the plan route: the MCID
// reaches the span, ActualText replaces the glyph text, and text after the
// section is unmarked, as in the whole parse.
TEST(TextInterpreter, PlanRouteKeepsMarkedContentOpenedLongBefore) {
  std::string paths;
  for (int i = 0; i < 6000; ++i) paths += "10 10 m 20 20 l S\n";
  std::string content =
      "/F1 10 Tf\n/P << /MCID 7 >> BDC\n" + paths + "BT 1 0 0 1 10 10 Tm (marked) Tj ET\nEMC\n";
  content += "/Span << /ActualText (Replaced) >> BDC\n" + paths +
             "BT 1 0 0 1 10 30 Tm (glyphs) Tj ET\n" + paths + "EMC\n";
  content += "/Artifact BMC\n" + paths +
             "/Span << /MCID 9 >> BDC BT 1 0 0 1 10 50 Tm (nested) Tj ET EMC\n" + paths + "EMC\n";
  content += "BT 1 0 0 1 10 70 Tm (plain) Tj ET\n";
  ASSERT_GT(content.size(), kLargeContentStreamBytes);
  TextExtractionState planned = state_with_fonts();
  ASSERT_TRUE(process_content_stream(planned, content).ok());
  ASSERT_TRUE(flush_tj_span_buffer(planned).ok());
  TextExtractionState full = state_with_fonts();
  full.excluded_inks = {"NoSuchInk"};  // forces the whole parse
  ASSERT_TRUE(process_content_stream(full, content).ok());
  ASSERT_TRUE(flush_tj_span_buffer(full).ok());
  EXPECT_EQ(texts_of(full), (Texts{"marked", "Replaced", "nested", "plain"}));
  EXPECT_EQ(texts_of(planned), texts_of(full));
  ASSERT_EQ(planned.spans.size(), full.spans.size());
  for (std::size_t i = 0; i < planned.spans.size(); ++i) {
    EXPECT_EQ(planned.spans[i].mcid, full.spans[i].mcid) << i;
    EXPECT_EQ(planned.spans[i].artifact_kind, full.spans[i].artifact_kind) << i;
    EXPECT_EQ(planned.spans[i].bbox, full.spans[i].bbox) << i;
  }
  EXPECT_EQ(full.spans[0].mcid, std::optional<std::uint32_t>{7});
  EXPECT_FALSE(full.spans[3].mcid.has_value());
}

TEST(TextInterpreter, FailingDoWarnsAndGoesOn) {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  auto doc = from_bytes(b.finish());
  ASSERT_TRUE(doc.ok());
  TextExtractionState st = state_with_fonts();
  st.document = doc->get();
  st.resources = std::get<0>(parse_object("<< /XObject << /Fm 9 0 R >> >>")).value;
  ASSERT_TRUE(process_content_stream(st, "/Fm Do BT /F1 10 Tf (after) Tj ET").ok());
  EXPECT_EQ(texts_of(st), Texts{"after"});
  // A reference to an object the sound table does not hold is null: nothing
  // was lost.
  EXPECT_TRUE((*doc)->damage().entries().empty());
}

}  // namespace
}  // namespace vostrel::pdf
