// The recursive XY-cut: prose heuristics, heading runs and the recursion
// that turns a page's spans into reading order.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "layout/layout_internal.h"
#include "pdf_engine/float_median.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf::layout {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kMaxDepth = 64;  // bounds the stack for any input

struct Extent {
  float left = kInf;
  float width = -kInf;  // W: NaN-skipping largest right minus smallest x
};

Extent region_extent(const std::vector<TextSpan>& spans, const Region& region) {
  float lo = kInf, hi = -kInf;
  for (std::size_t i : region) {
    lo = min_skip_nan(lo, spans[i].bbox.x);
    hi = max_skip_nan(hi, right_of(spans[i]));
  }
  return {lo, hi - lo};
}

struct Entry {
  float x;
  float right;
  float extra;  // a non-blank count or an estimated text end, by row kind
};
// A region's spans by rounded baseline: rows in ascending key, each row's
// entries in region order, all in one buffer.
struct Rows {
  std::vector<Entry> entries;
  std::vector<std::span<Entry>> rows;
  std::size_t size() const { return rows.size(); }
  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }
};

Rows build_rows(const std::vector<TextSpan>& spans, const Region& region, bool with_estimated_end) {
  // Row key in the high half (sign flipped, so unsigned order is signed
  // order), position in the low: distinct positions keep region order
  // within a row.
  thread_local std::vector<std::uint64_t> scratch;
  RowOrderMemo* memo = row_order_memo(spans);
  std::vector<std::uint64_t>& keyed = memo != nullptr ? memo->keyed : scratch;
  if (memo == nullptr || memo->region != region) {
    keyed.clear();
    keyed.reserve(region.size());
    for (std::size_t k = 0; k < region.size(); ++k) {
      const auto row = static_cast<std::uint32_t>(row_of(spans, region[k])) ^ 0x80000000u;
      keyed.push_back(std::uint64_t{row} << 32 | k);
    }
    std::sort(keyed.begin(), keyed.end());
    if (memo != nullptr) memo->region = region;
  }
  Rows out;
  out.entries.reserve(region.size());
  std::size_t row_start = 0;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    const std::size_t i = region[keyed[k] & 0xffffffffu];
    const TextSpan& s = spans[i];
    const std::size_t chars = chars_of(spans, i);
    float extra = static_cast<float>(chars);
    if (with_estimated_end)
      extra = s.bbox.x + static_cast<float>(std::max<std::size_t>(chars, 1)) *
                             std::max(0.45f * s.font_size, 2.5f);
    out.entries.push_back({s.bbox.x, right_of(s), extra});
    if (k + 1 == keyed.size() || keyed[k + 1] >> 32 != keyed[k] >> 32) {
      out.rows.emplace_back(out.entries.data() + row_start, k + 1 - row_start);
      row_start = k + 1;
    }
  }
  return out;
}

// Stable by x; short rows by insertion, which allocates nothing.
void sort_by_x(std::span<Entry> row) {
  auto less = [](const Entry& a, const Entry& b) { return f32_less(a.x, b.x); };
  if (row.size() > 16) {
    std::stable_sort(row.begin(), row.end(), less);
    return;
  }
  for (std::size_t k = 1; k < row.size(); ++k) {
    const Entry e = row[k];
    std::size_t j = k;
    for (; j > 0 && less(e, row[j - 1]); --j) row[j] = row[j - 1];
    row[j] = e;
  }
}

struct LargestGap {
  float gap = 0;
  float midpoint = 0;
  std::size_t after = 0;  // index in the sorted row of the entry right of the gap
  bool found = false;
};

LargestGap largest_gap(std::span<const Entry> sorted) {
  LargestGap best;
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    const float gap = sorted[k].x - sorted[k - 1].right;
    if (gap > best.gap) {
      best = {gap, 0.5f * (sorted[k - 1].right + sorted[k].x), k, true};
    }
  }
  return best;
}

void sort_floats(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), f32_less);
}

std::string float_text(float v) { return fmt::format("{}", v); }

}  // namespace

std::vector<Cluster> cluster_left_edges(const std::vector<float>& values, std::size_t limit) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<Cluster> clusters;
  // Finite means by value, so a value meets only the clusters near it; the
  // first in creation order within 30 is still the one it joins.
  std::multimap<float, std::size_t> by_mean;
  auto unindex = [&](std::size_t id) {
    auto [a, b] = by_mean.equal_range(clusters[id].mean);
    for (auto it = a; it != b; ++it)
      if (it->second == id) {
        by_mean.erase(it);
        return;
      }
  };
  for (float x : values) {
    std::size_t target = kNone;
    if (std::isfinite(x)) {
      // Wide enough to hold every mean that passes the exact test below.
      const float margin = 31.0f + std::fabs(x) * 1e-6f;
      const auto end = by_mean.upper_bound(x + margin);
      for (auto it = by_mean.lower_bound(x - margin); it != end; ++it)
        if (it->second < target && std::fabs(clusters[it->second].mean - x) <= 30.0f)
          target = it->second;
    }
    if (target == kNone) {
      clusters.push_back({x, 1});
      if (std::isfinite(x)) by_mean.emplace(x, clusters.size() - 1);
      if (clusters.size() > limit) break;
      continue;
    }
    Cluster& c = clusters[target];
    unindex(target);
    c.mean = (c.mean * static_cast<float>(c.count) + x) / static_cast<float>(c.count + 1);
    ++c.count;
    if (std::isfinite(c.mean)) by_mean.emplace(c.mean, target);
  }
  return clusters;
}

