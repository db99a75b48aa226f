#pragma once
// The layout library's building blocks below its public entry points:
// float orders, text counts and the XY-cut's region operations. Exposed to
// the engine's tests; every index handed in must be valid for `spans`.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/column_layout.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf::layout {

using Region = std::vector<std::size_t>;

// Log target of the XY-cut's decisions and refusals.
inline constexpr std::string_view kXycutTarget = "nurvi_native_pdf::pipeline::reading_order::xycut";

// Strict weak orders for std::stable_sort: the engine's float order and the
// IEEE total order (sign-aware NaN).
inline bool f32_less(float a, float b) { return compare_f32(a, b) < 0; }
inline bool f32_greater(float a, float b) { return compare_f32(a, b) > 0; }
inline bool f32_equal(float a, float b) { return compare_f32(a, b) == 0; }
inline bool total_less(float a, float b) { return total_order_f32(a, b) < 0; }

// Running extremes that a NaN candidate never replaces.
inline float min_skip_nan(float a, float b) {
  return std::isnan(b) ? a : (std::isnan(a) || b < a ? b : a);
}
inline float max_skip_nan(float a, float b) {
  return std::isnan(b) ? a : (std::isnan(a) || b > a ? b : a);
}

inline std::int32_t round_to_i32(float v) { return saturating_round<std::int32_t>(v); }
// Truncating conversion to a count: negative and NaN give 0.
inline std::size_t to_count(float v) { return saturating_cast<std::size_t>(v); }

// Unicode scalars of the text; a malformed sequence counts as one U+FFFD.
std::size_t scalar_count(std::string_view text);
// Scalars outside White_Space (U+FFFD for malformed bytes is not blank).
std::size_t non_blank_count(std::string_view text);
// Non-empty and nothing but White_Space.
bool is_blank_text(std::string_view text);
// Empty after trimming White_Space at both ends.
bool trims_to_empty(std::string_view text);

// The last region grouped into rows during a cut and its grouping (the
// prose tests of one node group the same region up to four times), and
// the last region split into line runs with its top-down order (the band
// step and the column split of a node both read it).
struct RowOrderMemo {
  Region region;
  std::vector<std::uint64_t> keyed;
  Region lines_region;
  Region lines_sorted;
};

// Facts of each span a cut reads at every level of its recursion, counted
// once while a `CutFacts` for those spans is alive on this thread; without
// one (or for other spans) they are counted on each call.
class CutFacts {
 public:
  explicit CutFacts(const std::vector<TextSpan>& spans);
  ~CutFacts();
  CutFacts(const CutFacts&) = delete;
  CutFacts& operator=(const CutFacts&) = delete;

 private:
  friend std::size_t chars_of(const std::vector<TextSpan>& spans, std::size_t i);
  friend std::int32_t row_of(const std::vector<TextSpan>& spans, std::size_t i);
  friend struct RowOrderMemo* row_order_memo(const std::vector<TextSpan>& spans);
  const std::vector<TextSpan>* spans_;
  std::vector<std::size_t> chars_;
  std::vector<std::int32_t> rows_;
  RowOrderMemo memo_;
  CutFacts* outer_;
};
// The memo of the cut of these spans, or nothing outside one.
RowOrderMemo* row_order_memo(const std::vector<TextSpan>& spans);
// non_blank_count of span i's text.
std::size_t chars_of(const std::vector<TextSpan>& spans, std::size_t i);
// round_to_i32 of span i's baseline.
std::int32_t row_of(const std::vector<TextSpan>& spans, std::size_t i);

inline float right_of(const TextSpan& s) { return s.bbox.x + s.bbox.width; }
inline float top_of(const TextSpan& s) { return s.bbox.y + s.bbox.height; }
inline float centre_of(const TextSpan& s) { return s.bbox.x + s.bbox.width * 0.5f; }

// Stable sort of an index list by a span comparison.
template <class Less>
void sort_indices(const std::vector<TextSpan>& spans, Region& region, Less less) {
  std::stable_sort(region.begin(), region.end(),
                   [&](std::size_t a, std::size_t b) { return less(spans[a], spans[b]); });
}

// All indices, y descending (NaN first) then x ascending (NaN last).
Region top_down_order(const std::vector<TextSpan>& spans);
// Sorts by y descending, then x ascending, both in IEEE total order.
void sort_top_down_total(const std::vector<TextSpan>& spans, Region& region);

// Rows and in-row runs: rows top to bottom, segments left to right.
std::vector<Region> split_into_line_segments(const std::vector<TextSpan>& spans,
                                             const Region& region);
