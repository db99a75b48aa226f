#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {
namespace {

Matrix rotation_matrix(float degrees) {
  const float rad = degrees * 3.14159265f / 180.0f;
  return {std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0};
}

TEST(TextSpan, RotationSnaps) {
  struct Case {
    Matrix m;
    float rotation;
  };
  const Matrix mirrored88{rotation_matrix(88).a, rotation_matrix(88).b, rotation_matrix(88).c * -1,
                          rotation_matrix(88).d * -1, 0, 0};
  const std::vector<Case> cases = {
      {{0, 1, -1, 0, 0, 0}, 90},  {rotation_matrix(3), 0},     {rotation_matrix(87), 90},
      {{-1, 0, 0, -1, 0, 0}, 180}, {rotation_matrix(-88), -90}, {{1, 0, 0, 1, 0, 0}, 0},
      {{-1, 0, 0, 1, 0, 0}, 180},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapped_rotation(c.m.a, c.m.b, c.m.c, c.m.d), c.rotation) << c.m.a << " " << c.m.b;
  }
  const Matrix r30 = rotation_matrix(30);
  EXPECT_NEAR(snapped_rotation(r30.a, r30.b, r30.c, r30.d), 30.0f, 1e-4);
  EXPECT_NEAR(snapped_rotation(mirrored88.a, mirrored88.b, mirrored88.c, mirrored88.d), 88.0f, 1e-3);
}

TEST(TextSpan, CombinedMatrixTakesTheCtmFirst) {
  GraphicsState gs;
  gs.ctm = {2, 0, 0, 2, 5, 7};
  gs.text_matrix = {1, 0, 0, 1, 10, 20};
  gs.font_size = 12;
  const CombinedMatrix m = combine_text_matrix(gs);
  EXPECT_EQ(m.origin, (std::array<float, 2>{25, 47}));
  EXPECT_EQ(m.effective_font_size, 24);
  EXPECT_EQ(m.horizontal_scale, 2);
  EXPECT_FALSE(m.mirrored);
  gs.text_matrix = {1, 0, 0, -1, 0, 0};
  EXPECT_TRUE(combine_text_matrix(gs).mirrored);
}

// The size is the length of the text space's vertical unit on the page and
// the scale that of its horizontal one, also where the CTM scales its axes
// apart and turns them (a scan's text layer drawn in the unit square of a
// turned image) and where Tm does; a slanted face is no taller than an
// upright one.
TEST(TextSpan, CombinedMatrixScalesUnderUnequalAxes) {
  struct Case {
    Matrix ctm, tm;
    float size, scale;
  };
  const Case cases[] = {
      {{0, -419.52f, 595.2f, 0, 0, 419.52f}, {0.00238368f, 0, 0, 0.00168011f, 0.08f, 0.82f}, 23, 23},
      {{1, 0, 0, 1, 0, 0}, {0, -10, 12, 0, 0, 0}, 276, 230},
      {{2, 0, 0, 3, 0, 0}, {0, 1, -1, 0, 0, 0}, 46, 69},
      {{2, 0, 0, 2, 0, 0}, rotation_matrix(30), 46, 46},
      {{1, 0, 0, 1, 0, 0}, {1, 0, 0.25f, 1, 0, 0}, 23, 23},
      {{0.24f, 0, 0, -0.24f, 0, 845}, {41, 0, 14.924f, -41, 100, 100}, 226.32f, 226.32f},
  };
  for (const Case& c : cases) {
    GraphicsState gs;
    gs.ctm = c.ctm;
    gs.text_matrix = c.tm;
    gs.font_size = 23;
    const CombinedMatrix m = combine_text_matrix(gs);
    EXPECT_NEAR(m.effective_font_size, c.size, 1e-3 * c.size) << c.ctm.b << " " << c.tm.b;
    EXPECT_NEAR(23 * m.horizontal_scale, c.scale, 1e-3 * c.scale) << c.ctm.b << " " << c.tm.b;
  }
}

