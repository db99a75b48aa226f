// Projection splits of the XY-cut: a column gutter from the x profile, a
// band gap from the y profile.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "layout/layout_internal.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf::layout {

namespace {

// Where the text of a span probably ends: 0.45 em per character, at least
// 2.5 units.
float estimated_text_end(const TextSpan& s, std::size_t chars) {
  return s.bbox.x + static_cast<float>(chars) * std::max(0.45f * s.font_size, 2.5f);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

std::size_t bin_count(float extent) { return saturating_cast<std::size_t>(std::ceil(extent)); }

float side_width(const std::vector<TextSpan>& spans, const Region& side) {
  float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
  for (std::size_t i : side) {
    lo = min_skip_nan(lo, spans[i].bbox.x);
    hi = max_skip_nan(hi, right_of(spans[i]));
  }
  return hi - lo;
}


// Whether rows of the region run across a column cut at x = cut, while no
// side reads as running text: a span over the cut below text beside it, or
// words on both sides on one baseline whose gap at the cut is no wider
// than the row's other gaps. A sparse page of short rows, a form's field
// rows or a title block shows such rows; a gutter between columns never
// does.
bool rows_span_cut(const std::vector<TextSpan>& spans, const Region& region, float cut) {
  // Cells of a form row are set at uneven places: a gap half as wide again
  // as the row's others is still one of its gaps.
  constexpr float kAsWideFactor = 1.5f;
  // Rows of a side averaging more characters are lines of a column.
  constexpr float kShortRowChars = 25.0f;
  // A sparse page, a form or a title block holds no more rows beside the
  // cut; a grid of more is blocks set side by side (a timetable's days),
  // read block by block.
  constexpr std::size_t kMaxFormRows = 64;
  struct Piece {
    float y, x, right, size;
    std::size_t chars;
  };
  std::vector<Piece> pieces;
  pieces.reserve(region.size());
  for (std::size_t i : region) {
    const TextSpan& s = spans[i];
    const std::size_t chars = non_blank_count(s.text);
    const float right = right_of(s);
    const float h = std::fabs(s.bbox.height);
    if (chars == 0 || !std::isfinite(s.bbox.y) || !std::isfinite(s.bbox.x) || !std::isfinite(right) ||
        !(right > s.bbox.x))
      continue;
    pieces.push_back({s.bbox.y, s.bbox.x, right, std::isfinite(h) ? h : 0.0f, chars});
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.y > b.y; });
  struct RowSeen {
    bool crossing, both, spanning;
  };
  std::vector<RowSeen> rows;
  std::size_t first_sided = kNoRow;
  std::size_t side_rows[2] = {0, 0}, side_chars[2] = {0, 0};
  std::vector<Piece> row;
  for (std::size_t a = 0; a < pieces.size();) {
    const float tolerance = std::max(2.0f, 0.25f * pieces[a].size);
    std::size_t b = a + 1;
    while (b < pieces.size() && pieces[a].y - pieces[b].y <= tolerance) ++b;
    row.assign(pieces.begin() + static_cast<std::ptrdiff_t>(a), pieces.begin() + static_cast<std::ptrdiff_t>(b));
    a = b;
    std::stable_sort(row.begin(), row.end(), [](const Piece& p, const Piece& q) { return p.x < q.x; });
    bool crossing = false;
    std::size_t chars[2] = {0, 0};
    float left_end = -kInfinity, right_start = kInfinity, widest = 0, reach = -kInfinity;
    for (const Piece& p : row) {
      // A box may run a little long; a span over the cut reaches an em
      // past it on both hands.
      const float margin = std::max(p.size, 2.0f);
      const bool left = p.x < cut;
      if (p.x + margin < cut && p.right - margin > cut) {
        crossing = true;
      } else if (left) {
        chars[0] += p.chars;
        left_end = std::max(left_end, p.right);
      } else {
        chars[1] += p.chars;
        right_start = std::min(right_start, p.x);
      }
      // Gaps inside one side only: the one at the cut is measured apart.
      if (std::isfinite(reach) && left == (reach < cut)) widest = std::max(widest, p.x - reach);
      reach = std::max(reach, p.right);
    }
    if (!crossing) {
      for (int side = 0; side < 2; ++side)
        if (chars[side] > 0) {
          ++side_rows[side];
          side_chars[side] += chars[side];
        }
      if ((chars[0] > 0 || chars[1] > 0) && first_sided == kNoRow) first_sided = rows.size();
    }
    const bool both = !crossing && chars[0] > 0 && chars[1] > 0;
    rows.push_back({crossing, both, both && right_start - left_end <= kAsWideFactor * widest});
  }
  for (int side = 0; side < 2; ++side)
    if (static_cast<float>(side_chars[side]) > kShortRowChars * static_cast<float>(side_rows[side])) return false;
  // Crossing rows above all text beside the cut are headings over the
  // columns.
  std::size_t spanning = 0, counted = 0;
  for (std::size_t k = first_sided; k < rows.size(); ++k) {
    if (rows[k].crossing || rows[k].both) ++counted;
    if (rows[k].crossing || rows[k].spanning) ++spanning;
  }
  return spanning >= 2 && 3 * spanning >= counted && counted <= kMaxFormRows;
}

}  // namespace