// The same runs handed to f one by one, without a region apiece; f must
// not walk runs again.
template <class F>
void for_each_line_segment(const std::vector<TextSpan>& spans, const Region& region, F f) {
  thread_local Region scratch;
  RowOrderMemo* memo = row_order_memo(spans);
  Region& local = memo != nullptr ? memo->lines_sorted : scratch;
  if (memo == nullptr || memo->lines_region != region) {
    local.assign(region.begin(), region.end());
    sort_top_down_total(spans, local);
    if (memo != nullptr) memo->lines_region = region;
  }
  std::size_t i = 0;
  while (i < local.size()) {
    const float anchor = spans[local[i]].bbox.y;
    std::size_t end = i + 1;
    // A NaN difference joins the row.
    while (end < local.size() && !(std::fabs(anchor - spans[local[end]].bbox.y) > 1.0f)) ++end;
    std::size_t start = i;
    for (std::size_t k = i + 1; k < end; ++k) {
      const TextSpan& prev = spans[local[k - 1]];
      const TextSpan& next = spans[local[k]];
      const float gap = next.bbox.x - right_of(prev);
      if (gap > max_skip_nan(prev.font_size, next.font_size)) {
        f(std::span<const std::size_t>(local.data() + start, k - start));
        start = k;
      }
    }
    f(std::span<const std::size_t>(local.data() + start, end - start));
    i = end;
  }
}
// 3-unit rows from the top down, left to right within a row.
Region sort_spans_row_major(const std::vector<TextSpan>& spans, const Region& region);
// Groups over at least two rounded baselines with their bounds; the others
// are dropped.
std::vector<std::pair<Region, Rect>> collect_multi_row_groups(const std::vector<TextSpan>& spans,
                                                              std::vector<Region> groups);

// The densest window [c - radius, c + radius] over ascending floats (NaN
// last): [begin, end) of the first c with the strictly largest count, found
// with two forward indices. A NaN c has an empty window.
struct Window {
  std::size_t count = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};
Window densest_window(const std::vector<float>& sorted, float radius);

inline constexpr std::size_t kMaxProjectionSize = 100000;

struct ProjectionGap {
  std::size_t start = 0;
  std::size_t end = 0;
  float width = 0;
};
using SplitResult = std::optional<std::pair<Region, Region>>;

// Answers "does p lie strictly inside some span's (lo, hi)?" for many p:
// the open x (or y) intervals merged and sorted once, each query a binary
// search, instead of a scan of the region per plateau.
class ClearanceIndex {
 public:
  ClearanceIndex(const std::vector<TextSpan>& spans, const Region& region, bool vertical);
  bool clear(float p) const;

 private:
  struct Open {
    float lo, hi;
  };
  std::vector<Open> merged_;
};

// Into `smooth`, each bin's mean over the window of `half` bins either
// side (fewer at the ends), every window summed from its left end one bin
// at a time, so the means are those of that plain loop to the bit.
void smooth_profile(const std::vector<float>& profile, std::size_t half, std::vector<float>& smooth);
std::optional<ProjectionGap> find_projection_gap(const std::vector<float>& profile, float gap_ratio,
                                                 float min_gap);
float choose_cut_in_gap(const std::vector<float>& profile, std::size_t start, std::size_t end,
                        const std::function<bool(float)>& clear);
std::size_t count_overreaching_spans(const Region& left, const std::vector<TextSpan>& spans,
                                     float right_edge, float line_height);
// (left, right), both non-empty, or nothing.
SplitResult split_by_horizontal_projection(const std::vector<TextSpan>& spans, const Region& region,
                                           float gap_ratio, float min_gap);
// (upper, lower), both non-empty, or nothing.
SplitResult split_by_vertical_projection(const std::vector<TextSpan>& spans, const Region& region,
                                         float gap_ratio, float min_gap);
SplitResult try_split_columns(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                              const Region& region);
SplitResult try_split_bands(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                            const Region& region);

// Left-edge clusters (mean, count) in creation order: each value joins the
// first cluster whose mean lies within 30 units, else opens one. Stops once
// more than `limit` clusters exist.
struct Cluster {
  float mean;
  std::size_t count;
};
std::vector<Cluster> cluster_left_edges(const std::vector<float>& values, std::size_t limit);

bool measure_prose(const std::vector<TextSpan>& spans, const Region& region);
SplitResult find_prose_split(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                             const Region& region, bool prose);
bool is_prose_block(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                    const Region& region);

struct HeadingRun {
  Region members;
  Rect bounds;
};
std::vector<HeadingRun> find_heading_runs(const std::vector<TextSpan>& spans,
                                          std::optional<float> gutter);
// Copies of the spans with each run folded into its first member, and per
// merged span the input indices it stands for.
std::pair<std::vector<TextSpan>, std::vector<Region>> merge_heading_runs(
    const std::vector<TextSpan>& spans, const std::vector<HeadingRun>& runs);
std::vector<Region> xycut_recurse(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                                  Region region, std::uint32_t depth);

enum class RegionKind : std::uint8_t {
  kProse = 0,
  kList = 1,
  kSparse = 2,
  kTabular = 3,
  kUndetermined = 4
};
RegionKind classify_region(const std::vector<TextSpan>& spans, const Region& region);
bool has_indent_pattern(const std::vector<float>& lefts, float line_height);

std::size_t count_distinct_lines(const std::vector<TextSpan>& spans, const Region& group);
float span_group_width(const std::vector<TextSpan>& spans, const Region& group);
std::size_t count_front_matter_keywords(std::string_view lower_text);

}  // namespace vostrel::pdf::layout