// The angle of the baseline on the page: Tm first, then the CTM. Under a
// y-flipping CTM a Tm turned by -90 runs up the page.
TEST(TextSpan, CombinedMatrixAngleUnderAFlippedCtm) {
  struct Case {
    Matrix ctm, tm;
    float rotation;
  };
  const Case cases[] = {
      {{0.24f, 0, 0, -0.24f, 0, 845}, {0, -41, -41, -14.924f, 100, 100}, 90},
      {{0.24f, 0, 0, -0.24f, 0, 845}, {41, 0, 14.924f, -41, 100, 100}, 0},
      {{1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, 0, 0}, 90},
      {{0, 1, -1, 0, 0, 0}, {0, 1, -1, 0, 0, 0}, 180},
      {{1, 0, 0, -1, 0, 792}, rotation_matrix(30), -30},
  };
  for (const Case& c : cases) {
    GraphicsState gs;
    gs.ctm = c.ctm;
    gs.text_matrix = c.tm;
    gs.font_size = 1;
    const CombinedMatrix m = combine_text_matrix(gs);
    EXPECT_NEAR(m.rotation, c.rotation, 1e-3) << c.tm.a << " " << c.tm.b << " / " << c.ctm.d;
    EXPECT_NEAR(m.baseline_angle, c.rotation, 1e-3);
  }
}

FontHandle font_named(std::string base, std::optional<std::int32_t> flags = std::nullopt) {
  PdfFont f;
  f.subtype = "Type1";
  f.base_font = std::move(base);
  f.flags = flags;
  return new_font_handle(std::move(f));
}

TEST(TextSpan, MonospaceRule) {
  EXPECT_FALSE(span_font_is_monospace(nullptr, 0));
  EXPECT_TRUE(span_font_is_monospace(font_named("Courier").get(), 0));
  EXPECT_FALSE(span_font_is_monospace(font_named("Courier").get(), 3));
  EXPECT_FALSE(span_font_is_monospace(font_named("Courier").get(), 7));
  EXPECT_TRUE(span_font_is_monospace(font_named("Foo", 1).get(), 0));
  EXPECT_FALSE(span_font_is_monospace(font_named("Foo", 4).get(), 0));
  EXPECT_FALSE(span_font_is_monospace(font_named("GlyphLessFont", 1).get(), 0));
  EXPECT_FALSE(span_font_is_monospace(font_named("Helvetica").get(), 0));
  // Any letter case, also through a long s that upper-cases to S.
  EXPECT_FALSE(span_font_is_monospace(font_named("glyphle\xC5\xBFs-Courier", 1).get(), 0));
  // The font's part of the rule is computed once per record.
  const FontHandle courier = font_named("Courier");
  EXPECT_EQ(courier->inferred_monospace.peek(), nullptr);
  EXPECT_TRUE(span_font_is_monospace(courier.get(), 0));
  ASSERT_NE(courier->inferred_monospace.peek(), nullptr);
  EXPECT_TRUE(*courier->inferred_monospace.peek());
}