// The full windows are summed kLanes at once, each lane its own sum in the
// same order, which the compiler can vectorise.
void smooth_profile(const std::vector<float>& profile, std::size_t half, std::vector<float>& smooth) {
  constexpr std::size_t kLanes = 8;
  const std::size_t n = profile.size();
  smooth.assign(n, 0.0f);
  const auto window_mean = [&](std::size_t j) {
    const std::size_t lo = j >= half ? j - half : 0;
    const std::size_t hi = std::min(j + half + 1, n);
    float sum = 0;
    for (std::size_t k = lo; k < hi; ++k) sum += profile[k];
    return sum / static_cast<float>(hi - lo);
  };
  const std::size_t width = 2 * half + 1;
  // Bins [half, n - half) have the full window; with n < width none has.
  const std::size_t full_end = n >= width ? n - half : 0;
  std::size_t j = 0;
  for (; j < std::min(half, n); ++j) smooth[j] = window_mean(j);
  const float* p = profile.data();
  const float count = static_cast<float>(width);
  for (; j + kLanes <= full_end; j += kLanes) {
    float sum[kLanes] = {};
    for (std::size_t d = 0; d < width; ++d) {
      const float* at = p + (j - half + d);
      for (std::size_t l = 0; l < kLanes; ++l) sum[l] += at[l];
    }
    for (std::size_t l = 0; l < kLanes; ++l) smooth[j + l] = sum[l] / count;
  }
  for (; j < n; ++j) smooth[j] = window_mean(j);
}

ClearanceIndex::ClearanceIndex(const std::vector<TextSpan>& spans, const Region& region,
                               bool vertical) {
  std::vector<Open> open;
  for (std::size_t i : region) {
    const Rect& b = spans[i].bbox;
    const float lo = vertical ? b.y : b.x;
    const float hi = vertical ? b.y + b.height : b.x + b.width;
    // An empty, reversed or NaN interval holds no point.
    if (lo < hi) open.push_back({lo, hi});
  }
  std::stable_sort(open.begin(), open.end(),
                   [](const Open& a, const Open& b) { return f32_less(a.lo, b.lo); });
  for (const Open& o : open) {
    // Open intervals that only touch leave the shared end point clear.
    if (!merged_.empty() && o.lo < merged_.back().hi)
      merged_.back().hi = std::max(merged_.back().hi, o.hi);
    else
      merged_.push_back(o);
  }
}

bool ClearanceIndex::clear(float p) const {
  if (std::isnan(p)) return true;
  auto it = std::lower_bound(merged_.begin(), merged_.end(), p,
                             [](const Open& o, float v) { return f32_less(o.lo, v); });
  if (it == merged_.begin()) return true;
  --it;  // the last interval with lo < p
  return !(p < it->hi);
}