bool measure_prose(const std::vector<TextSpan>& spans, const Region& region) {
  const Extent ext = region_extent(spans, region);
  const Rows r2 = build_rows(spans, region, false);
  std::size_t total_chars = 0;
  for (std::size_t i : region) total_chars += chars_of(spans, i);
  const std::size_t rows = r2.size();
  if (rows < 6) return false;
  const float avg = static_cast<float>(total_chars) / static_cast<float>(rows);
  if (avg > 20.0f) {
    std::size_t wide = 0;
    for (const std::span<Entry> row : r2) {
      float left = kInf, right = -kInf;
      for (const Entry& e : row) {
        left = min_skip_nan(left, e.x);
        right = max_skip_nan(right, e.right);
      }
      if (std::max(right - left, 0.0f) >= 0.6f * ext.width) ++wide;
    }
    const std::size_t narrow = rows - wide;
    return 2 * wide > rows || 2 * narrow > rows;
  }
  std::vector<float> mids;
  // The rows stay in region order below: the margin clusters depend on it.
  std::vector<Entry> scratch;
  for (const std::span<Entry> row : r2) {
    if (row.size() < 2) continue;
    scratch.assign(row.begin(), row.end());
    sort_by_x(scratch);
    const LargestGap g = largest_gap(scratch);
    if (g.gap >= 6.0f) mids.push_back(g.midpoint);
  }
  if (mids.empty()) return false;
  sort_floats(mids);
  const Window w = densest_window(mids, 10.0f);
  if (w.count == 0) return false;
  // Summed in ascending order, as a per-midpoint mean would be.
  float sum = 0;
  for (std::size_t k = w.begin; k < w.end; ++k) sum += mids[k];
  const float gutter = sum / static_cast<float>(w.count);
  if (!(10 * w.count >= 6 * rows) || !(10 * w.count >= 7 * mids.size())) return false;
  const float offset = gutter - ext.left;
  if (!(0.3f * ext.width <= offset && offset <= 0.7f * ext.width)) return false;
  std::size_t left = 0, right = 0;
  for (const std::span<Entry> row : r2) {
    for (const Entry& e : row) {
      const auto c = static_cast<std::size_t>(e.extra);
      (0.5f * (e.x + e.right) < gutter ? left : right) += c;
    }
  }
  const std::size_t total = left + right;
  if (total == 0 || static_cast<float>(left) < 0.35f * static_cast<float>(total) ||
      static_cast<float>(right) < 0.35f * static_cast<float>(total))
    return false;
  std::vector<float> margins;
  for (const std::span<Entry> row : r2)
    for (const Entry& e : row)
      if (e.x < gutter) margins.push_back(e.x);
  std::size_t repeated = 0;
  for (const Cluster& c : cluster_left_edges(margins, std::numeric_limits<std::size_t>::max()))
    if (c.count >= 2) ++repeated;
  return repeated <= 2;
}

namespace {

// The mean left edges of a region's two prose columns: rows with a gap of
// 10 or more give both edges, narrow rows their left edge, and the edges
// must form exactly two clusters of enough members, 0.3 W apart or more.
// Nothing when the region is too small or the edges say otherwise. A band
// cut from such a region is held to the clusters alone, so paragraphs of
// three lines or more still count as the two columns.
struct ColumnEdges {
  float left;
  float right;
};

std::optional<ColumnEdges> prose_column_edges(const std::vector<TextSpan>& spans, const Region& region,
                                              bool band) {
  const Extent ext = region_extent(spans, region);
  if ((!band && region.size() < 8) || !(ext.width >= 200.0f)) return std::nullopt;
  const Rows r3 = build_rows(spans, region, false);
  if (!band && r3.size() < 6) return std::nullopt;
  std::vector<float> collected;
  std::size_t counted = 0;
  for (const std::span<Entry> row : r3) {
    if (row.size() == 1) {
      if (std::max(row[0].right - row[0].x, 0.0f) < 0.6f * ext.width) {
        collected.push_back(row[0].x);
        ++counted;
      }
      continue;
    }
    sort_by_x(row);
    const std::span<const Entry> sorted = row;
    const LargestGap g = largest_gap(sorted);
    if (g.found && g.gap >= 10.0f) {
      collected.push_back(sorted.front().x);
      collected.push_back(sorted[g.after].x);
      ++counted;
    } else if (std::max(sorted.back().right - sorted.front().x, 0.0f) < 0.6f * ext.width) {
      collected.push_back(sorted.front().x);
      ++counted;
    }
  }
  if (2 * counted < r3.size()) return std::nullopt;
  // A third cluster already decides: not two columns.
  const std::vector<Cluster> clusters = cluster_left_edges(collected, 2);
  if (clusters.size() != 2) return std::nullopt;
  const bool swapped = f32_less(clusters[1].mean, clusters[0].mean);
  const Cluster& l = swapped ? clusters[1] : clusters[0];
  const Cluster& r = swapped ? clusters[0] : clusters[1];
  const std::size_t need = std::max<std::size_t>(collected.size() / 5, 3);
  if (l.count < need || r.count < need || !(r.mean - l.mean >= 0.3f * ext.width)) return std::nullopt;
  return ColumnEdges{l.mean, r.mean};
}

// Whether a blank strip across two-column prose is a band to read first:
// yes when some span reaches from the left column into the right one (a
// title, an abstract) or when either band is not the same two columns on
// its own. Paragraph gaps that happen to lie level in both columns leave
// strips of the second kind only; cutting there would read the columns
// band by band.
bool peels_band(const std::vector<TextSpan>& spans, const Region& region, const ColumnEdges& columns,
                float gutter, const std::pair<Region, Region>& bands) {
  const bool across = std::any_of(region.begin(), region.end(), [&](std::size_t i) {
    const float x = spans[i].bbox.x, right = right_of(spans[i]);
    return std::isfinite(x) && std::isfinite(right) && x < gutter && right > columns.right;
  });
  if (across) return true;
  for (const Region* band : {&bands.first, &bands.second}) {
    const auto own = prose_column_edges(spans, *band, true);
    if (!own || !(std::fabs(own->left - columns.left) <= 30.0f) ||
        !(std::fabs(own->right - columns.right) <= 30.0f))
      return true;
  }
  return false;
}

}  // namespace

