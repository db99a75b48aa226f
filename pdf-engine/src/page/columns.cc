// Reading order of page text before joining: the line-number margin, the
// two-column block order, the gutter split with full-width rows, and the row
// pass with its in-line repair.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/page_text_passes.h"

namespace vostrel::pdf {
namespace {

// The view points into the span's own text, so it must not outlive the span or a change to it.
std::string_view trimmed(const TextSpan& s) { return text::trim_unicode_ws(s.text); }
std::size_t trimmed_chars(const TextSpan& s) { return char_count(trimmed(s)); }
float right_of(const TextSpan& s) { return s.bbox.x + s.bbox.width; }
float top_of(const TextSpan& s) { return s.bbox.y + s.bbox.height; }

// A NaN width already fails the comparison with zero; the finite test is there for an infinite
// one. y and height are not checked, so callers must cope with odd values there.
bool usable(const TextSpan& s) {
  return !trimmed(s).empty() && std::isfinite(s.bbox.x) && s.bbox.width > 0 && std::isfinite(s.bbox.width);
}

// The element at n/2 of the ascending values; none for an empty list.
std::optional<float> upper_median(std::vector<float> v) {
  if (v.empty()) return std::nullopt;
  return upper_median_f32(std::move(v));
}

// Running bounds that skip NaN.
struct Bounds {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  // std::fmin and std::fmax return the other operand when one is NaN, which is how NaN gets
  // skipped. With no number added, lo stays above hi.
  void add_lo(float v) { lo = std::fmin(lo, v); }
  void add_hi(float v) { hi = std::fmax(hi, v); }
};

// x ascending, NaN x after every number.
bool x_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// 3-unit rows from the top, then x; a non-finite y compares raw (NaN first).
int row_aware_compare(const TextSpan& a, const TextSpan& b) {
  const float ya = a.bbox.y, yb = b.bbox.y;
  if (std::isfinite(ya) && std::isfinite(yb)) {
    // Rows are fixed buckets, not distances: y 701 and 703 both round to 234 and share a row,
    // while 700 rounds to 233 and falls in the next one down. The larger key comes first because y
    // grows upward.
    const std::int32_t ka = saturating_round<std::int32_t>(ya / 3.0f);
    const std::int32_t kb = saturating_round<std::int32_t>(yb / 3.0f);
    if (ka != kb) return ka > kb ? -1 : 1;
  } else {
    const bool na = std::isnan(ya), nb = std::isnan(yb);
    if (na != nb) return na ? -1 : 1;
    if (!na && ya != yb) return ya > yb ? -1 : 1;
  }
  if (x_less(a.bbox.x, b.bbox.x)) return -1;
  if (x_less(b.bbox.x, a.bbox.x)) return 1;
  return 0;
}

}  // namespace

// Returns the indexes, ascending, of the spans that form a line-number column at the left edge, or
// nothing as soon as one test fails. The spans themselves are not changed, so the indexes hold
// only until the caller reorders them.
std::optional<std::vector<std::size_t>> strip_line_number_margin(const std::vector<TextSpan>& spans) {
  // Fewer candidates cannot show both a label column and a body.
  constexpr std::size_t kMinCandidates = 12;
  std::vector<std::size_t> c;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (usable(spans[i])) c.push_back(i);
  }
  if (c.size() < kMinCandidates) return std::nullopt;
  std::vector<float> sizes, heights;
  for (const std::size_t i : c) {
    const TextSpan& s = spans[i];
    // One-character spans are left out of the font median, so a column of single-digit labels
    // cannot pull the reference size towards its own.
    if (trimmed_chars(s) >= 2 && s.font_size > 0) sizes.push_back(s.font_size);
    if (s.bbox.height != 0 && std::isfinite(s.bbox.height)) heights.push_back(std::fabs(s.bbox.height));
  }
  const auto font_ref = upper_median(sizes);
  const auto height_ref = upper_median(heights);
  if (!font_ref || !height_ref) return std::nullopt;
  const float font = std::fmax(*font_ref, 1.0f);
  const float height = std::fmax(*height_ref, 1.0f);
  Bounds all;
  for (const std::size_t i : c) {
    all.add_lo(spans[i].bbox.x);
    all.add_hi(right_of(spans[i]));
  }
  // The test is negated so that a NaN width fails it too; the later limits in this function use
  // the same form.
  if (!(all.hi - all.lo >= 100.0f)) return std::nullopt;
  const float row_tolerance = 0.6f * height;
  const float edge = all.lo + 3.0f * font;
  std::vector<std::size_t> m, b;
  // A span belongs to the margin only if it ends within three font sizes of the left edge. With
  // the edge at 50 and a font of 10, a label ending at 78 is margin, and body text starting at 60
  // but ending at 300 is not.
  for (const std::size_t i : c) (right_of(spans[i]) <= edge ? m : b).push_back(i);
  if (m.size() < 3 || b.size() < 8) return std::nullopt;
  std::vector<float> tops;
  std::size_t chars = 0;
  for (const std::size_t i : m) {
    tops.push_back(top_of(spans[i]));
    chars += trimmed_chars(spans[i]);
  }
  std::sort(tops.begin(), tops.end(), [](float x, float y) { return compare_f32(x, y) < 0; });
  std::size_t breaks = 0;
  // Counts the steps between sorted tops that exceed 0.6 of a line, so the margin has breaks + 1
  // rows and several spans on one row count once.
  for (std::size_t k = 1; k < tops.size(); ++k) breaks += tops[k] - tops[k - 1] > row_tolerance;
  // Labels are short. Numbers 1 to 10 on ten rows have 11 characters and 9 breaks, giving 11 / 10
  // = 1.1 per row, while a narrow text column reaches 4 and is refused.
  if (static_cast<float>(chars) / static_cast<float>(breaks + 1) >= 4.0f) return std::nullopt;
  if (breaks < 2) return std::nullopt;
  std::size_t labels = 0;
  for (const std::size_t i : m) {
    const std::string_view t = trimmed(spans[i]);
    const bool digits = std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    // A digit string of any length counts as a label, and so does any text under four characters,
    // such as a letter or a bracketed digit.
    labels += digits || char_count(t) < 4;
  }
  if (static_cast<float>(labels) < 0.7f * static_cast<float>(m.size())) return std::nullopt;
  Bounds mx, bx, my, by;
  for (const std::size_t i : m) {
    mx.add_hi(right_of(spans[i]));
    my.add_lo(spans[i].bbox.y);
    my.add_hi(top_of(spans[i]));
  }
  for (const std::size_t i : b) {
    bx.add_lo(spans[i].bbox.x);
    by.add_lo(spans[i].bbox.y);
    by.add_hi(top_of(spans[i]));
  }
  // The whole margin must stand at least 18 units clear of the leftmost body span; one body span
  // closer than that rejects the margin.
  if (!(bx.lo - mx.hi >= 18.0f)) return std::nullopt;
  const float overlap = std::fmin(my.hi, by.hi) - std::fmax(my.lo, by.lo);
  // The labels must run beside the body for more than half their own height. Labels from 100 to
  // 700 next to a body from 300 to 700 overlap by 400, more than 300, and pass.
  if (!(overlap > 0.5f * std::fmax(my.hi - my.lo, 1.0f))) return std::nullopt;
  return m;
}

