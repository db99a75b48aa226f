#include "pdf_engine/float_median.h"
#include "pdf_engine/span_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "pdf_engine/log.h"
#include "pdf_engine/unicode_chain.h"
#include "pdf_engine/vertical_tiers.h"
#include "text/span_text.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kTextTarget = "nurvi_native_pdf::extractors::text";
// The histogram of column detection.
constexpr std::size_t kColumnBins = 100;
// The narrowest gutter. A run of sparse bins is measured with one bin more
// (the partly covered bins at its two ends hold about one bin of white), so
// the usual 10pt gap of typeset two-column pages, which leaves one or two
// empty bins on a letter or A4 page, counts.
constexpr float kMinColumnGap = 8.0f;
constexpr float kMinColumnGapShare = 0.015f;
constexpr float kMinColumnShare = 0.15f;

using span_text::compare_nan_last;

bool is_rtl_span_text(std::string_view s) {
  bool rtl = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = span_text::char_at(s, i, &len);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
    rtl = rtl || is_rtl_char(c);
    i += len;
  }
  return rtl;
}

bool has_rtl_char(std::string_view s) {
  if (!may_hold_rtl(s)) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    if (is_rtl_char(span_text::char_at(s, i, &len))) return true;
    i += len;
  }
  return false;
}

// A float in its shortest exact form, always with a decimal part.
std::string debug_float(float v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".einfa") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

void mark_rtl_logical_order(std::vector<TextSpan>& spans) {
  // A number or a Latin word inside a right-to-left line is painted between
  // its neighbours, so it is kept in the run when the pen keeps moving left:
  // marking only the right-to-left pieces would let ordering sort the line
  // by x and join its pieces backwards.
  TextSpan* prev = nullptr;
  bool prev_rtl = false;
  std::vector<TextSpan*> between;  // non right-to-left spans since prev, leftward
  for (TextSpan& s : spans) {
    if (span_text::blank(s.text)) continue;
    const bool rtl = is_rtl_span_text(s.text);
    const bool same_line = prev != nullptr && std::fabs(s.bbox.y - prev->bbox.y) <
                                                  0.6f * std::fmax(prev->font_size, 1.0f);
    const float left_of = between.empty() ? (prev ? prev->bbox.x : 0.0f) : between.back()->bbox.x;
    if (prev_rtl && same_line && s.bbox.x < left_of - 0.5f) {
      if (rtl) {
        s.rtl_logical_order = true;
        prev->rtl_logical_order = true;
        for (TextSpan* b : between) b->rtl_logical_order = true;
        between.clear();
      } else if (!has_rtl_char(s.text)) {
        between.push_back(&s);
        continue;
      }
    }
    between.clear();
    prev = &s;
    prev_rtl = rtl;
  }
}