SplitResult find_prose_split(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                             const Region& region, bool prose) {
  const Extent ext = region_extent(spans, region);
  const std::size_t n = region.size();
  auto split_at = [&](float gutter) {
    Region left, right;
    for (std::size_t i : region) (spans[i].bbox.x < gutter ? left : right).push_back(i);
    return std::make_pair(std::move(left), std::move(right));
  };
  auto log_split = [&](const char* message, float gutter, const Region& left, const Region& right) {
    NURVI_PDF_LOG(LogLevel::kTrace, kXycutTarget, message,
                  {{"gutter_x", float_text(gutter)},
                   {"left", std::uint64_t{left.size()}},
                   {"right", std::uint64_t{right.size()}}});
  };
  if (prose) {
    if (const auto columns = prose_column_edges(spans, region, false)) {
      const float gutter = 0.5f * (columns->left + columns->right);
      auto bands = split_by_vertical_projection(spans, region, config.gap_ratio, config.min_gap);
      if (bands && peels_band(spans, region, *columns, gutter, *bands)) {
        NURVI_PDF_LOG(LogLevel::kTrace, kXycutTarget, "peeling Y-band before column cut",
                      {{"above", std::uint64_t{bands->first.size()}},
                       {"below", std::uint64_t{bands->second.size()}}});
        return bands;
      }
      auto parts = split_at(gutter);
      if (!parts.first.empty() && !parts.second.empty()) {
        log_split("two-column-prose detected", gutter, parts.first, parts.second);
        return parts;
      }
    }
  }
  if (n < 24 || !(ext.width >= 200.0f)) return std::nullopt;
  const Rows r3 = build_rows(spans, region, false);
  if (r3.size() < 12) return std::nullopt;
  std::vector<float> mids;
  for (const std::span<Entry> row : r3) {
    if (row.size() < 2) continue;
    sort_by_x(row);
    const LargestGap g = largest_gap(row);
    if (g.gap >= 6.0f) mids.push_back(g.midpoint);
  }
  if (mids.size() < 12) return std::nullopt;
  sort_floats(mids);
  std::vector<float> sums(mids.size() + 1, 0.0f);
  for (std::size_t k = 0; k < mids.size(); ++k) sums[k + 1] = sums[k] + mids[k];
  const Window w = densest_window(mids, 10.0f);
  if (w.count == 0) return std::nullopt;
  const float gutter = (sums[w.end] - sums[w.begin]) / static_cast<float>(w.count);
  const float offset = gutter - ext.left;
  if (w.count < 12 || 10 * w.count < 7 * mids.size() || 5 * w.count < r3.size() ||
      !(0.2f * ext.width <= offset && offset <= 0.8f * ext.width) || !prose)
    return std::nullopt;
  auto parts = split_at(gutter);
  if (parts.first.empty() || parts.second.empty()) return std::nullopt;
  log_split("narrow-gutter prose detected", gutter, parts.first, parts.second);
  return parts;
}

bool is_prose_block(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                    const Region& region) {
  const Extent ext = region_extent(spans, region);
  const Rows r4 = build_rows(spans, region, true);
  const std::size_t rows = r4.size();
  if (rows < 3) return false;
  std::vector<float> votes, lefts;
  for (const std::span<Entry> s : r4) {
    sort_by_x(s);
    for (std::size_t k = 1; k < s.size(); ++k) {
      float gap = s[k].x - s[k - 1].right;
      float edge = s[k - 1].right;
      if (gap < 0) {
        gap = s[k].x - s[k - 1].extra;
        edge = s[k - 1].extra;
      }
      if (gap >= config.min_gap) votes.push_back(0.5f * (s[k].x + edge));
    }
    lefts.push_back(s.front().x);
  }
  sort_floats(lefts);
  const std::size_t aligned = densest_window(lefts, 10.0f).count;
  const bool margin = !(0.5f * static_cast<float>(rows) > static_cast<float>(aligned));
  if (rows < 7 && !margin) return true;
  if (!votes.empty() && margin) {
    sort_floats(votes);
    const std::size_t need = std::max<std::size_t>(rows / 5, 3);
    if (densest_window(votes, 20.0f).count >= need) return false;
  }
  std::size_t dense = 0;
  for (const std::span<const Entry> s : r4) {
    float row_right = -kInf;
    for (const Entry& e : s) row_right = max_skip_nan(row_right, e.right);
    const float extent = row_right - s.front().x;
    if (extent < 0.6f * ext.width) continue;
    float covered = 0;
    float running = std::numeric_limits<float>::lowest();
    for (const Entry& e : s) {
      const float lo = std::max(e.x, running);
      const float hi = std::min(e.extra, row_right);
      if (lo < hi) {
        covered += hi - lo;
        running = hi;
      }
    }
    if (covered >= 0.8f * extent) ++dense;
  }
  return 2 * dense >= rows;
}

