/*
 * Turns vector paths into axis-parallel ruling lines in a fixed sequence: read the segments, sort,
 * snap near positions together, join pieces, drop stubs, then close open table sides. Segments are
 * read through ruling_from_points, directly or by way of thin_rect_ruling, so slants and dots
 * never enter the list. The order matters: snapping needs sorted positions, and joining needs
 * positions made exactly equal. A second entry point stops after reading and leaves filled panels
 * out.
 */
#include "extractor/pdf_tables/ruling_lines.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;

// Extents at or below this count as no extent: a line's wobble, a dot.
constexpr float kAxisTolerance = 0.1f;
// Bars thicker than this are boxes, not rules.
constexpr float kMaxBarThickness = 3.0f;
// Lines this close across snap to one position.
constexpr float kSnapDistance = 1.5f;
// Pieces this close along a line join (dashes, cell-by-cell strokes).
constexpr float kJoinGap = 3.0f;
// Shorter lines are stubs (tick marks, bar ends).
constexpr float kMinLineLength = 5.0f;
// Ends of stacked rules this close count as one extent.
constexpr float kExtentTolerance = 1.5f;
// A stack needs this many rules before its sides are closed.
constexpr std::size_t kMinStackRules = 3;
// Inner verticals a band needs before borders are added around it.
constexpr std::size_t kMinInnerVerticals = 2;

// IEEE total order on floats (-0.0 before +0.0, NaN at the ends).
std::int32_t total_order_key(float f) {
  // Read as integers, negative floats run backwards, so their lower 31 bits are flipped to make
  // integer order follow numeric order. -0.0 becomes -1, just before +0.0 at 0.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}
bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

bool filled_not_stroked(const pdf::PathObject& p) {
  return p.fill_color.has_value() && !(p.stroke_color.has_value() && p.line_width > 0);
}

void add(std::vector<RulingLine>& out, std::optional<RulingLine> line) {
  if (line) out.push_back(*line);
}

void path_lines(const pdf::PathObject& path, bool recovery_mode, std::vector<RulingLine>& out) {
  using K = pdf::PathSegmentKind;
  // One curve rejects the whole path, straight segments included, so this check runs before any
  // line is added.
  for (const pdf::PathSegment& s : path.segments) {
    if (s.kind == K::kCurveTo) return;
  }
  const bool bar_fill = recovery_mode && filled_not_stroked(path);
  if (bar_fill && is_drawn_rectangle(path.segments)) {
    add(out, thin_rect_ruling(path.bbox.x, path.bbox.y, path.bbox.width, path.bbox.height));
    return;
  }
  // Flags beside plain points: g++ 12 misreads optional points as unset.
  float cx = 0, cy = 0, sx = 0, sy = 0;
  bool has_current = false, has_start = false;
  for (const pdf::PathSegment& s : path.segments) {
    switch (s.kind) {
      case K::kMoveTo:
        cx = sx = s.x1;
        cy = sy = s.y1;
        has_current = has_start = true;
        break;
      case K::kLineTo:
        if (has_current) add(out, ruling_from_points(cx, cy, s.x1, s.y1));
        cx = s.x1;
        cy = s.y1;
        has_current = true;
        break;
      case K::kClosePath:
        if (has_current && has_start) add(out, ruling_from_points(cx, cy, sx, sy));
        cx = sx;
        cy = sy;
        has_current = has_start;
        break;
      case K::kRect: {
        const float x = s.x(), y = s.y(), w = s.width(), h = s.height();
        if (bar_fill) {
          // Sizes may be negative, which thin_rect_ruling refuses: x 100 with width -40 is passed
          // on as x 60 with width 40.
          add(out, thin_rect_ruling(std::min(x, x + w), std::min(y, y + h), std::fabs(w), std::fabs(h)));
        } else {
          add(out, ruling_from_points(x, y, x + w, y));
          add(out, ruling_from_points(x + w, y, x + w, y + h));
          add(out, ruling_from_points(x + w, y + h, x, y + h));
          add(out, ruling_from_points(x, y + h, x, y));
        }
        has_current = false;
        break;
      }
      case K::kCurveTo: break;
    }
  }
}

// Adds left and right borders between neighbouring rules of a stack with one shared extent.
// Horizontals must come in ascending by position, so that `a` is never above `b` and the new lines
// keep start at or below end. Rules at y 100, 120 and 140 from x 50 to 300, with verticals at x
// 130 and 210 from 100 to 140, gain borders at x 50 and 300 in both bands: four lines.
void close_open_sides(std::vector<RulingLine>& lines) {
  // Copied because `lines` grows below, and references into it would not survive a push_back.
  std::vector<RulingLine> horizontals;
  for (const RulingLine& l : lines) {
    if (l.orientation == RulingOrientation::kHorizontal) horizontals.push_back(l);
  }
  const auto same_extent = [](const RulingLine& a, const RulingLine& b) {
    return std::fabs(a.start - b.start) <= kExtentTolerance && std::fabs(a.end - b.end) <= kExtentTolerance;
  };
  for (std::size_t i = 0; i < horizontals.size(); ++i) {
    const RulingLine& h = horizontals[i];
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = same_extent(horizontals[j], h);
    // A rule matching an earlier one does not start a stack of its own; otherwise the same borders
    // would be added once per rule.
    if (seen) continue;
    std::vector<RulingLine> group;
    for (const RulingLine& g : horizontals) {
      if (same_extent(g, h)) group.push_back(g);
    }
    if (group.size() < kMinStackRules) continue;
    for (std::size_t k = 0; k + 1 < group.size(); ++k) {
      const RulingLine& a = group[k];
      const RulingLine& b = group[k + 1];
      std::size_t crossing = 0;
      for (const RulingLine& v : lines) {
        // Only verticals clear of both ends and spanning the whole band count, so sides already
        // drawn, or just added, are not taken for inner columns.
        if (v.orientation == RulingOrientation::kVertical && h.start + kExtentTolerance < v.position &&
            v.position < h.end - kExtentTolerance && v.start <= a.position + kExtentTolerance &&
            v.end >= b.position - kExtentTolerance) {
          ++crossing;
        }
      }
      if (crossing < kMinInnerVerticals) continue;
      lines.push_back({h.start, a.position, b.position, RulingOrientation::kVertical});
      lines.push_back({h.end, a.position, b.position, RulingOrientation::kVertical});
    }
  }
}

}  // namespace

