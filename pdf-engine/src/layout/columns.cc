// Column questions about a page: the gutter search, the column tests and
// the front-matter side column.

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/unicode_text.h"
#include "layout/layout_internal.h"

namespace vostrel::pdf::layout {

namespace {

// Infinite seeds let the first real coordinate replace them. If none does, the resulting range is
// not a finite positive number, and the range tests below reject it.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kBig = std::numeric_limits<float>::max();
// Spans this far from the page's median centre (a degenerate matrix) take no
// part in the column statistics.
constexpr float kOutlierDistance = 5000.0f;
// The histograms of the line-start tests stay this small, whatever the page.
constexpr std::size_t kMaxStartBins = 4096;

// Blank text, a width that is zero, negative, infinite or NaN, and a non-finite x all rule a span
// out. The y coordinate is not tested here, so a search that depends on heights must test it
// itself.
bool is_measurable(const TextSpan& s) {
  return !trims_to_empty(s.text) && s.bbox.width > 0 && s.bbox.width != kInf &&
         std::isfinite(s.bbox.x);
}

// The projection searches ask side_ok of both sides of a gutter. The relaxed one also wants
// running_text on at least one side.
bool side_ok(RegionKind k) { return k != RegionKind::kSparse && k != RegionKind::kTabular; }
bool running_text(RegionKind k) { return k == RegionKind::kProse || k == RegionKind::kList; }

struct Interval {
  float left, right;
};

// Positions of the projection sweep: from `start` while p <= end, adding
// `step`; a step too small to move p ends the sweep.
std::vector<float> sweep_positions(float start, float end, float step) {
  std::vector<float> out;
  float p = start;
  while (p <= end) {
    out.push_back(p);
    const float next = p + step;
    if (!(next > p)) break;
    p = next;
  }
  return out;
}

// Per position, the spans with x + 2 < p < right - 2, from interval events
// over the ascending positions (the same counts as testing every span at
// every position).
std::vector<std::size_t> crossing_counts(const std::vector<TextSpan>& spans, const Region& narrow,
                                         const std::vector<float>& positions) {
  // A difference array: each span adds 1 at the first position it covers and takes it back at the
  // first position past it, and a running sum gives the counts. With positions 10, 13, 16, 19 and
  // a span from 9 to 20, lo is 11 and hi is 18, so the counts are 0, 1, 1, 0. The extra slot takes
  // the end of spans that reach past the last position.
  std::vector<std::ptrdiff_t> delta(positions.size() + 1, 0);
  for (std::size_t i : narrow) {
    const float lo = spans[i].bbox.x + 2.0f;
    const float hi = right_of(spans[i]) - 2.0f;
    if (std::isnan(lo) || std::isnan(hi)) continue;
    const auto a = static_cast<std::size_t>(
        std::upper_bound(positions.begin(), positions.end(), lo) - positions.begin());
    const auto b = static_cast<std::size_t>(
        std::lower_bound(positions.begin(), positions.end(), hi) - positions.begin());
    // A span under 4 units wide has hi below lo, so b may come before a. Without this test such a
    // span would lower the counts.
    if (a < b) {
      ++delta[a];
      --delta[b];
    }
  }
  std::vector<std::size_t> counts(positions.size());
  std::ptrdiff_t running = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    running += delta[k];
    counts[k] = static_cast<std::size_t>(running);
  }
  return counts;
}

// What both projection searches need after the sweep. The positions and counts run in parallel,
// and narrow holds the indices of the spans that were counted.
struct SweepSetup {
  Region narrow;
  float min_x = 0, range = 0;
  std::vector<float> positions;
  std::vector<std::size_t> counts;
  std::size_t allowed = 0;
  float window_end = 0;
};

// Shared first steps of the two projection strategies; nothing when a gate
// fails.
std::optional<SweepSetup> projection_setup(const std::vector<TextSpan>& spans,
                                           const Region& measurable, std::size_t min_count) {
  if (measurable.size() < min_count) return std::nullopt;
  SweepSetup s;
  float max_r = -kInf;
  s.min_x = kInf;
  for (std::size_t i : measurable) {
    s.min_x = min_skip_nan(s.min_x, spans[i].bbox.x);
    max_r = max_skip_nan(max_r, right_of(spans[i]));
  }
  s.range = max_r - s.min_x;
  // A page range under 100 units leaves no room for columns, and the upper limit together with the
  // finite test keeps stray coordinates from distorting the sweep.
  if (!std::isfinite(s.range) || s.range < 100.0f || s.range > 100000.0f) return std::nullopt;
  // Spans wider than 60% of the range, such as a heading across the page, would cover the gutter
  // and are left out.
  for (std::size_t i : measurable)
    if (spans[i].bbox.width <= 0.6f * s.range) s.narrow.push_back(i);
  if (s.narrow.size() < min_count) return std::nullopt;
  // About 1% of the narrow spans, rounded up, may cross an open position: 40 spans allow one
  // crossing, 150 allow two.
  s.allowed = saturating_cast<std::size_t>(std::ceil(0.01f * static_cast<float>(s.narrow.size())));
  const float start = s.min_x + 0.3f * s.range;
  s.window_end = s.min_x + 0.7f * s.range;
  if (s.window_end < start) return std::nullopt;
  // The step follows the page width within 0.5 to 3 units: a range of 600 gives 1.5. Only the
  // middle of the page, from 30% to 70% of the range, is swept.
  const float step = std::min(3.0f, std::max(0.5f, s.range / 400.0f));
  s.positions = sweep_positions(start, s.window_end, step);
  s.counts = crossing_counts(spans, s.narrow, s.positions);
  return s;
}

// Walks the sweep's open runs (positions with at most `allowed` crossings),
// calling close(start, end) for each; a run still open at the last position
// ends at the window end.
template <class Close>
void for_each_open_run(const SweepSetup& s, Close close) {
  bool open_run = false;
  float run_start = 0;
  for (std::size_t k = 0; k < s.positions.size(); ++k) {
    const bool open = s.counts[k] <= s.allowed;
    if (open && !open_run) {
      open_run = true;
      run_start = s.positions[k];
    } else if (!open && open_run) {
      // A run ends at the first blocked position, not at the last open one, so its width includes
      // that final step.
      close(run_start, s.positions[k]);
      open_run = false;
    }
  }
  if (open_run) close(run_start, s.window_end);
}

}  // namespace