namespace {

// A mark raised after a word is one token ("2", "th", "1,3"); words set
// apart from each other in smaller type are lines of their own beside it.
bool one_word(std::string_view text) {
  const std::string_view t = text::trim_unicode_ws(text);
  return std::none_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

void align_raised_spans(std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  struct Rec {
    float x, y, width, size;
  };
  std::vector<Rec> recs(n);
  // A rise is a step up an upright line: on a turned run y is the run's
  // course, and a neighbouring run of smaller type is no index to it.
  std::vector<bool> upright(n);
  float max_size = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TextSpan& s = spans[i];
    recs[i] = {s.bbox.x, s.bbox.y, s.bbox.width, s.font_size};
    upright[i] = s.rotation == 0.0f && !s.vertical;
    max_size = std::fmax(max_size, s.font_size);
  }
  std::vector<std::size_t> by_y(n);
  std::iota(by_y.begin(), by_y.end(), 0);
  std::stable_sort(by_y.begin(), by_y.end(), [&](std::size_t a, std::size_t b) {
    return compare_nan_last(recs[a].y, recs[b].y) < 0;
  });
  std::vector<float> ys(n);
  for (std::size_t i = 0; i < n; ++i) ys[i] = recs[by_y[i]].y;
  auto nan_less = [](float a, float b) { return compare_nan_last(a, b) < 0; };
  for (std::size_t m = 0; m < n; ++m) {
    const Rec& rm = recs[m];
    if (!(rm.size > 0) || !upright[m] || !one_word(spans[m].text)) continue;
    // Only a larger span can carry it: a line of one size (a generated
    // array of millions of kerned pieces) then costs nothing per span.
    if (!(max_size > 1.15f * rm.size)) continue;
    const float lo = rm.y - 0.5f * max_size;
    if (std::isnan(lo)) continue;
    auto first = std::lower_bound(ys.begin(), ys.end(), lo, nan_less);
    auto last = std::upper_bound(ys.begin(), ys.end(), rm.y, nan_less);
    float best_rise = std::numeric_limits<float>::infinity();
    std::optional<float> best_y;
    for (auto it = first; it < last; ++it) {
      const std::size_t c = by_y[static_cast<std::size_t>(it - ys.begin())];
      if (c == m) continue;
      const Rec& rc = recs[c];
      if (!(rc.size > 1.15f * rm.size) || !upright[c]) continue;
      const float rise = rm.y - rc.y;
      if (!(rise >= 0 && rise <= 0.5f * rc.size)) continue;
      const float gap = rm.x - (rc.x + rc.width);
      if (!(gap >= -0.25f * rc.size && gap <= rc.size)) continue;
      if (rise < best_rise) {
        best_rise = rise;
        best_y = rc.y;
      }
    }
    if (best_y) {
      spans[m].aligned_rise = best_rise;
      spans[m].bbox.y = *best_y;
    }
  }
}

bool compare_y_then_x(const TextSpan& a, const TextSpan& b) {
  const std::int32_t ka = span_text::round_key(a.bbox.y), kb = span_text::round_key(b.bbox.y);
  if (ka != kb) return ka > kb;
  return compare_nan_last(a.bbox.x, b.bbox.x) < 0;
}

namespace {

// Columns right to left, each top to bottom.
void sort_tategaki_columns(std::vector<TextSpan>& spans) {
  const std::size_t n = spans.size();
  if (n < 2) return;
  std::vector<float> widths(n), centres(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float w = spans[i].bbox.width;
    widths[i] = std::isnan(w) ? 1.0f : std::max(w, 1.0f);
    centres[i] = spans[i].bbox.x + 0.5f * widths[i];
  }
  const float threshold = std::max(upper_median_f32(widths), 1.0f);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_nan_last(centres[a], centres[b]) > 0;
  });
  std::vector<std::uint32_t> column(n, 0);
  for (std::size_t k = 1; k < n; ++k) {
    const float d = centres[order[k - 1]] - centres[order[k]];
    column[order[k]] = column[order[k - 1]] + ((std::isnan(d) || d > threshold) ? 1 : 0);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (column[a] != column[b]) return column[a] < column[b];
    return compare_nan_last(spans[a].bbox.y, spans[b].bbox.y) > 0;
  });
  std::vector<TextSpan> out;
  out.reserve(n);
  for (std::size_t i : order) out.push_back(std::move(spans[i]));
  spans = std::move(out);
}

}  // namespace

void sort_tategaki(std::vector<TextSpan>& spans) {
  order_in_vertical_tiers(spans, sort_tategaki_columns);
}

