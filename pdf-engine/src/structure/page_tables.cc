// The page-text hooks of table detection: row alignment of tabular span
// lists and the text of a page's annotations.
#include "pdf_engine/float_median.h"
#include "pdf_engine/page_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/cmap.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/spatial_tables.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/struct_tables.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/text_assembly_options.h"

namespace vostrel::pdf {

namespace {

// Fewer spans than this are never a table.
constexpr std::size_t kMinTableSpans = 10;
// Neighbouring x positions further apart than this start a new column.
constexpr float kColumnGap = 15.0f;
// A column this large at least (its span count) can carry a table.
constexpr std::size_t kMinMainColumnSpans = 6;
// Shared rows a table needs.
constexpr std::size_t kMinSharedRows = 4;
// Height of one row band: row key = round(y / kRowHeight).
constexpr float kRowHeight = 3.0f;
// List markers within this distance of their median x are one marker column.
constexpr float kMarkerAlignment = 6.0f;
// Candidate spans further apart vertically than this are separate lines.
constexpr float kLineGap = 10.0f;

std::int32_t row_key(float y) { return saturating_round<std::int32_t>(y / kRowHeight); }

// "1." .. "999)" after leading white space.
bool is_list_marker(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  std::size_t digits = 0;
  while (digits < t.size() && digits < 4 && t[digits] >= '0' && t[digits] <= '9') ++digits;
  return digits >= 1 && digits <= 3 && digits < t.size() && (t[digits] == '.' || t[digits] == ')');
}

bool x_less(float a, float b) { return compare_f32(a, b) < 0; }  // NaN last

// y descending with NaN first.
bool y_desc_nan_first(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && !std::isnan(b);
  return a > b;
}

std::set<std::int32_t> row_keys(const std::vector<TextSpan>& spans,
                                const std::vector<std::size_t>& group) {
  std::set<std::int32_t> keys;
  for (std::size_t i : group) keys.insert(row_key(spans[i].bbox.y));
  return keys;
}

std::set<std::int32_t> intersect(const std::set<std::int32_t>& a, const std::set<std::int32_t>& b) {
  std::set<std::int32_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

std::unordered_set<std::size_t> marker_set(const std::vector<TextSpan>& spans) {
  std::vector<std::size_t> markers;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (is_list_marker(spans[i].text)) markers.push_back(i);
  }
  if (markers.size() <= 2) return {};
  std::vector<float> xs;
  for (std::size_t i : markers) xs.push_back(spans[i].bbox.x);
  const float median = upper_median_f32(std::move(xs));
  std::unordered_set<std::size_t> aligned;
  std::set<std::int32_t> rows;
  for (std::size_t i : markers) {
    if (std::fabs(spans[i].bbox.x - median) <= kMarkerAlignment) {
      aligned.insert(i);
      rows.insert(row_key(spans[i].bbox.y));
    }
  }
  if (aligned.size() < 3 || rows.size() < 3) return {};
  return aligned;
}

// The final order's key: NaN effective y first, then +inf, then finite
// values by descending row key, then -inf; x ascending (NaN last) within.
// Equivalent to comparing finite pairs by row key and all others by value,
// but a strict weak order on every mix.
struct OrderKey {
  int rank;
  std::int32_t row;
  float x;
};

OrderKey order_key(float y, float x) {
  if (std::isnan(y)) return {0, 0, x};
  if (y == std::numeric_limits<float>::infinity()) return {1, 0, x};
  if (y == -std::numeric_limits<float>::infinity()) return {3, 0, x};
  return {2, row_key(y), x};
}

bool order_before(const OrderKey& a, const OrderKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.row != b.row) return a.row > b.row;
  return x_less(a.x, b.x);
}

}  // namespace