Region spans_on_side_of(const std::vector<TextSpan>& spans, float x, bool left_side) {
  Region out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!is_measurable(spans[i])) continue;
    // A centre exactly on x belongs to the right side.
    if ((centre_of(spans[i]) < x) == left_side) out.push_back(i);
  }
  return out;
}

// Tests whether a candidate gutter has comparable text on both sides, row by row. It serves as the
// fallback when the sides do not both classify as running text.
bool gutter_rows_balanced(const std::vector<TextSpan>& spans, float gutter) {
  Region order;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (is_measurable(spans[i])) order.push_back(i);
  sort_indices(spans, order, [](const TextSpan& a, const TextSpan& b) {
    return f32_greater(a.bbox.y, b.bbox.y);
  });
  std::size_t rows = 0, two_sided = 0, short_rows = 0;
  std::vector<std::size_t> lefts, rights;
  std::size_t k = 0;
  while (k < order.size()) {
    const float start_y = spans[order[k]].bbox.y;
    std::size_t left = 0, right = 0;
    std::size_t e = k;
    // The first span of a row is taken before any test, so the loop moves on even when its y is
    // NaN and the comparison fails.
    do {
      const TextSpan& s = spans[order[e]];
      const std::size_t c = scalar_count(text::trim_unicode_ws(s.text));
      (gutter > centre_of(s) ? left : right) += c;
      ++e;
    } while (e < order.size() && std::fabs(spans[order[e]].bbox.y - start_y) <= 3.0f);
    ++rows;
    if (left > 0 && right > 0) {
      ++two_sided;
      lefts.push_back(left);
      rights.push_back(right);
      if (right < 15) ++short_rows;
    }
    k = e;
  }
  // Asks for at least 6 rows, text on both sides in at least 60% of them, and under 15 characters
  // on the right in at most 30% of those. Label and value lists with short values fail here.
  if (two_sided == 0 || rows < 6 ||
      0.6f * static_cast<float>(rows) > static_cast<float>(two_sided) ||
      static_cast<float>(short_rows) > 0.3f * static_cast<float>(two_sided))
    return false;
  std::stable_sort(lefts.begin(), lefts.end());
  std::stable_sort(rights.begin(), rights.end());
  const auto ml = static_cast<float>(lefts[lefts.size() / 2]);
  const auto mr = static_cast<float>(rights[rights.size() / 2]);
  if (mr < 25.0f) return false;
  // Compares the median characters per side. Medians of 40 left and 60 right give 1.5 and pass; 20
  // and 60 give 3 and fail.
  const float r = mr / std::max(ml, 1.0f);
  return 0.45f <= r && r <= 2.2f;
}

// Looks for one vertical strip that no narrow span touches. The strip must lie in the middle of
// the page, the left edges must form exactly two large groups, and the text on both sides must
// read like columns.
std::optional<float> find_gutter_by_gap_histogram(const std::vector<TextSpan>& spans) {
  Region measurable;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (is_measurable(spans[i])) measurable.push_back(i);
  if (measurable.size() < 8) return std::nullopt;
  float min_x = kInf, max_r = -kInf;
  for (std::size_t i : measurable) {
    min_x = min_skip_nan(min_x, spans[i].bbox.x);
    max_r = max_skip_nan(max_r, right_of(spans[i]));
  }
  const float range = max_r - min_x;
  // Written as a negation so that a NaN range is rejected too.
  if (!(range >= 100.0f)) return std::nullopt;
  std::vector<Interval> narrow;
  for (std::size_t i : measurable)
    if (spans[i].bbox.width <= 0.6f * range)
      narrow.push_back({spans[i].bbox.x, right_of(spans[i])});
  if (narrow.size() < 8) return std::nullopt;
  std::stable_sort(narrow.begin(), narrow.end(),
                   [](const Interval& a, const Interval& b) { return f32_less(a.left, b.left); });
  float reach = narrow.front().right;
  std::size_t gaps = 0;
  float candidate = 0;
  for (std::size_t k = 1; k < narrow.size(); ++k) {
    // The spans are sorted by left edge and reach is the furthest right edge so far, so a gap here
    // is free of all narrow spans. Spans 50 to 280, 60 to 290 and 310 to 540 leave one gap from
    // 290 to 310, with the candidate at 300.
    if (narrow[k].left - reach >= 12.0f) {
      ++gaps;
      candidate = (narrow[k].left + reach) * 0.5f;
    }
    reach = std::max(reach, narrow[k].right);
  }
  if (gaps != 1) return std::nullopt;
  const float t = (candidate - min_x) / range;
  if (!(t >= 0.3f && t <= 0.7f)) return std::nullopt;
  std::vector<float> lefts;
  for (const Interval& iv : narrow) lefts.push_back(iv.left);
  std::stable_sort(lefts.begin(), lefts.end(), f32_less);
  const std::size_t strong_min =
      saturating_cast<std::size_t>(std::ceil(0.15f * static_cast<float>(narrow.size())));
  // Groups the sorted left edges, starting a new group where the step exceeds 8% of the range. A
  // group is strong with at least 15% of the spans, so 30 spans need 5. The loop runs one past the
  // end to close the last group.
  std::size_t strong = 0, members = 1;
  for (std::size_t k = 1; k <= lefts.size(); ++k) {
    if (k == lefts.size() || lefts[k] - lefts[k - 1] > 0.08f * range) {
      if (members >= strong_min) ++strong;
      members = 0;
    }
    ++members;
  }
  if (strong != 2) return std::nullopt;
  const RegionKind l = classify_region(spans, spans_on_side_of(spans, candidate, true));
  const RegionKind r = classify_region(spans, spans_on_side_of(spans, candidate, false));
  // Running text on both sides settles it. Otherwise the rows must be balanced around the
  // candidate.
  if (running_text(l) && running_text(r)) return candidate;
  if (gutter_rows_balanced(spans, candidate)) return candidate;
  return std::nullopt;
}

