// The text painter's entry: picks the font route for a shown string, and
// the advance and clip coverage of strings.

#include <cmath>
#include <utility>

#include "pdf_engine/cid_data.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/sfnt.h"
#include "pdf_engine/shown_string.h"
#include "pdf_engine/text_painting.h"
#include "pdf_engine/unicode_chain.h"
#include "text_run_internal.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::rendering::text_rasterizer";

void trace(const char* message) {
  if (log_enabled(LogLevel::kTrace, kTextTarget)) log_write(LogLevel::kTrace, kTextTarget, message);
}

struct ProgramCmap {
  bool mac_roman = false;  // a (1,0) subtable
  bool unicode = false;    // a platform 0 or Windows (3,1)/(3,10) subtable
};

ProgramCmap program_cmap(std::span<const std::uint8_t> program) {
  ProgramCmap out;
  auto sfnt = SfntFont::open(program);
  if (!sfnt.ok()) return out;
  auto cmap = sfnt->table(sfnt_tag("cmap"));
  if (!cmap) return out;
  for (const CmapEncodingRecord& r : cmap_encoding_records(*cmap)) {
    const auto sub = readable_cmap_subtable(*cmap, r.offset);
    if (!sub) continue;
    if (r.platform == 1 && r.encoding == 0) out.mac_roman = true;
    // Format 2 is a byte-pair table for CJK codes, whatever platform it is
    // filed under: no Unicode map.
    if (sub->format == 2) continue;
    if (r.platform == 0 || (r.platform == 3 && (r.encoding == 1 || r.encoding == 10))) out.unicode = true;
  }
  return out;
}

// The two forms a /FontFile program comes in: PFA text, or PFB segments.
bool is_type1_program(std::span<const std::uint8_t> p) {
  if (p.size() >= 2 && p[0] == '%' && p[1] == '!') return true;
  return p.size() >= 7 && p[0] == 0x80 && p[1] == 0x01 && p[6] == '%';
}

bool valid_override(const std::array<float, 4>& c) {
  for (float v : c)
    if (!std::isfinite(v) || v > 1.0f) return false;
  return true;
}

PdfResult<float> system_font_run(const TextRun& run, PageRenderer& renderer, std::string_view text,
                                 std::string_view bytes, const PdfFont* font, const std::string& name) {
  const SystemFontDatabase& db = rendering_detail::system_font_database(renderer);
  if (auto m = match_system_font(db, name)) {
    UnicodeRunFont f;
    f.pdf_font = font;
    f.font_name = name;
    return render_unicode_text(run, renderer, text, bytes, rendering_detail::with_system_face(f, *m));
  }
  if (log_enabled(LogLevel::kWarn, target::kRoot))
    log_write(LogLevel::kWarn, target::kRoot,
              "no usable PDF font was found; text may render incorrectly; install common system fonts",
              {{"operation", std::string("resolve_font")}, {"error_code", std::string("font_not_found")}});
  return paint_placeholder_boxes(run, text);
}

// Once per font for the renderer's life: the text is drawn from an
// installed face instead, which looks different and may lack glyphs.
void warn_unusable_program(PageRenderer& renderer, const PdfFont& font, std::string_view why) {
  if (!renderer.unusable_programs.insert(font.embedded_program).second) return;
  if (log_enabled(LogLevel::kWarn, kTextTarget))
    log_write(LogLevel::kWarn, kTextTarget,
              "embedded font program cannot be drawn; an installed face stands in",
              {{"operation", std::string("render_glyph")},
               {"error_code", std::string("embedded_font_unusable")},
               {"message", std::string(why)}});
}

}  // namespace

namespace rendering_detail {

std::string log_escaped(std::string_view text) {
  const std::string q = debug_quote(text);
  return q.size() >= 2 ? q.substr(1, q.size() - 2) : q;
}

const SystemFontDatabase& system_font_database(PageRenderer& renderer) {
  if (!renderer.system_fonts) renderer.system_fonts = load_system_fonts();
  return *renderer.system_fonts;
}

}  // namespace rendering_detail

