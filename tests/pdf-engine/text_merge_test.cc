/*
 * Checks how text pulled from a PDF is joined into words and cut into words. Hand-built spans go
 * through merge_adjacent_spans by way of an extraction state, and the resulting texts show where a
 * space was added, left out, or the spans stayed apart. Below that, decide_space_insertion is
 * asked about single pairs, and runs of character records go to the word boundary and script
 * rules. The last tests cover protected patterns and ligatures, then run whole content streams
 * with word splitting switched on. The small builders span() and rec() are shared, and both halves
 * can use rec() because the unnamed namespace is the same one throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_sink.h"
#include "pdf_engine/span_merge.h"
#include "pdf_engine/word_boundary.h"
#include "text_fonts.h"

namespace vostrel::pdf {
namespace {

// The width is in thousandths of the font size, so 250 at 12pt makes a space 3pt wide. Half of
// that, 1.5pt, is the gap above which the font-aware rule adds a space.
FontHandle font_of(float width) { return testing::uniform_width_font("Serif", width); }

// The box is as high as the font size and the font is named "F1", so a state has to register a
// font under that name before its widths count. Weight, mcid and advances keep their defaults.
TextSpan span(std::string text, float x, float y, float w, float size = 12) {
  TextSpan s;
  s.text = std::move(text);
  s.bbox = Rect{x, y, w, size};
  s.font_size = size;
  s.font_name = "F1";
  return s;
}

// Runs one merge in a fresh state, so no font or flag leaks between cases. Without the font, "F1"
// resolves to nothing and the merge has to judge the gap with no glyph widths. The texts come back
// in the order the merge left the spans.
std::vector<std::string> merged(std::vector<TextSpan> spans, bool with_font = true,
                                bool reversed = false) {
  TextExtractionState st;
  if (with_font) st.fonts["F1"] = font_of(250);
  st.reversed_chars_seen = reversed;
  st.spans = std::move(spans);
  merge_adjacent_spans(st);
  std::vector<std::string> out;
  for (const auto& s : st.spans) out.push_back(s.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(SpanMerge, JoinCases) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    Texts expected;
    // These two come last with defaults, so that a case names them only when it departs from a
    // known font and an ordinary stream.
    bool with_font = true;
    bool reversed = false;
  };
  // Marked content ids keep spans apart whatever the geometry: the case using this has a gap of
  // exactly 0 and still expects two spans.
  auto mcid = [](TextSpan s, std::uint32_t id) {
    s.mcid = id;
    return s;
  };
  // Gives a span another face. "F2" is not registered by merged(), so the bold initial is joined
  // across a style change without widths of its own.
  auto styled = [](TextSpan s, std::string font, std::uint16_t weight) {
    s.font_name = std::move(font);
    s.font_weight = weight;
    return s;
  };
  const std::string ar = "\xD8\xA8";  // U+0628
  // The gap is the second x less the end of the first box. With the 1.5pt threshold, "Hel" ending
  // at 18 and "lo" at 18.5 leave 0.5 and join bare, while 32 - 30 = 2 earns a space. "fi" and "go"
  // both sit 2 after "A", yet only "go" gets one, since ligature letters raise the threshold.
  // Without a font, 1.8 separates the two numbers and 1.2 does not. The two Arabic cases share a
  // gap of 4 and differ only in the reversed flag.
  std::vector<Case> cases = {
      {"gap 4.9 merges",
       {span("Hello", 0, 700, 30), span("World", 34.9f, 700, 30)},
       {"Hello World"}},
      {"gap 6 apart", {span("Hello", 0, 700, 30), span("World", 36, 700, 30)}, {"Hello", "World"}},
      {"gap 2 strong geometric",
       {span("Hello", 0, 700, 30), span("World", 32, 700, 30)},
       {"Hello World"}},
      {"kerned lower case", {span("Hel", 0, 700, 18), span("lo", 18.5f, 700, 12)}, {"Hello"}},
      {"mcids differ",
       {mcid(span("Hello", 0, 700, 30), 1), mcid(span("World", 30, 700, 30), 2)},
       {"Hello", "World"}},
      {"other line", {span("Hello", 0, 700, 30), span("World", 31, 698, 30)}, {"Hello", "World"}},
      {"bold initial",
       {styled(span("T", 0, 700, 7), "F2", 700), span("he", 7.5f, 700, 12)},
       {"The"}},
      {"ligature widens the threshold", {span("A", 0, 700, 8), span("fi", 10, 700, 7)}, {"Afi"}},
      {"plain text at the same gap", {span("A", 0, 700, 8), span("go", 10, 700, 7)}, {"A go"}},
      {"separate values 0.6 T",
       {span("12", 0, 700, 12), span("34", 13.8f, 700, 12)},
       {"12 34"},
       false},
      {"joined values 0.4 T",
       {span("12", 0, 700, 12), span("34", 13.2f, 700, 12)},
       {"1234"},
       false},
      {"euro after a digit",
       {span("5", 0, 700, 6), span("\xE2\x82\xAC", 6.5f, 700, 6)},
       {"5 \xE2\x82\xAC"}},
      {"space already there",
       {span("Hello ", 0, 700, 33), span("World", 36, 700, 30)},
       {"Hello World"}},
      {"arabic in a reversed stream",
       {span(ar + ar, 0, 700, 12), span(ar + ar, 16, 700, 12)},
       {ar + ar + ar + ar},
       true,
       true},
      {"arabic otherwise",
       {span(ar + ar, 0, 700, 12), span(ar + ar, 16, 700, 12)},
       {ar + ar + " " + ar + ar}},
      {"soft hyphen across a line break",
       {span("co-", 0, 100, 1.0f, 1.5f), span("operate", 1.2f, 100.9f, 5, 1.5f)},
       {"co-operate"}},
      {"hard line break",
       {span("co", 0, 100, 1.0f, 1.5f), span("operate", 1.2f, 100.9f, 5, 1.5f)},
       {"co operate"}},
  };
  for (auto& c : cases) EXPECT_EQ(merged(c.spans, c.with_font, c.reversed), c.expected) << c.name;
}

// A face without widths loses a share of each span's width to its assumed
// advance, so an overlap there reads as the gap it hides; spans set edge to
// edge, their widths adding up to within rounding, are one word.
TEST(SpanMerge, FaceWithoutWidthsTouchingSpansJoin) {
  // No widths are set, which is what sends these spans down the assumed-advance path.
  PdfFont face;
  face.subtype = "Type1";
  face.base_font = "Helvetica";
  const struct {
    const char* name;
    // The first span ends at 30, so 29.98 overlaps by 0.02, which counts as rounding, and 29.5
    // overlaps by 0.5, which is too much for that and yields a space.
    float next_x;
    Texts expected;
  } cases[] = {
      {"edge to edge, rounded", 29.98f, {"Schillerstra\xC3\x9F" "e"}},
      {"edge to edge", 30.0f, {"Schillerstra\xC3\x9F" "e"}},
      {"overlap hiding a gap", 29.5f, {"Schiller stra\xC3\x9F" "e"}},
  };
  for (const auto& c : cases) {
    TextExtractionState st;
    st.fonts["F1"] = new_font_handle(face);
    // The literal is broken before "e" because a hex escape swallows every hex digit after it;
    // \x9Fe would be read as one oversized value.
    st.spans = {span("Schiller", 0, 700, 30, 6.54f), span("stra\xC3\x9F" "e", c.next_x, 700, 20, 6.54f)};
    merge_adjacent_spans(st);
    Texts out;
    for (const auto& s : st.spans) out.push_back(s.text);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// "he" has two characters against one for "T", so the merged span takes its name and weight and
// the bold initial's are dropped.
TEST(SpanMerge, StyleChangeTakesTheLongerFace) {
  TextExtractionState st;
  TextSpan t = span("T", 0, 700, 7);
  t.font_name = "F2";
  t.font_weight = 700;
  st.spans = {t, span("he", 7.5f, 700, 12)};
  merge_adjacent_spans(st);
  ASSERT_EQ(st.spans.size(), 1u);
  EXPECT_EQ(st.spans[0].font_name, "F1");
  EXPECT_EQ(st.spans[0].font_weight, 400);
  // The box is the union of both: it starts at 0 and ends at 7.5 + 12 = 19.5, gap included.
  EXPECT_EQ(st.spans[0].bbox.width, 19.5f);
  // One advance per character of "The", although neither input span was given any.
  EXPECT_EQ(st.spans[0].advances.size(), 3u);
}

// Kerning gaps (0, 0.05) and word gaps (0.95, 1.0) on one line give the
// line a threshold of 0.5, which turns the kerning verdict at the word
// gaps into a space unless a text box lies in the gap.
TEST(SpanMerge, KerningOverrideByLineThreshold) {
  // Boxes end at 10, 20, 30.05 and 41, which gives the gaps 0, 0.05, 0.95 and 1.0. At size 10 the
  // font's own threshold is 250 / 1000 x 10 x 0.5 = 1.25, so judged pair by pair none of them
  // would become a space.
  auto line = [] {
    return std::vector<TextSpan>{span("ab", 0, 700, 10, 10), span("cd", 10, 700, 10, 10),
                                 span("ef", 20.05f, 700, 10, 10), span("gh", 31, 700, 10, 10),
                                 span("ij", 42, 700, 10, 10)};
  };
  EXPECT_EQ(merged(line()), (Texts{"abcdef gh ij"}));
  std::vector<TextSpan> boxed = line();
  boxed.push_back(span("z", 30.2f, 600, 0.6f, 10));     // another line: not in the gap
  boxed.push_back(span("Z", 41.2f, 700.5f, 0.6f, 10));  // after the line, but inside its last gap
  // Just the first text is checked, as the two boxes add entries of their own. The space before
  // "gh" stays, because "z" lies 100 units below, while "Z" covers 41.2 to 41.8 inside the gap
  // from 41 to 42 and cancels the other.
  EXPECT_EQ(merged(boxed)[0], "abcdef ghij");
}

TEST(SpanMerge, EventsKeepTheirTexts) {
  // Not damage: the merge decisions' trace, read by a developer.
  testing::CaptureSink sink(LogLevel::kTrace);
  (void)merged({span("Hello", 0, 700, 30), span("World", 36, 700, 30)});
  // Counts are for the exact text, so rewording a message or changing its number format breaks
  // this test.
  EXPECT_EQ(sink.count("Not merging spans (gap=6.0pt > 3pt): 'Hello' | 'World'"), 1);
  // The summary is written even when nothing was joined, with equal counts on both sides.
  EXPECT_EQ(sink.count("Merged adjacent spans: 2 -> 2 spans"), 1);
  (void)merged({span("Hello", 0, 700, 30), span("World", 32, 700, 30)});
  EXPECT_EQ(
      sink.count(
          "Span merge decision: gap=2.00pt, decision=true, source=GeometricGap, confidence=0.95, "
          "offset_semantic=false"),
      1);
  EXPECT_EQ(
      sink.count(
          "Space decision: STRONG GEOMETRIC - gap=2.00pt > 1.50pt threshold - inserting space"),
      1);
  EXPECT_EQ(
      sink.count(
          "Font-aware spacing for 'F1' @ 12.0pt: space_width=3.0pt, threshold=1.5pt (mono=false)"),
      1);
  // A tab makes the second span white space only, which has its own message. The message shows it
  // escaped, as a backslash and a "t", so a trace stays on one line.
  TextSpan tab = span("\t", 30, 700, 2);
  (void)merged({span("Hello", 0, 700, 30), tab});
  EXPECT_EQ(
      sink.count(
          "Merging with whitespace-only span: 'Hello' + '\\t' (whitespace, offset_semantic=false)"),
      1);
  // The sink gathers events over all the calls above, so the empty input is measured against the
  // count so far: it must add nothing, not even the summary.
  const int before = static_cast<int>(sink.events().size());
  (void)merged({});
  EXPECT_EQ(static_cast<int>(sink.events().size()), before);
}

// Asks for a single decision without a merge around it, so the source can be checked as well as
// the outcome; two rules may agree on the space and still differ in why.
TEST(SpanMerge, DecisionRules) {
  const FontHandle font = font_of(250);
  const SpanMergeParams params;
  struct Case {
    const char* name;
    TextSpan cur, next;
    float gap;
    bool tj;
    SpaceDecisionSource source;
    bool insert;
  };
  // The gap is handed over as its own field. Against the 1.5 threshold, a TJ signal lets a gap of
  // 1 pass, and with only 0.1 the detector is consulted; the same 0.1 without TJ gives no space.
  // Existing white space wins even over a gap of 2, and an emoji before a letter is split at gap
  // 0.
  const std::vector<Case> cases = {
      {"white space first", span("a ", 0, 0, 10), span("b", 12, 0, 5), 2, false,
       SpaceDecisionSource::kAlreadyPresent, false},
      {"combining mark then devanagari", span("\xE0\xA4\xBF", 0, 0, 5),
       span("\xE0\xA4\x95", 5, 0, 5), 0, false, SpaceDecisionSource::kNoSpace, false},
      {"emoji then letter", span("\xF0\x9F\x98\x80", 0, 0, 5), span("A", 5, 0, 5), 0, false,
       SpaceDecisionSource::kGeometricGap, true},
      {"TJ and gap agree", span("A", 0, 0, 5), span("B", 7, 0, 5), 2, true,
       SpaceDecisionSource::kTjOffset, true},
      {"TJ and half the gap", span("A", 0, 0, 5), span("B", 6, 0, 5), 1, true,
       SpaceDecisionSource::kTjOffset, true},
      {"TJ alone, detector", span("A", 0, 0, 5), span("B", 5.1f, 0, 5), 0.1f, true,
       SpaceDecisionSource::kWordBoundaryAnalysis, true},
      {"no consensus", span("A", 0, 0, 5), span("B", 5.1f, 0, 5), 0.1f, false,
       SpaceDecisionSource::kNoSpace, false},
  };
  for (const auto& c : cases) {
    TextSpan next = c.next;
    // The TJ signal travels on the second span of the pair, meaning that a boundary lies before
    // it.
    next.split_boundary = c.tj;
    const SpaceDecision d =
        decide_space_insertion(SpaceJoin{c.cur, next, c.gap, font.get(), params});
    EXPECT_EQ(d.source, c.source) << c.name;
    EXPECT_EQ(d.insert_space, c.insert) << c.name;
  }
}

// The e-mail and citation rules apply only when switched on.
TEST(SpanMerge, ContextRulesBehindTheirSwitches) {
  const FontHandle font = font_of(250);
  SpanMergeParams on;
  on.email_context = true;
  on.citation_context = true;
  const SpanMergeParams off;
  struct Case {
    const char* name;
    TextSpan cur, next;
    float gap;
    bool tj;
    bool switched_on;
    SpaceDecisionSource source;
    // The source alone cannot tell the rules apart: "address far" and "address rule off" both
    // report a geometric gap, and only 0.85 against 0.95 shows which rule spoke. The comparison is
    // exact, so the confidences must be these very constants.
    float confidence;
  };
  // Set at 7.2, which is 0.6 of the 12pt word before it, with digits only, so that it looks like a
  // raised reference.
  TextSpan small = span("12", 30, 0, 6, 7.2f);
  const std::vector<Case> cases = {
      // e = 2.5 x (250 / 1000 x 12 x 0.5) = 3.75
      {"address close", span("me@", 0, 0, 20), span("example", 21, 0, 40), 1, false, true,
       SpaceDecisionSource::kNoSpace, 1.0f},
      {"address far", span("me@", 0, 0, 20), span("example", 25, 0, 40), 5, false, true,
       SpaceDecisionSource::kGeometricGap, 0.85f},
      {"domain dot", span("me@example", 0, 0, 40), span(".org", 40.5f, 0, 20), 0.5f, false, true,
       SpaceDecisionSource::kNoSpace, 1.0f},
      {"address rule off", span("me@", 0, 0, 20), span("example", 25, 0, 40), 5, false, false,
       SpaceDecisionSource::kGeometricGap, 0.95f},
      {"citation mark", span("Word", 0, 0, 30), small, 0.2f, true, true,
       SpaceDecisionSource::kTjOffset, 0.9f},
  };
  for (const auto& c : cases) {
    TextSpan next = c.next;
    next.split_boundary = c.tj;
    const SpaceDecision d =
        decide_space_insertion(SpaceJoin{c.cur, next, c.gap, font.get(), c.switched_on ? on : off});
    EXPECT_EQ(d.source, c.source) << c.name;
    EXPECT_EQ(d.confidence, c.confidence) << c.name;
  }
}

// An empty span counts as white space, and so does one mixing a plain space with U+3000, the
// ideographic space.
TEST(SpanMerge, WhitespaceOnlyCount) {
  EXPECT_EQ(count_whitespace_only_spans(
                {span("", 0, 0, 1), span(" \xE3\x80\x80", 0, 0, 1), span("a", 0, 0, 1)}),
            2u);
}

// With the default width of 1, the gap to the next record is its x less this x less 1.
TjCharRecord rec(char32_t code, float x, float width = 1) {
  TjCharRecord r;
  r.code = code;
  r.x = x;
  r.width = width;
  return r;
}

TEST(WordBoundary, GeneralRule) {
  const WordBoundaryTextState ts{12, 100, 0, 0};
  WordBoundaryConfig config;
  struct Case {
    const char* name;
    std::vector<TjCharRecord> records;
    std::vector<std::size_t> expected;
  };
  // The TJ offset is stored on the record before the gap, not on the one that follows it.
  auto offset = [](TjCharRecord r, std::int32_t n) {
    r.next_offset = n;
    return r;
  };
  auto guarded = [](TjCharRecord r) {
    r.is_protected = true;
    return r;
  };
  // A result of {1} means a word starts at record 1. For letters 7.1 - 1 = 6.1 is wide enough and
  // 3.1 is not, but a comma is split off at 3.1. An offset of -200 or a space splits records that
  // touch. Protection beats both the space and a gap of 9, and the ligature is not split even at a
  // gap of 8.
  const std::vector<Case> cases = {
      {"one character", {rec('a', 0)}, {}},
      {"3.1 apart", {rec('a', 0), rec('b', 4.1f)}, {}},
      {"6.1 apart", {rec('a', 0), rec('b', 7.1f)}, {1}},
      {"comma at 3.1", {rec('a', 0), rec(',', 4.1f)}, {1}},
      {"TJ -200", {offset(rec('a', 0), -200), rec('b', 1)}, {1}},
      {"after a space", {rec(' ', 0), rec('b', 1)}, {1}},
      {"protected", {guarded(rec(' ', 0)), rec('b', 10)}, {}},
      {"ligature keeps geometry", {rec(0xFB01, 0), rec('b', 9)}, {}},
  };
  for (const auto& c : cases) {
    // The config is shared by the cases, so the script has to be detected anew from these records
    // before the boundaries are asked for.
    config.script = detect_document_script(c.records);
    EXPECT_EQ(detect_word_boundaries(config, c.records, ts), c.expected) << c.name;
  }
}

// The pair rules answer with three values. kUndecided is not a join: it hands the pair on to the
// general test, as the two Han characters at the end show.
TEST(WordBoundary, ScriptRules) {
  TjCharRecord alef = rec(0x05D0, 0);
  using V = PairVerdict;
  EXPECT_EQ(rtl_boundary_rule(alef, ','), V::kBoundary);
  EXPECT_EQ(rtl_boundary_rule(alef, 0x05F3), V::kBoundary);
  EXPECT_EQ(rtl_boundary_rule(alef, 0x05D1), V::kJoin);
  EXPECT_EQ(rtl_boundary_rule(rec('1', 0), '2'), V::kJoin);
  EXPECT_EQ(complex_boundary_rule(0x0915, 0x093F), V::kJoin);
  EXPECT_EQ(complex_boundary_rule(0x094D, 0x0937), V::kJoin);
  // Order matters: U+094D joins to the letter after it, but as the second of the pair it leaves
  // the matter open.
  EXPECT_EQ(complex_boundary_rule(0x0915, 0x094D), V::kUndecided);
  EXPECT_EQ(complex_boundary_rule(0x0E01, 0x0E46), V::kBoundary);
  EXPECT_EQ(cjk_boundary_rule(0x4E2D, 'a'), V::kBoundary);
  EXPECT_EQ(cjk_boundary_rule(0x4E2D, 0x6587), V::kUndecided);
  EXPECT_TRUE(is_indic_mark(0x09BC));
  EXPECT_FALSE(is_indic_mark(0x0915));

  // One Arabic letter among 1001 records, about 0.1%, leaves the document Latin, though a lone
  // right-to-left letter is enough below. It is the share that counts, not mere presence.
  std::vector<TjCharRecord> latin(1000, rec('a', 0));
  latin.push_back(rec(0x0628, 0));
  EXPECT_EQ(detect_document_script(latin), DocumentScript::kLatin);
  struct S {
    std::vector<char32_t> codes;
    DocumentScript script;
  };
  // Right-to-left together with Han is mixed, but adding one Devanagari letter makes it complex,
  // so that class takes precedence over mixed.
  for (const S& s : {S{{0x05D0}, DocumentScript::kRtl}, S{{0x4E2D}, DocumentScript::kCjk},
                     S{{0x05D0, 0x4E2D}, DocumentScript::kMixed},
                     S{{0x05D0, 0x4E2D, 0x0915}, DocumentScript::kComplex},
                     S{{0x0E01}, DocumentScript::kComplex}, S{{'a'}, DocumentScript::kLatin}}) {
    std::vector<TjCharRecord> r;
    for (char32_t c : s.codes) r.push_back(rec(c, 0));
    EXPECT_EQ(detect_document_script(r), s.script);
  }
  // Han then a Latin letter is a boundary in the CJK script; two Han
  // characters are left to the gap.
  WordBoundaryConfig cjk;
  cjk.script = DocumentScript::kCjk;
  // The second record starts at 1, where the first ends, so the gap is 0 and the boundary can only
  // come from the change of script.
  EXPECT_EQ(detect_word_boundaries(cjk, std::vector<TjCharRecord>{rec(0x4E2D, 0), rec('a', 1)},
                                   {12, 100, 0, 0}),
            (std::vector<std::size_t>{1}));
  EXPECT_TRUE(detect_word_boundaries(cjk, std::vector<TjCharRecord>{rec(0x4E2D, 0), rec(0x6587, 1)},
                                     {12, 100, 0, 0})
                  .empty());
}

}  // namespace
}  // namespace vostrel::pdf

#include "pdf_engine/interpreter.h"
#include "pdf_engine/word_split.h"

namespace vostrel::pdf {
namespace {

// One record per byte, each 1 wide and touching the next, so no gap can influence the pattern
// search. It suits ASCII input only, where a byte is a character.
std::vector<TjCharRecord> records_of(const std::string& s) {
  std::vector<TjCharRecord> out;
  float x = 0;
  for (char c : s) {
    // Without the cast, a byte above 0x7F would be sign-extended into a huge code where char is
    // signed.
    out.push_back(rec(static_cast<unsigned char>(c), x));
    x += 1;
  }
  return out;
}

// One mark per record, so an expected string lines up with its text character by character.
std::string marks(const std::vector<TjCharRecord>& r) {
  std::string out;
  for (const auto& c : r) out.push_back(c.is_protected ? '^' : '.');
  return out;
}

TEST(WordSplit, ProtectedPatterns) {
  struct Case {
    std::string text, marks;
  };
  const std::vector<Case> cases = {
      {"mail me@ex.org now", ".....^^^^^^^^^...."},
      {"no at@dot here", ".............."},
      {"see HTTP://a.b/c.", "....^^^^^^^^^^^^^"},
      {"xhttps://", ".^^^^^^^^"},
      {"ftp:/", "....."},
      {"abmailto:", "..^^^^^^^"},
  };
  for (const auto& c : cases) {
    std::vector<TjCharRecord> r = records_of(c.text);
    detect_span_patterns(r);
    EXPECT_EQ(marks(r), c.marks) << c.text;
  }
}

TEST(WordSplit, LigaturesBeforeAGapExpand) {
  TjCharRecord fi = rec(0xFB01, 0, 2);
  fi.ligature = true;
  TjCharRecord after = rec('x', 2, 1);
  // The offset is set on the record after the ligature: -150 makes the ligature expand, -50
  // further down leaves it whole.
  after.next_offset = -150;
  auto expanded = expand_ligatures({fi, after}, 6);
  ASSERT_EQ(expanded.size(), 3u);
  EXPECT_EQ(expanded[0].code, U'f');
  EXPECT_EQ(expanded[1].code, U'i');
  // The width of 2 is shared equally, so "i" starts at 0 + 1 and each half is 1 wide; both ends of
  // the glyph stay where they were.
  EXPECT_EQ(expanded[1].x, 1.0f);
  EXPECT_EQ(expanded[0].width, 1.0f);
  EXPECT_EQ(expanded[1].source_char, 0xFB01);
  after.next_offset = -50;
  EXPECT_EQ(expand_ligatures({fi, after}, 6).size(), 2u);
  // A ligature with nothing after it has no gap to split at and stays one record.
  EXPECT_EQ(expand_ligatures({fi}, 6).size(), 1u);
}

// With the switch on, an array with a word gap becomes word spans and is
// not shown again; text after it starts where the array ended.
TEST(WordSplit, SplitsTheCurrentArrayOnly) {
  TextExtractionConfig config;
  config.split_words = true;
  TextExtractionState st(config);
  st.fonts["F1"] = font_of(500);
  // At size 10 a glyph of width 500 advances 5 units, and the offset of -300 moves the next string
  // 300 / 1000 x 10 = 3 units to the right.
  ASSERT_TRUE(process_content_stream(
                  st, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [(Hello) -300 (World)] TJ (!) Tj ET")
                  .ok());
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  std::vector<std::string> texts;
  for (const auto& s : st.spans) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "World", "!"}));
  ASSERT_EQ(st.spans.size(), 3u);
  EXPECT_TRUE(st.spans[0].word_piece);
  EXPECT_EQ(st.spans[0].bbox.x, 100.0f);
  EXPECT_EQ(st.spans[1].bbox.x, 128.0f);  // 5 glyphs of 5 units, then 3 units of gap
  // 128 plus five glyphs of 5 units. The text position must move past the split array just as if
  // it had been shown, or "!" would land on top of "Hello".
  EXPECT_EQ(st.spans[2].bbox.x, 153.0f);
  // An array without a gap is shown as usual.
  TextExtractionState plain(config);
  // Fonts belong to the state, so the second state needs its own "F1".
  plain.fonts["F1"] = font_of(500);
  ASSERT_TRUE(process_content_stream(plain, "BT /F1 10 Tf [(Hello)] TJ ET").ok());
  ASSERT_EQ(plain.spans.size(), 1u);
  // The flag marks only spans cut out of an array; one shown the ordinary way must not carry it,
  // even with the switch on.
  EXPECT_FALSE(plain.spans[0].word_piece);
}

}  // namespace
}  // namespace vostrel::pdf