std::vector<HeadingRun> find_heading_runs(const std::vector<TextSpan>& spans,
                                          std::optional<float> gutter) {
  if (spans.size() < 2) return {};
  std::vector<float> regular, all;
  for (const TextSpan& s : spans) {
    if (!(s.font_size > 0)) continue;
    all.push_back(s.font_size);
    if (s.font_weight < 600) regular.push_back(s.font_size);
  }
  if (all.empty()) return {};
  std::vector<float>& sizes = regular.empty() ? all : regular;
  const float body = upper_median_f32(std::move(sizes));
  auto bold = [](const TextSpan& s) { return s.font_weight >= 600; };
  auto heading_like = [&](const TextSpan& s) { return bold(s) || s.font_size > 1.15f * body; };

  const Region order = top_down_order(spans);
  std::vector<Region> runs;
  Region current;
  auto close = [&] {
    if (!current.empty()) runs.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i : order) {
    const TextSpan& s = spans[i];
    if (is_blank_text(s.text)) continue;
    if (!heading_like(s)) {
      close();
      continue;
    }
    if (current.empty()) {
      current.push_back(i);
      continue;
    }
    const TextSpan& p = spans[current.back()];
    const bool one_class = bold(p) == bold(s);
    const float dy = std::fabs(s.bbox.y - p.bbox.y);
    const float ds = std::fabs(s.font_size - p.font_size);
    if (dy <= 1.0f) {
      if (gutter) {
        const TextSpan& l = p.bbox.x < s.bbox.x ? p : s;
        const TextSpan& r = p.bbox.x < s.bbox.x ? s : p;
        if (right_of(l) <= *gutter && *gutter <= r.bbox.x) continue;
      }
      if (one_class && ds <= 0.5f) {
        current.push_back(i);
        continue;
      }
    }
    const float reach = 1.5f * max_skip_nan(max_skip_nan(1.0f, p.font_size),
                                            max_skip_nan(p.bbox.height, s.bbox.height));
    if (p.bbox.x - 6.0f <= s.bbox.x && s.bbox.x <= p.bbox.x + 6.0f && dy <= reach && ds <= 0.5f &&
        one_class) {
      current.push_back(i);
      continue;
    }
    close();
    current.push_back(i);
  }
  close();
  std::vector<HeadingRun> out;
  for (auto& [members, bounds] : collect_multi_row_groups(spans, std::move(runs)))
    out.push_back({std::move(members), bounds});
  return out;
}

std::pair<std::vector<TextSpan>, std::vector<Region>> merge_heading_runs(
    const std::vector<TextSpan>& spans, const std::vector<HeadingRun>& runs) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> run_of(spans.size(), kNone);
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::size_t i : runs[r].members) run_of[i] = r;
  std::vector<bool> emitted(runs.size(), false);
  std::vector<TextSpan> merged;
  std::vector<Region> members;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t r = run_of[i];
    if (r == kNone) {
      merged.push_back(spans[i]);
      members.push_back({i});
      continue;
    }
    if (emitted[r]) continue;
    TextSpan s = spans[i];
    s.bbox = runs[r].bounds;
    s.text.clear();
    for (std::size_t k = 0; k < runs[r].members.size(); ++k) {
      if (k > 0) s.text += ' ';
      s.text += spans[runs[r].members[k]].text;
    }
    merged.push_back(std::move(s));
    members.push_back(runs[r].members);
    emitted[r] = true;
  }
  return {std::move(merged), std::move(members)};
}

namespace {

// Bands of the band step, or nothing.
std::optional<std::vector<Region>> horizontal_bands(const std::vector<TextSpan>& spans,
                                                    const Region& region, float width) {
  const std::vector<Region> segments = split_into_line_segments(spans, region);
  if (segments.size() < 2 || !(std::isfinite(width) && width > 0)) return std::nullopt;
  std::vector<bool> full(segments.size());
  bool any_full = false;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    full[k] = region_extent(spans, segments[k]).width / width >= 0.9f;
    any_full = any_full || full[k];
  }
  if (!any_full) return std::nullopt;
  std::vector<Region> bands;
  Region open;
  bool met_run = false;
  std::size_t k = 0;
  while (k < segments.size()) {
    if (!full[k]) {
      open.insert(open.end(), segments[k].begin(), segments[k].end());
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < segments.size() && full[e]) ++e;
    if (e - k == 1) {
      open.insert(open.end(), segments[k].begin(), segments[k].end());
    } else {
      met_run = true;
      if (!open.empty()) bands.push_back(std::move(open));
      open.clear();
      Region band;
      for (std::size_t q = k; q < e; ++q)
        band.insert(band.end(), segments[q].begin(), segments[q].end());
      bands.push_back(std::move(band));
    }
    k = e;
  }
  if (!open.empty()) bands.push_back(std::move(open));
  if (!met_run || bands.size() < 2) return std::nullopt;
  return bands;
}