bool painted_as_rule(const pdf::PathObject& p) {
  return (p.stroke_color.has_value() && p.line_width > 0) || p.fill_color.has_value();
}

bool is_filled_panel(const pdf::PathObject& p) {
  return filled_not_stroked(p) && is_drawn_rectangle(p.segments) &&
         std::fabs(p.bbox.width) > kMaxBarThickness && std::fabs(p.bbox.height) > kMaxBarThickness;
}

std::vector<RulingLine> drawn_rulings(const std::vector<pdf::PathObject>& paths, bool painted_only,
                                      bool recovery_mode) {
  std::vector<RulingLine> lines;
  for (const pdf::PathObject& path : paths) {
    if ((painted_only && !painted_as_rule(path)) || is_filled_panel(path)) continue;
    path_lines(path, recovery_mode, lines);
  }
  return lines;
}

std::optional<RulingLine> ruling_from_points(float x0, float y0, float x1, float y1) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
  const float dx = std::fabs(x1 - x0);
  const float dy = std::fabs(y1 - y0);
  // One extent must exceed the tolerance and the other must not. Points (10, 20.0) and (60, 20.08)
  // give a horizontal at y 20.04 from 10 to 60.
  if (dx > kAxisTolerance && dy <= kAxisTolerance) {
    return RulingLine{(y0 + y1) * 0.5f, std::min(x0, x1), std::max(x0, x1), RulingOrientation::kHorizontal};
  }
  if (dx <= kAxisTolerance && dy > kAxisTolerance) {
    return RulingLine{(x0 + x1) * 0.5f, std::min(y0, y1), std::max(y0, y1), RulingOrientation::kVertical};
  }
  return std::nullopt;
}