// Projects the spans onto the x axis and looks for a single empty strip. With bounds 50 to 550, a
// left column ending at 290 and a right one starting at 310, the gap is 20, the candidate 300 and
// its relative position 0.5, so 300 is returned.
std::optional<float> find_gutter_by_interval_sweep(const std::vector<TextSpan>& spans) {
  std::vector<const TextSpan*> s;
  for (const TextSpan& span : spans) {
    if (usable(span)) s.push_back(&span);
  }
  if (s.size() < 8) return std::nullopt;
  Bounds b;
  for (const TextSpan* p : s) {
    b.add_lo(p->bbox.x);
    b.add_hi(right_of(*p));
  }
  const float w = b.hi - b.lo;
  if (!(w >= 100.0f)) return std::nullopt;
  std::vector<std::pair<float, float>> intervals;
  for (const TextSpan* p : s) {
    // Titles and other spans wider than 60% of the page's text would bridge the gutter and hide
    // it, so they take no part in the sweep.
    if (p->bbox.width <= 0.6f * w) intervals.emplace_back(p->bbox.x, right_of(*p));
  }
  if (intervals.size() < 8) return std::nullopt;
  std::stable_sort(intervals.begin(), intervals.end(), [](const auto& x, const auto& y) { return x_less(x.first, y.first); });
  float reach = intervals[0].second;
  std::size_t gaps = 0;
  float candidate = 0;
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    // reach is the furthest right edge of all earlier intervals, not just the previous one, so a
    // short span after a long one cannot open a false gap.
    if (intervals[i].first - reach >= 18.0f) {
      ++gaps;
      candidate = 0.5f * (reach + intervals[i].first);
    }
    reach = std::fmax(reach, intervals[i].second);
  }
  // No gap means one column, and two or more mean a table or several columns; neither has one
  // gutter to report.
  if (gaps != 1) return std::nullopt;
  const float at = (candidate - b.lo) / w;
  // A gap outside the middle 40% of the width is more like an indent or a side margin than a
  // gutter between two columns.
  if (!(at >= 0.3f && at <= 0.7f)) return std::nullopt;
  return candidate;
}

