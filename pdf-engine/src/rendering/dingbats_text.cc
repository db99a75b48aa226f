// Non-embedded ZapfDingbats: the installed dingbats face is drawn by glyph
// name and by its own code order. Its glyphs have no Unicode meaning the
// shaper could use: by the decoded text a /Differences name reaches no
// glyph and a built-in code only a stand-in face's.
#include <cctype>
#include <string>

#include "font_instance.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/text_painting.h"
#include "text_run_internal.h"

namespace vostrel::pdf {

namespace {

using rendering_detail::FontInstance;

std::optional<std::uint16_t> dingbats_glyph(const FontInstance& face, const PdfFont& font, std::uint8_t code) {
  if (auto d = font.differences.find(code); d != font.differences.end()) {
    if (auto g = face.glyph_named(d->second)) return g;
  }
  if (auto g = face.builtin_code_glyph(code)) return g;
  // Faces whose character map lists the codes themselves.
  if (auto g = face.map_char(code)) return g;
  return std::nullopt;
}

}  // namespace

bool is_dingbats_font_name(std::string_view base_font) {
  std::string lower(base_font);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "zapf" alone would take ZapfChancery too.
  return lower.find("dingbat") != std::string::npos;
}

std::optional<float> paint_dingbats_run(const TextRun& run, PageRenderer& renderer, const PdfFont& font,
                                        std::string_view bytes) {
  auto match = match_system_font(rendering_detail::system_font_database(renderer), font.base_font);
  if (!match || !match->bytes) return std::nullopt;
  const std::span<const std::uint8_t> program(match->bytes->data(), match->bytes->size());
  auto face = FontInstance::load(program, match->face_index);
  if (!face || face->units_per_em() <= 0) return std::nullopt;
  // A face without the dingbats glyph names is some other family standing in.
  if (!face->glyph_named("a1")) return std::nullopt;
  const GraphicsState& st = run.state;
  const float fs = st.font_size;
  const float s = fs / face->units_per_em();
  const float th = st.horizontal_scaling / 100.0f;
  const Matrix base = Matrix::multiply(st.text_matrix, run.device);
  DroppedGlyphTally tally;
  float x = 0;
  for (const char c : bytes) {
    const auto code = static_cast<std::uint8_t>(c);
    const std::optional<std::uint16_t> gid = dingbats_glyph(*face, font, code);
    float adv = glyph_width(font, code) * fs / 1000.0f;
    if (gid) {
      if (!font.widths) {
        if (auto a = face->advance(*gid)) adv = *a * s;
      }
      Path path;
      if (face->draw(*gid, s, x * th, st.text_rise, path)) {
        if (!path.empty()) fill_path_guarded(run.target, path, run.paint, FillRule::kNonZero, base, run.clip);
      } else if (code != 32) {
        tally.add("no outline", code, *gid);
      }
    } else if (code != 32) {
      tally.add("no glyph id", code, 0);
    }
    x += adv + st.char_spacing + (code == 32 ? st.word_spacing : 0.0f);
  }
  report_dropped_glyphs(renderer.reports, tally, font.base_font);
  return x * th;
}

}  // namespace vostrel::pdf