// Unlike the gap search, this one tolerates a few spans across the gutter, since a position counts
// as open with up to the allowed number of crossings. There must be exactly one open run of 6
// units or more.
std::optional<float> find_gutter_by_projection(const std::vector<TextSpan>& spans) {
  Region measurable;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (is_measurable(spans[i])) measurable.push_back(i);
  const auto s = projection_setup(spans, measurable, 12);
  if (!s) return std::nullopt;
  float widest = -kInf, candidate = 0;
  std::size_t gaps = 0;
  for_each_open_run(*s, [&](float start, float end) {
    const float width = end - start;
    if (width >= 6.0f) {
      ++gaps;
      if (width > widest) {
        widest = width;
        candidate = (end + start) * 0.5f;
      }
    }
  });
  if (gaps != 1 || !std::isfinite(candidate)) return std::nullopt;
  Region left, right;
  for (std::size_t i : s->narrow) (centre_of(spans[i]) < candidate ? left : right).push_back(i);
  const std::size_t total = s->narrow.size();
  // Each side needs at least a quarter of the narrow spans: 5 of 20.
  if (4 * left.size() < total || 4 * right.size() < total) return std::nullopt;
  if (!side_ok(classify_region(spans, left)) || !side_ok(classify_region(spans, right)))
    return std::nullopt;
  return candidate;
}

// Accepts several open runs and takes the widest, the first one on a tie. In return it wants more
// spans and checks how far each side extends down the page.
std::optional<float> find_gutter_by_projection_relaxed(const std::vector<TextSpan>& spans) {
  Region measurable;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (is_measurable(spans[i]) && std::isfinite(spans[i].bbox.y)) measurable.push_back(i);
  const auto s = projection_setup(spans, measurable, 16);
  if (!s) return std::nullopt;
  float min_y = kInf, max_y = -kInf;
  for (std::size_t i : measurable) {
    min_y = min_skip_nan(min_y, spans[i].bbox.y);
    max_y = max_skip_nan(max_y, spans[i].bbox.y);
  }
  const float extent = std::max(max_y - min_y, 1.0f);
  float best_start = kInf, best_end = kInf, best_width = -kInf;
  for_each_open_run(*s, [&](float start, float end) {
    if (end - start > best_width) {
      best_width = end - start;
      best_start = start;
      best_end = end;
    }
  });
  if (!(best_width >= 6.0f) || !std::isfinite(best_start)) return std::nullopt;
  const float candidate = (best_end + best_start) * 0.5f;
  Region left, right;
  float lmin = kInf, lmax = -kInf, rmin = kInf, rmax = -kInf;
  for (std::size_t i : s->narrow) {
    const float y = spans[i].bbox.y;
    if (centre_of(spans[i]) < candidate) {
      left.push_back(i);
      lmin = min_skip_nan(lmin, y);
      lmax = max_skip_nan(lmax, y);
    } else {
      right.push_back(i);
      rmin = min_skip_nan(rmin, y);
      rmax = max_skip_nan(rmax, y);
    }
  }
  // Each side must hold at least 30% of the narrow spans.
  const float need = 0.3f * static_cast<float>(left.size() + right.size());
  if (static_cast<float>(left.size()) < need || static_cast<float>(right.size()) < need)
    return std::nullopt;
  const float le = lmax - lmin, re = rmax - rmin;
  // Both sides must cover at least 40% of the text height, and the shorter at least half of the
  // taller. On a height of 700 each side needs 280. The negated comparisons also reject NaN.
  if (!(le >= 0.4f * extent) || !(re >= 0.4f * extent) ||
      !(std::min(le, re) >= 0.5f * std::max(le, re)))
    return std::nullopt;
  const RegionKind l = classify_region(spans, left);
  const RegionKind r = classify_region(spans, right);
  if (!side_ok(l) || !side_ok(r) || !(running_text(l) || running_text(r))) return std::nullopt;
  return candidate;
}