namespace {

// One connected group of spans with its bounding box. The extents start inverted, so the first
// span folded in sets them.
struct SpanBlock {
  std::size_t representative = 0;
  std::vector<std::size_t> spans;
  float min_x = std::numeric_limits<float>::max();
  float max_right = -std::numeric_limits<float>::max();
  float max_top = -std::numeric_limits<float>::max();
  float min_bottom = std::numeric_limits<float>::max();
};

// Top edge descending, then x ascending; NaN tops first, NaN x last.
bool visiting_less(const TextSpan& a, const TextSpan& b) {
  const float ta = top_of(a), tb = top_of(b);
  const bool na = std::isnan(ta), nb = std::isnan(tb);
  if (na != nb) return na;
  if (!na && ta != tb) return ta > tb;
  return x_less(a.bbox.x, b.bbox.x);
}

// An empty list counts as one row. Each top is compared with its neighbour after sorting: with a
// line of 10, tops 688, 698 and 700 step by 10 and 2, and only the first exceeds 6, which makes
// two rows.
std::size_t count_text_rows(const std::vector<TextSpan>& spans, const std::vector<std::size_t>& p, float line) {
  if (p.empty()) return 1;
  std::vector<float> tops;
  for (const std::size_t i : p) tops.push_back(top_of(spans[i]));
  std::sort(tops.begin(), tops.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  std::size_t rows = 1;
  for (std::size_t k = 1; k < tops.size(); ++k) rows += std::fabs(tops[k] - tops[k - 1]) > 0.6f * line;
  return rows;
}

float chars_per_text_row(const std::vector<TextSpan>& spans, const std::vector<std::size_t>& p, float line) {
  if (p.empty()) return 0;
  std::size_t chars = 0;
  for (const std::size_t i : p) chars += trimmed_chars(spans[i]);
  return static_cast<float>(chars) / static_cast<float>(count_text_rows(spans, p, line));
}

// Reading order of blocks: max_top descending, then min_x ascending.
bool block_reading_less(const SpanBlock& a, const SpanBlock& b) {
  if (a.max_top != b.max_top) return a.max_top > b.max_top;
  return a.min_x < b.min_x;
}

}  // namespace

// Joins nearby spans into blocks, demands two substantial blocks side by side, then orders the
// blocks by precedence and the spans inside each from the top. Returns nothing when the page does
// not look like this, and the input is untouched either way, so the caller can try another route.
std::optional<std::vector<TextSpan>> order_two_column_blocks(const std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  std::vector<float> heights;
  for (const TextSpan& s : spans) {
    const float h = std::fabs(top_of(s) - s.bbox.y);
    if (h != 0 && std::isfinite(h)) heights.push_back(h);
  }
  const auto median = upper_median(heights);
  if (!median) return std::nullopt;
  const float line = std::fmax(*median, 1.0f);
  std::optional<float> gutter = find_gutter_by_interval_sweep(spans);
  // The sweep demands an empty strip, so the other finder gets a try when it fails. With no gutter
  // from either, blocks are still built, but the rules below that depend on one are skipped.
  if (!gutter) gutter = find_column_gutter(spans);

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return visiting_less(spans[a], spans[b]); });
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto find = [&](std::size_t p) {
    // Union-find lookup that points each visited entry at its grandparent, which keeps the chains
    // short without recursion.
    while (parent[p] != p) {
      parent[p] = parent[parent[p]];
      p = parent[p];
    }
    return p;
  };
  // Each span is compared with this many followers in visiting order, which
  // keeps the union linear.
  constexpr std::size_t kNeighbours = 40;
  for (std::size_t oi = 0; oi < n; ++oi) {
    const TextSpan& a = spans[order[oi]];
    for (std::size_t oj = oi + 1; oj < n && oj <= oi + kNeighbours; ++oj) {
      const TextSpan& b = spans[order[oj]];
      const float ra = right_of(a), rb = right_of(b), ta = top_of(a), tb = top_of(b);
      bool join = false;
      // Halving the difference of bottom plus top gives the distance between the vertical centres;
      // under half a line, the two spans count as side by side.
      if (std::fabs((a.bbox.y + ta) - (b.bbox.y + tb)) * 0.5f < 0.5f * line) {
        const float gap = std::fmax(a.bbox.x, b.bbox.x) - std::fmin(ra, rb);
        // Spans on opposite sides of the gutter are never joined directly on a row, however narrow
        // the gap. One such join would merge both columns into one block.
        if (gutter && ((b.bbox.x >= *gutter && *gutter >= ra) || (*gutter >= rb && a.bbox.x >= *gutter))) {
          join = false;
        } else {
          // The gap is negative for overlapping spans, so those join as well.
          join = gap < line;
        }
      } else {
        // Spans on different rows join when their combined height is small, their edges are close
        // and they share some width. With a line of 10, spans at 700 to 710 and 688 to 698 have an
        // extent of 22 and a vertical gap of 2, inside the limits of 60 and 15.
        const float extent = std::fabs(std::fmin(a.bbox.y, b.bbox.y) - std::fmax(ta, tb));
        const float vgap = std::fmin(std::fabs(b.bbox.y - ta), std::fabs(a.bbox.y - tb));
        const float hover = std::fmax(0.0f, std::fmin(ra, rb) - std::fmax(a.bbox.x, b.bbox.x));
        join = extent < 6.0f * line && vgap < 1.5f * line && hover > 0.3f * line;
      }
      if (join) {
        const std::size_t ri = find(order[oi]), rj = find(order[oj]);
        if (ri != rj) parent[ri] = rj;
      }
    }
  }
  // The map is keyed by root index, so the block list comes out in a fixed order and each span
  // lands in exactly one block.
  std::map<std::size_t, SpanBlock> by_root;
  for (std::size_t p = 0; p < n; ++p) {
    SpanBlock& blk = by_root[find(p)];
    blk.representative = find(p);
    blk.spans.push_back(p);
    const TextSpan& s = spans[p];
    blk.min_x = std::fmin(blk.min_x, s.bbox.x);
    blk.max_right = std::fmax(blk.max_right, right_of(s));
    blk.max_top = std::fmax(blk.max_top, top_of(s));
    blk.min_bottom = std::fmin(blk.min_bottom, s.bbox.y);
  }
  std::vector<SpanBlock> blocks;
  for (auto& [root, blk] : by_root) blocks.push_back(std::move(blk));

  if (blocks.size() < 2) return std::nullopt;
  const std::size_t small = static_cast<std::size_t>(
      std::count_if(blocks.begin(), blocks.end(), [](const SpanBlock& b) { return b.spans.size() < 4; }));
  // Mostly tiny blocks mean scattered text, not columns: of five blocks, three with fewer than
  // four spans are enough to give up.
  if (small > blocks.size() - small) return std::nullopt;
  if (gutter) {
    for (const SpanBlock& blk : blocks) {
      if (!(blk.min_x < *gutter - line && blk.max_right > *gutter + line)) continue;
      std::size_t left = 0, right = 0;
      for (const std::size_t p : blk.spans) {
        left += right_of(spans[p]) <= *gutter;
        right += spans[p].bbox.x >= *gutter;
      }
      // A block reaching more than a line past the gutter on both sides, with at least four spans
      // wholly on each, has fused the columns, and no block order could separate them again.
      if (left >= 4 && right >= 4) return std::nullopt;
    }
  }
  // Looks for one pair of blocks that proves two columns: no horizontal overlap, more than three
  // lines of shared height, and on each side at least eight spans, four rows and twelve characters
  // per row. The character limit keeps out narrow table columns.
  bool pair = false;
  for (std::size_t i = 0; i < blocks.size() && !pair; ++i) {
    const SpanBlock& a = blocks[i];
    if (a.spans.size() < 8) continue;
    for (std::size_t j = i + 1; j < blocks.size() && !pair; ++j) {
      const SpanBlock& b = blocks[j];
      if (b.spans.size() < 8) continue;
      if (!(b.min_x >= a.max_right || a.min_x >= b.max_right)) continue;
      if (!(std::fmin(a.max_top, b.max_top) - std::fmax(a.min_bottom, b.min_bottom) > 3.0f * line)) continue;
      if (count_text_rows(spans, a.spans, line) < 4 || count_text_rows(spans, b.spans, line) < 4) continue;
      if (chars_per_text_row(spans, a.spans, line) < 12 || chars_per_text_row(spans, b.spans, line) < 12) continue;
      // The pair must also hold at least half of the page's spans. With 40 spans, blocks of 12 and
      // 9 give 2 * 21 = 42 and qualify.
      pair = 2 * (a.spans.size() + b.spans.size()) >= n;
    }
  }
  if (!pair) return std::nullopt;

  const std::size_t nb = blocks.size();
  std::vector<std::vector<std::size_t>> edges(nb);
  std::vector<std::size_t> indegree(nb, 0);
  for (std::size_t i = 0; i < nb; ++i) {
    for (std::size_t j = 0; j < nb; ++j) {
      if (i == j) continue;
      const SpanBlock& a = blocks[i];
      const SpanBlock& b = blocks[j];
      const float hover = std::fmin(a.max_right, b.max_right) - std::fmax(a.min_x, b.min_x);
      const float vover = std::fmin(a.max_top, b.max_top) - std::fmax(a.min_bottom, b.min_bottom);
      // An edge from i to j means that i is read first. Being above needs shared width and both
      // edges higher; being to the left needs shared height and is considered only when the first
      // does not hold.
      const bool above = hover > 0.3f * line && a.max_top > b.max_top && a.min_bottom > b.min_bottom;
      const bool left = !above && b.min_x >= a.max_right && vover > 0.5f * line;
      if (above || left) {
        edges[i].push_back(j);
        ++indegree[j];
      }
    }
  }
  // The ready list keeps its next block last.
  const auto ready_less = [&](std::size_t a, std::size_t b) {
    if (blocks[a].max_top != blocks[b].max_top) return blocks[a].max_top < blocks[b].max_top;
    return blocks[a].min_x > blocks[b].min_x;
  };
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < nb; ++i) {
    if (indegree[i] == 0) ready.push_back(i);
  }
  std::stable_sort(ready.begin(), ready.end(), ready_less);
  std::vector<bool> visited(nb, false);
  std::vector<std::size_t> block_order;
  while (!ready.empty()) {
    const std::size_t b = ready.back();
    ready.pop_back();
    if (visited[b]) continue;
    visited[b] = true;
    block_order.push_back(b);
    bool added = false;
    for (const std::size_t t : edges[b]) {
      // A block becomes ready only when all blocks that must precede it have been emitted, so a
      // full-width heading comes before both columns under it.
      if (--indegree[t] == 0) {
        ready.push_back(t);
        added = true;
      }
    }
    if (added) std::stable_sort(ready.begin(), ready.end(), ready_less);
  }
  // Edges can form a cycle, and its blocks never reach an indegree of zero. They are appended in
  // plain reading order so that no text is lost.
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < nb; ++i) {
    if (!visited[i]) rest.push_back(i);
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [&](std::size_t a, std::size_t b) { return block_reading_less(blocks[a], blocks[b]); });
  block_order.insert(block_order.end(), rest.begin(), rest.end());

  std::vector<TextSpan> out;
  out.reserve(n);
  for (const std::size_t b : block_order) {
    std::vector<std::size_t> members = blocks[b].spans;
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t x, std::size_t y) { return visiting_less(spans[x], spans[y]); });
    for (const std::size_t p : members) out.push_back(spans[p]);
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