std::vector<ColumnRange> detect_span_columns(const std::vector<TextSpan>& spans) {
  float min_x = std::numeric_limits<float>::infinity();
  float max_right = -std::numeric_limits<float>::infinity();
  for (const TextSpan& s : spans) {
    min_x = std::fmin(min_x, s.bbox.x);
    max_right = std::fmax(max_right, s.bbox.x + s.bbox.width);
  }
  const float range = max_right - min_x;
  const float w = range / static_cast<float>(kColumnBins);
  std::array<std::uint32_t, kColumnBins> bins{};
  for (const TextSpan& s : spans) {
    const std::uint32_t first = saturating_cast<std::uint32_t>(std::floor((s.bbox.x - min_x) / w));
    const std::uint32_t last = std::min<std::uint32_t>(
        saturating_cast<std::uint32_t>(std::floor((s.bbox.x + s.bbox.width - min_x) / w)),
        kColumnBins - 1);
    for (std::uint32_t b = first; b <= last; ++b) ++bins[b];
  }
  double total = 0;
  for (std::uint32_t b : bins) total += b;
  const double sparse_limit = std::max(total / 100.0 * 0.2, 1.0);
  const float min_gap = std::max(range * kMinColumnGapShare, kMinColumnGap);
  std::vector<float> boundaries;
  std::optional<std::size_t> run_start;
  for (std::size_t i = 0; i < kColumnBins; ++i) {
    if (static_cast<double>(bins[i]) <= sparse_limit) {
      if (!run_start) run_start = i;
      continue;
    }
    if (run_start) {
      if (static_cast<float>(i - *run_start + 1) * w > min_gap)
        boundaries.push_back(min_x + static_cast<float>(*run_start) * w);
      run_start.reset();
    }
  }
  // Text columns are wide: a boundary beside a column narrower than
  // kMinColumnShare of the width (a table's cells, an empty strip at the
  // left edge) is not a gutter, so such pages read row by row.
  std::vector<float> kept;
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const float before = boundaries[i] - (i == 0 ? min_x : boundaries[i - 1]);
    const float after = (i + 1 < boundaries.size() ? boundaries[i + 1] : max_right) - boundaries[i];
    if (before >= kMinColumnShare * range && after >= kMinColumnShare * range)
      kept.push_back(boundaries[i]);
  }
  boundaries = std::move(kept);
  std::vector<ColumnRange> columns;
  float left = min_x;
  for (float b : boundaries) {
    columns.push_back({left, b});
    left = b;
  }
  columns.push_back({left, max_right});
  if (!boundaries.empty() && log_enabled(LogLevel::kDebug, kTextTarget)) {
    std::string list = "[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("({}, {})", debug_float(columns[i].left), debug_float(columns[i].right));
    }
    list += "]";
    log_write(LogLevel::kDebug, kTextTarget,
              fmt::format("Detected {} columns: {}", columns.size(), list));
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kTextTarget,
                fmt::format("Column detection: found {} columns from {} spans", columns.size(),
                            spans.size()));
  if (log_enabled(LogLevel::kTrace, kTextTarget)) {
    for (std::size_t i = 0; i < columns.size(); ++i)
      log_write(LogLevel::kTrace, kTextTarget,
                fmt::format("  Column {}: X range [{:.1f}, {:.1f}] (width: {:.1f})", i,
                            columns[i].left, columns[i].right, columns[i].right - columns[i].left));
  }
  return columns;
}

namespace {

// Spans turned alike read in their own frame, one run after another at the
// place of the first of them: sorted by the page's y, a line running up the
// page reads backwards and the glyphs of a slanted one interleave with its
// neighbours, so they never meet to merge.
void gather_turned_spans(std::vector<TextSpan>& spans) {
  auto turned = [](const TextSpan& s) { return s.rotation != 0.0f && std::isfinite(s.rotation) && !s.vertical; };
  if (std::none_of(spans.begin(), spans.end(), turned)) return;
  const std::size_t n = spans.size();
  std::vector<float> angles;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!turned(spans[i])) continue;
    std::size_t g = 0;
    while (g < angles.size() && !(std::fabs(angles[g] - spans[i].rotation) < 0.01f)) ++g;
    if (g == angles.size()) {
      angles.push_back(spans[i].rotation);
      groups.emplace_back();
    }
    groups[g].push_back(i);
    group_of[i] = g;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<float> along(n), across(n);
    for (std::size_t i : groups[g]) {
      const auto [u, v] = in_baseline_frame(angles[g], spans[i].bbox.x, spans[i].bbox.y);
      along[i] = u;
      across[i] = v;
    }
    std::vector<std::size_t>& m = groups[g];
    std::stable_sort(m.begin(), m.end(), [&](std::size_t a, std::size_t b) {
      return compare_nan_last(-across[a], -across[b]) < 0;
    });
    // Rows of baselines within half a size, each read along its baseline.
    for (std::size_t row = 0; row < m.size();) {
      const float tol = 0.5f * std::fmax(std::fabs(spans[m[row]].font_size), 1.0f);
      std::size_t end = row + 1;
      while (end < m.size() && across[m[row]] - across[m[end]] <= tol) ++end;
      std::stable_sort(m.begin() + static_cast<std::ptrdiff_t>(row), m.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](std::size_t a, std::size_t b) { return compare_nan_last(along[a], along[b]) < 0; });
      row = end;
    }
  }
  std::vector<TextSpan> out;
  out.reserve(n);
  std::vector<bool> placed(groups.size(), false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = group_of[i];
    if (g == n) {
      out.push_back(std::move(spans[i]));
    } else if (!placed[g]) {
      placed[g] = true;
      for (std::size_t k : groups[g]) out.push_back(std::move(spans[k]));
    }
  }
  spans = std::move(out);
}

}  // namespace