// Merges the spans of all rows into one horizontal profile and looks for a single gap, without
// classifying the sides. Rows that look like a table are counted on the way and can stop the
// search.
std::optional<float> find_gutter_by_row_intervals(const std::vector<TextSpan>& spans) {
  Region order;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (!trims_to_empty(spans[i].text)) order.push_back(i);
  sort_top_down_total(spans, order);
  std::vector<Interval> intervals;
  std::size_t tabular_rows = 0;
  std::size_t k = 0;
  while (k < order.size()) {
    const float row_y = spans[order[k]].bbox.y;
    std::size_t e = k + 1;
    while (e < order.size() && std::fabs(spans[order[e]].bbox.y - row_y) <= 0.5f) ++e;
    Region row(order.begin() + static_cast<std::ptrdiff_t>(k),
               order.begin() + static_cast<std::ptrdiff_t>(e));
    sort_indices(spans, row, [](const TextSpan& a, const TextSpan& b) {
      return total_less(a.bbox.x, b.bbox.x);
    });
    float edge = -kInf;
    std::size_t gaps = 0;
    for (std::size_t i : row) {
      // The edge starts at minus infinity, so the first span of a row cannot count as following a
      // gap.
      if (std::isfinite(edge) && spans[i].bbox.x - edge >= 12.0f) ++gaps;
      edge = std::max(edge, right_of(spans[i]));
    }
    if (gaps >= 4) ++tabular_rows;
    for (std::size_t i : row) {
      const float x = spans[i].bbox.x, r = right_of(spans[i]);
      if (std::isfinite(x) && std::isfinite(r) && x < r) intervals.push_back({x, r});
    }
    k = e;
  }
  // One row with four or more gaps is tolerated; two are taken as a table.
  if (tabular_rows >= 2 || intervals.size() < 8) return std::nullopt;
  float lo = kInf, hi = -kInf;
  for (const Interval& iv : intervals) {
    lo = std::min(lo, iv.left);
    hi = std::max(hi, iv.right);
  }
  const float range = hi - lo;
  if (!(range > 0 && std::isfinite(range))) return std::nullopt;
  std::vector<Interval> kept;
  for (const Interval& iv : intervals)
    if (iv.right - iv.left < 0.6f * range) kept.push_back(iv);
  if (kept.size() < 8) return std::nullopt;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Interval& a, const Interval& b) { return total_less(a.left, b.left); });
  float reach = kept.front().right;
  std::size_t gaps = 0;
  Interval gap{0, 0};
  for (std::size_t q = 1; q < kept.size(); ++q) {
    if (kept[q].left - reach >= 12.0f) {
      ++gaps;
      gap = {reach, kept[q].left};
    }
    reach = std::max(reach, kept[q].right);
  }
  // The single gap may be at most a quarter of the range wide: on a range of 500 it must measure
  // between 12 and 125 units.
  if (gaps != 1 || !(gap.right - gap.left <= 0.25f * range)) return std::nullopt;
  std::size_t before = 0, after = 0;
  // No kept interval overlaps the gap, so each one falls on exactly one side, and both sides need
  // at least 4.
  for (const Interval& iv : kept) {
    if (iv.right <= gap.left) ++before;
    if (iv.left >= gap.right) ++after;
  }
  if (before >= 4 && after >= 4) return (gap.left + gap.right) * 0.5f;
  return std::nullopt;
}

std::size_t count_spans_left_of(const std::vector<TextSpan>& spans, float reference, float bound) {
  std::size_t n = 0;
  for (const TextSpan& s : spans) {
    const float c = centre_of(s);
    // A NaN centre fails both comparisons and is not counted.
    if (c < bound && std::fabs(c - reference) <= kOutlierDistance) ++n;
  }
  return n;
}

float dominant_font_size(const std::vector<TextSpan>& spans) {
  std::map<std::uint32_t, std::uint64_t> totals;
  for (const TextSpan& s : spans) {
    if (s.text.empty() || !(s.font_size > 0) || !std::isfinite(s.font_size)) continue;
    // Sizes are rounded to quarter units so near-equal ones share a bucket: 10.1 becomes key 40,
    // that is 10.0. Each span weighs in with its character count.
    totals[saturating_round<std::uint32_t>(s.font_size * 4.0f)] += scalar_count(s.text);
  }
  if (totals.empty()) return 12.0f;
  auto best = totals.begin();
  // The strict comparison over ascending keys means a tie goes to the smaller size.
  for (auto it = totals.begin(); it != totals.end(); ++it)
    if (it->second > best->second) best = it;
  return static_cast<float>(best->first) * 0.25f;
}

