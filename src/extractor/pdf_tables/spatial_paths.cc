#include "extractor/pdf_tables/spatial_paths.h"

#include <cmath>

#include "pdf_engine/ruling_lines.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;

// A rule is longer than this and thinner than kThinLimit; a box is larger
// than this on both sides and smaller than kLargestBox.
constexpr float kMinRuleExtent = 5.0f;
constexpr float kThinLimit = 2.0f;
constexpr float kLargestBox = 1000.0f;
// A rectangle covering this share of the media box both ways frames the page.
constexpr float kPageFrameShare = 0.9f;

}  // namespace

bool frames_page(const pdf::PathObject& path, const std::optional<std::array<float, 4>>& media_box) {
  if (!media_box) return false;
  const float mw = std::fabs((*media_box)[2] - (*media_box)[0]);
  const float mh = std::fabs((*media_box)[3] - (*media_box)[1]);
  if (!std::isfinite(mw) || !std::isfinite(mh) || mw == 0 || mh == 0) return false;
  const float bw = std::fabs(path.bbox.width), bh = std::fabs(path.bbox.height);
  return pdf::is_drawn_rectangle(path.segments) && bw >= kPageFrameShare * mw && bh >= kPageFrameShare * mh;
}

bool table_path_filter(const pdf::PathObject& path, const std::optional<std::array<float, 4>>& media_box) {
  const pdf::Rect s = path_stroke_bounds(path);
  const float sw = std::fabs(s.width), sh = std::fabs(s.height);
  const float bw = std::fabs(path.bbox.width), bh = std::fabs(path.bbox.height);
  const bool horizontal_rule = sw > kMinRuleExtent && bh < kThinLimit && sw >= 2 * sh;
  const bool vertical_rule = sh > kMinRuleExtent && sh >= 2 * sw && bw < kThinLimit;
  const bool box = bw > kMinRuleExtent && bw < kLargestBox && bh > kMinRuleExtent && bh < kLargestBox;
  return (horizontal_rule || vertical_rule || box) && !frames_page(path, media_box);
}

}  // namespace vostrel::extractor::pdf_tables
