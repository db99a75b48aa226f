#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_grids.h"

namespace vostrel::pdf {
namespace {

using K = PathSegmentKind;

// Snap, join and box-edge tolerance of ruling positions.
constexpr float kSnap = 3.0f;
// Below this length a segment is a dash and survives only in a dash run.
constexpr float kDashLength = 5.0f;
// A dash run needs this many dashes covering at least this extent.
constexpr std::size_t kDashRunCount = 3;
constexpr float kDashRunExtent = 50.0f;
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
  BandIndex(const std::vector<Box>& boxes, const std::vector<std::size_t>& fills) : boxes_(boxes) {
    for (std::size_t i : fills) {
      const Box& b = boxes[i];
      const RgbFloat& c = *b.path->fill_color;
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

}  // namespace

bool is_straight_line_path(const std::vector<PathSegment>& s) {
  const bool shape = s.size() == 2 || (s.size() == 3 && s[2].kind == K::kClosePath);
  return shape && s[0].kind == K::kMoveTo && s[1].kind == K::kLineTo;
}

RulingSegments collect_ruling_segments(const std::vector<PathObject>& paths) {
  RulingSegments out;
  std::vector<Box> boxes;
  for (const PathObject& p : paths) {
    const bool rect = is_rectangle_path(p.segments);
    if (!rect && !is_straight_line_path(p.segments)) continue;
    const Rect& bb = p.bbox;
    const Rect sb = path_stroke_bounds(p);
    if (std::fabs(bb.height) < 2 && std::fabs(sb.width) >= std::fabs(sb.height)) {
      out.horizontal.push_back({sb.y + sb.height / 2, sb.x, sb.x + sb.width});
    } else if (std::fabs(bb.width) < 2 && std::fabs(sb.height) >= std::fabs(sb.width)) {
      out.vertical.push_back({sb.x + sb.width / 2, sb.y, sb.y + sb.height});
    } else if (rect) {
      boxes.push_back({&p, bb.x, bb.y, bb.x + bb.width, bb.y + bb.height});
    }
  }
  if (boxes.empty()) return out;
  RulingSegments merged = out;
  merge_ruling_segments(merged.horizontal);
  merge_ruling_segments(merged.vertical);

  std::vector<std::size_t> fills;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (unstroked_fill(*boxes[i].path)) fills.push_back(i);
  const BandIndex bands(boxes, fills);
  const OutlineIndex outline(merged);

  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    if (unstroked_fill(*b.path) && !std::isnan(b.y0) && bands.encloses(i) && outline.ruled(b))
      continue;
    out.horizontal.push_back({b.y0, b.x0, b.x1});
    out.horizontal.push_back({b.y1, b.x0, b.x1});
    out.vertical.push_back({b.x0, b.y0, b.y1});
    out.vertical.push_back({b.x1, b.y0, b.y1});
  }
  return out;
}

void merge_ruling_segments(std::vector<RulingSegment>& segments) {
  if (segments.empty()) return;
  std::stable_sort(segments.begin(), segments.end(), [](const RulingSegment& a, const RulingSegment& b) {
    return compare_f32(a.position, b.position) < 0;
  });
  // Distances are measured to the run's first segment, so a slow drift of
  // positions does not chain into one line.
  float run_first = segments[0].position;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (std::fabs(segments[i].position - run_first) <= kSnap) {
      segments[i].position = run_first;
    } else {
      run_first = segments[i].position;
    }
  }
  std::stable_sort(segments.begin(), segments.end(), [](const RulingSegment& a, const RulingSegment& b) {
    const auto c = compare_f32(a.position, b.position);
    if (c != 0) return c < 0;
    return compare_f32(a.start, b.start) < 0;
  });
  std::vector<RulingSegment> joined;
  joined.reserve(segments.size());
  for (const RulingSegment& s : segments) {
    if (!joined.empty()) {
      RulingSegment& last = joined.back();
      if (std::fabs(s.position - last.position) <= kSnap && s.start <= last.end + kSnap) {
        last.end = std::max(last.end, s.end);
        continue;
      }
    }
    joined.push_back(s);
  }
  std::vector<RulingSegment> result;
  std::map<std::int32_t, std::vector<RulingSegment>> dashes;
  for (const RulingSegment& s : joined) {
    if (s.end - s.start >= kDashLength) {
      result.push_back(s);
    } else {
      dashes[saturating_round<std::int32_t>(s.position * 10.0f)].push_back(s);
    }
  }
  for (const auto& [key, group] : dashes) {
    if (group.size() < kDashRunCount) continue;
    float lo = group[0].start, hi = group[0].end;
    for (const RulingSegment& s : group) {
      lo = std::fmin(lo, s.start);
      hi = std::fmax(hi, s.end);
    }
    if (hi - lo >= kDashRunExtent) result.push_back({group[0].position, lo, hi});
  }
  segments = std::move(result);
}

}  // namespace vostrel::pdf