// Lets each line vote for a gutter with the middle of its widest gap, then checks that enough
// votes fall close together near the middle of the page. The median comes from the caller and
// serves only to leave out stray spans.
bool detect_columns_by_line_gaps(const std::vector<TextSpan>& spans, float median) {
  struct Line {
    std::vector<Interval> pieces;
    std::size_t chars = 0;
  };
  std::map<std::int32_t, Line> lines;
  float min_x = kBig, max_r = -kBig;
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    if (!(std::fabs(centre_of(s) - median) <= kOutlierDistance)) continue;
    used.push_back(i);
    // Spans whose tops round to the same integer form one line.
    Line& line = lines[round_to_i32(top_of(s))];
    line.pieces.push_back({s.bbox.x, right_of(s)});
    line.chars += non_blank_count(s.text);
    min_x = min_skip_nan(min_x, s.bbox.x);
    max_r = max_skip_nan(max_r, right_of(s));
  }
  const float width = max_r - min_x;
  if (width < 200.0f || lines.size() < 12) return false;
  std::size_t chars = 0;
  for (const auto& [key, line] : lines) chars += line.chars;
  const float avg = static_cast<float>(chars) / static_cast<float>(lines.size());
  std::vector<float> mids;
  std::size_t tabular = 0, full_width = 0;
  for (auto& [key, line] : lines) {
    // A line of one piece keeps a widest gap of 0 and its own edges, so it casts no vote but can
    // still count as full width.
    float widest = 0, first = line.pieces.front().left, last = line.pieces.front().right;
    if (line.pieces.size() >= 2) {
      std::stable_sort(
          line.pieces.begin(), line.pieces.end(),
          [](const Interval& a, const Interval& b) { return f32_less(a.left, b.left); });
      first = line.pieces.front().left;
      last = line.pieces.back().right;
      std::size_t wide_gaps = 0;
      float mid = 0;
      for (std::size_t k = 1; k < line.pieces.size(); ++k) {
        const float gap = line.pieces[k].left - line.pieces[k - 1].right;
        if (gap >= 6.0f) ++wide_gaps;
        if (gap > widest) {
          widest = gap;
          mid = (line.pieces[k - 1].right + line.pieces[k].left) * 0.5f;
        }
      }
      if (wide_gaps >= 2) ++tabular;
      if (widest >= 6.0f) mids.push_back(mid);
    }
    if (widest < 6.0f && last - first >= 0.9f * width) ++full_width;
  }
  const std::size_t g = mids.size();
  if (g < 12) return false;
  std::stable_sort(mids.begin(), mids.end(), f32_less);
  // Prefix sums give the mean of the densest window by one subtraction, so t is the average gutter
  // position of the lines that agree.
  std::vector<float> sums(g + 1, 0.0f);
  for (std::size_t k = 0; k < g; ++k) sums[k + 1] = sums[k] + mids[k];
  const Window w = densest_window(mids, 10.0f);
  if (w.count == 0) return false;
  const std::size_t best = w.count;
  const float t = (sums[w.end] - sums[w.begin]) / static_cast<float>(best);
  if (!(0.3f * width <= t - min_x && t - min_x <= 0.7f * width) || best < 16) return false;
  // Full-width lines cannot show a gutter, so they are taken out of the number the votes are
  // measured against. The minimum of 1 covers a page where every line is full width.
  const std::size_t j = std::max<std::size_t>(lines.size() - full_width, 1);
  // Lines averaging over 20 characters need 62% of the votes in the window and votes from half the
  // lines that are not full width. With 40 votes, 25 must agree, and at most 50 such lines may
  // exist.
  if (avg > 20.0f) return best * 50 >= g * 31 && best * 2 >= j;
  // Shorter lines are closer to table cells, so the demands rise: 70% of the votes, 60% of the
  // lines, at least 35% of the characters on each side, and tabular lines making up no more than
  // half.
  if (best * 10 < g * 7 || best * 5 < j * 3) return false;
  std::size_t left = 0, right = 0;
  for (std::size_t i : used)
    (centre_of(spans[i]) < t ? left : right) += non_blank_count(spans[i].text);
  const float q = 0.35f * static_cast<float>(std::max<std::size_t>(left + right, 1));
  if (static_cast<float>(left) < q || static_cast<float>(right) < q) return false;
  return j >= 2 * tabular;
}

// Splits the narrow boxes at a single wide gap and accepts the split when both halves lie beside
// each other on the page. It works from as few as 4 boxes.
bool columns_by_narrow_boxes(const std::vector<TextSpan>& spans) {
  struct Box {
    float left, right, bottom, top;
  };
  std::vector<Box> boxes;
  for (const TextSpan& s : spans) {
    const Rect& b = s.bbox;
    if (trims_to_empty(s.text) || !std::isfinite(b.x) || !std::isfinite(b.y) ||
        !std::isfinite(b.width) || !(b.width > 0) || !std::isfinite(b.height))
      continue;
    boxes.push_back({b.x, b.x + b.width, b.y, b.y + b.height});
  }
  if (boxes.size() < 4) return false;
  float lo = kInf, hi = -kInf;
  for (const Box& b : boxes) {
    lo = min_skip_nan(lo, b.left);
    hi = max_skip_nan(hi, b.right);
  }
  const float width = hi - lo;
  if (!(width >= 100.0f)) return false;
  std::vector<Box> kept;
  for (const Box& b : boxes)
    if (b.right - b.left <= 0.6f * width) kept.push_back(b);
  if (kept.size() < 4) return false;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Box& a, const Box& b) { return f32_less(a.left, b.left); });
  // The rows point into kept, which must not change from here on. As kept is already sorted by
  // left edge, each row comes out in left-to-right order.
  std::map<std::int32_t, std::vector<const Box*>> rows;
  for (const Box& b : kept) rows[round_to_i32(b.top)].push_back(&b);
  std::size_t multi = 0, tabular = 0;
  for (const auto& [key, row] : rows) {
    if (row.size() < 2) continue;
    std::size_t gaps = 0;
    for (std::size_t k = 1; k < row.size(); ++k)
      if (row[k]->left - row[k - 1]->right >= 6.0f) ++gaps;
    ++multi;
    if (gaps >= 2) ++tabular;
  }
  // Rows with two or more gaps look like table rows. With 5 rows of several boxes, 2 such rows
  // pass (4 > 4 is false) and 3 fail; a lone row that is tabular fails as well.
  if (multi >= 1 && 2 * tabular > multi - 1) return false;
  float reach = kept.front().right;
  std::size_t splits = 0, split = 0;
  for (std::size_t k = 1; k < kept.size(); ++k) {
    if (kept[k].left - reach >= 18.0f) {
      ++splits;
      // Since kept is sorted, the index of the box after the gap divides it into left and right
      // halves.
      split = k;
    }
    reach = std::max(reach, kept[k].right);
  }
  if (splits != 1 || split < 2 || kept.size() - split < 2) return false;
  auto heights = [&](std::size_t a, std::size_t b) {
    float bottom = kInf, top = -kInf;
    for (std::size_t k = a; k < b; ++k) {
      bottom = std::min(bottom, kept[k].bottom);
      top = std::max(top, kept[k].top);
    }
    return std::make_pair(bottom, top);
  };
  const auto [lb, lt] = heights(0, split);
  const auto [rb, rt] = heights(split, kept.size());
  const float m = std::min(lt - lb, rt - rb);
  // The halves must share more than half the height of the shorter one. Boxes from 100 to 700
  // beside boxes from 400 to 700 overlap by 300, more than the 150 needed; a block placed below
  // the other does not overlap at all.
  return m > 0 && std::min(lt, rt) - std::max(lb, rb) > 0.5f * m;
}

