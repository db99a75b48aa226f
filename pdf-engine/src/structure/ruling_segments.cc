/*
 * Collects horizontal and vertical rules from drawn paths and tidies them into a list of lines.
 * The rules come either edge by edge from each path or from whole lines and rectangles, where
 * fills already framed by rules can be left out. Merging then snaps positions that nearly agree,
 * joins pieces along them, and drops short pieces or rebuilds dashed rules from them.
 * prepare_ruling_lines runs the whole chain for both orientations, can add missing side borders,
 * and reports when the line limit is passed.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_lines.h"

namespace vostrel::pdf {
namespace {

using K = PathSegmentKind;

// Box-edge tolerance of the ruled-background test.
constexpr float kSnap = 3.0f;
// Position windows of the outline index: wider than the snap, so rounding at
// their bounds loses nothing; the exact tests decide.
constexpr float kSlack = kSnap + 1.0f;

bool unstroked_fill(const PathObject& p) {
  return p.fill_color && (!p.stroke_color || !(p.line_width > 0));
}

struct Box {
  const PathObject* path;
  float x0, y0, x1, y1;
};

// Segments of one orientation ordered by position (NaN left out: it is near
// nothing), for the questions of the outline test below.
std::vector<const RulingSegment*> by_position(const std::vector<RulingSegment>& segments) {
  // The pointers refer into the given vector, so it must not be changed or destroyed while they
  // are in use.
  std::vector<const RulingSegment*> out;
  for (const RulingSegment& s : segments)
    if (!std::isnan(s.position)) out.push_back(&s);
  std::stable_sort(out.begin(), out.end(), [](const RulingSegment* a, const RulingSegment* b) {
    return a->position < b->position;
  });
  return out;
}
auto first_at_or_above(const std::vector<const RulingSegment*>& sorted, float v) {
  return std::lower_bound(sorted.begin(), sorted.end(), v,
                          [](const RulingSegment* s, float x) { return s->position < x; });
}

// Whether the merged rules already outline the box on all four sides: rules
// a along the bottom and b along the top, and upright rules at the left
// between max(a.start, b.start) - 3 and x0 + 3 and at the right between
// x1 - 3 and min(a.end, b.end) + 3. The left test only needs the rightmost
// upright rule left of x0 + 3 (pl) to reach max(a.start, b.start) - 3, and
// the right one the leftmost upright rule right of x1 - 3 (pr); those bounds
// split into one test on a and one on b, so no pair of rules is tried.
class OutlineIndex {
 public:
  explicit OutlineIndex(const RulingSegments& merged)
      : h_(by_position(merged.horizontal)), v_(by_position(merged.vertical)) {}

  bool ruled(const Box& box) const {
    if (h_.empty() || v_.empty()) return false;
    auto along = [&](const RulingSegment& s, float y) {
      return std::fabs(s.position - y) <= kSnap && s.start <= box.x0 + kSnap &&
             s.end >= box.x1 - kSnap;
    };
    // The rules along either edge bound how far out the side rules can be.
    float reach_left = NAN, reach_right = NAN;
    // With a bottom rule from 90 to 310 and a top rule from 98 to 302, the side rules are sought
    // between 87 and 313. fmin and fmax ignore the starting NaN, so a NaN left over means that no
    // rule runs along either edge.
    for (float y : {box.y0, box.y1})
      for (auto it = first_at_or_above(h_, y - kSlack);
           it != h_.end() && (*it)->position <= y + kSlack; ++it)
        if (along(**it, y)) {
          reach_left = std::fmin(reach_left, (*it)->start - kSnap);
          reach_right = std::fmax(reach_right, (*it)->end + kSnap);
        }
    if (std::isnan(reach_left) || std::isnan(reach_right)) return false;
    auto upright = [&](const RulingSegment& s) {
      return s.start <= box.y0 + kSnap && s.end >= box.y1 - kSnap;
    };
    std::optional<float> pl, pr;
    // Starts just past x0 + 3 and walks down, so the first upright rule met is the rightmost; once
    // a position falls below reach_left, the rest lie further out still.
    auto past_left =
        std::upper_bound(v_.begin(), v_.end(), box.x0 + kSnap,
                         [](float x, const RulingSegment* s) { return x < s->position; });
    for (auto it = past_left; it != v_.begin();) {
      --it;
      if (!((*it)->position >= reach_left)) break;
      if (upright(**it)) {
        pl = (*it)->position;
        break;
      }
    }
    if (!pl) return false;
    for (auto it = first_at_or_above(v_, box.x1 - kSnap);
         it != v_.end() && (*it)->position <= reach_right; ++it) {
      if (upright(**it)) {
        pr = (*it)->position;
        break;
      }
    }
    if (!pr) return false;
    // The reach came from both edges together, so each edge still has to show a rule of its own
    // that meets both chosen sides. With a top rule from 98 to 302 and a bottom rule from 90, a
    // left side at 90 is within reach but fails at the top, being left of 95.
    auto closes = [&](float y) {
      for (auto it = first_at_or_above(h_, y - kSlack);
           it != h_.end() && (*it)->position <= y + kSlack; ++it) {
        const RulingSegment& s = **it;
        if (along(s, y) && *pl >= s.start - kSnap && *pr <= s.end + kSnap) return true;
      }
      return false;
    };
    return closes(box.y0) && closes(box.y1);
  }

 private:
  std::vector<const RulingSegment*> h_, v_;
};

// Unstroked filled boxes by colour, bottom edge and left edge, each run of
// one colour and one bottom with a running maximum of the right edge, so
// "is there a box of this colour with its bottom near y0 reaching left of A
// and right of B" needs no scan of the boxes that share that bottom.
class BandIndex {
 public:
  // Keeps a reference to boxes, which must outlive the index and stay unchanged. The entries of
  // fills must name boxes with a fill colour, since it is read without a check.
  BandIndex(const std::vector<Box>& boxes, const std::vector<std::size_t>& fills) : boxes_(boxes) {
    for (std::size_t i : fills) {
      const Box& b = boxes[i];
      const RgbFloat& c = *b.path->fill_color;
      // NaN is neither less than nor equal to anything and would break the sort and the searches.
      if (std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b) || std::isnan(b.y0) ||
          std::isnan(b.x0))
        continue;
      // + 0.0f makes -0 and +0 one colour, as == has it.
      entries_.push_back({{c.r + 0.0f, c.g + 0.0f, c.b + 0.0f}, b.y0, b.x0, i});
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.colour != b.colour) return a.colour < b.colour;
      if (a.y0 != b.y0) return a.y0 < b.y0;
      return a.x0 < b.x0;
    });
    right_.resize(entries_.size());
    // Restarting the maximum at each run keeps right edges of another colour or bottom out of it.
    // For right edges 200, 310 and 250 in one run, right_ holds 200, 310 and 310.
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      const bool run_start = k == 0 || entries_[k].colour != entries_[k - 1].colour ||
                             entries_[k].y0 != entries_[k - 1].y0;
      const float x1 = boxes_[entries_[k].box].x1;
      right_[k] = run_start ? x1 : std::fmax(right_[k - 1], x1);
    }
  }

  // Another box of the same colour with its bottom and top within 3 of the
  // box's, reaching more than 3 past it on both sides.
  bool encloses(std::size_t i) const {
    const Box& box = boxes_[i];
    const RgbFloat& c = *box.path->fill_color;
    const std::array<float, 3> colour{c.r + 0.0f, c.g + 0.0f, c.b + 0.0f};
    const float lo = box.y0 - kSnap, hi = box.y0 + kSnap;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{colour, lo},
                               [](const Entry& e, const auto& key) {
                                 if (e.colour != key.first) return e.colour < key.first;
                                 return e.y0 < key.second;
                               });
    while (it != entries_.end() && it->colour == colour && it->y0 <= hi) {
      const auto run_end = std::upper_bound(it, entries_.end(), std::pair{colour, it->y0},
                                            [](const auto& key, const Entry& e) {
                                              if (key.first != e.colour)
                                                return key.first < e.colour;
                                              return key.second < e.y0;
                                            });
      const auto left_of = std::lower_bound(it, run_end, box.x0 - kSnap,
                                            [](const Entry& e, float v) { return e.x0 < v; });
      // The entries before left_of start more than 3 left of the box. If the largest right edge
      // among them falls short, the run is passed over without a scan; otherwise they are tested
      // one by one, as the top edge is not part of the sort key.
      if (left_of != it &&
          right_[static_cast<std::size_t>(left_of - entries_.begin()) - 1] > box.x1 + kSnap) {
        for (auto e = it; e != left_of; ++e) {
          const Box& o = boxes_[e->box];
          if (e->box != i && o.x1 > box.x1 + kSnap && std::fabs(o.y1 - box.y1) <= kSnap)
            return true;
        }
      }
      it = run_end;
    }
    return false;
  }

 private:
  struct Entry {
    std::array<float, 3> colour;
    float y0, x0;
    std::size_t box;
  };
  const std::vector<Box>& boxes_;
  std::vector<Entry> entries_;
  std::vector<float> right_;  // largest x1 from the run's start up to each entry
};


// Extents at or below this count as no extent: a line's wobble, a dot.
constexpr float kAxisTolerance = 0.1f;
// Bars thicker than this are boxes, not rules.
constexpr float kMaxBarThickness = 3.0f;
// Ends of stacked rules this close count as one extent.
constexpr float kExtentTolerance = 1.5f;
// A stack needs this many rules before its sides are closed.
constexpr std::size_t kMinStackRules = 3;
// Inner verticals a band needs before borders are added around it.
constexpr std::size_t kMinInnerVerticals = 2;

bool filled_not_stroked(const PathObject& p) {
  return p.fill_color.has_value() && !(p.stroke_color.has_value() && p.line_width > 0);
}

bool position_less(RulingOrder order, float a, float b) {
  return order == RulingOrder::kTotal ? total_order_f32(a, b) < 0 : compare_f32(a, b) < 0;
}

void add(RulingSegments& out, std::optional<RulingLine> line) {
  if (!line) return;
  (line->orientation == RulingOrientation::kHorizontal ? out.horizontal : out.vertical)
      .push_back({line->position, line->start, line->end});
}

void straight_edges(const PathObject& path, bool bars_as_rules, RulingSegments& out) {
  // A curve anywhere rejects the whole path, and the check comes first so that no edge is added
  // before the curve is met.
  for (const PathSegment& s : path.segments) {
    if (s.kind == K::kCurveTo) return;
  }
  const bool bar_fill = bars_as_rules && filled_not_stroked(path);
  // A filled rectangle treated as a bar gives one centre line rather than four edges. One thicker
  // than 3 both ways gives nothing at all, as thin_rect_ruling turns it down and the path ends
  // here.
  if (bar_fill && is_drawn_rectangle(path.segments)) {
    add(out, thin_rect_ruling(path.bbox.x, path.bbox.y, path.bbox.width, path.bbox.height));
    return;
  }
  // Flags beside plain points: g++ 12 misreads optional points as unset.
  float cx = 0, cy = 0, sx = 0, sy = 0;
  bool has_current = false, has_start = false;
  for (const PathSegment& s : path.segments) {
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
          add(out, thin_rect_ruling(std::min(x, x + w), std::min(y, y + h), std::fabs(w), std::fabs(h)));
        } else {
          add(out, ruling_from_points(x, y, x + w, y));
          add(out, ruling_from_points(x + w, y, x + w, y + h));
          add(out, ruling_from_points(x + w, y + h, x, y + h));
          add(out, ruling_from_points(x, y + h, x, y));
        }
        // No edge may run on from the point before the rectangle, so a line straight after it adds
        // nothing and only sets a new current point.
        has_current = false;
        break;
      }
      case K::kCurveTo: break;
    }
  }
}

RulingSegments lines_and_boxes(const std::vector<PathObject>& paths, const RulingRules& rules) {
  RulingSegments out;
  std::vector<Box> boxes;
  for (const PathObject& p : paths) {
    if (rules.painted_only && !painted_as_rule(p)) continue;
    const bool rect = is_rectangle_path(p.segments);
    if (!rect && !is_straight_line_path(p.segments)) continue;
    const Rect& bb = p.bbox;
    const Rect sb = path_stroke_bounds(p);
    // Thin shapes become one rule along the middle of their stroke bounds, and other rectangles
    // wait as boxes. A line that slants clearly is neither and drops out.
    if (std::fabs(bb.height) < 2 && std::fabs(sb.width) >= std::fabs(sb.height)) {
      out.horizontal.push_back({sb.y + sb.height / 2, sb.x, sb.x + sb.width});
    } else if (std::fabs(bb.width) < 2 && std::fabs(sb.height) >= std::fabs(sb.width)) {
      out.vertical.push_back({sb.x + sb.width / 2, sb.y, sb.y + sb.height});
    } else if (rect) {
      boxes.push_back({&p, bb.x, bb.y, bb.x + bb.width, bb.y + bb.height});
    }
  }
  if (boxes.empty()) return out;
  std::vector<std::size_t> fills;
  RulingSegments merged;  // the outline index points into it
  std::optional<BandIndex> bands;
  std::optional<OutlineIndex> outline;
  if (rules.skip_ruled_backgrounds) {
    // Works on a copy because the caller gets the unmerged segments. Both merges must be done
    // before the outline index is built, as it keeps pointers into merged.
    merged = out;
    merge_ruling_segments(merged.horizontal, rules);
    merge_ruling_segments(merged.vertical, rules);
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (unstroked_fill(*boxes[i].path)) fills.push_back(i);
    bands.emplace(boxes, fills);
    outline.emplace(merged);
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    // A fill is left out only if a wider box of its colour spans it and drawn rules already frame
    // it; either alone is not enough. The outline was built before box edges are added to out, so
    // the order of the boxes does not affect the answer.
    if (bands && unstroked_fill(*b.path) && !std::isnan(b.y0) && bands->encloses(i) && outline->ruled(b))
      continue;
    out.horizontal.push_back({b.y0, b.x0, b.x1});
    out.horizontal.push_back({b.y1, b.x0, b.x1});
    out.vertical.push_back({b.x0, b.y0, b.y1});
    out.vertical.push_back({b.x1, b.y0, b.y1});
  }
  return out;
}

// Adds side borders to stacks of rules with equal extents. Rules at y 10, 30 and 50 from 100 to
// 400, crossed by verticals at 200 and 300 that run from 10 to 50, form two bands; each gets a
// vertical at 100 and one at 400, so four lines are added.
void close_open_sides(std::vector<RulingLine>& lines) {
  // A copy, because lines grows inside the loop and references into it would not survive a
  // push_back.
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
    // A rule whose extent matches an earlier one is skipped, so the same stack is not closed
    // twice; the first rule's ends place the sides.
    for (std::size_t j = 0; j < i && !seen; ++j) seen = same_extent(horizontals[j], h);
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
        // The outer borders do not count as inner, so a vertical has to stand more than 1.5 inside
        // both ends; it also has to reach a and b to within 1.5.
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

bool is_straight_line_path(const std::vector<PathSegment>& s) {
  const bool shape = s.size() == 2 || (s.size() == 3 && s[2].kind == K::kClosePath);
  return shape && s[0].kind == K::kMoveTo && s[1].kind == K::kLineTo;
}

bool is_drawn_rectangle(const std::vector<PathSegment>& s) {
  if (is_rectangle_path(s)) return true;
  if (s.size() != 6 || s[0].kind != K::kMoveTo || s[5].kind != K::kClosePath) return false;
  for (std::size_t i = 1; i <= 4; ++i) {
    if (s[i].kind != K::kLineTo) return false;
  }
  // The fourth line must come back to the start, and the comparisons are exact, so corners off by
  // a rounding step fail. The alternatives are an outline begun with its upright edge and one
  // begun with its level edge: 0,0 to 10,0 to 10,5 to 0,5 matches the second.
  if (s[4].x1 != s[0].x1 || s[4].y1 != s[0].y1) return false;
  const float x0 = s[0].x1, y0 = s[0].y1, x1 = s[1].x1, y1 = s[1].y1;
  const float x2 = s[2].x1, y2 = s[2].y1, x3 = s[3].x1, y3 = s[3].y1;
  return (x0 == x1 && y1 == y2 && x2 == x3 && y3 == y0) || (y0 == y1 && x1 == x2 && y2 == y3 && x3 == x0);
}

bool painted_as_rule(const PathObject& p) {
  return (p.stroke_color.has_value() && p.line_width > 0) || p.fill_color.has_value();
}

bool is_filled_panel(const PathObject& p) {
  return filled_not_stroked(p) && is_drawn_rectangle(p.segments) &&
         std::fabs(p.bbox.width) > kMaxBarThickness && std::fabs(p.bbox.height) > kMaxBarThickness;
}

// Exactly one direction may have an extent above 0.1. The points 10,50 and 200,50.08 give a
// horizontal rule at 50.04 from 10 to 200; slanted lines, dots and non-finite points give nothing.
// The ends are ordered, so start never exceeds end.
std::optional<RulingLine> ruling_from_points(float x0, float y0, float x1, float y1) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
  const float dx = std::fabs(x1 - x0);
  const float dy = std::fabs(y1 - y0);
  if (dx > kAxisTolerance && dy <= kAxisTolerance) {
    return RulingLine{(y0 + y1) * 0.5f, std::min(x0, x1), std::max(x0, x1), RulingOrientation::kHorizontal};
  }
  if (dx <= kAxisTolerance && dy > kAxisTolerance) {
    return RulingLine{(x0 + x1) * 0.5f, std::min(y0, y1), std::max(y0, y1), RulingOrientation::kVertical};
  }
  return std::nullopt;
}

// The rule runs through the middle along the longer side: a bar at 100,50 that is 200 wide and 1
// high becomes a horizontal rule at 50.5 from 100 to 300. A square counts as vertical. x and y
// need no check here, as ruling_from_points refuses non-finite ends.
std::optional<RulingLine> thin_rect_ruling(float x, float y, float w, float h) {
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return std::nullopt;
  if (std::min(w, h) > kMaxBarThickness) return std::nullopt;
  if (w > h) return ruling_from_points(x, y + h * 0.5f, x + w, y + h * 0.5f);
  return ruling_from_points(x + w * 0.5f, y, x + w * 0.5f, y + h);
}

// skip_filled_panels and filled_bars_as_rules act only on the edge-by-edge source,
// skip_ruled_backgrounds only on lines and boxes; painted_only holds for both.
RulingSegments collect_ruling_segments(const std::vector<PathObject>& paths, const RulingRules& rules) {
  if (rules.source == RulingSource::kLinesAndBoxes) return lines_and_boxes(paths, rules);
  RulingSegments out;
  for (const PathObject& path : paths) {
    if (rules.painted_only && !painted_as_rule(path)) continue;
    if (rules.skip_filled_panels && is_filled_panel(path)) continue;
    straight_edges(path, rules.filled_bars_as_rules, out);
  }
  return out;
}

void merge_ruling_segments(std::vector<RulingSegment>& segments, const RulingRules& rules) {
  if (segments.empty()) return;
  const RulingOrder order = rules.order;
  std::stable_sort(segments.begin(), segments.end(), [order](const RulingSegment& a, const RulingSegment& b) {
    return position_less(order, a.position, b.position);
  });
  // Run numbers beside the segments: pieces of different runs never join,
  // whatever their positions compare as (infinities, NaN).
  std::vector<std::pair<RulingSegment, std::size_t>> runs;
  runs.reserve(segments.size());
  float run_first = segments[0].position;
  std::size_t run = 0;
  runs.push_back({segments[0], run});
  for (std::size_t i = 1; i < segments.size(); ++i) {
    RulingSegment s = segments[i];
    // Compared with the first position of the run and not the previous one, so a run cannot creep:
    // with snap 3, the positions 100, 102 and 104 give 100 twice and then a new run at 104.
    if (std::fabs(s.position - run_first) <= rules.snap) {
      s.position = run_first;
    } else {
      run_first = s.position;
      ++run;
    }
    runs.push_back({s, run});
  }
  // Snapping made the positions within a run equal, so the start can now order its pieces, which
  // the join below needs.
  std::stable_sort(runs.begin(), runs.end(), [order](const auto& a, const auto& b) {
    if (position_less(order, a.first.position, b.first.position)) return true;
    if (position_less(order, b.first.position, a.first.position)) return false;
    return position_less(order, a.first.start, b.first.start);
  });
  std::vector<RulingSegment> joined;
  joined.reserve(segments.size());
  std::size_t last_run = 0;
  for (const auto& [s, r] : runs) {
    if (!joined.empty() && r == last_run) {
      RulingSegment& last = joined.back();
      if (s.start <= last.end + rules.join_gap) {
        // The larger end is kept because a piece can lie inside the one before: 10 to 100 followed
        // by 20 to 50 stays 10 to 100.
        last.end = std::max(last.end, s.end);
        continue;
      }
    }
    joined.push_back(s);
    last_run = r;
  }
  if (rules.short_rulings == ShortRulings::kDropped) {
    std::erase_if(joined, [&](const RulingSegment& s) { return s.end - s.start < rules.min_length; });
    segments = std::move(joined);
    return;
  }
  std::vector<RulingSegment> result;
  std::map<std::int32_t, std::vector<RulingSegment>> dashes;
  for (const RulingSegment& s : joined) {
    if (s.end - s.start >= rules.min_length) {
      result.push_back(s);
    } else {
      dashes[saturating_round<std::int32_t>(s.position * 10.0f)].push_back(s);
    }
  }
  // Short pieces at one position, to a tenth, count as a dashed rule only if there are enough of
  // them and they stretch far enough overall; otherwise they vanish. Rebuilt rules are placed
  // after the long ones, in the order of their keys.
  for (const auto& [key, group] : dashes) {
    if (group.size() < rules.dash_run_count) continue;
    float lo = group[0].start, hi = group[0].end;
    for (const RulingSegment& s : group) {
      lo = std::fmin(lo, s.start);
      hi = std::fmax(hi, s.end);
    }
    if (hi - lo >= rules.dash_run_extent) result.push_back({group[0].position, lo, hi});
  }
  segments = std::move(result);
}

BasicResult<std::vector<RulingLine>, RulingLimitReached> prepare_ruling_lines(const std::vector<PathObject>& paths,
                                                                               const RulingRules& rules) {
  RulingSegments segments = collect_ruling_segments(paths, rules);
  merge_ruling_segments(segments.vertical, rules);
  merge_ruling_segments(segments.horizontal, rules);
  std::vector<RulingLine> lines;
  lines.reserve(segments.vertical.size() + segments.horizontal.size());
  for (const RulingSegment& s : segments.vertical)
    lines.push_back({s.position, s.start, s.end, RulingOrientation::kVertical});
  for (const RulingSegment& s : segments.horizontal)
    lines.push_back({s.position, s.start, s.end, RulingOrientation::kHorizontal});
  // A max_lines of 0 means no limit.
  const auto over = [&] { return rules.max_lines != 0 && lines.size() > rules.max_lines; };
  // Checked before the sides are closed, as that step compares the horizontal rules with each
  // other and with the full list, and again afterwards, as it adds lines. Over the limit no
  // partial list is returned.
  if (over()) return RulingLimitReached{rules.max_lines};
  if (rules.close_open_sides && !lines.empty()) {
    close_open_sides(lines);
    if (over()) return RulingLimitReached{rules.max_lines};
  }
  return lines;
}

}  // namespace vostrel::pdf