void sort_spans_by_reading_order(std::vector<TextSpan>& spans) {
  std::size_t vertical = 0;
  for (const TextSpan& s : spans) vertical += s.vertical ? 1u : 0u;
  if (2 * vertical >= spans.size()) {
    NURVI_PDF_LOG(LogLevel::kDebug, kTextTarget,
                  fmt::format("Reading order: {}/{} spans are vertical \u2014 using tategaki sort",
                              vertical, spans.size()));
    sort_tategaki(spans);
    return;
  }
  const std::vector<ColumnRange> columns = detect_span_columns(spans);
  if (columns.size() >= 2) {
    NURVI_PDF_LOG(LogLevel::kDebug, kTextTarget,
                  fmt::format("Using column-aware sorting ({} columns)", columns.size()));
    std::vector<std::vector<TextSpan>> per_column(columns.size());
    // A line reaching across a gutter (a title, a wide caption) reads with
    // the leftmost column it touches, so it keeps its place above or below
    // the columns instead of being cut between them.
    std::unordered_map<std::int32_t, std::size_t> wide_lines;
    for (const TextSpan& s : spans) {
      const float left = s.bbox.x, right = s.bbox.x + s.bbox.width;
      for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
        if (left < columns[c].right && right > columns[c].right) {
          auto [it, fresh] = wide_lines.emplace(span_text::round_key(s.bbox.y), c);
          if (!fresh) it->second = std::min(it->second, c);
          break;
        }
      }
    }
    for (TextSpan& s : spans) {
      const float centre = s.bbox.x + 0.5f * s.bbox.width;
      std::size_t target = 0;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].left <= centre && centre <= columns[c].right) {
          target = c;
          break;
        }
      }
      if (!wide_lines.empty())
        if (auto it = wide_lines.find(span_text::round_key(s.bbox.y)); it != wide_lines.end())
          target = std::min(target, it->second);
      per_column[target].push_back(std::move(s));
    }
    spans.clear();
    for (auto& column : per_column) {
      stable_sort_spans(column, compare_y_then_x);
      for (TextSpan& s : column) spans.push_back(std::move(s));
    }
    gather_turned_spans(spans);
    return;
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kTextTarget, "Using simple Y-then-X sorting (single column)");
  stable_sort_spans(spans, compare_y_then_x);
  gather_turned_spans(spans);
}

void finalize_span_fonts(std::vector<TextSpan>& spans) {
  // unicode_mapping_kind reads the ToUnicode map, so once per font.
  std::unordered_map<const PdfFont*, std::uint8_t> kinds;
  for (TextSpan& s : spans) {
    if (!s.shown_font) {
      s.font_unicode_kind = 255;
      continue;
    }
    const PdfFont& font = *s.shown_font;
    if (!font.base_font.empty()) s.font_name = font.base_font;
    auto it = kinds.find(&font);
    if (it == kinds.end()) it = kinds.emplace(&font, unicode_mapping_kind(font)).first;
    s.font_unicode_kind = it->second;
  }
}

}  // namespace vostrel::pdf