// Narrow gutters: strips of at least this width that almost no span
// crosses; a justified word gap is narrower, a 12-unit gutter wider.
constexpr float kNarrowGutterMin = 6.0f;
// Lines of prose carry this many non-blank characters a row on average;
// table cells and labels fewer.
constexpr float kProseRowChars = 15.0f;
// Rows of two columns this close count as side by side.
constexpr std::int32_t kColumnRowTolerance = 3;
// Labels of a form carry fewer non-blank characters a row than this.
constexpr float kMaxLabelChars = 25.0f;
// Baselines this close are one row of a label and its value.
constexpr float kPairTolerance = 2.0f;
// A value boxed in a field sits up to this share of the size below its
// label's baseline.
constexpr float kBoxedValueDrop = 0.4f;

struct Strip {
  float left;
  float right;
};

// Some byte other than ASCII white space: enough to tell a word from a
// space span where only boxes are measured, without decoding the text.
bool has_visible_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

// Strips of a prose block that read as gutters between columns: no more
// than one span in a hundred crosses them, most rows hold text on both
// sides, the lines right of a strip start at it, and every column between
// two strips reads as prose. Blocks set with gutters narrower than the
// projection's minimum gap arrive here whole.
std::vector<Strip> narrow_gutters(const std::vector<TextSpan>& spans, const Region& region,
                                  const Extent& ext, std::size_t min_gutters) {
  if (region.size() < 24 || !(ext.width >= 200.0f) || !std::isfinite(ext.left)) return {};
  const std::size_t bins = to_count(std::ceil(ext.width));
  if (bins > kMaxProjectionSize) return {};
  std::vector<std::int32_t> delta(bins + 1, 0);
  std::size_t counted = 0;
  for (std::size_t i : region) {
    const TextSpan& s = spans[i];
    if (!has_visible_byte(s.text) || !(s.bbox.width <= 0.45f * ext.width)) continue;
    const float lo = s.bbox.x - ext.left, hi = right_of(s) - ext.left;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) continue;
    const std::size_t a = std::min(bins, to_count(std::floor(lo)));
    const std::size_t b = std::min(bins, to_count(std::ceil(hi)));
    if (a >= b) continue;
    ++delta[a];
    --delta[b];
    ++counted;
  }
  const auto allowed = static_cast<std::int32_t>(std::ceil(0.01f * static_cast<float>(counted)));
  std::vector<Strip> candidates;
  std::int32_t level = 0;
  std::optional<std::size_t> first, open;
  for (std::size_t k = 0; k < bins; ++k) {
    level += delta[k];
    const bool busy = level > allowed;
    if (level > 0 && !first) first = k;
    if (busy) {
      if (open && *first < *open && k - *open >= static_cast<std::size_t>(kNarrowGutterMin))
        candidates.push_back({ext.left + static_cast<float>(*open), ext.left + static_cast<float>(k)});
      open.reset();
    } else if (!open && first) {
      open = k;
    }
  }
  if (candidates.empty() || candidates.size() < min_gutters) return {};

  struct RowSide {
    float left_end = -kInf;
    float right_start = kInf;
  };
  std::vector<Strip> kept;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const Strip& strip = candidates[k];
    // Only the two columns beside the strip count.
    const float from = k > 0 ? candidates[k - 1].right - 0.5f : -kInf;
    const float to = k + 1 < candidates.size() ? candidates[k + 1].left + 0.5f : kInf;
    std::map<std::int32_t, RowSide> rows;
    for (std::size_t i : region) {
      const TextSpan& s = spans[i];
      if (!has_visible_byte(s.text) || !(s.bbox.x >= from) || !(right_of(s) <= to)) continue;
      RowSide& r = rows[row_of(spans, i)];
      if (right_of(s) <= strip.left + 0.5f) r.left_end = max_skip_nan(r.left_end, right_of(s));
      if (s.bbox.x >= strip.right - 0.5f) r.right_start = min_skip_nan(r.right_start, s.bbox.x);
    }
    // Columns need not share baselines: a line right of the strip has a
    // partner on the left within the pair tolerance of its own.
    std::vector<std::int32_t> left_keys;
    for (const auto& [key, r] : rows)
      if (r.left_end != -kInf) left_keys.push_back(key);
    std::size_t two_sided = 0, aligned = 0, right_rows = 0;
    for (const auto& [key, r] : rows) {
      if (r.right_start == kInf) continue;
      ++right_rows;
      const auto near = std::lower_bound(left_keys.begin(), left_keys.end(), key - kColumnRowTolerance);
      if (near == left_keys.end() || *near > key + kColumnRowTolerance) continue;
      ++two_sided;
      if (r.right_start - strip.right <= 2.0f) ++aligned;
    }
    if (two_sided >= 12 && 2 * two_sided >= right_rows && 2 * aligned >= two_sided) kept.push_back(strip);
  }
  if (kept.empty()) return {};
  // Each column between strips: enough rows of prose-length lines.
  std::vector<float> edges{-kInf};
  for (const Strip& s : kept) edges.push_back(0.5f * (s.left + s.right));
  edges.push_back(kInf);
  for (std::size_t c = 0; c + 1 < edges.size(); ++c) {
    std::map<std::int32_t, std::size_t> chars;
    for (std::size_t i : region) {
      const TextSpan& s = spans[i];
      const float mid = centre_of(s);
      if (!(mid >= edges[c] && mid < edges[c + 1])) continue;
      chars[row_of(spans, i)] += chars_of(spans, i);
    }
    std::size_t total = 0;
    for (const auto& [key, n] : chars) total += n;
    if (chars.size() < 6 || static_cast<float>(total) < kProseRowChars * static_cast<float>(chars.size()))
      return {};
  }
  return kept;
}