namespace {

void sort_by_x(std::vector<TextSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) { return x_less(a.bbox.x, b.bbox.x); });
}

// Emits the waiting spans as left column, right column, then whatever lies below the shorter
// column, and leaves pending empty for the next stretch.
void flush_column_spans(float g, std::vector<TextSpan>& pending, std::vector<TextSpan>& out) {
  if (pending.empty()) return;
  std::vector<float> heights;
  for (const TextSpan& s : pending) heights.push_back(s.bbox.height);
  const float u = std::fmax(upper_median(heights).value_or(0.0f), 1.0f);
  std::vector<TextSpan> left, right, tail;
  // The span's centre decides its side, so a span slightly over the gutter still goes to the
  // column holding most of it; a centre exactly on the gutter goes right.
  for (TextSpan& s : pending) (g > s.bbox.x + 0.5f * s.bbox.width ? left : right).push_back(std::move(s));
  pending.clear();
  Bounds r, l;
  for (const TextSpan& s : right) r.add_lo(s.bbox.y);
  for (const TextSpan& s : left) l.add_lo(s.bbox.y);
  const auto move_below = [&](std::vector<TextSpan>& from, float bottom) {
    std::vector<TextSpan> keep;
    for (TextSpan& s : from) (s.bbox.y < bottom - u ? tail : keep).push_back(std::move(s));
    from = std::move(keep);
  };
  // Both bottoms were taken before anything moves, so the first move cannot affect the second.
  // With the right column ending at y 200 and u at 10, left spans below 190 go to the tail. A side
  // with fewer than two spans is no column and sets no limit.
  if (right.size() >= 2) move_below(left, r.lo);
  if (left.size() >= 2) move_below(right, l.lo);
  for (auto* list : {&left, &right, &tail}) {
    sort_spans_row_aware(*list);
    for (TextSpan& s : *list) out.push_back(std::move(s));
  }
}

}  // namespace