std::optional<ProjectionGap> find_projection_gap(const std::vector<float>& profile, float gap_ratio,
                                                 float min_gap) {
  const std::size_t n = profile.size();
  float top = 0;
  for (float v : profile)
    if (v > top) top = v;
  if (n == 0 || top == 0) return std::nullopt;
  std::size_t first = n, last_end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (profile[i] > 0) {
      if (first == n) first = i;
      last_end = i + 1;
    }
  }
  if (first == n) return std::nullopt;
  const float threshold = gap_ratio * top;
  const std::size_t tolerance = saturating_cast<std::size_t>(std::ceil(0.5f * min_gap));
  std::optional<ProjectionGap> current;
  std::optional<ProjectionGap> best;
  auto finish = [&](const ProjectionGap& g) {
    if (!best || g.width >= best->width) best = g;
  };
  auto take_run = [&](std::size_t s, std::size_t e) {
    if (!(s > first && e <= last_end)) return;
    if (current && s <= current->end + tolerance) {
      current->end = std::max(current->end, e);
      current->width = static_cast<float>(current->end - current->start);
      return;
    }
    if (current) finish(*current);
    current = ProjectionGap{s, e, static_cast<float>(e - s)};
  };
  std::size_t i = 0;
  while (i < n) {
    if (!(profile[i] < threshold)) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < n && profile[e] < threshold) ++e;
    take_run(i, e);
    i = e;
  }
  if (current) finish(*current);
  return best;
}

float choose_cut_in_gap(const std::vector<float>& profile, std::size_t start, std::size_t end,
                        const std::function<bool(float)>& clear) {
  const std::size_t n = profile.size();
  const float mid = static_cast<float>(start + end) * 0.5f;
  if (!(start < end && end <= n)) return mid;
  float gmin = std::numeric_limits<float>::infinity();
  for (std::size_t i = start; i < end; ++i) gmin = min_skip_nan(gmin, profile[i]);
  if (0.35f * static_cast<float>(n) >= static_cast<float>(end - start)) return mid;
  const std::size_t lo_mid = (start + end) / 2;
  const std::size_t hi_mid = std::min((start + end + 1) / 2, end - 1);
  if (profile[lo_mid] == gmin || profile[hi_mid] == gmin) return mid;
  struct Plateau {
    std::size_t length;
    float centre;
  };
  std::vector<Plateau> plateaus;
  std::size_t i = start;
  while (i < end) {
    if (profile[i] != gmin) {
      ++i;
      continue;
    }
    std::size_t b = i;
    while (b < end && profile[b] == gmin) ++b;
    plateaus.push_back({b - i, static_cast<float>(i + b) * 0.5f});
    i = b;
  }
  std::stable_sort(plateaus.begin(), plateaus.end(), [&](const Plateau& a, const Plateau& b) {
    if (a.length != b.length) return a.length > b.length;
    return f32_less(std::fabs(a.centre - mid), std::fabs(b.centre - mid));
  });
  for (const Plateau& p : plateaus)
    if (clear(p.centre)) return p.centre;
  return mid;
}

std::size_t count_overreaching_spans(const Region& left, const std::vector<TextSpan>& spans,
                                     float right_edge, float line_height) {
  std::size_t count = 0;
  for (std::size_t i : left) {
    const TextSpan& s = spans[i];
    const std::size_t chars = std::max<std::size_t>(chars_of(spans, i), 1);
    if (estimated_text_end(s, chars) >= right_edge - line_height) ++count;
  }
  return count;
}