// A prose block at its narrow gutters: rows that cross a gutter at the
// top (a title over the columns) or further down (a heading across them)
// are cut off as a band first, so the columns are read whole between them;
// otherwise each column is a leaf read line by line, the columns left to
// right. A column's own word gaps must not cut it again.
struct NarrowColumns {
  SplitResult band;
  std::vector<Region> columns;
};

std::optional<NarrowColumns> split_at_narrow_gutters(const std::vector<TextSpan>& spans, const Region& region,
                                                     const Extent& ext, std::size_t min_gutters) {
  const std::vector<Strip> strips = narrow_gutters(spans, region, ext, min_gutters);
  if (strips.size() < min_gutters) return std::nullopt;
  auto crosses = [&](const TextSpan& s) {
    return std::any_of(strips.begin(), strips.end(), [&](const Strip& g) {
      const float mid = 0.5f * (g.left + g.right);
      return s.bbox.x < mid && right_of(s) > mid && has_visible_byte(s.text);
    });
  };
  std::map<std::int32_t, std::pair<Region, bool>, std::greater<>> rows;
  for (std::size_t i : region) {
    auto& row = rows[row_of(spans, i)];
    row.first.push_back(i);
    row.second = row.second || crosses(spans[i]);
  }
  const auto first_crossing =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.second.second; });
  if (first_crossing != rows.end()) {
    auto cut = first_crossing;
    if (cut == rows.begin()) {
      while (cut != rows.end() && cut->second.second) ++cut;
    }
    if (cut == rows.end()) return std::nullopt;
    Region upper, lower;
    bool above = true;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
      above = above && it != cut;
      Region& to = above ? upper : lower;
      to.insert(to.end(), it->second.first.begin(), it->second.first.end());
    }
    NURVI_PDF_LOG(LogLevel::kTrace, kXycutTarget, "peeling band across narrow gutters",
                  {{"above", std::uint64_t{upper.size()}}, {"below", std::uint64_t{lower.size()}}});
    return NarrowColumns{std::make_pair(std::move(upper), std::move(lower)), {}};
  }
  std::vector<Region> columns(strips.size() + 1);
  for (std::size_t i : region) {
    const float mid = centre_of(spans[i]);
    std::size_t c = 0;
    while (c < strips.size() && !(mid < 0.5f * (strips[c].left + strips[c].right))) ++c;
    columns[c].push_back(i);
  }
  std::erase_if(columns, [](const Region& c) { return c.empty(); });
  if (columns.size() < 2) return std::nullopt;
  NURVI_PDF_LOG(LogLevel::kTrace, kXycutTarget, "narrow-gutter columns detected",
                {{"gutter_x", float_text(0.5f * (strips.front().left + strips.front().right))},
                 {"columns", std::uint64_t{columns.size()}}});
  for (Region& c : columns) c = sort_spans_row_major(spans, c);
  return NarrowColumns{std::nullopt, std::move(columns)};
}

