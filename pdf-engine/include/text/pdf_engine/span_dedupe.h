#pragma once
// Removal of text shown twice at nearly the same place (a filled and a
// stroked copy, repeated drawing). The first span in reading order stays;
// the survivors keep their order.

#include <vector>

#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// Drops a span whose box overlaps (intersection over union >= 0.7) an
// earlier kept span of the same trimmed text (ASCII case folded; one
// character texts must also share font name and size).
std::vector<TextSpan> dedupe_stroke_fill_spans(std::vector<TextSpan> spans);

// Drops a span repeating the previous kept one on its rounded line within
// a fraction of a character, or repeating a text of at least 5 bytes kept
// within 5 x 2 units of it.
std::vector<TextSpan> dedupe_spans(std::vector<TextSpan> spans);

}  // namespace vostrel::pdf