// Walks the rows from the top and holds back those that keep to their columns. A row crossing the
// gutter flushes them first, so the columns above it are read in full before it and those below
// start afresh.
void split_spans_at_gutter(std::vector<TextSpan>& spans, float g) {
  sort_spans_row_aware(spans);
  std::vector<TextSpan> out, pending;
  out.reserve(spans.size());
  std::size_t i = 0;
  while (i < spans.size()) {
    const float y0 = spans[i].bbox.y;
    std::size_t j = i + 1;
    while (j < spans.size() && std::fabs(spans[j].bbox.y - y0) <= 3.0f) ++j;
    bool crosses = false;
    // A span crosses only if it passes the gutter by more than 8 units on both sides; with the
    // gutter at 300, one from 290 to 310 does and one from 295 to 400 does not.
    for (std::size_t k = i; k < j; ++k) crosses = crosses || (spans[k].bbox.x < g - 8.0f && right_of(spans[k]) > g + 8.0f);
    if (crosses) {
      flush_column_spans(g, pending, out);
      std::vector<TextSpan> row(std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(i)),
                                std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(j)));
      sort_by_x(row);
      for (TextSpan& s : row) out.push_back(std::move(s));
    } else {
      for (std::size_t k = i; k < j; ++k) pending.push_back(std::move(spans[k]));
    }
    i = j;
  }
  // The rows after the last crossing row are still waiting here and would be lost without this
  // flush.
  flush_column_spans(g, pending, out);
  spans = std::move(out);
}