TEST(TextSpan, FlushBuildsOneSpan) {
  TextExtractionState st;
  EXPECT_TRUE(flush_tj_span_buffer(st).ok());  // nothing pending
  st.top().ctm = {2, 0, 0, 2, 0, 0};
  st.top().text_matrix = {1, 0, 0, 1, 10, 20};
  st.top().font_size = 10;
  st.top().text_rise = 2;
  st.top().char_spacing = 1;
  st.top().fill_rgb = {1, 0, 0};
  st.current_mcid = 4;
  begin_text_object(st);
  st.tj_span_buffer->text = "AB";
  st.tj_span_buffer->advances = {6, 7};
  st.tj_span_buffer->width = 13;
  st.top().fill_rgb = {0, 1, 0};  // later changes do not reach the run
  begin_text_object(st);          // a pending run is kept
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  EXPECT_FALSE(st.tj_span_buffer.has_value());
  ASSERT_EQ(st.spans.size(), 1u);
  const TextSpan& s = st.spans[0];
  EXPECT_EQ(s.text, "AB");
  EXPECT_EQ(s.font_name, "Unknown");
  EXPECT_EQ(s.bbox, (Rect{20, 40, 26, 20}));
  EXPECT_EQ(s.advances, (std::vector<float>{12, 14}));
  EXPECT_EQ(s.fill_color, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(s.char_spacing, 0);  // flushed runs do not keep spacing
  EXPECT_EQ(s.rise_ratio, 0.2f);
  EXPECT_EQ(s.mcid, 4u);
  EXPECT_EQ(s.sequence, 0u);
  EXPECT_EQ(s.content_source, ContentSource(PageStream{0}));
  EXPECT_EQ(st.span_sequence, 1u);

  // An empty run gives no span and no sequence number.
  begin_text_object(st);
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  EXPECT_EQ(st.span_sequence, 1u);

  // emit keeps the run's spacing.
  TjSpanBuffer b = new_tj_span_buffer(st.top(), std::nullopt, nullptr);
  b.text = "C";
  emit_tj_span_buffer(st, b);
  ASSERT_EQ(st.spans.size(), 2u);
  EXPECT_EQ(st.spans[1].char_spacing, 1);
  EXPECT_EQ(st.spans[1].sequence, 1u);
}

TEST(TextSpan, SuppressedRunsStillConsumeASequenceNumber) {
  TextExtractionState st;
  begin_marked_content(st, "PlacedPDF");
  begin_text_object(st);
  st.tj_span_buffer->text = "x";
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  EXPECT_TRUE(st.spans.empty());
  EXPECT_EQ(st.span_sequence, 1u);
  end_marked_content(st);
  st.fill_is_excluded_ink = true;
  TjSpanBuffer b = new_tj_span_buffer(st.top(), std::nullopt, nullptr);
  b.text = "y";
  emit_tj_span_buffer(st, b);
  EXPECT_TRUE(st.spans.empty());
  EXPECT_EQ(st.span_sequence, 2u);
}

TEST(TextSpan, ArtifactKindAndFormSource) {
  TextExtractionState st;
  begin_marked_content_props(st, "Artifact", std::get<0>(parse_object("<< /Type /Pagination /Subtype /Header >>")).value);
  begin_marked_content(st, "Span");
  st.content_sources.push_back(FormXObjectSource{{12, 0}});
  begin_text_object(st);
  st.tj_span_buffer->text = "7";
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  ASSERT_EQ(st.spans.size(), 1u);
  EXPECT_EQ(st.spans[0].artifact_kind, ArtifactKind::kPaginationHeader);
  EXPECT_EQ(st.spans[0].content_source, ContentSource(FormXObjectSource{{12, 0}}));
}

TEST(TextSpan, HebrewStoredLeftToRightComesOutLogical) {
  TextExtractionState st;
  begin_text_object(st);
  // Stored (visually) as dalet gimel bet alef, placed left to right.
  st.tj_span_buffer->text = "\xD7\x93\xD7\x92\xD7\x91\xD7\x90";
  st.tj_span_buffer->advances = {5, 6, 7, 8};
  st.tj_span_buffer->width = 26;
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  ASSERT_EQ(st.spans.size(), 1u);
  EXPECT_EQ(st.spans[0].text, "\xD7\x90\xD7\x91\xD7\x92\xD7\x93");
  EXPECT_EQ(st.spans[0].advances, (std::vector<float>{5, 6, 7, 8}));  // stored order

  // Invisible text keeps its order.
  st.top().render_mode = 3;
  begin_text_object(st);
  st.tj_span_buffer->text = "\xD7\x93\xD7\x92\xD7\x91\xD7\x90";
  st.tj_span_buffer->advances = {5, 6, 7, 8};
  st.tj_span_buffer->width = 26;
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  EXPECT_EQ(st.spans[1].text, "\xD7\x93\xD7\x92\xD7\x91\xD7\x90");
}

TEST(TextSpan, FlushTracePreview) {
  // Not damage: the trace preview a developer reads, cut at a character.
  testing::CaptureSink sink;
  TextExtractionState st;
  begin_text_object(st);
  st.tj_span_buffer->text = "  ";
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  begin_text_object(st);
  st.tj_span_buffer->text = "abcdefghijklmnopqrs\xC3\xA9xyz";  // é straddles byte 20
  ASSERT_TRUE(flush_tj_span_buffer(st).ok());
  EXPECT_EQ(sink.count("FLUSH_TJ_SPAN_BUFFER creating span: text='<space-only>', offset_semantic=false"), 1);
  EXPECT_EQ(sink.count("text='abcdefghijklmnopqrs', offset_semantic=false"), 1);
}

}  // namespace
}  // namespace vostrel::pdf
