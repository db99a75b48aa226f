#pragma once
// A page's vector paths as axis-parallel ruling lines, for every table
// detector that reads rules: which paths give rules, how they are snapped,
// joined and pruned, and whether open table sides are closed are settings
// of one rule set, so each detector reads the same page its own way.
// Pure computation on 32-bit floats in PDF user space, y upwards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_engine/basic_result.h"
#include "pdf_engine/page_paths.h"

namespace vostrel::pdf {

// A horizontal segment has its y as position and its x extent as start and
// end; a vertical one the other way round. start <= end is not enforced.
struct RulingSegment {
  float position = 0;
  float start = 0;
  float end = 0;
  friend bool operator==(const RulingSegment&, const RulingSegment&) = default;
};

struct RulingSegments {
  std::vector<RulingSegment> horizontal;
  std::vector<RulingSegment> vertical;
};

// Sorting puts vertical lines before horizontal ones.
enum class RulingOrientation : std::uint8_t { kVertical = 0, kHorizontal = 1 };

struct RulingLine {
  float position = 0;  // y of a horizontal line, x of a vertical one
  float start = 0;     // lower end along the line; never above `end`
  float end = 0;
  RulingOrientation orientation = RulingOrientation::kHorizontal;
  friend bool operator==(const RulingLine&, const RulingLine&) = default;
};

enum class RulingSource : std::uint8_t {
  // One-line paths and rectangles by their stroke bounds: a thin one is one
  // rule, a box gives its four edges.
  kLinesAndBoxes,
  // Every straight edge of a path without curves, as drawn.
  kStraightEdges,
};

enum class ShortRulings : std::uint8_t {
  kDashRuns,  // kept only as one segment per run of dashes long enough
  kDropped,   // stubs: tick marks, bar ends
};

enum class RulingOrder : std::uint8_t {
  kNanLast,  // -0 and +0 one position, NaN after every number
  kTotal,    // IEEE total order
};

struct RulingRules {
  RulingSource source = RulingSource::kLinesAndBoxes;
  // Skip paths neither stroked with a width nor filled.
  bool painted_only = false;
  // kLinesAndBoxes: skip an unstroked filled box when a box of its colour
  // encloses it and the rules already outline it (a cell background).
  bool skip_ruled_backgrounds = false;
  // kStraightEdges: skip filled panels (`is_filled_panel`).
  bool skip_filled_panels = false;
  // kStraightEdges: a filled, unstroked thin bar is its middle line.
  bool filled_bars_as_rules = false;
  RulingOrder order = RulingOrder::kNanLast;
  // Positions within this of a run's first snap to it.
  float snap = 3.0f;
  // Collinear pieces whose gap is at most this join.
  float join_gap = 3.0f;
  // Shorter rulings are dashes or stubs.
  float min_length = 5.0f;
  ShortRulings short_rulings = ShortRulings::kDashRuns;
  std::size_t dash_run_count = 3;
  float dash_run_extent = 50.0f;
  // Add left and right borders to stacks of rules crossed by inner uprights.
  bool close_open_sides = false;
  // More lines than this make the pairwise stages too costly; 0: no bound.
  std::size_t max_lines = 0;
};

// Lines beyond this make a page's ruled-table search too costly: the page
// has no ruled tables rather than a slow one.
inline constexpr std::size_t kMaxRulingLines = 1500;

// The spatial table detector's rules: one-line paths and boxes, snap 3,
// dash runs of at least 3 spanning 50, ruled backgrounds skipped.
inline constexpr RulingRules kGridRulings{.skip_ruled_backgrounds = true};

// The ruled-table detector's rules: every edge of curve-free paths, snap
// 1.5, stubs under 5 dropped, open sides closed, at most kMaxRulingLines.
inline constexpr RulingRules kRuledTableRulings{
    .source = RulingSource::kStraightEdges,
    .order = RulingOrder::kTotal,
    .snap = 1.5f,
    .short_rulings = ShortRulings::kDropped,
    .close_open_sides = true,
    .max_lines = kMaxRulingLines,
};

// The ruled-table rules of one pass: `painted_only` as asked; a recovering
// pass reads filled bars as lines and closes no sides.
constexpr RulingRules ruled_table_rulings(bool painted_only, bool recovery) {
  RulingRules r = kRuledTableRulings;
  r.painted_only = painted_only;
  r.filled_bars_as_rules = recovery;
  r.close_open_sides = !recovery;
  return r;
}

// MoveTo then LineTo, optionally followed by ClosePath.
bool is_straight_line_path(const std::vector<PathSegment>& segments);

// A rectangle as drawn: `is_rectangle_path`, or MoveTo, four LineTo back to
// the start and ClosePath with exactly axis-aligned corners, which it does
// not take.
bool is_drawn_rectangle(const std::vector<PathSegment>& segments);

// Stroked with a positive line width, or filled.
bool painted_as_rule(const PathObject& path);

// Filled, not stroked with a width, one rectangle thicker than a bar both
// ways: a panel or a cell's shading, whose edges are changes of colour.
bool is_filled_panel(const PathObject& path);

// A horizontal or vertical line between two points (extent over 0.1 along
// one axis, at most 0.1 across); none for dots, slants and non-finite points.
std::optional<RulingLine> ruling_from_points(float x0, float y0, float x1, float y1);

// The middle line of a bar at most 3.0 thick; none for boxes and empty or
// non-finite sizes.
std::optional<RulingLine> thin_rect_ruling(float x, float y, float w, float h);

// The rulings the paths draw under `rules`, in page order: neither snapped,
// joined nor pruned.
RulingSegments collect_ruling_segments(const std::vector<PathObject>& paths,
                                       const RulingRules& rules = kGridRulings);

// Snaps, joins and prunes segments of one orientation in place, ordered by
// position and start; dash runs, when kept, come last. Snapping measures
// to the run's first position, so a slow drift does not chain into one
// line; only pieces of one run join.
void merge_ruling_segments(std::vector<RulingSegment>& segments, const RulingRules& rules = kGridRulings);

struct RulingLimitReached {
  std::size_t limit = 0;
  friend bool operator==(const RulingLimitReached&, const RulingLimitReached&) = default;
};

// Collected and merged rulings, vertical then horizontal, then the borders
// added to open-sided tables when the rules close them. More lines than
// `max_lines`, before or after closing, are an error.
BasicResult<std::vector<RulingLine>, RulingLimitReached> prepare_ruling_lines(const std::vector<PathObject>& paths,
                                                                               const RulingRules& rules);

}  // namespace vostrel::pdf