// Whether a column cut would part labels from their values: nearly every
// row left of the cut has a partner on the right at its baseline, and the
// left side is no running text (short rows, and rows spaced apart or
// ending in a colon). Such a region reads row by row, as a form does.
bool parts_label_rows(const std::vector<TextSpan>& spans, const std::pair<Region, Region>& parts) {
  struct Row {
    float y;
    std::size_t chars;
    char32_t last;
  };
  auto rows_of = [&](const Region& side, std::vector<float>* sizes) {
    std::vector<std::pair<std::int32_t, std::size_t>> keyed;
    keyed.reserve(side.size());
    for (std::size_t i : side) {
      const TextSpan& s = spans[i];
      if (!std::isfinite(s.bbox.y) || !has_visible_byte(s.text)) continue;
      keyed.emplace_back(row_of(spans, i), i);
      if (sizes != nullptr && s.font_size > 0) sizes->push_back(s.font_size);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<Row> out;
    for (std::size_t a = 0; a < keyed.size();) {
      std::size_t b = a;
      const TextSpan* last_span = nullptr;
      std::size_t chars = 0;
      for (; b < keyed.size() && keyed[b].first == keyed[a].first; ++b) {
        const TextSpan& s = spans[keyed[b].second];
        if (last_span == nullptr || right_of(s) > right_of(*last_span)) last_span = &s;
        if (sizes != nullptr) chars += chars_of(spans, keyed[b].second);
      }
      char32_t last = 0;
      std::string_view t = last_span->text;
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (t.size() >= 3 && t.substr(t.size() - 3) == "\xEF\xBC\x9A") last = U'\uFF1A';
      else if (!t.empty()) last = static_cast<unsigned char>(t.back());
      out.push_back({last_span->bbox.y, chars, last});
      a = b;
    }
    return out;
  };
  // Parts one above the other (a band cut) hold no rows side by side.
  auto y_range = [&](const Region& side) {
    float lo = kInf, hi = -kInf;
    for (std::size_t i : side) {
      lo = min_skip_nan(lo, spans[i].bbox.y);
      hi = max_skip_nan(hi, spans[i].bbox.y);
    }
    return std::make_pair(lo, hi);
  };
  const auto [left_lo, left_hi] = y_range(parts.first);
  const auto [right_lo, right_hi] = y_range(parts.second);
  if (!(left_lo <= right_hi + kPairTolerance && right_lo <= left_hi + kPairTolerance)) return false;
  // Rows never outnumber spans: long spans on the left are lines of text.
  std::size_t left_chars = 0, left_spans = 0;
  for (std::size_t i : parts.first) {
    const std::size_t n = chars_of(spans, i);
    left_chars += n;
    left_spans += n > 0 ? 1u : 0u;
  }
  if (left_spans < 3 || static_cast<float>(left_chars) > kMaxLabelChars * static_cast<float>(left_spans)) return false;
  std::vector<float> sizes;
  const std::vector<Row> left = rows_of(parts.first, &sizes);
  if (left.size() < 3) return false;
  const std::vector<Row> right = rows_of(parts.second, nullptr);
  if (left.size() < 3 || right.empty() || sizes.empty()) return false;
  auto ys_of = [](const std::vector<Row>& rows) {
    std::vector<float> ys;
    ys.reserve(rows.size());
    for (const Row& r : rows) ys.push_back(r.y);
    std::sort(ys.begin(), ys.end());
    return ys;
  };
  const std::vector<float> left_ys = ys_of(left), right_ys = ys_of(right);
  auto partnered = [&](const Row& r, const std::vector<Row>& other, float tolerance = kPairTolerance) {
    const std::vector<float>& ys = &other == &left ? left_ys : right_ys;
    const auto it = std::lower_bound(ys.begin(), ys.end(), r.y - tolerance);
    return it != ys.end() && *it <= r.y + tolerance;
  };
  std::size_t left_paired = 0, right_paired = 0, chars = 0, colons = 0;
  for (const Row& r : left) {
    left_paired += partnered(r, right) ? 1u : 0u;
    chars += r.chars;
    colons += (r.last == ':' || r.last == U'\uFF1A') ? 1u : 0u;
  }
  for (const Row& r : right) right_paired += partnered(r, left) ? 1u : 0u;
  if (static_cast<float>(chars) > kMaxLabelChars * static_cast<float>(left.size())) return false;
  auto spaced = [&](float size) {
    std::vector<float> pitches;
    pitches.reserve(left.size());
    for (std::size_t k = 1; k < left.size(); ++k) pitches.push_back(left[k].y - left[k - 1].y);
    return upper_median_f32(std::move(pitches)) >= 1.8f * size;
  };
  if (5 * left_paired < 4 * left.size() || 5 * right_paired < 3 * right.size()) {
    // A sparse form: spaced labels with options and boxes set between them
    // rather than level with each, yet some label meets its value on about
    // its baseline (a boxed value sits a little lower). Both sides are short
    // rows, so no prose column is read across.
    std::size_t right_chars = 0;
    for (std::size_t i : parts.second)
      if (std::isfinite(spans[i].bbox.y) && has_visible_byte(spans[i].text)) right_chars += chars_of(spans, i);
    if (static_cast<float>(right_chars) > kMaxLabelChars * static_cast<float>(right.size())) return false;
    const float size = upper_median_f32(std::move(sizes));
    const float loose = std::max(kPairTolerance, kBoxedValueDrop * size);
    return std::any_of(left.begin(), left.end(), [&](const Row& r) { return partnered(r, right, loose); }) &&
           spaced(size);
  }
  if (5 * colons >= 3 * left.size()) return true;
  return spaced(upper_median_f32(std::move(sizes)));
}

}  // namespace

std::vector<Region> xycut_recurse(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                                  Region region, std::uint32_t depth) {
  const std::size_t n = region.size();
  if (n == 0) return {};
  if (n < config.min_region_spans) {
    if (split_by_horizontal_projection(spans, region, config.gap_ratio, config.min_gap)) {
      sort_indices(spans, region,
                   [](const TextSpan& a, const TextSpan& b) { return a.sequence < b.sequence; });
      return {std::move(region)};
    }
    return {sort_spans_row_major(spans, region)};
  }
  if (depth >= kMaxDepth) return {sort_spans_row_major(spans, region)};
  const float width = region_extent(spans, region).width;
  const bool prose = n < 6 || width <= 10.0f ? false : measure_prose(spans, region);
  auto both = [&](std::pair<Region, Region> parts) {
    std::vector<Region> leaves = xycut_recurse(config, spans, std::move(parts.first), depth + 1);
    std::vector<Region> rest = xycut_recurse(config, spans, std::move(parts.second), depth + 1);
    leaves.insert(leaves.end(), std::make_move_iterator(rest.begin()),
                  std::make_move_iterator(rest.end()));
    return leaves;
  };
  // Three columns or more: the two-column split would cut at the mean of
  // two of them.
  std::optional<NarrowColumns> narrow;
  if (prose) narrow = split_at_narrow_gutters(spans, region, region_extent(spans, region), 2);
  if (narrow) {
    if (narrow->band) return both(std::move(*narrow->band));
    return std::move(narrow->columns);
  }
  if (n >= 8 && width >= 200.0f) {
    if (auto parts = find_prose_split(config, spans, region, prose)) {
      if (parts_label_rows(spans, *parts)) return {sort_spans_row_major(spans, region)};
      return both(std::move(*parts));
    }
  }
  if (n >= 3) {
    if (width <= 10.0f) return {sort_spans_row_major(spans, region)};
    if (is_prose_block(config, spans, region)) {
      if (auto parts = split_at_narrow_gutters(spans, region, region_extent(spans, region), 1)) {
        if (parts->band) return both(std::move(*parts->band));
        return std::move(parts->columns);
      }
      return {sort_spans_row_major(spans, region)};
    }
  }
  if (auto bands = horizontal_bands(spans, region, width)) {
    std::vector<Region> leaves;
    for (Region& band : *bands) {
      std::vector<Region> sub = xycut_recurse(config, spans, std::move(band), depth + 1);
      leaves.insert(leaves.end(), std::make_move_iterator(sub.begin()),
                    std::make_move_iterator(sub.end()));
    }
    return leaves;
  }
  const auto first = config.columns_first ? try_split_columns : try_split_bands;
  const auto second = config.columns_first ? try_split_bands : try_split_columns;
  bool form_rows = false;
  auto cut = [&](SplitResult (*split)(const XYCutConfig&, const std::vector<TextSpan>&, const Region&)) {
    SplitResult parts = split(config, spans, region);
    if (parts && split == try_split_columns && parts_label_rows(spans, *parts)) {
      form_rows = true;
      return SplitResult{};
    }
    return parts;
  };
  if (auto parts = cut(first)) return both(std::move(*parts));
  if (!form_rows) {
    if (auto parts = cut(second)) return both(std::move(*parts));
  }
  return {sort_spans_row_major(spans, region)};
}

}  // namespace vostrel::pdf::layout