// Collects the leftmost x of each line, puts these starts in bins of 5 units, and reports columns
// when two clusters of starts are far apart.
bool columns_by_line_starts(const std::vector<TextSpan>& spans) {
  if (spans.size() < 24) return false;
  const Region order = top_down_order(spans);
  std::vector<float> starts;
  float line_y = spans[order[0]].bbox.y, start = spans[order[0]].bbox.x;
  // The loop runs one step past the end so the last line is stored too.
  for (std::size_t k = 1; k <= order.size(); ++k) {
    if (k < order.size() && std::fabs(line_y - spans[order[k]].bbox.y) <= 2.0f) {
      start = std::min(start, spans[order[k]].bbox.x);
      continue;
    }
    if (std::isfinite(start)) starts.push_back(start);
    if (k < order.size()) {
      line_y = spans[order[k]].bbox.y;
      start = spans[order[k]].bbox.x;
    }
  }
  if (starts.size() < 16) return false;
  float lo = kInf, hi = -kInf;
  for (float v : starts) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi - lo >= 30.0f)) return false;
  const std::size_t bins =
      std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil((hi - lo) / 5.0f)), 1);
  if (bins > kMaxStartBins) return false;
  std::vector<std::size_t> hist(bins, 0);
  // The largest start can land one past the last bin: a spread of 30 makes 6 bins, and 30 / 5 is
  // 6, so it is moved into bin 5.
  for (float v : starts) ++hist[std::min(saturating_cast<std::size_t>((v - lo) / 5.0f), bins - 1)];
  std::vector<std::size_t> centres;
  bool open = false;
  std::size_t first = 0;
  for (std::size_t i = 0; i < bins; ++i) {
    // A cluster opens at a bin with more than 3 starts and closes at the next empty one, so
    // thinner bins in between belong to it. Opened at bin 2 and closed at bin 5, its centre is (2
    // + 4) / 2 = 3.
    if (hist[i] > 3 && !open) {
      open = true;
      first = i;
    } else if (hist[i] == 0 && open) {
      centres.push_back((first + i - 1) / 2);
      open = false;
    }
  }
  if (open) centres.push_back((first + bins - 1) / 2);
  for (std::size_t k = 1; k < centres.size(); ++k) {
    std::size_t empty = 0;
    for (std::size_t b = centres[k - 1] + 1; b < centres[k]; ++b)
      if (hist[b] == 0) ++empty;
    // Six empty bins between two centres amount to 30 units without a line start.
    if (empty >= 6) return true;
  }
  return false;
}