bool is_drawn_rectangle(const std::vector<pdf::PathSegment>& s) {
  if (pdf::is_rectangle_path(s)) return true;
  using K = pdf::PathSegmentKind;
  if (s.size() != 6 || s[0].kind != K::kMoveTo || s[5].kind != K::kClosePath) return false;
  for (int i = 1; i <= 4; ++i) {
    if (s[i].kind != K::kLineTo) return false;
  }
  if (s[4].x1 != s[0].x1 || s[4].y1 != s[0].y1) return false;
  const float x0 = s[0].x1, y0 = s[0].y1, x1 = s[1].x1, y1 = s[1].y1;
  const float x2 = s[2].x1, y2 = s[2].y1, x3 = s[3].x1, y3 = s[3].y1;
  // Corners are compared exactly, without tolerance. The two alternatives are a first edge going
  // vertically and one going horizontally.
  return (x0 == x1 && y1 == y2 && x2 == x3 && y3 == y0) || (y0 == y1 && x1 == x2 && y2 == y3 && x3 == x0);
}

std::optional<RulingLine> thin_rect_ruling(float x, float y, float w, float h) {
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return std::nullopt;
  if (std::min(w, h) > kMaxBarThickness) return std::nullopt;
  // A bar at (50, 100), 200 wide and 1 high, gives y 100.5 from 50 to 250. Equal sides fall
  // through to the vertical case.
  if (w > h) return ruling_from_points(x, y + h * 0.5f, x + w, y + h * 0.5f);
  return ruling_from_points(x + w * 0.5f, y, x + w * 0.5f, y + h);
}

Result<std::vector<RulingLine>, LimitExceeded> prepare_ruling_lines(const std::vector<pdf::PathObject>& paths,
                                                                    bool painted_only, bool recovery_mode) {
  std::vector<RulingLine> lines;
  for (const pdf::PathObject& path : paths) {
    if (painted_only && !painted_as_rule(path)) continue;
    path_lines(path, recovery_mode, lines);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const RulingLine& a, const RulingLine& b) {
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    if (total_order_key(a.position) != total_order_key(b.position)) return total_less(a.position, b.position);
    return total_less(a.start, b.start);
  });
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t j = i + 1;
    // Distance is measured from the first line of the run, not from the neighbour, so a run cannot
    // creep: 100.0, 101.2 and 102.0 become 100.0, 100.0 and 102.0.
    while (j < lines.size() && lines[j].orientation == lines[i].orientation &&
           lines[j].position - lines[i].position <= kSnapDistance) {
      lines[j].position = lines[i].position;
      ++j;
    }
    // A snapped run mixes lines from different positions, so starts may be out of order; the join
    // below compares only with the last line and needs them ascending.
    std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const RulingLine& a, const RulingLine& b) { return total_less(a.start, b.start); });
    i = j;
  }
  std::vector<RulingLine> joined;
  for (const RulingLine& l : lines) {
    if (!joined.empty()) {
      RulingLine& last = joined.back();
      if (last.orientation == l.orientation && last.position == l.position && last.end + kJoinGap >= l.start) {
        last.end = std::max(last.end, l.end);
        continue;
      }
    }
    joined.push_back(l);
  }
  // Must follow the join: each of those dashes is only 4 long and would be lost alone.
  std::erase_if(joined, [](const RulingLine& l) { return l.end - l.start < kMinLineLength; });
  // Checked before close_open_sides to bound its nested loops, and again afterwards because that
  // step adds lines. Exactly 1500 passes.
  if (joined.size() > kMaxRulingLines) return unexpected(LimitExceeded{});
  if (!recovery_mode && !joined.empty()) {
    close_open_sides(joined);
    if (joined.size() > kMaxRulingLines) return unexpected(LimitExceeded{});
  }
  return joined;
}

}  // namespace vostrel::extractor::pdf_tables