std::vector<CodeAndLength> decode_char_codes(const PdfFont& font, std::string_view bytes) {
  std::vector<CodeAndLength> out;
  if (has_utf8_encoding(font)) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      std::size_t n = b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF7 ? 4 : 1;
      n = std::min(n, bytes.size() - i);
      std::uint32_t code = 0;
      for (std::size_t k = 0; k < n; ++k) code = (code << 8) | static_cast<unsigned char>(bytes[i + k]);
      out.push_back({code, static_cast<std::uint8_t>(n)});
      i += n;
    }
    return out;
  }
  const CodeLayout layout = code_layout(&font);
  CodeCursor cursor{&layout, bytes, 0};
  while (auto c = next_char_code(cursor)) out.push_back({c->code, c->length});
  return out;
}

float text_advance(std::string_view bytes, const GraphicsState& st, const PdfFont* font, PenRange* range) {
  const float fs = st.font_size;
  const float th = st.horizontal_scaling / 100.0f;
  float adv = 0;
  // Every pen position and the end of every glyph's own width.
  auto cover = [&](float glyph) {
    if (range == nullptr) return;
    range->lo = std::min({range->lo, adv, adv + glyph});
    range->hi = std::max({range->hi, adv, adv + glyph});
  };
  if (range != nullptr) *range = PenRange{};
  if (font == nullptr) {
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      const float step = 0.6f * fs + st.char_spacing + (b == 32 ? st.word_spacing : 0.0f);
      cover(st.vertical ? 0.6f * fs : 0.6f * fs * th);
      adv += st.vertical ? step : step * th;
    }
    cover(0);
    return adv;
  }
  for (const CodeAndLength& c : decode_char_codes(*font, bytes)) {
    const std::uint32_t key = font->is_type0() ? code_to_cid(*font, c.code) : c.code <= 0xFFFF ? c.code : 0;
    const bool word = c.code == 32 && c.length == 1;
    if (st.vertical) {
      VerticalMetric vm = font->default_vertical_metric;
      if (font->cid_vertical_metrics) {
        auto it = font->cid_vertical_metrics->find(static_cast<std::uint16_t>(key));
        if (it != font->cid_vertical_metrics->end()) vm = it->second;
      }
      cover(vm.w1y * fs / 1000.0f);
      adv += vm.w1y * fs / 1000.0f + st.char_spacing + (word ? st.word_spacing : 0.0f);
    } else {
      const float glyph = glyph_width(*font, key) * fs * font->font_matrix_scale;
      cover(glyph * th);
      adv += (glyph + st.char_spacing) * th;
      if (word) adv += st.word_spacing * th;
    }
  }
  cover(0);
  return adv;
}