// Looks for two peaks among the span centres, then checks that the halves of the page overlap in
// height, hold enough spans and have aligned left edges. When the alignment is weak, the line-gap
// vote decides.
bool columns_by_centre_peaks(const std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  if (n < 12) return false;
  std::vector<float> centres;
  centres.reserve(n);
  for (const TextSpan& s : spans) centres.push_back(centre_of(s));
  std::stable_sort(centres.begin(), centres.end(), f32_less);
  const float median = centres[n / 2];
  auto near = [&](float c) { return std::fabs(c - median) <= kOutlierDistance; };
  std::vector<float> kept;
  for (float c : centres)
    if (near(c)) kept.push_back(c);
  if (kept.size() < 12) return false;
  const float lo = kept.front(), hi = kept.back();
  if (hi - lo < 100.0f) return false;
  const float bw = (hi - lo) / 40.0f;
  if (!(bw > 0)) return false;
  std::array<std::size_t, 40> bins{};
  for (float c : kept)
    ++bins[std::min<std::size_t>(saturating_cast<std::size_t>((c - lo) / bw), 39)];
  // A peak bin needs 1.5 times the average count and at least 3: 200 spans give 7.5, 40 spans give
  // 3.
  const float threshold = std::max(1.5f * static_cast<float>(kept.size()) / 40.0f, 3.0f);
  std::size_t peaks = 0;
  bool inside = false;
  for (std::size_t b : bins) {
    if (static_cast<float>(b) >= threshold) {
      if (!inside) ++peaks;
      inside = true;
    } else if (b == 0) {
      // Only an empty bin ends a peak. With a threshold of 7.5, counts of 8, 2, 9 are one peak and
      // 8, 0, 9 are two.
      inside = false;
    }
  }
  if (peaks < 2) return false;
  // The dividing line is the middle of the spread of centres, not the position of a gap.
  const float mid = (lo + hi) * 0.5f;
  float lb = kInf, lt = -kInf, rb = kInf, rt = -kInf;
  std::vector<float> left_x, right_x;
  for (const TextSpan& s : spans) {
    const float c = centre_of(s);
    if (!near(c)) continue;
    if (c < mid) {
      lb = min_skip_nan(lb, s.bbox.y);
      lt = max_skip_nan(lt, top_of(s));
      left_x.push_back(s.bbox.x);
    } else {
      rb = min_skip_nan(rb, s.bbox.y);
      rt = max_skip_nan(rt, top_of(s));
      right_x.push_back(s.bbox.x);
    }
  }
  const float m = std::min(std::max(lt - lb, 0.0f), std::max(rt - rb, 0.0f));
  if (!(m > 0) || !(std::min(lt, rt) - std::max(lb, rb) > 0.5f * m)) return false;
  const std::size_t left_count = count_spans_left_of(spans, median, mid);
  if (std::min(left_count, n - left_count) < 15) return false;
  const float tolerance = std::max(dominant_font_size(spans), 4.0f);
  // Returns the share of left edges in the longest run whose neighbours differ by at most the
  // tolerance. Edges 50, 51, 52, 120 with a tolerance of 10 give 3 of 4, or 0.75. It sorts its
  // argument in place.
  auto alignment = [&](std::vector<float>& xs) {
    if (xs.empty()) return 0.0f;
    std::stable_sort(xs.begin(), xs.end(), f32_less);
    std::size_t longest = 1, run = 1;
    for (std::size_t k = 1; k < xs.size(); ++k) {
      run = xs[k] - xs[k - 1] <= tolerance ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    return static_cast<float>(longest) / static_cast<float>(xs.size());
  };
  if (alignment(left_x) >= 0.5f && alignment(right_x) >= 0.5f) return true;
  return detect_columns_by_line_gaps(spans, median);
}

std::size_t count_distinct_lines(const std::vector<TextSpan>& spans, const Region& group) {
  std::vector<float> tops;
  for (std::size_t i : group) tops.push_back(top_of(spans[i]));
  std::stable_sort(tops.begin(), tops.end(), f32_less);
  std::size_t kept = 0;
  float last = 0;
  for (float t : tops) {
    // Each top is compared with the last one kept, not with its neighbour, so slow drift still
    // makes new lines: 10, 11.5, 13 count as two.
    if (kept == 0 || !(std::fabs(t - last) <= 2.0f)) {
      ++kept;
      last = t;
    }
  }
  return kept;
}

// Measures from the leftmost to the rightmost edge, gaps included. An empty group or a NaN result
// gives 0.
float span_group_width(const std::vector<TextSpan>& spans, const Region& group) {
  if (group.empty()) return 0;
  float lo = kBig, hi = -kBig;
  for (std::size_t i : group) {
    lo = min_skip_nan(lo, spans[i].bbox.x);
    hi = max_skip_nan(hi, right_of(spans[i]));
  }
  const float w = hi - lo;
  return w > 0 ? w : 0.0f;
}

// Counts how many different keywords occur, however often each is repeated. The text must already
// be lower case.
std::size_t count_front_matter_keywords(std::string_view lower_text) {
  static constexpr std::array<std::string_view, 12> kFrontMatterKeywords = {
      "citation",        "received",  "accepted", "published", "copyright",        "licensee",
      "academic editor", "publisher", "doi.org",  "issn",      "creative commons", "open access"};
  std::size_t n = 0;
  for (std::string_view k : kFrontMatterKeywords)
    if (lower_text.find(k) != std::string_view::npos) ++n;
  return n;
}

}  // namespace vostrel::pdf::layout

