#pragma once
// Painting text: glyphs straight from an embedded program by glyph id,
// shaped Unicode runs in embedded or system faces, placeholder boxes when
// no font can be had, and the advance and clip coverage of a shown string.
// Every path returns the run's advance (text space before the text matrix)
// so that an unpaintable glyph still moves the pen.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/error.h"
#include "pdf_engine/font.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/system_fonts.h"

namespace vostrel::pdf {

using PageFontMap = std::map<std::string, std::shared_ptr<const PdfFont>>;

// ---- system-font substitution ----

// The families tried for a PDF font name, in order, with the weight and
// style the name implies.
struct SystemFontCandidates {
  std::vector<std::string> families;
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::kNormal;
};
SystemFontCandidates system_font_candidates(std::string_view name);

struct SystemFontMatch {
  SharedFontBytes bytes;
  std::uint64_t face_id = 0;
  std::uint32_t face_index = 0;
};
std::optional<SystemFontMatch> match_system_font(const SystemFontDatabase& db, std::string_view name);

// ---- glyph-id painting ----

// Glyphs that painted nothing in one run; the first one is kept.
struct DroppedGlyphTally {
  std::uint64_t count = 0;
  const char* reason = nullptr;
  std::uint32_t code = 0;
  std::uint16_t glyph_id = 0;
  void add(const char* why, std::uint32_t c, std::uint16_t gid) {
    if (count++ == 0) {
      reason = why;
      code = c;
      glyph_id = gid;
    }
  }
};

// Reports a non-empty tally once per font name and reason per page: a
// warning "glyph rendering omitted content".
// The font's name keys the report set only and never enters the text.
void report_dropped_glyphs(ReportSet& reports, const DroppedGlyphTally& tally, std::string_view font_name);

// The program unchanged, or, for a TrueType file with glyf outlines but no
// usable hmtx, a copy with an hmtx of unitsPerEm / 2 advances (and hhea's
// numberOfHMetrics set to match) so that the outlines load.
std::vector<std::uint8_t> repair_missing_metrics(std::span<const std::uint8_t> program);

// True for the white-space characters that paint nothing by design.
bool is_white_space(std::uint32_t cp);

struct TextRun {
  Pixmap& target;
  const Paint& paint;
  const Matrix& device;
  const Mask* clip;
  const GraphicsState& state;
};

// Paints by glyph id from the embedded program. InvalidPdf "Failed to parse
// embedded font" when the program does not load (nothing painted).
PdfResult<float> paint_glyph_run(const TextRun& run, const PdfFont& font, std::string_view bytes,
                                 PageRenderer& renderer);

// A base font name of the dingbats family ("ZapfDingbats", "Dingbats").
bool is_dingbats_font_name(std::string_view base_font);

// A simple non-embedded dingbats font drawn from the installed face by the
// /Differences glyph names and the face's own code order; none when no
// installed face carries the dingbats glyphs.
std::optional<float> paint_dingbats_run(const TextRun& run, PageRenderer& renderer, const PdfFont& font,
                                        std::string_view bytes);

// One box per non-white-space character; never fails.
float paint_placeholder_boxes(const TextRun& run, std::string_view text);

// ---- shaped painting ----

struct UnicodeRunFont {
  const PdfFont* pdf_font = nullptr;  // none: a system face with its own advances
  bool system_face = false;
  std::uint64_t face_id = 0;  // system faces only
  SharedFontBytes bytes;                   // system faces
  std::span<const std::uint8_t> program;  // embedded programs; borrowed
  std::uint32_t face_index = 0;
  std::string font_name;  // for messages and the system-font retry
  bool allow_system_retry = false;
};

PdfResult<float> render_unicode_text(const TextRun& run, PageRenderer& renderer, std::string_view text,
                                     std::string_view bytes, const UnicodeRunFont& font);

// ---- advance, codes, clip masks, the entry ----

struct CodeAndLength {
  std::uint32_t code = 0;
  std::uint8_t length = 1;
  friend bool operator==(const CodeAndLength&, const CodeAndLength&) = default;
};
std::vector<CodeAndLength> decode_char_codes(const PdfFont& font, std::string_view bytes);

// The pen's travel along the line while a string is shown, text space:
// every pen position and the end of every glyph's own advance lie in
// [lo, hi].
struct PenRange {
  float lo = 0;
  float hi = 0;
};
float text_advance(std::string_view bytes, const GraphicsState& state, const PdfFont* font,
                   PenRange* range = nullptr);

// Paints a shown string with the font named by the state. `colour` replaces
// the fill colour (four components) when given.
PdfResult<float> show_text(PageRenderer& renderer, Pixmap& target, std::string_view bytes, const Matrix& device,
                           const GraphicsState& state, const std::optional<std::array<float, 4>>& colour,
                           const Mask* clip, const PageFontMap& fonts);

// The coverage of the string painted opaque in mode 0, the size of the
// current page; none without a page size.
std::optional<std::vector<std::uint8_t>> render_text_clip_mask(PageRenderer& renderer, std::string_view bytes,
                                                               const Matrix& device, const GraphicsState& state,
                                                               const Mask* clip);

}  // namespace vostrel::pdf
