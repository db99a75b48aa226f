#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include <unicode/uchar.h>

#include "pdf_engine/float_util.h"
#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/spatial_tables.h"
#include "structure/cell_text.h"
#include "structure/union_find.h"

namespace vostrel::pdf {
namespace {

// A rule is long enough to bound a table band.
constexpr float kLongRule = 100.0f;
// Share of the union extent two rules must have in common to share a group.
constexpr float kCommonExtent = 0.85f;
// Rules this close count as one position of a group.
constexpr float kSamePosition = 4.0f;
// Slack around a band when deciding which spans lie inside it.
constexpr float kBandSlack = 2.0f;
// Text width beside the band above which the band is refused.
constexpr float kOutsideShare = 0.3f;
// Crossed positions closer than this count once in the page guard.
constexpr float kDistinctCrossing = 2.0f;
// Smaller-box share above which two overlapping tables are the same one.
constexpr float kSameTableOverlap = 0.5f;

bool is_horizontal_rule(const PathObject& p, bool shape) {
  const Rect sb = path_stroke_bounds(p);
  return shape && std::fabs(p.bbox.height) < 2 && std::fabs(sb.width) >= std::fabs(sb.height);
}
bool is_vertical_rule(const PathObject& p, bool shape) {
  const Rect sb = path_stroke_bounds(p);
  return shape && std::fabs(p.bbox.width) < 2 && std::fabs(sb.height) >= std::fabs(sb.width);
}

// Horizontal segments sorted by position (NaN last) under a tree of their
// smallest start and largest end, so a vertical rule's crossings are found
// without visiting the segments that lie wholly beside it.
class CrossingIndex {
 public:
  explicit CrossingIndex(std::vector<RulingSegment> segments) : by_pos_(std::move(segments)) {
    std::stable_sort(by_pos_.begin(), by_pos_.end(), [](const RulingSegment& a, const RulingSegment& b) {
      return compare_f32(a.position, b.position) < 0;
    });
    const std::size_t n = by_pos_.size();
    min_start_.assign(4 * std::max<std::size_t>(n, 1), 0);
    max_end_.assign(min_start_.size(), 0);
    if (n > 0) build(1, 0, n);
  }

