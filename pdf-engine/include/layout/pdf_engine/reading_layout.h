#pragma once
// Layout and reading order of a page's spans: column recognition, the column
// gutter, the recursive XY-cut, rotation groups and region filters.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/rect.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// Settings of the XY-cut. Every caller passes the defaults.
struct XYCutConfig {
  std::uint64_t min_region_spans = 5;  // a region with fewer spans is not cut further
  float gap_ratio = 0.3f;
  float min_gap = 15.0f;
  bool columns_first = true;
  friend bool operator==(const XYCutConfig&, const XYCutConfig&) = default;
};

// Which step placed an OrderedSpan; only StructureTree is ever tested.
enum class OrderSource : std::uint8_t {
  kStructureTree = 0,
  kXyCut = 1,
  kArticleThread = 2,
  kVertical = 4,
  kStructureRemainder = 6,
};

// One element of a reading order; `order` is its position in the result.
struct OrderedSpan {
  TextSpan span;
  OrderSource source = OrderSource::kXyCut;
  std::size_t order = 0;
};

// Copies of the spans in column reading order for a column layout it
// recognises; none otherwise.
std::optional<std::vector<TextSpan>> order_spans_by_columns(const std::vector<TextSpan>& spans);

// True when the spans form more than one text column.
bool detect_text_columns(const std::vector<TextSpan>& spans);

// The x of the gap between two columns, when one is found.
std::optional<float> find_column_gutter(const std::vector<TextSpan>& spans);

// Whether more of the spans' letters run right to left than left to right
// (digits, marks and punctuation count for neither): such a page reads its
// columns from the right.
bool reads_right_to_left(const std::vector<TextSpan>& spans);

// The spans mirrored across x = 0, so that a right-to-left page's columns
// come first where a left-to-right reader looks first; mirroring twice
// gives the boxes back.
void mirror_spans(std::vector<TextSpan>& spans);

// The spans, moved in, in reading order; one element per input span. Never
// fails. `gutter` only steers the heading runs. A page that reads right to
// left has its columns, blocks and bands cut as its mirror image would be,
// each leaf's own rows still in page order.
std::vector<OrderedSpan> xycut_order(const XYCutConfig& config, std::vector<TextSpan> spans,
                                     std::optional<float> gutter);

// How a span box is matched against a region rectangle.
struct RegionFilterMode {
  enum class Kind : std::uint32_t { kIntersects = 0, kContained = 1, kOverlap = 2 };
  Kind kind = Kind::kIntersects;
  float threshold = 0;  // minimum overlap fraction, read by kOverlap only

  static RegionFilterMode intersects() { return {Kind::kIntersects, 0}; }
  static RegionFilterMode contained() { return {Kind::kContained, 0}; }
  static RegionFilterMode overlap(float fraction) { return {Kind::kOverlap, fraction}; }
  friend bool operator==(const RegionFilterMode&, const RegionFilterMode&) = default;
};

// Whether the span box `s` matches the region `r` under `mode`.
bool span_matches_region(const Rect& s, const Rect& r, RegionFilterMode mode);

// Copies of the spans, in order, that match none of the regions; an empty
// region list keeps every span.
std::vector<TextSpan> filter_spans_outside_regions(const std::vector<TextSpan>& spans,
                                                   const std::vector<Rect>& regions, RegionFilterMode mode);
// Copies of the spans, in order, that match the region.
std::vector<TextSpan> filter_spans_in_region(const std::vector<TextSpan>& spans, const Rect& region,
                                             RegionFilterMode mode);

// The same spans: groups of rotations within 0.5 degree of the group's first
// span, in order of first appearance, each in row-major order of its own
// turned frame.
std::vector<TextSpan> group_spans_by_rotation(std::vector<TextSpan> spans);

// The angle shared by at least half of the spans with non-blank text, when a
// rotated group holds them; none for upright pages.
std::optional<float> dominant_text_rotation(const std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
