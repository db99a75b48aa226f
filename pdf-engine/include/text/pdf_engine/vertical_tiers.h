#pragma once
// Vertical writing set in tiers: a page whose columns stand in an upper and
// a lower block (two-tier typesetting) reads the upper block's columns
// before any of the lower's. Every vertical reading order splits its spans
// here first and orders the columns of each tier on its own.

#include <vector>

#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// The narrowest empty band between two tiers, in font sizes (the median
// size of the vertical spans). One missing character cell across aligned
// columns leaves one font size and is no tier break; the gutter between
// tiers is typically two font sizes or more.
inline constexpr float kMinTierGapEms = 1.5f;

// The spans in bands from the top of the page down. A tier is a stretch of
// the page's height that vertical spans cover (a vertical span reaches from
// its y down its advance); tiers part where no vertical span crosses a band
// of at least kMinTierGapEms font sizes. Other spans go with the tier their
// centre lies in; one above, between or below the tiers forms a band of its
// own there, so a folio under the tiers reads after them. Spans with a NaN
// height on the page read in the first band. Each band keeps the order of `spans`;
// without two tiers the result is `spans` alone, unchanged.
std::vector<std::vector<TextSpan>> split_vertical_tiers(std::vector<TextSpan> spans);

// Orders each band of split_vertical_tiers with `order_tier` and puts the
// bands back together top down; a page of one tier is `order_tier(spans)`.
void order_in_vertical_tiers(std::vector<TextSpan>& spans,
                             void (*order_tier)(std::vector<TextSpan>&));

}  // namespace vostrel::pdf
