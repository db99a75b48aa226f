#include "pdf_engine/vertical_tiers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "pdf_engine/float_median.h"

namespace vostrel::pdf {
namespace {

struct Extent {
  float low = 0, high = 0;
};

// A vertical span runs from its y down its advance, which its box width
// holds (negative; either sign is taken, as a few producers write it
// positive). No extent without a finite y.
std::optional<Extent> vertical_extent(const TextSpan& s) {
  const float y = s.bbox.y;
  if (!std::isfinite(y)) return std::nullopt;
  float end = y + s.bbox.width;
  if (!std::isfinite(end)) end = y;
  return Extent{std::fmin(y, end), std::fmax(y, end)};
}

// The height a span is placed by: a vertical span's y lies in the extent
// that made its tier; other spans go by their middle.
float placing_y(const TextSpan& s) {
  if (s.vertical) return s.bbox.y;
  const float middle = s.bbox.y + 0.5f * s.bbox.height;
  return std::isnan(middle) ? s.bbox.y : middle;
}

std::optional<float> median_vertical_size(const std::vector<TextSpan>& spans) {
  std::vector<float> sizes;
  for (const TextSpan& s : spans) {
    const float size = std::fabs(s.font_size);
    if (s.vertical && std::isfinite(size) && size > 0) sizes.push_back(size);
  }
  if (sizes.empty()) return std::nullopt;
  return upper_median_f32(std::move(sizes));
}

}  // namespace

std::vector<std::vector<TextSpan>> split_vertical_tiers(std::vector<TextSpan> spans) {
  std::vector<std::vector<TextSpan>> bands;
  const std::optional<float> size = median_vertical_size(spans);
  if (!size) {
    bands.push_back(std::move(spans));
    return bands;
  }
  const float min_gap = kMinTierGapEms * *size;
  std::vector<Extent> extents;
  for (const TextSpan& s : spans)
    if (s.vertical)
      if (const auto e = vertical_extent(s)) extents.push_back(*e);
  // Finite values only, so a plain comparison is a strict weak order.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.high > b.high; });
  std::vector<Extent> tiers;  // top down, disjoint
  for (const Extent& e : extents) {
    if (!tiers.empty() && !(tiers.back().low - e.high >= min_gap)) {
      tiers.back().low = std::fmin(tiers.back().low, e.low);
      continue;
    }
    tiers.push_back(e);
  }
  if (tiers.size() < 2) {
    bands.push_back(std::move(spans));
    return bands;
  }
  // Band 2t lies above tier t (for t > 0 the gap after tier t - 1), band
  // 2t + 1 is tier t, band 2k is below the last tier.
  bands.resize(2 * tiers.size() + 1);
  for (TextSpan& s : spans) {
    const float y = placing_y(s);
    std::size_t band = 0;
    if (!std::isnan(y)) {
      const auto it = std::partition_point(tiers.begin(), tiers.end(),
                                           [&](const Extent& t) { return t.low > y; });
      const auto t = static_cast<std::size_t>(it - tiers.begin());
      band = it == tiers.end() ? 2 * t : (y > it->high ? 2 * t : 2 * t + 1);
    }
    bands[band].push_back(std::move(s));
  }
  std::erase_if(bands, [](const std::vector<TextSpan>& b) { return b.empty(); });
  return bands;
}

void order_in_vertical_tiers(std::vector<TextSpan>& spans,
                             void (*order_tier)(std::vector<TextSpan>&)) {
  std::vector<std::vector<TextSpan>> bands = split_vertical_tiers(std::move(spans));
  if (bands.size() == 1) {
    spans = std::move(bands.front());
    order_tier(spans);
    return;
  }
  spans.clear();
  for (std::vector<TextSpan>& band : bands) {
    order_tier(band);
    for (TextSpan& s : band) spans.push_back(std::move(s));
  }
}

}  // namespace vostrel::pdf