SplitResult split_by_horizontal_projection(const std::vector<TextSpan>& spans, const Region& region,
                                           float gap_ratio, float min_gap) {
  if (region.empty()) return std::nullopt;
  float left = std::numeric_limits<float>::infinity(),
        right = -std::numeric_limits<float>::infinity();
  for (std::size_t i : region) {
    left = min_skip_nan(left, spans[i].bbox.x);
    right = max_skip_nan(right, right_of(spans[i]));
  }
  const float width = right - left;
  const std::size_t n = bin_count(width);
  if (n > kMaxProjectionSize) {
    NURVI_PDF_LOG(LogLevel::kWarn, kXycutTarget,
                  "horizontal projection width exceeds MAX_PROJECTION_SIZE, skipping region "
                  "(degenerate CTM?)",
                  {{"width", std::uint64_t{n}}, {"max", std::uint64_t{kMaxProjectionSize}}});
    return std::nullopt;
  }
  // Each side of a split holds at least kMinSideSpans of the region's spans
  // (the test at the end): a smaller region cannot be split.
  constexpr std::size_t kMinSideSpans = 2;
  if (region.size() < 2 * kMinSideSpans) return std::nullopt;
  std::vector<float> profile(n, 0.0f);
  const float wide_limit = 0.55f * std::max(width, 1.0f);
  for (std::size_t i : region) {
    const TextSpan& s = spans[i];
    const std::size_t chars = chars_of(spans, i);
    if (chars < 2 || !(right_of(s) - s.bbox.x <= wide_limit)) continue;
    const float end = std::min(right_of(s), estimated_text_end(s, chars));
    const std::size_t a = saturating_cast<std::size_t>(std::ceil(std::max(s.bbox.x - left, 0.0f)));
    const std::size_t b = std::min(n, saturating_cast<std::size_t>(std::ceil(end - left)));
    const float h = top_of(s) - s.bbox.y;
    for (std::size_t k = a; k < b; ++k) profile[k] += h;
  }
  float cut = 0;
  if (const auto gap = find_projection_gap(profile, gap_ratio, min_gap)) {
    if (gap->width < min_gap) return std::nullopt;
    std::optional<ClearanceIndex> index;
    cut = left + choose_cut_in_gap(profile, gap->start, gap->end, [&](float offset) {
            if (!index) index.emplace(spans, region, false);
            return index->clear(left + offset);
          });
  } else {
    if (n < 3) return std::nullopt;
    const std::size_t margin = saturating_cast<std::size_t>(min_gap);
    const std::size_t half = std::max<std::size_t>(margin, 3) / 2;
    // Kept per thread and never freed, so repeated fallbacks do not allocate.
    thread_local std::vector<float> smooth;
    smooth_profile(profile, half, smooth);
    const std::size_t mid = n / 2;
    std::size_t pl = 0, pr = mid;
    for (std::size_t k = 0; k < mid; ++k)
      if (compare_f32(smooth[k], smooth[pl]) >= 0) pl = k;
    for (std::size_t k = mid; k < n; ++k)
      if (compare_f32(smooth[k], smooth[pr]) >= 0) pr = k;
    if (smooth[pl] == 0 || smooth[pr] == 0) return std::nullopt;
    const std::size_t lo = std::min(pl, pr), hi = std::max(pl, pr);
    if (lo + 1 >= hi) return std::nullopt;
    std::size_t v = lo + 1;
    for (std::size_t k = lo + 1; k < hi; ++k)
      if (compare_f32(smooth[k], smooth[v]) < 0) v = k;
    if (!(smooth[v] <= 0.5f * std::min(smooth[pl], smooth[pr])) || v < margin || n - v < margin)
      return std::nullopt;
    cut = left + static_cast<float>(v);
  }
  {
    Region l, r;
    for (std::size_t i : region) (spans[i].bbox.x < cut ? l : r).push_back(i);
    // A NaN width fails too.
    if (l.empty() || r.empty() || !(side_width(spans, l) >= 60.0f) ||
        !(side_width(spans, r) >= 60.0f))
      return std::nullopt;
  }
  if (rows_span_cut(spans, region, cut)) return std::nullopt;
  std::vector<bool> goes_right(spans.size(), false);
  for_each_line_segment(spans, region, [&](std::span<const std::size_t> segment) {
    float lsum = 0, rsum = 0;
    for (std::size_t i : segment) {
      const TextSpan& s = spans[i];
      const float lp = std::max(std::min(right_of(s), cut) - s.bbox.x, 0.0f);
      const float rp = std::max(right_of(s) - std::max(s.bbox.x, cut), 0.0f);
      lsum += std::isnan(lp) ? 0.0f : lp;
      rsum += std::isnan(rp) ? 0.0f : rp;
    }
    for (std::size_t i : segment) goes_right[i] = rsum > lsum;
  });
  Region l, r;
  for (std::size_t i : region) (goes_right[i] ? r : l).push_back(i);
  const std::size_t k = std::max<std::size_t>(region.size() / 10, kMinSideSpans);
  if (l.size() < k || r.size() < k) return std::nullopt;
  float edge = -std::numeric_limits<float>::infinity(),
        tall = -std::numeric_limits<float>::infinity();
  for (std::size_t i : r) {
    edge = max_skip_nan(edge, right_of(spans[i]));
    tall = max_skip_nan(tall, std::fabs(spans[i].bbox.height));
  }
  tall = std::max(tall, 10.0f);
  if (count_overreaching_spans(l, spans, edge, tall) >= 3) return std::nullopt;
  return std::make_pair(std::move(l), std::move(r));
}