void detect_tables_from_spans(std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  if (n < kMinTableSpans) return;
  std::vector<std::size_t> by_x(n);
  std::iota(by_x.begin(), by_x.end(), std::size_t{0});
  std::stable_sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) {
    return x_less(spans[a].bbox.x, spans[b].bbox.x);
  });
  std::vector<std::vector<std::size_t>> groups{{by_x[0]}};
  for (std::size_t k = 1; k < n; ++k) {
    // A NaN difference is not a gap.
    if (spans[by_x[k]].bbox.x - spans[by_x[k - 1]].bbox.x > kColumnGap) groups.emplace_back();
    groups.back().push_back(by_x[k]);
  }
  if (groups.size() < 2) return;
  std::vector<std::size_t> by_size(groups.size());
  std::iota(by_size.begin(), by_size.end(), std::size_t{0});
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return groups[a].size() > groups[b].size();
  });
  const std::vector<std::size_t>& largest = groups[by_size[0]];
  const std::size_t x_max = largest.size();
  if (x_max < kMinMainColumnSpans) return;
  std::size_t main_groups = 0;
  for (std::size_t g : by_size) main_groups += groups[g].size() * 2 > x_max;

  std::vector<float> column_values;
  for (std::size_t i : largest) column_values.push_back(spans[i].bbox.y);
  std::stable_sort(column_values.begin(), column_values.end(), y_desc_nan_first);

  const std::set<std::int32_t> main_keys = row_keys(spans, largest);
  std::set<std::int32_t> shared = main_keys;
  if (main_groups >= 2) shared = intersect(shared, row_keys(spans, groups[by_size[1]]));
  if (main_groups >= 3) shared = intersect(shared, row_keys(spans, groups[by_size[2]]));
  if (shared.size() < kMinSharedRows) return;
  const float bottom = static_cast<float>(*shared.begin()) * kRowHeight - 1.5f;
  const float top = static_cast<float>(*shared.rbegin()) * kRowHeight + 1.5f;

  const std::unordered_set<std::size_t> markers = marker_set(spans);
  std::vector<std::size_t> candidates;
  for (const auto& group : groups) {
    if (group.size() < 2 || group.size() * 2 >= x_max) continue;
    std::vector<std::size_t> picked;
    for (std::size_t i : group) {
      const float y = spans[i].bbox.y;
      if (bottom < y && y < top && !main_keys.count(row_key(y)) && !markers.count(i))
        picked.push_back(i);
    }
    if (picked.size() >= 2) candidates.insert(candidates.end(), picked.begin(), picked.end());
  }
  if (candidates.empty()) return;
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return y_desc_nan_first(spans[a].bbox.y, spans[b].bbox.y);
  });

  struct Line {
    std::vector<std::size_t> spans;
    float y = 0;
  };
  std::vector<Line> lines;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const float y = spans[candidates[k]].bbox.y;
    if (k == 0 || std::fabs(y - spans[candidates[k - 1]].bbox.y) > kLineGap) lines.emplace_back();
    lines.back().spans.push_back(candidates[k]);
  }
  for (Line& line : lines) {
    float sum = 0;
    for (std::size_t i : line.spans) sum += spans[i].bbox.y;
    line.y = sum / static_cast<float>(line.spans.size());
  }

  std::unordered_map<std::size_t, float> snapped;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    float upper =
        i == 0 ? std::numeric_limits<float>::infinity() : (lines[i - 1].y + lines[i].y) / 2;
    float lower = i + 1 == lines.size() ? -std::numeric_limits<float>::infinity()
                                        : (lines[i].y + lines[i + 1].y) / 2;
    // fmin / fmax give the other operand for a NaN one.
    upper = std::fmin(upper, top);
    lower = std::fmax(lower, bottom - 1.0f);
    std::optional<float> target;
    for (float v : column_values) {
      if (lower < v && v <= upper) {
        target = v;
        break;
      }
    }
    if (!target || !std::isfinite(*target)) continue;
    for (std::size_t s : lines[i].spans) snapped[s] = *target + 1.0f;
  }
  if (snapped.empty()) return;

  std::vector<OrderKey> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = snapped.find(i);
    keys[i] = order_key(it != snapped.end() ? it->second : spans[i].bbox.y, spans[i].bbox.x);
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return order_before(keys[a], keys[b]); });
  std::vector<TextSpan> reordered;
  reordered.reserve(n);
  for (std::size_t i : order) reordered.push_back(std::move(spans[i]));
  spans = std::move(reordered);
}