PdfResult<float> show_text(PageRenderer& renderer, Pixmap& target, std::string_view bytes, const Matrix& device,
                           const GraphicsState& state, const std::optional<std::array<float, 4>>& colour,
                           const Mask* clip, const PageFontMap& fonts) {
  const PdfFont* font = nullptr;
  if (state.font_name) {
    auto it = fonts.find(*state.font_name);
    if (it != fonts.end()) font = it->second.get();
  }
  DecodeIssues issues;
  const std::string text = decode_bytes_to_unicode(bytes, font, DecodeOptions{}, &issues);
  Paint paint = make_fill_paint(state, "Normal");
  if (colour) {
    const auto c = valid_override(*colour) ? *colour : std::array<float, 4>{0, 0, 0, 1};
    paint.r = c[0];
    paint.g = c[1];
    paint.b = c[2];
    paint.a = c[3];
  }
  if (state.render_mode == 3 || state.render_mode == 7) paint.r = paint.g = paint.b = paint.a = 0;
  const TextRun run{target, paint, device, clip, state};
  // Codes without text are lost only on the roads that draw the text.
  auto report_unmapped = [&] {
    if (issues.count == 0) return;
    DroppedGlyphTally tally;
    tally.add("no Unicode mapping", issues.first_code, 0);
    tally.count = issues.count;
    report_dropped_glyphs(renderer.reports, tally, font != nullptr ? font->base_font : "<system fallback>");
  };

  if (font != nullptr && font->embedded_program) {
    const auto& raw = font->embedded_program->bytes;
    const std::span<const std::uint8_t> program(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    const ProgramCmap cmap = program_cmap(program);
    const bool cid2 = font->is_type0() && font->cid_font_subtype == "CIDFontType2" && font->cid_to_gid_map;
    // A CFF CID font whose codes give no text can only be drawn by its CIDs;
    // where they do give text the reading stands (a predefined CMap without
    // a table reads codes as CIDs, which is right only by chance).
    const bool cid0 = font->is_type0() && font->cid_font_subtype == "CIDFontType0" && issues.count > 0;
    const bool cff = font->cff_code_to_gid.has_value() ||
                     (font->is_type0() && font->cid_font_subtype == "CIDFontType0");
    bool direct = false;
    // A symbolic TrueType font without /Differences selects glyphs by its
    // codes through the program's own cmap, not through a text reading.
    const bool symbolic_codes = !font->is_type0() && font->program_is_truetype && font->differences.empty() &&
                                is_symbolic_font(*font);
    // A simple TrueType font's glyphs follow its encoding, whatever its
    // ToUnicode map says the text is.
    const bool encoded_codes = !font->is_type0() && font->program_is_truetype && !font->cff_code_to_gid;
    if (!font->is_type0() && ((cmap.mac_roman && !cmap.unicode) || symbolic_codes || encoded_codes)) {
      trace("Using embedded PDF font with byte-indexed cmap (simple TrueType subset)");
      direct = true;
    } else if (cid2 || cid0) {
      // CIDs name the glyphs exactly; reshaping the decoded text instead
      // would draw whatever a damaged ToUnicode map says, nothing where it
      // maps no text, and right-to-left text (shown in visual order)
      // reversed.
      trace(cid2 ? "Using embedded PDF font with CIDToGIDMap (CIDFontType2)"
                 : "Using embedded CFF PDF font with direct CID mapping (CIDFontType0)");
      direct = true;
    } else if (cmap.unicode) {
      trace("Using embedded PDF font data");
      UnicodeRunFont f;
      f.pdf_font = font;
      f.program = program;
      f.font_name = font->base_font;
      f.allow_system_retry = true;
      report_unmapped();
      return render_unicode_text(run, renderer, text, bytes, f);
    } else if (cff) {
      trace("Using embedded CFF PDF font with direct GID mapping");
      direct = true;
    } else if (!font->is_type0() && is_type1_program(program)) {
      trace("Using embedded Type 1 PDF font by glyph name");
      direct = true;
    } else {
      trace("Embedded PDF font lacks usable cmap, falling back to system font");
      warn_unusable_program(renderer, *font, "it maps no codes to glyphs");
    }
    if (direct) {
      auto painted = paint_glyph_run(run, *font, bytes, renderer);
      if (painted.ok()) return painted;
      warn_unusable_program(renderer, *font, painted.error().message());
    }
  }
  report_unmapped();
  if (font != nullptr && !font->embedded_program && !font->is_type0() && font->subtype != "Type3" &&
      is_dingbats_font_name(font->base_font)) {
    if (auto painted = paint_dingbats_run(run, renderer, *font, bytes)) return *painted;
  }
  const std::string name = font != nullptr      ? font->base_font
                           : state.font_name ? *state.font_name
                                             : std::string("Helvetica");
  return system_font_run(run, renderer, text, bytes, font, name);
}

std::optional<std::vector<std::uint8_t>> render_text_clip_mask(PageRenderer& renderer, std::string_view bytes,
                                                               const Matrix& device, const GraphicsState& state,
                                                               const Mask* clip) {
  if (!renderer.surface) return std::nullopt;
  const std::uint32_t w = renderer.surface->width, h = renderer.surface->height;
  if (w == 0 || h == 0 || w > 0x1FFFFFFF) return std::nullopt;
  auto pix = Pixmap::create(w, h);
  if (!pix.ok()) return std::nullopt;
  (void)show_text(renderer, *pix, bytes, device, opaque_render_state(state), std::nullopt, clip, renderer.fonts);
  std::vector<std::uint8_t> mask(std::size_t{w} * h);
  const auto px = std::as_const(*pix).bytes();
  // Native-endian ARGB32 on a little-endian machine: alpha is byte 3.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = px[4 * i + 3];
  return mask;
}

}  // namespace vostrel::pdf