SplitResult split_by_vertical_projection(const std::vector<TextSpan>& spans, const Region& region,
                                         float gap_ratio, float min_gap) {
  if (region.empty()) return std::nullopt;
  float bottom = std::numeric_limits<float>::infinity(),
        top = -std::numeric_limits<float>::infinity();
  for (std::size_t i : region) {
    bottom = min_skip_nan(bottom, spans[i].bbox.y);
    top = max_skip_nan(top, top_of(spans[i]));
  }
  const std::size_t n = bin_count(top - bottom);
  if (n > kMaxProjectionSize) {
    NURVI_PDF_LOG(
        LogLevel::kWarn, kXycutTarget,
        "vertical projection height exceeds MAX_PROJECTION_SIZE, skipping region (degenerate CTM?)",
        {{"height", std::uint64_t{n}}, {"max", std::uint64_t{kMaxProjectionSize}}});
    return std::nullopt;
  }
  std::vector<float> profile(n, 0.0f);
  for (std::size_t i : region) {
    const TextSpan& s = spans[i];
    const std::size_t a =
        saturating_cast<std::size_t>(std::ceil(std::max(s.bbox.y - bottom, 0.0f)));
    const std::size_t b = std::min(n, saturating_cast<std::size_t>(std::ceil(top_of(s) - bottom)));
    const float w = (s.bbox.width + s.bbox.x) - s.bbox.x;
    for (std::size_t k = a; k < b; ++k) profile[k] += w;
  }
  const auto gap = find_projection_gap(profile, gap_ratio, min_gap);
  if (!gap || gap->width < min_gap) return std::nullopt;
  std::optional<ClearanceIndex> index;
  const float cut = bottom + choose_cut_in_gap(profile, gap->start, gap->end, [&](float offset) {
                      if (!index) index.emplace(spans, region, true);
                      return index->clear(bottom + offset);
                    });
  Region upper, lower;
  for (std::size_t i : region) (spans[i].bbox.y >= cut ? upper : lower).push_back(i);
  const std::size_t k = std::max<std::size_t>(region.size() / 10, 1);
  if (upper.size() < k || lower.size() < k) return std::nullopt;
  return std::make_pair(std::move(upper), std::move(lower));
}

SplitResult try_split_columns(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                              const Region& region) {
  return split_by_horizontal_projection(spans, region, config.gap_ratio, config.min_gap);
}

SplitResult try_split_bands(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                            const Region& region) {
  return split_by_vertical_projection(spans, region, config.gap_ratio, config.min_gap);
}

}  // namespace vostrel::pdf::layout
