#include "pdf_engine/reading_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

// Interim until the region rules land on this branch: every span matches.
bool span_matches_region(const Rect&, const Rect&, RegionFilterMode) { return true; }

std::vector<TextSpan> filter_spans_outside_regions(const std::vector<TextSpan>& spans,
                                                   const std::vector<Rect>& regions, RegionFilterMode mode) {
  std::vector<TextSpan> out;
  for (const auto& s : spans) {
    const bool hit = std::any_of(regions.begin(), regions.end(),
                                 [&](const Rect& r) { return span_matches_region(s.bbox, r, mode); });
    if (!hit) out.push_back(s);
  }
  return out;
}

std::vector<TextSpan> filter_spans_in_region(const std::vector<TextSpan>& spans, const Rect& region,
                                             RegionFilterMode mode) {
  std::vector<TextSpan> out;
  for (const auto& s : spans)
    if (span_matches_region(s.bbox, region, mode)) out.push_back(s);
  return out;
}

// Interim: input order.
std::vector<TextSpan> group_spans_by_rotation(std::vector<TextSpan> spans) { return spans; }

}  // namespace vostrel::pdf
