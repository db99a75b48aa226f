#include "pdf_engine/reading_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

// Interim: no column layout is recognised yet.
std::optional<std::vector<TextSpan>> order_spans_by_columns(const std::vector<TextSpan>&) { return std::nullopt; }

// Interim: every page reads as one column.
bool detect_text_columns(const std::vector<TextSpan>&) { return false; }

// Interim: no gutter.
std::optional<float> find_column_gutter(const std::vector<TextSpan>&) { return std::nullopt; }

// Interim: input order.
std::vector<OrderedSpan> xycut_order(const XYCutConfig&, std::vector<TextSpan> spans, std::optional<float>) {
  std::vector<OrderedSpan> out;
  out.reserve(spans.size());
  for (auto& s : spans) out.push_back(OrderedSpan{std::move(s), OrderSource::kXyCut, out.size()});
  return out;
}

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
