#pragma once
// Reading order of one content stream's spans: right-to-left runs marked,
// raised small print put on its line, then vertical writing, columns or a
// single column; and the spans' fonts finalised after merging.

#include <cstdint>
#include <vector>

#include "pdf_engine/text_span.h"
#include "pdf_engine/text_state.h"

namespace vostrel::pdf {

// Sets rtl_logical_order on neighbouring right-to-left spans stored right
// to left on one line.
void mark_rtl_logical_order(std::vector<TextSpan>& spans);

// Gives a smaller span raised just after a larger one (a superscript or
// footnote mark) the larger span's y. Judged on the y values before the
// pass, so alignments do not chain.
void align_raised_spans(std::vector<TextSpan>& spans);

// Vertical writing when at least half the spans are vertical, else columns
// left to right, else one column; each column read with compare_y_then_x.
void sort_spans_by_reading_order(std::vector<TextSpan>& spans);

// Tiers top down (split_vertical_tiers), in each the columns right to
// left, each top to bottom.
void sort_tategaki(std::vector<TextSpan>& spans);

// Lines from the top (rounded y, larger first), then x ascending; NaN
// above every number. A strict weak order.
bool compare_y_then_x(const TextSpan& a, const TextSpan& b);

struct ColumnRange {
  float left = 0, right = 0;
  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};
// Columns left to right from a 100-bin x-coverage histogram; never empty.
// `spans` must not be empty.
std::vector<ColumnRange> detect_span_columns(const std::vector<TextSpan>& spans);

// Replaces each span's resource font name by the base name of the font it
// was shown in and sets font_unicode_kind from that font; 255 and the
// resource name for a span shown without a font.
void finalize_span_fonts(std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