// Tells whether the rows outside tables mostly start at one left edge, as in single-column text.
// Too little evidence, under eight spans or six rows, counts as left aligned.
bool is_left_aligned_outside_tables(const std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables) {
  std::map<std::int32_t, float> row_min;
  std::size_t outside = 0;
  for (const TextSpan& s : spans) {
    if (trimmed(s).empty() || !(s.bbox.width > 0)) continue;
    const float cx = s.bbox.x + 0.5f * s.bbox.width, cy = s.bbox.y + 0.5f * s.bbox.height;
    const bool in_table = std::any_of(tables.begin(), tables.end(), [&](const PdfTable& t) {
      if (!t.bbox) return false;
      const Rect& b = *t.bbox;
      // The span's centre is tested against the table box grown by 2 units, and by 14 at the top,
      // so a line just above the box counts as part of the table.
      return b.x - 2 <= cx && cx <= b.x + b.width + 2 && b.y - 2 <= cy && cy <= b.y + b.height + 14;
    });
    if (in_table) continue;
    ++outside;
    const std::int32_t key = saturating_round<std::int32_t>(s.bbox.y * 0.5f);
    auto [it, fresh] = row_min.emplace(key, s.bbox.x);
    if (!fresh) it->second = std::fmin(it->second, s.bbox.x);
  }
  if (outside < 8) return true;
  std::vector<float> minima;
  for (const auto& [key, x] : row_min) {
    if (std::isfinite(x)) minima.push_back(x);
  }
  if (minima.size() < 6) return true;
  std::sort(minima.begin(), minima.end());
  std::size_t best = 1, run = 1;
  for (std::size_t k = 1; k < minima.size(); ++k) {
    // Finds the longest chain of sorted row starts whose steps are at most 12. Starts 72, 72, 72,
    // 74, 90 and 300 give a chain of 4, short of 0.7 * 6 = 4.2, so the answer is false.
    run = minima[k] - minima[k - 1] > 12.0f ? 1 : run + 1;
    best = std::max(best, run);
  }
  return 0.7f * static_cast<float>(minima.size()) <= static_cast<float>(best);
}

void sort_spans_by_row_then_sequence(std::vector<TextSpan>& spans) {
  if (spans.size() < 2) return;
  std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
    const int c = row_aware_compare(a, b);
    // Spans in the same row bucket with the same x keep the order given by their sequence number.
    return c != 0 ? c < 0 : a.sequence < b.sequence;
  });
}

