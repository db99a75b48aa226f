#pragma once
// The first stage of ruled-table detection: a page's vector paths as clean
// axis-parallel ruling lines (segments, rectangle edges and thin bars;
// snapped, joined, stubs dropped, open table sides closed). Pure
// computation on 32-bit floats in PDF user space, y upwards.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/page_paths.h"
#include "util/result.h"

namespace vostrel::extractor::pdf_tables {

// Sorting puts vertical lines before horizontal ones.
enum class RulingOrientation : std::uint8_t { kVertical = 0, kHorizontal = 1 };

struct RulingLine {
  float position = 0;  // y of a horizontal line, x of a vertical one
  float start = 0;     // lower end along the line; never above `end`
  float end = 0;
  RulingOrientation orientation = RulingOrientation::kHorizontal;
  friend bool operator==(const RulingLine&, const RulingLine&) = default;
};

// The detector's work bound was reached; no partial result comes with it.
struct LimitExceeded {
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

// Lines beyond this make the pairwise stages too costly: the page has no
// ruled tables rather than a slow one.
inline constexpr std::size_t kMaxRulingLines = 1500;

// A rectangle as drawn: `is_rectangle_path`, or MoveTo, four LineTo back to
// the start and ClosePath with exactly axis-aligned corners, which it does
// not take.
bool is_drawn_rectangle(const std::vector<vostrel::pdf::PathSegment>& segments);

// Stroked with a positive line width, or filled.
bool painted_as_rule(const vostrel::pdf::PathObject& path);

// Filled, not stroked with a width, one rectangle thicker than a bar both
// ways: a panel or a cell's shading, whose edges are changes of colour.
bool is_filled_panel(const vostrel::pdf::PathObject& path);

// The rulings of the paths that are no filled panel, as the paths give
// them: neither sorted, snapped, joined nor pruned.
std::vector<RulingLine> drawn_rulings(const std::vector<vostrel::pdf::PathObject>& paths, bool painted_only,
                                      bool recovery_mode);

// A horizontal or vertical line between two points (extent over 0.1 along
// one axis, at most 0.1 across); none for dots, slants and non-finite points.
std::optional<RulingLine> ruling_from_points(float x0, float y0, float x1, float y1);
// The middle line of a bar at most 3.0 thick; none for boxes and empty or
// non-finite sizes.
std::optional<RulingLine> thin_rect_ruling(float x, float y, float w, float h);

// The page's ruling lines: vertical then horizontal, each by position and
// start, then the borders added to open-sided tables (not in recovery
// mode). `painted_only` skips paths that are neither stroked with a width
// nor filled; `recovery_mode` reads filled bars as single lines.
Result<std::vector<RulingLine>, LimitExceeded> prepare_ruling_lines(const std::vector<vostrel::pdf::PathObject>& paths,
                                                                    bool painted_only, bool recovery_mode);

}  // namespace vostrel::extractor::pdf_tables