namespace {

// Beyond this many rules and boxes a page is a drawing, not a table, and the
// sweep would only cost time.
constexpr std::size_t kMaxSweepPaths = 1500;
// A box this share of the media box in both directions frames the page.
constexpr float kPageFrameShare = 0.9f;
// The largest gap between stacked pieces of one table.
constexpr float kStackedGap = 3.0f;

bool keeps_as_ruling(const PathObject& p) {
  const bool rect = is_rectangle_path(p.segments);
  const bool shape = rect || is_straight_line_path(p.segments);
  const Rect s = path_stroke_bounds(p);
  if (shape && std::fabs(p.bbox.height) < 2.0f && std::fabs(s.width) >= std::fabs(s.height)) return true;
  if (shape && std::fabs(p.bbox.width) < 2.0f && std::fabs(s.height) >= std::fabs(s.width)) return true;
  return rect;
}

bool frames_page(const PathObject& p, const std::array<float, 4>& media) {
  const float w = media[2] - media[0], h = media[3] - media[1];
  if (w == 0 || h == 0 || !std::isfinite(w) || !std::isfinite(h)) return false;
  const float bw = std::fabs(p.bbox.width), bh = std::fabs(p.bbox.height);
  return std::isfinite(bw) && std::isfinite(bh) && bw >= kPageFrameShare * std::fabs(w) &&
         bh >= kPageFrameShare * std::fabs(h);
}

}  // namespace

std::optional<SpatialTableInputs> spatial_table_inputs(PdfDocument& doc, std::uint64_t page_index,
                                                       const std::vector<TextSpan>& spans,
                                                       const TextAssemblyOptions& options) {
  SpatialTableInputs in;
  in.config = options.table_detection.value_or(TableDetectionConfig{});
  in.config.merge_text_tables = false;
  PdfResult<std::vector<PathObject>> paths = extract_page_paths(doc, page_index);
  const PdfResult<std::array<float, 4>> media = page_media_box(doc, page_index);
  if (paths) {
    for (PathObject& p : *paths) {
      if (!keeps_as_ruling(p)) continue;
      if (media && is_rectangle_path(p.segments) && frames_page(p, *media)) continue;
      in.paths.push_back(std::move(p));
    }
  }
  if (in.paths.size() > kMaxSweepPaths) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Page " + std::to_string(page_index) + " has " + std::to_string(in.paths.size()) +
                      " line/rect paths (> " + std::to_string(kMaxSweepPaths) + ") \u2014 skipping spatial table sweep");
    return std::nullopt;
  }
  if (in.paths.empty() &&
      !(in.config.strategy_a == TableStrategy::kText && in.config.strategy_b == TableStrategy::kText))
    return std::nullopt;
  // A page whose text runs turned is searched in its upright frame, its
  // rules turned with its words.
  PdfResult<PageWords> page = extract_frame_page_words(doc, page_index);
  if (page && page->frame_rotation) {
    UprightFrame frame;
    frame.turn = *page->frame_rotation;
    if (media) frame.media = *media;
    frame.turn_paths(in.paths);
  }
  std::vector<TextSpan> words;
  if (page) words = table_words_from_page_words(std::move(*page));
  if (!words.empty())
    in.words = std::move(words);
  else
    in.words = spans;
  return in;
}

std::vector<PdfTable> spatial_route_tables(std::uint64_t page_index, const SpatialTableInputs& in) {
  std::vector<PdfTable> candidates =
      merge_stacked_tables(detect_spatial_tables(in.words, in.paths, in.config), kStackedGap);
  const std::size_t before = candidates.size();
  std::erase_if(candidates, [](const PdfTable& t) { return !is_real_grid(t) || is_text_like_table(t.rows); });
  if (candidates.size() < before) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Spatial table detection: filtered " + std::to_string(before - candidates.size()) +
                      " non-real-grid candidates on page " + std::to_string(page_index) + " (" +
                      std::to_string(candidates.size()) + " kept)");
  } else if (!candidates.empty()) {
    NURVI_PDF_LOG(LogLevel::kDebug, target::kDocument,
                  "Found " + std::to_string(candidates.size()) + " table(s) via hybrid spatial detection for page " +
                      std::to_string(page_index));
  }
  return candidates;
}

// The structure tree names a tagged document's tables; only a page without
// any is searched by position.
std::vector<PdfTable> detect_page_tables(PdfDocument& doc, std::uint64_t page_index,
                                         const std::vector<TextSpan>& spans, const TextAssemblyOptions& options) {
  std::vector<PdfTable> tagged = structure_route_tables(doc, page_index, spans);
  if (!tagged.empty()) return tagged;
  const std::optional<SpatialTableInputs> in = spatial_table_inputs(doc, page_index, spans, options);
  if (!in) return {};
  return spatial_route_tables(page_index, *in);
}

}  // namespace vostrel::pdf