namespace {

// The tolerance is 1.2 times the smaller size or 0.3 times the larger, whichever is more. Sizes 6
// and 30 give 7.2 and 9, so a small raised mark beside large type still counts as the same line.
bool same_line(const TextSpan& a, const TextSpan& b) {
  const float small = std::fmax(std::fmin(a.font_size, b.font_size), 1.0f);
  const float large = std::fmax(std::fmax(a.font_size, b.font_size), 1.0f);
  return std::fabs(a.bbox.y - b.bbox.y) <= std::fmax(1.2f * small, 0.3f * large);
}

bool x_then_sequence(const TextSpan& a, const TextSpan& b) {
  if (x_less(a.bbox.x, b.bbox.x)) return true;
  if (x_less(b.bbox.x, a.bbox.x)) return false;
  return a.sequence < b.sequence;
}

bool y_then_x_then_sequence(const TextSpan& a, const TextSpan& b) {
  const bool na = std::isnan(a.bbox.y), nb = std::isnan(b.bbox.y);
  if (na != nb) return na;
  if (!na && a.bbox.y != b.bbox.y) return a.bbox.y > b.bbox.y;
  return x_then_sequence(a, b);
}

// Reorders one run in place. It first looks at the run in x order through pointers, which are no
// longer meaningful once a sort below has moved the spans.
void repair_run(std::vector<TextSpan>::iterator first, std::vector<TextSpan>::iterator last) {
  std::vector<const TextSpan*> by_x;
  for (auto it = first; it != last; ++it) by_x.push_back(&*it);
  std::stable_sort(by_x.begin(), by_x.end(), [](const TextSpan* a, const TextSpan* b) { return x_less(a->bbox.x, b->bbox.x); });
  bool overlap = false, stacked = false;
  for (std::size_t k = 1; k < by_x.size(); ++k) {
    const TextSpan& p = *by_x[k - 1];
    const TextSpan& q = *by_x[k];
    const float size = std::fmax(std::fmax(p.font_size, q.font_size), 1.0f);
    const float gap = q.bbox.x - right_of(p);
    if (gap > 0 && gap > 3.0f * size) return;  // a far span, such as a page number, keeps its place
    // Overlap beyond half a font size is more than tight kerning gives. At size 10, a span ending
    // at 106 before one starting at 100 overlaps by 6 and counts.
    const bool overlaps = right_of(p) - q.bbox.x > 0.5f * size;
    overlap = overlap || overlaps;
    stacked = stacked || (overlaps && std::fabs(p.bbox.y - q.bbox.y) > 0.5f * size);
  }
  // Spans that overlap across baselines half a size or more apart are lines
  // set closer than the run's tolerance, not one line: sorting them by x
  // would interleave the lines (right-aligned lines above all).
  if (stacked) {
    std::stable_sort(first, last, y_then_x_then_sequence);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(last - first);
  // Overlap without stacked neighbours may still hide two lines, so the baselines are grouped. Two
  // groups of two or more spans prove separate lines, which takes at least four spans.
  if (overlap && n >= 4) {
    std::vector<std::pair<float, float>> ys;
    for (auto it = first; it != last; ++it) ys.emplace_back(it->bbox.y, it->font_size);
    std::stable_sort(ys.begin(), ys.end(), [](const auto& a, const auto& b) { return compare_f32(a.first, b.first) < 0; });
    std::size_t multi = 0, members = 0;
    float start = 0;
    for (std::size_t k = 0; k < ys.size(); ++k) {
      // A group is measured from its first baseline so it cannot drift. At size 10, baselines 700,
      // 700, 708 and 708 make two groups, since 8 exceeds 5, and the run is read line by line.
      if (k == 0 || !(std::fabs(ys[k].first - start) <= 0.5f * std::fmax(ys[k].second, 1.0f))) {
        if (members >= 2) ++multi;
        start = ys[k].first;
        members = 0;
      }
      ++members;
    }
    // The loop counts a group only when the next one starts, so the last group is counted here.
    if (members >= 2) ++multi;
    if (multi >= 2) {
      std::stable_sort(first, last, y_then_x_then_sequence);
      return;
    }
  }
  std::stable_sort(first, last, x_then_sequence);
}

}  // namespace

// A span joins the run only if it fits both its predecessor and the run's first span. At size 10
// the tolerance is 12, so baselines 700, 690 and 680 end the run before 680, which is 20 from the
// first.
void repair_line_order(std::vector<TextSpan>& spans) {
  std::size_t d = 0;
  while (d < spans.size()) {
    std::size_t e = d + 1;
    while (e < spans.size() && same_line(spans[e - 1], spans[e]) && same_line(spans[d], spans[e])) ++e;
    if (e - d >= 2) {
      repair_run(spans.begin() + static_cast<std::ptrdiff_t>(d), spans.begin() + static_cast<std::ptrdiff_t>(e));
    }
    d = e;
  }
}

namespace {

// The block, column and gutter routes in turn: whether one of them read the
// spans as columns.
bool order_in_columns(std::vector<TextSpan>& spans) {
  // Fewer spans cannot hold two blocks of eight.
  constexpr std::size_t kMinTwoColumnSpans = 8;
  // The strictest route comes first. Each one replaces spans only on success, so the next sees
  // them unchanged, and a false return leaves the caller's order as it was.
  std::optional<std::vector<TextSpan>> blocks;
  if (spans.size() >= kMinTwoColumnSpans) blocks = order_two_column_blocks(spans);
  if (blocks) {
    spans = std::move(*blocks);
  } else if (auto columns = order_spans_by_columns(spans)) {
    spans = std::move(*columns);
  } else if (const auto gutter = find_column_gutter(spans)) {
    split_spans_at_gutter(spans, *gutter);
  } else {
    return false;
  }
  return true;
}

// Each run of spans on one row (baselines within 3 units) sorted by x.
void rows_left_to_right(std::vector<TextSpan>& spans) {
  // The rows keep their order and only the spans within each are rearranged, so the column order
  // found before survives.
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t j = i + 1;
    while (j < spans.size() && std::fabs(spans[j].bbox.y - spans[i].bbox.y) <= 3.0f) ++j;
    std::stable_sort(spans.begin() + static_cast<std::ptrdiff_t>(i), spans.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const TextSpan& a, const TextSpan& b) { return x_less(a.bbox.x, b.bbox.x); });
    i = j;
  }
}

}  // namespace

