#include "pdf_engine/text_span.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/font_tables.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
float snapped_rotation(float p, float q, float r, float s) {
  if (std::fabs(q) < 0.0001f && std::fabs(r) < 0.0001f) return p < 0 ? 180.0f : 0.0f;
  float theta = std::atan2(q, p) * 57.29578f;
  while (theta > 180.0f) theta -= 360.0f;
  while (theta <= -180.0f) theta += 360.0f;
  const bool mirrored = q * r > p * s;
  if (mirrored) return std::fabs(theta) < 5.0f ? 0.0f : theta;
  if (std::fabs(theta) <= 5.0f) return 0.0f;
  if (std::fabs(theta - 90.0f) <= 5.0f) return 90.0f;
  if (std::fabs(theta - 180.0f) <= 5.0f) return 180.0f;
  if (std::fabs(theta + 90.0f) <= 5.0f) return -90.0f;
  return theta;
}

std::array<float, 2> in_baseline_frame(float degrees, float x, float y) {
  const double t = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  return {static_cast<float>(x * c + y * s), static_cast<float>(y * c - x * s)};
}

TextSpan span_in_own_frame(const TextSpan& span) {
  TextSpan f = span;
  const auto [x, y] = in_baseline_frame(span.rotation, span.bbox.x, span.bbox.y);
  f.bbox.x = x;
  f.bbox.y = y;
  f.rotation = 0;
  return f;
}

CombinedMatrix combine_text_matrix(const GraphicsState& gs, const PdfFont* font) {
  const Matrix& c = gs.ctm;
  const Matrix& t = gs.text_matrix;
  CombinedMatrix m;
  m.p = t.a * c.a + t.c * c.b;
  m.q = t.b * c.a + t.d * c.b;
  m.r = t.a * c.c + t.c * c.d;
  m.s = t.b * c.c + t.d * c.d;
  m.e = t.a * c.e + t.c * c.f + t.e;
  m.f = t.b * c.e + t.d * c.f + t.f;
  m.mirrored = m.q * m.r > m.p * m.s;
  m.origin = {t.e * c.a + t.f * c.c + c.e, t.e * c.b + t.f * c.d + c.f};
  // The angle and the lengths of the text space's units come from Tm x CTM
  // itself: the terms above turn the wrong way under a flipped CTM, so text
  // running up such a page read as running down (and backwards), and under
  // a CTM that scales its axes apart and turns them (a scan's text layer set
  // in the unit square) they swap the two scales, so words came out wider
  // and lower than drawn.
  const float a = t.a * c.a + t.b * c.c, b = t.a * c.b + t.b * c.d;
  const float cc = t.c * c.a + t.d * c.c, d = t.c * c.b + t.d * c.d;
  m.horizontal_scale = std::sqrt(a * a + b * b);
  // The size is the glyphs' height across the baseline: a slanted face's
  // sheared vertical is no taller.
  const float height =
      m.horizontal_scale > 0 ? std::fabs(a * d - b * cc) / m.horizontal_scale : std::sqrt(cc * cc + d * d);
  m.effective_font_size = gs.font_size * (font ? font->em_scale : 1.0f) * height;
  m.baseline_angle = std::atan2(b, a) * 57.29578f;
  m.rotation = snapped_rotation(a, b, cc, d);
  return m;
}

bool span_font_is_monospace(const PdfFont* font, std::uint8_t render_mode) {
  if (font == nullptr || render_mode == 3 || render_mode == 7) return false;
  return font_is_monospace(*font);
}

TjSpanBuffer new_tj_span_buffer(const GraphicsState& gs, std::optional<std::uint32_t> mcid, FontHandle font) {
  const CombinedMatrix m = combine_text_matrix(gs, font.get());
  TjSpanBuffer b;
  b.font_name = gs.font_name;
  b.mcid = mcid;
  b.start_matrix = gs.text_matrix;
  b.fill_color = gs.fill_rgb;
  b.char_spacing = gs.char_spacing;
  b.word_spacing = gs.word_spacing;
  b.horizontal_scaling = gs.horizontal_scaling;
  b.font_size = m.effective_font_size;
  b.origin = m.origin;
  b.scale = m.horizontal_scale;
  b.rotation = m.rotation;
  b.mirrored = m.mirrored;
  b.rise_ratio = gs.font_size > 0 ? gs.text_rise / gs.font_size : 0.0f;
  b.vertical = gs.vertical;
  b.render_mode = gs.render_mode;
  if (font) {
    b.font_weight = font_weight_class(*font) >= 600 ? 700 : 400;
    b.italic = font_is_italic(*font);
  }
  b.monospace = span_font_is_monospace(font.get(), gs.render_mode);
  b.font = std::move(font);
  return b;
}

bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
         (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

}  // namespace vostrel::pdf

namespace vostrel::pdf {

bool dedupe_overlapping_chars(OverlapMemory& memory, const TextChar& c) {
  const float ry = std::round(c.bbox.y);
  std::int32_t y = 0;
  if (std::isnan(ry)) y = 0;
  else if (ry >= 2147483647.0f) y = 2147483647;
  else if (ry <= -2147483648.0f) y = -2147483647 - 1;
  else y = static_cast<std::int32_t>(ry);
  if (memory.y && *memory.y == y && memory.character == c.character) {
    const float w = c.advance > 0 ? c.advance : (c.bbox.width > 0 ? c.bbox.width : 2.0f);
    if (std::min(0.3f * w, 2.0f) > std::fabs(c.bbox.x - memory.x)) {
      if (log_enabled(LogLevel::kTrace, "nurvi_native_pdf::extractors::text")) {
        std::string ch;
        text::append_utf8(ch, static_cast<std::uint32_t>(c.character));
        log_write(LogLevel::kTrace, "nurvi_native_pdf::extractors::text",
                  fmt::format("Deduplicating overlapping char '{}' at X={:.1f}, Y={:.1f} (too close to previous)", ch,
                              c.bbox.x, c.bbox.y));
      }
      return false;
    }
  }
  memory.y = y;
  memory.x = c.bbox.x;
  memory.character = c.character;
  return true;
}

}  // namespace vostrel::pdf