namespace vostrel::pdf {

namespace {

std::vector<layout::Region> xycut_leaves(const XYCutConfig& config, const std::vector<TextSpan>& spans,
                                         std::optional<float> gutter) {
  using layout::Region;
  std::vector<Region> leaves;
  const std::vector<layout::HeadingRun> runs = layout::find_heading_runs(spans, gutter);
  auto identity = [](std::size_t n) {
    Region r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = i;
    return r;
  };
  if (!runs.empty()) {
    auto [merged, members] = layout::merge_heading_runs(spans, runs);
    const std::size_t count = merged.size();
    const layout::CutFacts facts(merged);
    std::vector<Region> merged_leaves = layout::xycut_recurse(config, merged, identity(count), 0);
    for (const Region& leaf : merged_leaves) {
      Region expanded;
      for (std::size_t i : leaf)
        expanded.insert(expanded.end(), members[i].begin(), members[i].end());
      leaves.push_back(std::move(expanded));
    }
  } else {
    const layout::CutFacts facts(spans);
    leaves = layout::xycut_recurse(config, spans, identity(spans.size()), 0);
  }
  return leaves;
}

// What the cut reads of a span.
struct CutKey {
  std::string text;
  Rect bbox;
  float font_size;
  std::uint16_t font_weight;
  std::uint64_t sequence;
  bool operator==(const TextSpan& s) const {
    return bbox == s.bbox && font_size == s.font_size && font_weight == s.font_weight && sequence == s.sequence &&
           text == s.text;
  }
};

// The last order this thread cut. A page's spans are cut once while they
// are post-processed and again, in that order, when their words are read:
// a cut of spans already in the order it gives leaves them as they are, so
// the second one is skipped when it is handed exactly that order (and the
// gutter that order gives).
struct LastCut {
  XYCutConfig config;
  std::vector<CutKey> keys;
};

bool is_last_cut(const std::optional<LastCut>& last, const XYCutConfig& config,
                 const std::vector<TextSpan>& spans) {
  if (!last || !(last->config == config) || last->keys.size() != spans.size() || spans.empty()) return false;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (!(last->keys[i] == spans[i])) return false;
  return true;
}

LastCut cut_of(const XYCutConfig& config, const std::vector<OrderedSpan>& out) {
  LastCut cut{config, {}};
  cut.keys.reserve(out.size());
  for (const OrderedSpan& o : out) {
    const TextSpan& s = o.span;
    cut.keys.push_back({s.text, s.bbox, s.font_size, s.font_weight, s.sequence});
  }
  return cut;
}

}  // namespace

std::vector<OrderedSpan> xycut_order(const XYCutConfig& config, std::vector<TextSpan> spans,
                                     std::optional<float> gutter) {
  using layout::Region;
  thread_local std::optional<LastCut> last;
  if (is_last_cut(last, config, spans) && find_column_gutter(spans) == gutter) {
    std::vector<OrderedSpan> out;
    out.reserve(spans.size());
    for (TextSpan& s : spans) out.push_back({std::move(s), OrderSource::kXyCut, out.size()});
    return out;
  }
  std::vector<Region> leaves;
  if (reads_right_to_left(spans)) {
    std::vector<TextSpan> mirrored = spans;
    mirror_spans(mirrored);
    leaves = xycut_leaves(config, mirrored, find_column_gutter(mirrored));
    // A leaf read row by row reads each row left to right as on any page:
    // the right-to-left runs are turned round after the cut.
    for (Region& leaf : leaves) {
      if (layout::sort_spans_row_major(mirrored, leaf) == leaf) leaf = layout::sort_spans_row_major(spans, leaf);
    }
  } else {
    leaves = xycut_leaves(config, spans, gutter);
  }
  std::vector<OrderedSpan> out;
  out.reserve(spans.size());
  for (const Region& leaf : leaves)
    for (std::size_t i : leaf)
      out.push_back({std::move(spans[i]), OrderSource::kXyCut, out.size()});
  last = cut_of(config, out);
  return out;
}

}  // namespace vostrel::pdf