  // Whether the vertical rule with stroke bounds `sb` crosses segments at
  // two positions more than kDistinctCrossing apart. Counting distinct
  // positions in ascending order reaches two exactly when the highest
  // crossed position lies that far above the lowest.
  bool crosses_two(const Rect& sb) const {
    const Query q{sb.y, sb.y + sb.height, sb.x, sb.x + sb.width};
    const auto first = std::lower_bound(by_pos_.begin(), by_pos_.end(), q.lo, [](const RulingSegment& s, float v) {
      return compare_f32(s.position, v) < 0;
    });
    const auto last = std::upper_bound(by_pos_.begin(), by_pos_.end(), q.hi, [](float v, const RulingSegment& s) {
      return compare_f32(v, s.position) < 0;
    });
    const std::size_t a = static_cast<std::size_t>(first - by_pos_.begin());
    const std::size_t b = static_cast<std::size_t>(last - by_pos_.begin());
    if (a >= b) return false;
    const std::size_t low = find(1, 0, by_pos_.size(), a, b, q, false);
    if (low == kNone) return false;
    const std::size_t high = find(1, 0, by_pos_.size(), a, b, q, true);
    return by_pos_[high].position - by_pos_[low].position > kDistinctCrossing;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  struct Query {
    float lo, hi, x0, x1;
  };

  bool crosses(const RulingSegment& s, const Query& q) const {
    return q.lo <= s.position && s.position <= q.hi && s.start <= q.x1 && s.end >= q.x0;
  }

  // fmin / fmax ignore a NaN operand; a node of NaN values is never pruned.
  void build(std::size_t node, std::size_t l, std::size_t r) {
    if (r - l == 1) {
      min_start_[node] = by_pos_[l].start;
      max_end_[node] = by_pos_[l].end;
      return;
    }
    const std::size_t m = l + (r - l) / 2;
    build(2 * node, l, m);
    build(2 * node + 1, m, r);
    min_start_[node] = std::fmin(min_start_[2 * node], min_start_[2 * node + 1]);
    max_end_[node] = std::fmax(max_end_[2 * node], max_end_[2 * node + 1]);
  }

  // The first (or last) crossing index in [a, b) within the node's [l, r).
  std::size_t find(std::size_t node, std::size_t l, std::size_t r, std::size_t a, std::size_t b, const Query& q,
                   bool from_end) const {
    if (r <= a || l >= b || min_start_[node] > q.x1 || max_end_[node] < q.x0) return kNone;
    if (r - l == 1) return crosses(by_pos_[l], q) ? l : kNone;
    const std::size_t m = l + (r - l) / 2;
    if (from_end) {
      const std::size_t hit = find(2 * node + 1, m, r, a, b, q, from_end);
      return hit != kNone ? hit : find(2 * node, l, m, a, b, q, from_end);
    }
    const std::size_t hit = find(2 * node, l, m, a, b, q, from_end);
    return hit != kNone ? hit : find(2 * node + 1, m, r, a, b, q, from_end);
  }

  std::vector<RulingSegment> by_pos_;
  std::vector<float> min_start_;
  std::vector<float> max_end_;
};

// A box or a vertical rule crossing two rules leaves the page to the other
// detectors.
bool page_guard_refuses(const std::vector<PathObject>& paths, const std::vector<RulingSegment>& horizontal) {
  const CrossingIndex index(horizontal);
  for (const PathObject& p : paths) {
    const bool rect = is_rectangle_path(p.segments);
    const bool shape = rect || is_straight_line_path(p.segments);
    if (is_horizontal_rule(p, shape)) continue;
    if (is_vertical_rule(p, shape)) {
      if (index.crosses_two(path_stroke_bounds(p))) return true;
      continue;
    }
    if (rect) return true;
  }
  return false;
}

// Groups of long segments sharing most of their extent, members in list
// order, ordered by the first member's position then by root index.
std::vector<std::vector<std::size_t>> rule_groups(const std::vector<RulingSegment>& longs) {
  const std::size_t n = longs.size();
  UnionFind uf(n);
  // Two rules can only share kCommonExtent of their union when their starts
  // lie within (1 - share) / share of the shorter length; sorting by start
  // bounds the pairs looked at without changing which pairs join.
  std::vector<std::size_t> by_start(n);
  std::iota(by_start.begin(), by_start.end(), std::size_t{0});
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(longs[a].start, longs[b].start) < 0; });
  for (std::size_t i = 0; i < n; ++i) {
    const RulingSegment& a = longs[by_start[i]];
    const float window = 0.2f * (a.end - a.start) + 1.0f;
    for (std::size_t j = i + 1; j < n; ++j) {
      const RulingSegment& b = longs[by_start[j]];
      if (!(b.start - a.start <= window)) break;
      const float uni = std::max(a.end, b.end) - std::min(a.start, b.start);
      const float common = std::min(a.end, b.end) - std::max(a.start, b.start);
      if (uni > 0 && common / uni >= kCommonExtent) uf.join(by_start[i], by_start[j]);
    }
  }
  std::vector<std::vector<std::size_t>> by_root(n);
  for (std::size_t i = 0; i < n; ++i) by_root[uf.find(i)].push_back(i);
  std::vector<std::size_t> roots;
  for (std::size_t r = 0; r < n; ++r)
    if (!by_root[r].empty()) roots.push_back(r);
  std::stable_sort(roots.begin(), roots.end(), [&](std::size_t a, std::size_t b) {
    const auto c = compare_f32(longs[by_root[a][0]].position, longs[by_root[b][0]].position);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t r : roots) out.push_back(std::move(by_root[r]));
  return out;
}

std::vector<PdfTable> tables_in_band(const std::vector<TextSpan>& spans, const std::optional<BandRegion>& band,
                                     const TableDetectionConfig& config) {
  if (!band) return {};
  const std::optional<std::vector<TextSpan>> inside = collect_band_spans(spans, *band);
  if (!inside) return {};
  return detect_text_table(*inside, config);
}

void append(std::vector<PdfTable>& out, std::vector<PdfTable> more) {
  for (PdfTable& t : more) out.push_back(std::move(t));
}

// The extent of the group's members within kSamePosition of `pos`.
std::pair<float, float> rule_extent(const std::vector<RulingSegment>& longs, const std::vector<std::size_t>& group,
                                    float pos) {
  float start = std::numeric_limits<float>::infinity();
  float end = -std::numeric_limits<float>::infinity();
  for (std::size_t m : group) {
    if (!(std::fabs(longs[m].position - pos) <= kSamePosition)) continue;
    start = std::min(start, longs[m].start);
    end = std::max(end, longs[m].end);
  }
  return {start, end};
}

void group_tables(const std::vector<TextSpan>& spans, const std::vector<RulingSegment>& longs,
                  const std::vector<std::size_t>& group, const TableDetectionConfig& config,
                  std::vector<PdfTable>& out) {
  std::vector<float> positions;
  for (std::size_t m : group) {
    const float p = longs[m].position;
    if (std::none_of(positions.begin(), positions.end(), [&](float q) { return std::fabs(p - q) <= kSamePosition; }))
      positions.push_back(p);
  }
  if (positions.size() < 2) return;
  // Descending, NaN last.
  std::stable_sort(positions.begin(), positions.end(), [](float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a > b;
  });
  std::optional<BandRegion> run;
  auto close_run = [&] {
    append(out, tables_in_band(spans, run, config));
    run.reset();
  };
  for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
    const float upper = positions[k], lower = positions[k + 1];
    const auto [us, ue] = rule_extent(longs, group, upper);
    const auto [ls, le] = rule_extent(longs, group, lower);
    const float left = std::max(us, ls), right = std::min(ue, le);
    if (!(right - left >= kLongRule)) {
      close_run();
      continue;
    }
    const std::optional<std::vector<TextSpan>> inside = collect_band_spans(spans, {upper, lower, left, right});
    if (!inside) {
      close_run();
      continue;
    }
    const BandRegion candidate = run ? BandRegion{run->top, lower, std::min(run->left, left), std::max(run->right, right)}
                                     : BandRegion{upper, lower, left, right};
    float h = 0;
    float lo_c = std::numeric_limits<float>::infinity(), hi_c = -std::numeric_limits<float>::infinity();
    for (const TextSpan& s : *inside) {
      h = std::max(h, s.bbox.height);
      const float cy = s.bbox.y + s.bbox.height / 2;
      lo_c = std::min(lo_c, cy);
      hi_c = std::max(hi_c, cy);
    }
    if (h / 2 >= hi_c - lo_c) {
      run = candidate;
      continue;
    }
    std::vector<PdfTable> tall = tables_in_band(spans, candidate, config);
    if (!tall.empty()) {
      append(out, std::move(tall));
    } else if (run && run->top != upper) {
      append(out, tables_in_band(spans, BandRegion{run->top, upper, candidate.left, candidate.right}, config));
      append(out, detect_text_table(*inside, config));
    }
    run.reset();
  }
  close_run();
}

float area(const Rect& r) { return r.width * r.height; }

void drop_overlapping(std::vector<PdfTable>& tables) {
  std::vector<bool> kept(tables.size(), true);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    for (std::size_t j = i + 1; j < tables.size() && kept[i]; ++j) {
      if (!kept[j] || !tables[i].bbox || !tables[j].bbox) continue;
      const Rect& a = *tables[i].bbox;
      const Rect& b = *tables[j].bbox;
      const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
      const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
      const float smaller = std::min(area(a), area(b));
      if (!(w > 0 && h > 0 && smaller > 0) || !(w * h / smaller > kSameTableOverlap)) continue;
      if (area(a) >= area(b))
        kept[i] = false;
      else
        kept[j] = false;
    }
  }
  std::vector<PdfTable> out;
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (kept[i]) out.push_back(std::move(tables[i]));
  tables = std::move(out);
}

