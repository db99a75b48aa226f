#pragma once
// Text spans: the positioned runs of text the interpreter hands on, and the
// pending run from which the single-string showing operators build them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_engine/font.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/marked_content.h"
#include "pdf_engine/object.h"
#include "pdf_engine/rect.h"
#include "pdf_engine/shared_name.h"

namespace vostrel::pdf {

// Where interpreted content comes from: the page's stream or a Form XObject.
struct PageStream {
  std::uint64_t page_index = 0;
  friend bool operator==(const PageStream&, const PageStream&) = default;
};
struct FormXObjectSource {
  ObjectRef ref;
  friend bool operator==(const FormXObjectSource&, const FormXObjectSource&) = default;
};
using ContentSource = std::variant<PageStream, FormXObjectSource>;

struct TextSpan {
  std::string text;  // logical order
  std::string font_name;
  Rect bbox;  // origin of the first glyph, advance in user space, effective size
  float font_size = 0;
  std::uint16_t font_weight = 400;
  bool italic = false;
  bool monospace = false;
  std::array<float, 3> fill_color{0, 0, 0};
  float char_spacing = 0;
  float word_spacing = 0;
  float horizontal_scaling = 100;
  float rotation = 0;  // degrees in (-180, 180], snapped to right angles
  float rise_ratio = 0;
  // How far the span pipeline lowered this raised span onto its line (its
  // rise before alignment), so later passes can still tell a superscript.
  float aligned_rise = 0;
  bool vertical = false;
  bool mirrored = false;
  std::vector<float> advances;  // user space
  std::vector<std::uint32_t> aux_values;
  std::uint64_t sequence = 0;
  std::optional<std::uint32_t> mcid;
  ContentSource content_source;
  std::optional<ArtifactKind> artifact_kind;
  bool offset_semantic = false;
  bool split_boundary = false;
  bool word_piece = false;
  bool rtl_logical_order = false;
  std::uint8_t font_unicode_kind = 255;  // unset
  std::uint32_t aux_code = 0;
  std::optional<std::uint8_t> aux_level;
  // The font the text was shown in (null for none), recorded when the span
  // is built: after a form ends its resource names may mean other fonts.
  FontHandle shown_font;
  // One x per character of `text`, or empty; filled by page post-processing.
  std::vector<float> char_positions;
  // With char_positions, each character's glyph width: set where the text is
  // not in drawing order (a line read again in logical order), so that each
  // character keeps its own glyph's box.
  std::vector<float> char_widths;
};

// One shown byte of a TJ array, for word boundaries and the word split.
struct TjCharRecord {
  std::optional<std::int32_t> next_offset;  // the TJ number after it
  std::int32_t source_char = -1;            // the ligature it was expanded from
  std::uint16_t aux_tag = 0;
  std::uint32_t code = 0;        // the character the byte stands for
  std::uint32_t shown_code = 0;  // the byte itself
  float width = 0;  // text space: the glyph's advance without Tc and Tw
  float x = 0;      // text space from the array's start
  float font_size = 0;
  bool ligature = false;  // code in U+FB00-U+FB04
  bool is_protected = false;  // inside a URL or e-mail address
};

// One positioned character of character mode. A page holds one per
// character, so it stays small (88 bytes): the font name is a shared id with
// no reference count, and the fields are laid out without padding holes.
struct TextChar {
  SharedName font_name;  // base font name; the TJ space records carry the resource name
  char32_t character = 0;
  Rect bbox;  // left and bottom edges, |advance| wide, |effective size| high
  float font_size = 0;    // effective, signed
  std::array<float, 3> fill_color{0, 0, 0};
  std::optional<std::uint32_t> mcid;
  std::array<float, 2> origin{0, 0};
  float rotation = 0;     // degrees, not snapped
  float advance = 0;      // glyph share in user space, without Tc and Tw
  float pen_advance = 0;  // share of the full advance
  float ascent = 0;
  float descent = 0;
  std::uint16_t font_weight = 400;
  bool italic = false;
  bool aux_flag = false;
  // Place among the characters one glyph maps to (a ligature's second
  // letter is 1): they read in stored order whatever the line's direction.
  std::uint8_t glyph_part = 0;
};

// Memory of dedupe_overlapping_chars for one pass.
struct OverlapMemory {
  std::optional<std::int32_t> y;
  float x = 0;
  char32_t character = 0;
};
// Keeps a character unless it repeats the last kept one on the same
// rounded line closer than min(0.3 × its width, 2).
bool dedupe_overlapping_chars(OverlapMemory& memory, const TextChar& c);

// A pending run. Advances and width are in text space times the font size
// and horizontal scaling, before the matrix scale.
struct TjSpanBuffer {
  std::string text;
  std::vector<float> advances;
  // Characters each advance's glyph produced, when a glyph mapped to several
  // (a ToUnicode word); empty when unknown. Valid only while it has one entry
  // per advance and its sum is the number of characters of `text`.
  std::vector<std::uint32_t> glyph_chars;
  std::optional<std::string> font_name;
  std::optional<std::uint32_t> mcid;
  Matrix start_matrix;
  FontHandle font;  // null without a font
  std::array<float, 3> fill_color{0, 0, 0};
  float char_spacing = 0;
  float word_spacing = 0;
  float horizontal_scaling = 100;
  float width = 0;
  float font_size = 0;  // effective
  std::array<float, 2> origin{0, 0};
  float scale = 1;
  float rotation = 0;
  float rise_ratio = 0;
  std::uint16_t font_weight = 400;
  bool italic = false;
  bool monospace = false;
  bool mirrored = false;
  bool vertical = false;
  std::uint8_t render_mode = 0;
};

// CTM × Tm of a graphics state (the CTM applied first) and what spans take
// from it.
struct CombinedMatrix {
  float p = 1, q = 0, r = 0, s = 1;
  float e = 0, f = 0;  // translation of the same product
  float horizontal_scale = 1;
  float effective_font_size = 0;
  bool mirrored = false;
  std::array<float, 2> origin{0, 0};  // Tm's origin through the CTM, without rise
  float rotation = 0;
  float baseline_angle = 0;  // degrees, not snapped
};
// With the shown font its em scale counts in the effective size.
CombinedMatrix combine_text_matrix(const GraphicsState& gs, const PdfFont* font = nullptr);

// The baseline angle of (p, q, r, s), snapped to 0, ±90 and 180 within 5
// degrees (a mirrored matrix only to 0).
float snapped_rotation(float p, float q, float r, float s);

// A point in the frame of a baseline turned by `degrees`: how far along the
// baseline and how far above it.
std::array<float, 2> in_baseline_frame(float degrees, float x, float y);
// A copy of a turned span with its box origin in the frame of its own
// baseline, upright there (rotation 0).
TextSpan span_in_own_frame(const TextSpan& span);

// std::stable_sort's order, with each span moved once: a span is hundreds of
// bytes and the merge sort would move it about log2(n) times.
template <class Less>
void stable_sort_spans(std::vector<TextSpan>& spans, Less less) {
  if (spans.size() < 2) return;
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(spans[a], spans[b]); });
  std::vector<TextSpan> sorted;
  sorted.reserve(spans.size());
  for (std::size_t i : order) sorted.push_back(std::move(spans[i]));
  spans = std::move(sorted);
}

// Whether the run is treated as fixed pitch: never for invisible or
// clip-only text or a GLYPHLESS font; else the FixedPitch flag, else the
// font name.
bool span_font_is_monospace(const PdfFont* font, std::uint8_t render_mode);

TjSpanBuffer new_tj_span_buffer(const GraphicsState& gs, std::optional<std::uint32_t> mcid, FontHandle font);

// Hebrew and Arabic blocks and the Arabic presentation forms.
bool is_rtl_char(char32_t c);
// False where no byte of the UTF-8 text can start one of those characters
// (all lie at U+0590 and above, led by 0xD6 or higher), so most text is let
// through without decoding; true only says to look.
inline bool may_hold_rtl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xD6; });
}

}  // namespace vostrel::pdf