// Sets aside the text that the column passes would misread, orders the rest, then puts the
// set-aside spans back at the end.
void order_page_columns(std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables, bool include_artifacts) {
  // Post-processing already read a vertical-writing page column by column;
  // every reading below is horizontal and would undo that.
  const auto vertical = std::count_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.vertical; });
  // Half the spans are enough: 5 vertical ones out of 10 make the page vertical, and its order is
  // then kept as it is.
  if (!spans.empty() && 2 * static_cast<std::size_t>(vertical) >= spans.size()) {
    if (!include_artifacts) std::erase_if(spans, [](const TextSpan& s) { return s.artifact_kind.has_value(); });
    return;
  }
  // Turned text was read group by group in its own frame after the
  // horizontal flow; the passes below sort by the page's rows and would
  // scatter it.
  std::vector<TextSpan> turned;
  if (std::any_of(spans.begin(), spans.end(), [](const TextSpan& s) { return s.rotation != 0.0f; })) {
    std::vector<TextSpan> upright;
    upright.reserve(spans.size());
    for (TextSpan& s : spans) (s.rotation != 0.0f ? turned : upright).push_back(std::move(s));
    spans = std::move(upright);
  }
  std::vector<TextSpan> margin;
  // The positions index spans as it stands after the turned text was taken out, so the split has
  // to happen before anything below reorders it.
  if (const auto positions = strip_line_number_margin(spans)) {
    const std::unordered_set<std::size_t> in_margin(positions->begin(), positions->end());
    std::vector<TextSpan> body;
    body.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) (in_margin.count(i) ? margin : body).push_back(std::move(spans[i]));
    spans = std::move(body);
    sort_spans_row_aware(margin);
  }
  // A right-to-left page's columns are found and read as its mirror
  // image's; its rows then run left to right again for the passes after.
  bool columns = false;
  if (reads_right_to_left(spans)) {
    // The work is done on a copy, so if the mirror image shows no columns, the plain attempt below
    // still starts from the original coordinates and order.
    std::vector<TextSpan> mirrored = spans;
    mirror_spans(mirrored);
    if (order_in_columns(mirrored)) {
      mirror_spans(mirrored);
      rows_left_to_right(mirrored);
      spans = std::move(mirrored);
      columns = true;
    }
  }
  if (!columns) columns = order_in_columns(spans);
  // The row sort runs only when no route found columns and the page shows none, or when its tables
  // explain them and the remaining text is left aligned. Otherwise the incoming order stays, since
  // sorting by rows would interleave the columns.
  if (!columns && (!detect_text_columns(spans) || (!tables.empty() && is_left_aligned_outside_tables(spans, tables)))) {
    sort_spans_by_row_then_sequence(spans);
    detect_tables_from_spans(spans);
    repair_line_order(spans);
  }
  // Margin labels and then turned text go after the flow, so neither breaks into a body line.
  for (TextSpan& s : margin) spans.push_back(std::move(s));
  for (TextSpan& s : turned) spans.push_back(std::move(s));
  // Artifacts are removed last, so they have still counted as spans in the layout tests above.
  if (!include_artifacts) std::erase_if(spans, [](const TextSpan& s) { return s.artifact_kind.has_value(); });
}

}  // namespace vostrel::pdf