namespace vostrel::pdf {

// The first search to give an answer wins, so the order matters: the clear-strip search comes
// before the projection that tolerates crossings, then its relaxed form, and the row-based search,
// which does not classify the sides, comes last.
std::optional<float> find_column_gutter(const std::vector<TextSpan>& spans) {
  if (auto g = layout::find_gutter_by_gap_histogram(spans)) return g;
  if (auto g = layout::find_gutter_by_projection(spans)) return g;
  if (auto g = layout::find_gutter_by_projection_relaxed(spans)) return g;
  return layout::find_gutter_by_row_intervals(spans);
}

bool detect_text_columns(const std::vector<TextSpan>& spans) {
  // This test runs before the limit of 12 spans because it can decide on far fewer.
  if (layout::columns_by_narrow_boxes(spans)) return true;
  if (spans.size() < 12) return false;
  if (layout::columns_by_line_starts(spans)) return true;
  return layout::columns_by_centre_peaks(spans);
}

// Recognises a narrow left side column of publication details and returns a copy of the spans with
// that column moved behind the rest. An empty result means that some test failed and the caller's
// order stands.
std::optional<std::vector<TextSpan>> order_spans_by_columns(const std::vector<TextSpan>& spans) {
  using layout::Region;
  // The row-start histogram stays this small, whatever the page width.
  constexpr std::size_t kMaxRowStartBins = 4096;
  const std::size_t n = spans.size();
  if (n < 30) return std::nullopt;
  constexpr float kBig = std::numeric_limits<float>::max();
  float min_x = kBig, max_r = -kBig, min_y = kBig, max_t = -kBig;
  for (const TextSpan& s : spans) {
    min_x = layout::min_skip_nan(min_x, s.bbox.x);
    max_r = layout::max_skip_nan(max_r, layout::right_of(s));
    min_y = layout::min_skip_nan(min_y, s.bbox.y);
    max_t = layout::max_skip_nan(max_t, layout::top_of(s));
  }
  const float w = std::max(max_r - min_x, 1.0f);
  const float h = std::max(max_t - min_y, 1.0f);
  if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  auto reading_less = [](const TextSpan& a, const TextSpan& b) {
    const auto t = compare_f32(layout::top_of(a), layout::top_of(b));
    if (t != 0) return t > 0;
    return layout::f32_less(a.bbox.x, b.bbox.x);
  };
  Region order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  layout::sort_indices(spans, order, reading_less);
  struct Row {
    Region members;
    float top, left, right;
  };
  std::vector<Row> rows;
  for (std::size_t i : order) {
    const TextSpan& s = spans[i];
    const float top = layout::top_of(s);
    // A span joins the current row when its top is within 60% of its own height of the top of the
    // row's first span: 6 units for a height of 10.
    if (!rows.empty() &&
        std::fabs(rows.back().top - top) <= 0.6f * std::max(std::fabs(top - s.bbox.y), 1.0f)) {
      Row& r = rows.back();
      r.members.push_back(i);
      r.left = layout::min_skip_nan(r.left, s.bbox.x);
      r.right = layout::max_skip_nan(r.right, layout::right_of(s));
      continue;
    }
    rows.push_back({{i}, top, s.bbox.x, layout::right_of(s)});
  }
  if (rows.size() < 12) return std::nullopt;
  const std::size_t bins = std::clamp<std::size_t>(
      saturating_cast<std::size_t>(std::ceil(w / 5.0f)), 1, kMaxRowStartBins);
  std::vector<std::size_t> hist(bins, 0);
  // Rows that begin in the leftmost tenth say nothing about where the main column starts, so they
  // are left out of the histogram.
  for (const Row& r : rows)
    if (r.left > min_x + 0.1f * w)
      ++hist[std::min(saturating_cast<std::size_t>(std::floor((r.left - min_x) / 5.0f)), bins - 1)];
  std::size_t mode = 0;
  for (std::size_t b = 0; b < bins; ++b)
    if (hist[b] >= hist[mode]) mode = b;
  if (hist[mode] <= 4) return std::nullopt;
  // Places the gutter slightly left of the most common row start. With min_x 50, w 500 and mode 30
  // it lies at 50 + 150 - 10 = 190, inside the permitted 110 to 275.
  const float gutter = min_x + 5.0f * static_cast<float>(mode) - 0.02f * w;
  if (!(min_x + 0.12f * w < gutter && gutter < min_x + 0.45f * w)) return std::nullopt;
  float main_top = -std::numeric_limits<float>::infinity();
  for (const Row& r : rows)
    if (r.left >= gutter) main_top = layout::max_skip_nan(main_top, r.top);
  std::vector<bool> full_width(n, false);
  for (const Row& r : rows) {
    if (!(r.left < gutter && gutter < r.right && r.right - r.left > 0.4f * w)) continue;
    // A row that crosses the gutter counts as full width only at or above the highest row of the
    // main column. Lower down, side and main text sharing a baseline would look the same.
    if (std::isfinite(main_top) && !(r.top >= main_top)) continue;
    std::vector<std::pair<float, float>> pairs;
    for (std::size_t i : r.members) pairs.emplace_back(spans[i].bbox.x, layout::right_of(spans[i]));
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return layout::f32_less(a.first, b.first);
    });
    float reach = -std::numeric_limits<float>::infinity(), widest = 0;
    for (const auto& [x, right] : pairs) {
      // Measures the empty space that straddles the gutter. A row with less than 6% of the width
      // there is continuous text, such as a title made of several spans, and its members must stay
      // together.
      if (std::isfinite(reach) && reach < gutter && x > gutter)
        widest = std::max(widest, x - reach);
      reach = std::max(reach, right);
    }
    if (widest < 0.06f * w)
      for (std::size_t i : r.members) full_width[i] = true;
  }
  Region head, side, main;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = spans[i].bbox.x, right = layout::right_of(spans[i]);
    // Each span goes into exactly one group. A single span that crosses the gutter and is wider
    // than 40% of the page joins the head wherever it stands.
    if (full_width[i] || (x < gutter && right > gutter && right - x > 0.4f * w))
      head.push_back(i);
    else if (right <= gutter)
      side.push_back(i);
    else
      main.push_back(i);
  }
  if (layout::count_distinct_lines(spans, side) < 5 ||
      layout::count_distinct_lines(spans, main) < 8)
    return std::nullopt;
  const float side_width = layout::span_group_width(spans, side);
  if (side_width >= 0.45f * w || side_width >= 0.7f * layout::span_group_width(spans, main))
    return std::nullopt;
  std::string side_text;
  for (std::size_t i : side) {
    side_text += unicode_lower(spans[i].text);
    side_text += ' ';
  }
  if (layout::count_front_matter_keywords(side_text) < 2) return std::nullopt;
  // Head and main text are sorted together, so a full-width span further down keeps its place
  // among the main lines. The side column follows as one block, and the result holds all n spans.
  head.insert(head.end(), main.begin(), main.end());
  layout::sort_indices(spans, head, reading_less);
  layout::sort_indices(spans, side, reading_less);
  std::vector<TextSpan> out;
  out.reserve(n);
  for (std::size_t i : head) out.push_back(spans[i]);
  for (std::size_t i : side) out.push_back(spans[i]);
  return out;
}

}  // namespace vostrel::pdf