float median_row_height(const std::vector<PdfTable>& tables) {
  std::vector<float> v;
  for (const PdfTable& t : tables)
    if (t.bbox && !t.rows.empty() && t.bbox->height > 0) v.push_back(t.bbox->height / static_cast<float>(t.rows.size()));
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

std::optional<std::vector<TextSpan>> collect_band_spans(const std::vector<TextSpan>& spans, const BandRegion& band) {
  std::vector<TextSpan> inside;
  float inside_width = 0, outside_width = 0;
  for (const TextSpan& s : spans) {
    const float cy = s.bbox.y + s.bbox.height / 2;
    const float cx = s.bbox.x + s.bbox.width / 2;
    if (cy > band.top + kBandSlack || cy < band.bottom - kBandSlack) continue;
    const float w = std::max(s.bbox.width, 0.0f);
    if (cx < band.left - kBandSlack || cx > band.right + kBandSlack) {
      outside_width += w;
      continue;
    }
    inside.push_back(s);
    inside_width += w;
  }
  if (inside.empty() || outside_width > kOutsideShare * (inside_width + outside_width)) return std::nullopt;
  std::size_t singles = 0, letters = 0;
  for (const TextSpan& s : inside) {
    const std::u32string t = trimmed_chars(s.text);
    if (t.size() != 1) continue;
    ++singles;
    const char32_t c = t[0];
    if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ||
        (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))))
      ++letters;
  }
  if (3 * letters >= inside.size() || 2 * singles >= inside.size()) return std::nullopt;
  return inside;
}

std::vector<PdfTable> detect_horizontal_rule_tables(const std::vector<TextSpan>& spans,
                                                    const std::vector<PathObject>& paths,
                                                    const TableDetectionConfig& config) {
  std::vector<RulingSegment> horizontal = collect_ruling_segments(paths).horizontal;
  if (horizontal.empty() || page_guard_refuses(paths, horizontal)) return {};
  merge_ruling_segments(horizontal);
  std::vector<RulingSegment> longs;
  for (const RulingSegment& s : horizontal)
    if (s.end - s.start >= kLongRule) longs.push_back(s);
  if (longs.size() < 2) return {};
  std::vector<PdfTable> tables;
  for (const std::vector<std::size_t>& group : rule_groups(longs)) group_tables(spans, longs, group, config, tables);
  drop_overlapping(tables);
  const float gap = std::max(1.5f * median_row_height(tables), 3.0f);
  tables = merge_stacked_tables(std::move(tables), gap);
  std::erase_if(tables, [](const PdfTable& t) { return t.rows.size() <= 2; });
  return tables;
}

}  // namespace vostrel::pdf
