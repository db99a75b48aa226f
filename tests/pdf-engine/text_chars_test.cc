/*
 * Runs small content streams through process_content_stream and checks the per-character records
 * it leaves in TextExtractionState: text, advance, box, font and origin. Most tests start from a
 * state that has a fixed-width font under F1 and span mode off, so expected positions can be
 * worked out by hand. The long-string test also attaches a one-page document, because cut text is
 * reported through that document's damage list. The last test bypasses streams and feeds hand-made
 * records straight to the overlap filter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/text_show.h"

namespace vostrel::pdf {
namespace {

// The 95 widths start at code 32, so they cover codes 32 to 126. Each is 600 thousandths of the
// font size, so at size 10 every glyph advances 6 points; the positions expected below rest on
// that.
FontHandle courier() {
  PdfFont f;
  f.subtype = "Type1";
  f.base_font = "Courier";
  f.encoding = StandardEncoding{"WinAnsiEncoding"};
  f.first_char = 32;
  f.widths = std::vector<float>(95, 600);
  return new_font_handle(std::move(f));
}

// The map key is the resource name that Tf looks up, so streams using this state must select /F1.
TextExtractionState char_state() {
  TextExtractionState st;
  st.span_mode = false;
  st.fonts["F1"] = courier();
  return st;
}

std::u32string chars_of(const TextExtractionState& st) {
  std::u32string out;
  for (const auto& c : st.chars) out += c.character;
  return out;
}

TEST(TextChars, OneRecordPerGlyphAdvancesAddUp) {
  TextExtractionState st = char_state();
  ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (Hi!) Tj ET").ok());
  ASSERT_EQ(chars_of(st), U"Hi!");
  // Three glyphs of 6 points give 18, and the second starts at 100 + 6 = 106.
  float sum = 0;
  for (const auto& c : st.chars) sum += c.advance;
  EXPECT_FLOAT_EQ(sum, 18);
  EXPECT_FLOAT_EQ(st.chars[1].bbox.x, 106);
  EXPECT_FLOAT_EQ(st.chars[1].bbox.y, 700);
  EXPECT_FLOAT_EQ(st.chars[1].bbox.width, 6);
  EXPECT_FLOAT_EQ(st.chars[1].bbox.height, 10);
  EXPECT_EQ(st.chars[0].font_name, "Courier");
  EXPECT_TRUE(st.spans.empty());
}

TEST(TextChars, TjSpacesFollowTheThreshold) {
  TextExtractionState st = char_state();
  // A TJ number moves the pen by minus itself over 1000 times the size. At size 10, -300 opens a
  // gap of 3 points and yields a space record of that width, while -50 opens 0.5 points and yields
  // none. D therefore starts 6 + 0.5 points after C.
  ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf [(A) -300 (B)] TJ [(C) -50 (D)] TJ ET").ok());
  ASSERT_EQ(chars_of(st), U"A BCD");
  EXPECT_EQ(st.chars[1].font_name, "F1");  // the resource name on TJ spaces
  EXPECT_FLOAT_EQ(st.chars[1].bbox.width, 3);
  // -50 still moves D by half a point.
  EXPECT_FLOAT_EQ(st.chars[4].bbox.x - st.chars[3].bbox.x, 6.5f);
}

// With no font under the name, each code advances half the size. The sign of the size stays in the
// advance, font_size and ascent, but the box height is positive.
TEST(TextChars, NoFontNegativeSizeAndControls) {
  TextExtractionState st;
  st.span_mode = false;
  ASSERT_TRUE(process_content_stream(st, "BT /X -12 Tf (\\351A\\001B) Tj ET").ok());
  ASSERT_EQ(chars_of(st), U"?AB");
  EXPECT_FLOAT_EQ(st.chars[0].advance, -6);  // 0.5 × Tfs × Th × |p|, signed with the size
  EXPECT_EQ(st.chars[0].bbox.height, 12);
  EXPECT_EQ(st.chars[0].font_size, -12);
  EXPECT_FLOAT_EQ(st.chars[0].ascent, 0.95f * -12);
  // The dropped control keeps its place.
  EXPECT_FLOAT_EQ(st.chars[2].origin[0] - st.chars[1].origin[0], -12);
}

std::unique_ptr<PdfDocument> one_page_document() {
  testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
  auto doc = from_bytes(b.finish());
  // EXPECT is used because ASSERT returns void and cannot compile in a function with a result.
  // Callers must therefore check for nullptr themselves.
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

// The text past the cut is lost, once a run however many strings are cut;
// hidden text loses nothing that would reach the page.
TEST(TextChars, LongStringsAreCutAsALimitAndHiddenTextMovesOnly) {
  struct Case {
    const char* name;
    bool span_mode;
    bool hidden;
    std::size_t bytes;
    bool lost;
  };
  const Case cases[] = {
      {"characters", false, false, 40000, true},   {"spans", true, false, 40000, true},
      {"at the limit", false, false, kMaxShownStringBytes, false},
      {"hidden characters", false, true, 40000, false}, {"hidden spans", true, true, 40000, false},
  };
  for (const Case& c : cases) {
    // A fresh document for each case keeps damage from one case out of the next. It is declared
    // before the state, which holds only a raw pointer to it.
    auto doc = one_page_document();
    ASSERT_NE(doc, nullptr);
    TextExtractionState st = char_state();
    st.span_mode = c.span_mode;
    st.document = doc.get();
    // The section is opened before the stream runs and is not closed, so both strings fall inside
    // it.
    if (c.hidden) begin_marked_content(st, "PlacedPDF");
    const std::string shown = "(" + std::string(c.bytes, 'a') + ") Tj ";
    ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf " + shown + shown + "ET").ok()) << c.name;
    if (!c.span_mode) {
      // The limit applies to each string separately, so two strings keep up to twice the limit. A
      // string of exactly the limit is kept whole and records no damage.
      EXPECT_EQ(st.chars.size(), c.hidden ? 0 : 2 * std::min(c.bytes, kMaxShownStringBytes)) << c.name;
    }
    if (c.span_mode && !c.hidden) {
      std::size_t kept = 0;
      for (const auto& s : st.spans) kept += s.text.size();
      EXPECT_EQ(kept, 2 * kMaxShownStringBytes) << c.name;
    }
    const auto entries = doc->damage().entries();
    // Two strings are cut but one entry is expected. The assertion must be fatal, since entries[0]
    // is read next.
    ASSERT_EQ(entries.size(), c.lost ? 1u : 0u) << c.name;
    if (!c.lost) continue;
    EXPECT_EQ(entries[0].kind, DamageKind::kLimitReached) << c.name;
    EXPECT_EQ(entries[0].severity, DamageSeverity::kLost) << c.name;
    EXPECT_EQ(entries[0].limit, "max_shown_string_bytes") << c.name;
    EXPECT_EQ(entries[0].page, 0u) << c.name;
  }
  TextExtractionState hidden = char_state();
  begin_marked_content(hidden, "PlacedPDF");
  ASSERT_TRUE(process_content_stream(hidden, "BT /F1 10 Tf (ab) Tj ET").ok());
  EXPECT_TRUE(hidden.chars.empty());
  // No character is recorded, yet the text matrix still advances by 2 × 6 = 12, so text after a
  // hidden section would land in the right place.
  EXPECT_FLOAT_EQ(hidden.top().text_matrix.e, 12);
}

TEST(TextChars, ActualTextInCharacterMode) {
  TextExtractionState st = char_state();
  // The replacement text supplies the characters, and the codes x and y that were shown do not
  // appear.
  ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf /Span << /ActualText (fi) >> BDC (xy) Tj EMC ET").ok());
  EXPECT_EQ(chars_of(st), U"fi");
}

TEST(TextChars, CodesOfUpToEightCharactersShareTheGlyphLongerOnesKeepTheFirst) {
  // 'A' stands for eight characters, 'B' for nine: too long for one glyph.
  PdfFont f;
  f.subtype = "Type1";
  f.base_font = "Courier";
  f.encoding = StandardEncoding{"WinAnsiEncoding"};
  f.first_char = 32;
  f.widths = std::vector<float>(95, 600);
  // Each group of four hex digits is one UTF-16 unit: code 41 maps to a through h, and code 42 to
  // q through y.
  f.to_unicode = make_lazy_tounicode(
      "1 begincodespacerange <00> <FF> endcodespacerange\n2 beginbfchar\n"
      "<41> <00610062006300640065006600670068>\n<42> <007100720073007400750076007700780079>\n"
      "endbfchar\n");
  TextExtractionState st;
  st.span_mode = false;
  st.fonts["F1"] = new_font_handle(std::move(f));
  ASSERT_TRUE(process_content_stream(st, "BT /F1 10 Tf 1 0 0 1 100 700 Tm (AB) Tj ET").ok());
  // Indexes 0 to 7 come from A and together span its single 6-point advance. Index 8 is q, the
  // first character of B, with a full advance of its own starting at 100 + 6.
  ASSERT_EQ(chars_of(st), U"abcdefghq");
  float sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += st.chars[i].advance;
  EXPECT_FLOAT_EQ(sum, 6);
  EXPECT_FLOAT_EQ(st.chars[8].advance, 6);
  EXPECT_FLOAT_EQ(st.chars[8].bbox.x, 106);
}

TEST(TextChars, DedupeOverlapping) {
  auto rec = [](char32_t c, float x, float y, float w) {
    TextChar t;
    t.character = c;
    t.bbox = Rect{x, y, w, 10};
    return t;
  };
  struct Case {
    std::vector<TextChar> in;
    std::size_t kept;
  };
  // A repeat is dropped when it is the same character on the same rounded line and within 0.3 of
  // the width, at most 2 points. For width 5 the reach is 1.5, so a shift of 0.4 is dropped and 2
  // is kept. In the last case 101 is dropped, then 101.6 is kept because it lies 1.6 from 100,
  // though only 0.6 from the dropped copy.
  const std::vector<Case> cases = {
      {{rec('l', 100, 10, 5), rec('l', 100.4f, 10, 5)}, 1},
      {{rec('l', 100, 10, 5), rec('l', 102, 10, 5)}, 2},
      {{rec('l', 100, 10, 20), rec('l', 101.9f, 10, 20)}, 1},  // 0.3 × 20 capped at 2
      {{rec('l', 100, 10, 20), rec('l', 102.1f, 10, 20)}, 2},
      {{rec('l', 100, 10.4f, 5), rec('l', 100, 10.6f, 5)}, 2},  // lines 10 and 11
      {{rec('l', 100, 10, 5), rec('m', 100, 10, 5)}, 2},
      // After a drop the first copy is still the one compared.
      {{rec('l', 100, 10, 5), rec('l', 101, 10, 5), rec('l', 101.6f, 10, 5)}, 2},
  };
  for (const auto& c : cases) {
    // The memory carries earlier characters from call to call, so each case needs its own.
    OverlapMemory memory;
    std::size_t kept = 0;
    // The filter returns true for a record that should be kept.
    for (const auto& r : c.in) kept += dedupe_overlapping_chars(memory, r) ? 1 : 0;
    EXPECT_EQ(kept, c.kept) << c.in.size() << " " << c.in.back().bbox.x;
  }
}

}  // namespace
}  // namespace vostrel::pdf
