#include <fmt/format.h>

#include <numeric>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/log.h"
#include "pdf_engine/rtl.h"
#include "pdf_engine/text_state.h"
#include "text/span_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
// Bytes of span text shown in the trace.
constexpr std::size_t kTracePreviewBytes = 20;

bool is_invisible_mode(std::uint8_t mode) { return mode == 3 || mode == 7; }

// The run's text in logical order when it holds right-to-left characters.
void reorder_rtl_run(TjSpanBuffer& b) {
  if (b.text.size() <= 1) return;
  const auto scalar = [](text::Utf8Step step) {
    return step.cp < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(step.cp);
  };
  // Nearly every run is left to right: look before decoding into a list.
  if (!may_hold_rtl(b.text)) return;
  bool has_rtl = false;
  for (std::size_t i = 0; i < b.text.size() && !has_rtl;) {
    const text::Utf8Step step = text::utf8_step(b.text, i);
    has_rtl = is_rtl_char(scalar(step));
    i += step.len;
  }
  if (!has_rtl) return;
  std::vector<char32_t> chars;
  chars.reserve(b.text.size());
  for (std::size_t i = 0; i < b.text.size();) {
    const text::Utf8Step step = text::utf8_step(b.text, i);
    chars.push_back(scalar(step));
    i += step.len;
  }
  RtlOrderVerdict verdict = RtlOrderVerdict::kUndetermined;
  if (!chars.empty() && chars.size() == b.advances.size()) {
    std::vector<PlacedChar> placed;
    placed.reserve(chars.size());
    float x = b.origin[0];
    for (std::size_t i = 0; i < chars.size(); ++i) {
      placed.emplace_back(chars[i], x);
      x += b.scale * b.advances[i];
    }
    verdict = detect_rtl_visual_order(placed);
  } else if (!chars.empty() && b.glyph_chars.size() == b.advances.size() &&
             std::accumulate(b.glyph_chars.begin(), b.glyph_chars.end(), std::size_t{0}) == chars.size()) {
    // A glyph's own characters come from its ToUnicode string, which is in
    // logical order: they are placed as if painted right to left, one unit
    // apart, so a word mapped from one glyph reads as logical.
    std::vector<PlacedChar> placed;
    placed.reserve(chars.size());
    float x = b.origin[0];
    std::size_t k = 0;
    for (std::size_t g = 0; g < b.glyph_chars.size(); ++g) {
      for (std::uint32_t j = 0; j < b.glyph_chars[g]; ++j) placed.emplace_back(chars[k++], x - static_cast<float>(j));
      x += b.scale * b.advances[g];
    }
    verdict = detect_rtl_visual_order(placed);
  }
  b.text = reorder_rtl_text(b.text, verdict, b.width > 0, is_invisible_mode(b.render_mode));
}

std::string trace_preview(std::string_view s) {
  if (span_text::blank(s)) return "<space-only>";
  std::size_t cut = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = text::utf8_step(s, i).len;
    if (i + n > kTracePreviewBytes) break;
    i += n;
    cut = i;
  }
  return std::string(s.substr(0, cut));
}

// Builds the span of a non-empty run and appends it unless suppressed.
void emit_run(TextExtractionState& state, TjSpanBuffer b, bool keep_spacing, bool trace) {
  reorder_rtl_run(b);
  for (float& a : b.advances) a *= b.scale;
  TextSpan span;
  span.font_name = b.font_name ? *b.font_name : std::string("Unknown");
  span.bbox = Rect{b.origin[0], b.origin[1], b.width * b.scale, b.font_size};
  span.font_size = b.font_size;
  span.font_weight = b.font_weight;
  span.italic = b.italic;
  span.monospace = b.monospace;
  span.fill_color = b.fill_color;
  if (keep_spacing) {
    span.char_spacing = b.char_spacing;
    span.word_spacing = b.word_spacing;
    span.horizontal_scaling = b.horizontal_scaling;
  }
  span.rotation = b.rotation;
  span.rise_ratio = b.rise_ratio;
  // A script is set smaller; text of the same size raised or lowered is
  // another line's word laid beside this one.
  if (state.rise_cut_size) {
    span.split_boundary = std::fabs(*state.rise_cut_size - b.font_size) <= 0.01f * std::fabs(b.font_size);
    state.rise_cut_size.reset();
  }
  span.vertical = b.vertical;
  span.mirrored = b.mirrored;
  span.advances = std::move(b.advances);
  span.sequence = state.span_sequence++;
  span.mcid = b.mcid;
  span.content_source = state.content_sources.back();
  span.artifact_kind = state.marked_content.innermost_artifact_kind();
  span.text = std::move(b.text);
  span.shown_font = std::move(b.font);
  if (trace && log_enabled(LogLevel::kTrace, kTextTarget))
    log_write(LogLevel::kTrace, kTextTarget,
              fmt::format("FLUSH_TJ_SPAN_BUFFER creating span: text='{}', offset_semantic={} (space-only spans "
                          "marked as offset_semantic)",
                          trace_preview(span.text), span.offset_semantic));
  if (state.text_suppressed()) return;
  state.spans.push_back(std::move(span));
}

}  // namespace

void begin_text_object(TextExtractionState& state) {
  if (state.tj_span_buffer) return;
  state.tj_span_buffer = new_tj_span_buffer(state.top(), state.current_mcid, state.current_font);
}

PdfStatus flush_tj_span_buffer(TextExtractionState& state) {
  if (!state.tj_span_buffer) return {};
  TjSpanBuffer b = std::move(*state.tj_span_buffer);
  state.tj_span_buffer.reset();
  if (b.text.empty()) return {};
  emit_run(state, std::move(b), false, true);
  return {};
}

void emit_tj_span_buffer(TextExtractionState& state, TjSpanBuffer buffer) {
  if (buffer.text.empty()) return;
  emit_run(state, std::move(buffer), true, false);
}

}  // namespace vostrel::pdf
