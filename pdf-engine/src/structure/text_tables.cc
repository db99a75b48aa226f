#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/spatial_tables.h"
#include "structure/cell_text.h"

namespace vostrel::pdf {
namespace {

// An integer in compare_f32's order: -0 as +0, every NaN last and equal.
std::uint32_t compare_f32_key(float v) {
  if (std::isnan(v)) return std::numeric_limits<std::uint32_t>::max();
  const auto bits = std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v);
  return (bits >> 31) != 0 ? ~bits : bits | 0x80000000u;
}

// Indices 0..n-1 ordered by compare_f32 of their values, equal values in
// index order: what a stable sort gives, from one sort of integer keys
// (value above, index below).
template <class ValueOf>
std::vector<std::size_t> stable_order_by(std::size_t n, ValueOf&& value_of) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return compare_f32(value_of(a), value_of(b)) < 0; });
    return order;
  }
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = std::uint64_t{compare_f32_key(value_of(i))} << 32 | i;
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::size_t>(keys[i] & 0xffffffffu);
  return order;
}

// Distances are compared in thousandths, saturated.
std::int32_t band_distance(const GridBand& band, float v) {
  return saturating_cast<std::int32_t>(std::fabs(v - band.centre) * 1000.0f);
}

float centre_x(const TextSpan& s) { return s.bbox.x + 0.5f * s.bbox.width; }
float centre_y(const TextSpan& s) { return s.bbox.y + 0.5f * s.bbox.height; }

// A running mean that gives the same value whatever the member count's size.
float running_mean(float previous, float v, std::size_t n) {
  const float fn = static_cast<float>(n);
  return v / fn + ((fn - 1.0f) / fn) * previous;
}

void join_band(GridBand& band, std::uint64_t index, float v) {
  band.spans.push_back(index);
  band.lower = std::min(band.lower, v);
  band.upper = std::max(band.upper, v);
  band.centre = running_mean(band.centre, v, band.spans.size());
}

GridBand new_band(std::uint64_t index, float v) { return GridBand{{index}, v, v, v}; }

void sort_by_centre(std::vector<GridBand>& bands) {
  std::stable_sort(bands.begin(), bands.end(),
                   [](const GridBand& a, const GridBand& b) { return compare_f32(a.centre, b.centre) < 0; });
}

// For values met in rising order, clustered by a centre that moves only
// when a value joins it: a cluster a value has left a tolerance behind takes
// no later value. Drops such clusters from `open` (cluster numbers in
// creation order) and gives the first of the others within the tolerance of
// `v`, if any.
template <class CentreOf>
std::optional<std::size_t> open_cluster_for(std::vector<std::size_t>& open, float v, float tolerance,
                                            CentreOf&& centre_of) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t kept = 0, found = kNone;
  for (std::size_t k = 0; k < open.size(); ++k) {
    const float c = centre_of(open[k]);
    if (found == kNone && std::fabs(v - c) < tolerance) found = kept;
    if (found != kNone || !(v - c >= tolerance)) open[kept++] = open[k];
  }
  open.resize(kept);
  if (found == kNone) return std::nullopt;
  return open[found];
}

// Bands of `value`, each span joining the first band within the tolerance.
std::vector<GridBand> cluster_values(const std::vector<TextSpan>& spans, float tolerance,
                                     float (*value)(const TextSpan&)) {
  const std::vector<std::size_t> order =
      stable_order_by(spans.size(), [&](std::size_t i) { return value(spans[i]); });
  std::vector<GridBand> bands;
  std::vector<std::size_t> open;  // the bands a later value may still join
  for (std::size_t i : order) {
    const float v = value(spans[i]);
    if (const auto b = open_cluster_for(open, v, tolerance, [&](std::size_t k) { return bands[k].centre; })) {
      join_band(bands[*b], i, v);
    } else {
      open.push_back(bands.size());
      bands.push_back(new_band(i, v));
    }
  }
  return bands;
}

float left_edge(const TextSpan& s) { return s.bbox.x; }

std::vector<GridBand> merge_columns(std::vector<GridBand> bands, float merge_tolerance) {
  if (bands.size() < 2) return bands;
  sort_by_centre(bands);
  float w = merge_tolerance;
  if (bands.size() >= 3) {
    std::vector<float> diffs;
    for (std::size_t i = 1; i < bands.size(); ++i) {
      const float d = bands[i].centre - bands[i - 1].centre;
      if (d > 0) diffs.push_back(d);
    }
    if (!diffs.empty()) {
      w = std::min(merge_tolerance, 0.6f * upper_median_f32(std::move(diffs)));
    }
  }
  std::vector<GridBand> out;
  for (GridBand& b : bands) {
    if (!out.empty()) {
      GridBand& p = out.back();
      if (std::fabs(b.centre - p.centre) < w || p.upper >= b.lower) {
        const float n = static_cast<float>(b.spans.size());
        const float m = static_cast<float>(p.spans.size());
        p.lower = std::min(p.lower, b.lower);
        p.upper = std::max(p.upper, b.upper);
        p.centre = (n * b.centre + m * p.centre) / (n + m);
        p.spans.insert(p.spans.end(), b.spans.begin(), b.spans.end());
        continue;
      }
    }
    out.push_back(std::move(b));
  }
  if (out.size() > 1) sort_by_centre(out);
  return out;
}

struct Checked {
  bool ok = false;
  PdfTable table;
};

// A row drawn over by more than this share of the lower of two neighbouring
// rows is another text laid over it (a stamp, an overlay), not a row.
constexpr float kOverlaidRowShare = 0.5f;

// Whether two neighbouring rows' text covers one another's height by more
// than kOverlaidRowShare of the lower one: texts drawn over each other on
// one baseline, as page lines keep apart.
bool has_overlaid_rows(const PdfTable& t) {
  std::optional<std::pair<float, float>> prev;  // bottom, top
  for (const PdfTableRow& row : t.rows) {
    std::optional<std::pair<float, float>> cur;
    for (const PdfTableCell& cell : row.cells) {
      if (!cell.bbox || cell.text.empty()) continue;
      const float lo = cell.bbox->y, hi = cell.bbox->y + cell.bbox->height;
      cur = cur ? std::pair{std::fmin(cur->first, lo), std::fmax(cur->second, hi)} : std::pair{lo, hi};
    }
    if (!cur) continue;
    if (prev) {
      const float overlap = std::fmin(prev->second, cur->second) - std::fmax(prev->first, cur->first);
      const float lower = std::fmin(prev->second - prev->first, cur->second - cur->first);
      if (lower > 0 && overlap > kOverlaidRowShare * lower) return true;
    }
    prev = cur;
  }
  return false;
}

// Whether column `c`'s filled cells line up on their left edges, middles or
// right edges; nothing for a column of fewer than two such cells.
std::optional<bool> column_aligns(const PdfTable& t, std::size_t c, float tolerance) {
  float spread[3][2] = {{INFINITY, -INFINITY}, {INFINITY, -INFINITY}, {INFINITY, -INFINITY}};
  std::size_t cells = 0;
  for (const PdfTableRow& row : t.rows) {
    if (c >= row.cells.size() || !row.cells[c].bbox || row.cells[c].text.empty()) continue;
    const Rect& b = *row.cells[c].bbox;
    const float at[3] = {b.x, b.x + b.width / 2, b.x + b.width};
    for (int k = 0; k < 3; ++k) {
      spread[k][0] = std::fmin(spread[k][0], at[k]);
      spread[k][1] = std::fmax(spread[k][1], at[k]);
    }
    ++cells;
  }
  if (cells < 2) return std::nullopt;
  return std::any_of(std::begin(spread), std::end(spread), [&](const float* e) { return e[1] - e[0] < tolerance; });
}

// Rows whose middles lie this close are centred on one axis.
constexpr float kCentredSlack = 3.0f;

// Whether the rows are lines of a centred block (a title page's name and
// date lines): each row's text is centred on one axis while the rows'
// widths differ, and some column aligns on none of its edges or middle.
bool is_centred_block(const PdfTable& t, float tolerance) {
  float mid_lo = INFINITY, mid_hi = -INFINITY, width_lo = INFINITY, width_hi = -INFINITY;
  std::size_t rows = 0;
  for (const PdfTableRow& row : t.rows) {
    float lo = INFINITY, hi = -INFINITY;
    for (const PdfTableCell& cell : row.cells) {
      if (!cell.bbox || cell.text.empty()) continue;
      lo = std::fmin(lo, cell.bbox->x);
      hi = std::fmax(hi, cell.bbox->x + cell.bbox->width);
    }
    if (!(lo <= hi)) continue;
    ++rows;
    mid_lo = std::fmin(mid_lo, (lo + hi) / 2);
    mid_hi = std::fmax(mid_hi, (lo + hi) / 2);
    width_lo = std::fmin(width_lo, hi - lo);
    width_hi = std::fmax(width_hi, hi - lo);
  }
  if (rows < 2 || !(mid_hi - mid_lo <= kCentredSlack) || !(width_hi - width_lo > tolerance)) return false;
  for (std::size_t c = 0; c < t.column_count; ++c)
    if (column_aligns(t, c, tolerance) == false) return true;
  return false;
}

// Whether most columns of two cells or more align on none of their edges or
// middle: notes and labels scattered over the page, each a line, whose
// columns are only where their words happen to fall.
bool is_scattered_block(const PdfTable& t, float tolerance) {
  std::size_t aligned = 0, unaligned = 0;
  for (std::size_t c = 0; c < t.column_count; ++c) {
    const std::optional<bool> a = column_aligns(t, c, tolerance);
    if (a) ++(*a ? aligned : unaligned);
  }
  return unaligned > aligned;
}

Checked build_checked(const std::vector<TextSpan>& spans, const std::vector<GridBand>& columns,
                      const std::vector<GridBand>& rows, const TableDetectionConfig& config, bool full_tests) {
  const SpanGrid grid = assign_grid_cells(spans, columns, rows);
  if (!validate_span_grid(grid, config.min_cells, config.min_row_consistency)) return {};
  Checked c{true, span_grid_to_table(grid, spans, std::nullopt)};
  c.ok = has_acceptable_fill(c.table) && is_plausible_text_table(c.table) && !looks_like_prose(c.table.rows) &&
         !has_overlaid_rows(c.table) && !is_centred_block(c.table, config.column_tolerance) &&
         !is_scattered_block(c.table, config.column_tolerance);
  if (full_tests) c.ok = c.ok && !has_bullet_cells(c.table.rows) && !has_long_cjk_run(c.table.rows);
  return c;
}

}  // namespace

PdfResult<std::vector<TextSpan>> extract_table_words(PdfDocument& doc, std::uint64_t page_index) {
  PdfResult<PageWords> page = extract_page_words(doc, page_index);
  if (!page) return std::move(page).error();
  return table_words_from_page_words(std::move(*page));
}

std::vector<TextSpan> table_words_from_page_words(PageWords page) { return table_words_of(page, false); }

namespace {
// The page's words join pieces up to this many ems apart (page_words.cc).
constexpr float kWordPieceGap = 0.15f;
}  // namespace

// Right-to-left words are joined as TextBlock::merge joins them, from the
// words' summaries alone: their characters are not copied.
std::vector<TextSpan> table_words_of(const PageWords& page, bool upright_only) {
  struct Joined {
    TextSpan span;
    std::size_t chars = 0;
  };
  std::vector<Joined> merged;
  merged.reserve(page.words.size());
  for (std::size_t i = 0; i < page.words.size(); ++i) {
    const TextBlock& word = page.words[i];
    if (upright_only && word.rotation != 0.0f) continue;
    const bool rtl = i < page.rtl.size() && page.rtl[i];
    if (!merged.empty() && rtl) {
      Joined& last = merged.back();
      // fmax ignores a NaN operand.
      const float size = std::fmax(std::fmax(last.span.font_size, word.avg_font_size), 1.0f);
      const Rect& lb = last.span.bbox;
      // Boxes clearly apart in height are two rows however close their ends.
      const bool same_row = !(word.bbox.y >= lb.y + lb.height || lb.y >= word.bbox.y + word.bbox.height);
      if (same_row && std::fabs(word.bbox.x - (lb.x + lb.width)) < 0.5f * size) {
        // The page's words already hold the pieces of one word; two words
        // this far apart were parted by a space, which the cell keeps.
        const float apart = std::fmax(word.bbox.x - (lb.x + lb.width), lb.x - (word.bbox.x + word.bbox.width));
        const bool spaced = apart > kWordPieceGap * size && !last.span.text.ends_with(' ') &&
                            !word.text.starts_with(' ');
        TextSpan& s = last.span;
        s.bbox = union_rect(s.bbox, word.bbox);
        const auto a = static_cast<float>(last.chars);
        const auto b = static_cast<float>(word.chars.size());
        if (a + b > 0) s.font_size = (word.avg_font_size * b + s.font_size * a) / (a + b);
        if (b > a) s.font_name = word.font_name.view();
        if (word.is_bold) s.font_weight = 700;
        s.italic = s.italic || word.is_italic;
        if (!(s.mcid && word.mcid && *s.mcid == *word.mcid)) s.mcid.reset();
        if (spaced) s.text += ' ';
        s.text += word.text;
        last.chars += word.chars.size();
        continue;
      }
    }
    Joined& j = merged.emplace_back();
    j.span.text = word.text;
    j.span.font_name = word.font_name.view();
    j.span.bbox = word.bbox;
    j.span.font_size = word.avg_font_size;
    j.span.mcid = word.mcid;
    j.span.font_weight = word.is_bold ? 700 : 400;
    j.span.italic = word.is_italic;
    j.chars = word.chars.size();
  }
  std::vector<TextSpan> spans;
  spans.reserve(merged.size());
  for (Joined& j : merged) spans.push_back(std::move(j.span));
  return spans;
}

std::size_t nearest_band(const std::vector<GridBand>& bands, float v) {
  std::size_t best = 0;
  std::int32_t best_d = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const std::int32_t d = band_distance(bands[i], v);
    if (i == 0 || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

NearestBandIndex::NearestBandIndex(const std::vector<GridBand>& bands) : bands_(bands) {
  bool finite = true, rising = true, falling = true;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const float c = bands[i].centre;
    finite = finite && std::isfinite(c);
    if (i > 0) {
      rising = rising && !(c < bands[i - 1].centre);
      falling = falling && !(c > bands[i - 1].centre);
    }
  }
  if (finite) order_ = rising ? 1 : falling ? -1 : 0;
}

// With the centres in order and `v` finite, the distances fall to the
// first centre at or past `v` and rise from there: rounding keeps them
// monotone, so the first of the least is found by two binary searches.
std::size_t NearestBandIndex::operator()(float v) const {
  if (order_ == 0 || !std::isfinite(v) || bands_.empty()) return nearest_band(bands_, v);
  const float sign = static_cast<float>(order_);
  const auto b = bands_.begin();
  const std::size_t past = static_cast<std::size_t>(
      std::partition_point(b, bands_.end(), [&](const GridBand& g) { return sign * g.centre < sign * v; }) - b);
  if (past == 0) return 0;
  const std::int32_t before = band_distance(bands_[past - 1], v);
  if (past < bands_.size() && band_distance(bands_[past], v) < before) return past;
  // Distances before `past` never rise: the first at the least is where
  // they stop exceeding it.
  return static_cast<std::size_t>(
      std::partition_point(b, b + static_cast<std::ptrdiff_t>(past),
                           [&](const GridBand& g) { return band_distance(g, v) > before; }) - b);
}

std::vector<GridBand> alignment_columns(const std::vector<TextSpan>& spans, float tolerance, float line_tolerance) {
  std::vector<float> line_centres;
  struct Edge {
    float value;
    std::size_t line;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * spans.size());
  // A centre is made only a tolerance away from all others, so just the few
  // within reach in value order can take a span: the first made of them.
  std::vector<std::pair<float, std::size_t>> by_value;
  for (const TextSpan& s : spans) {
    const float cy = centre_y(s);
    std::size_t line = line_centres.size();
    if (std::isfinite(cy) && line_tolerance > 0) {
      const float reach = 2.0f * line_tolerance;
      auto it = std::lower_bound(by_value.begin(), by_value.end(), cy - reach,
                                 [](const std::pair<float, std::size_t>& c, float v) { return c.first < v; });
      for (; it != by_value.end() && it->first <= cy + reach; ++it) {
        if (std::fabs(cy - it->first) < line_tolerance) line = std::min(line, it->second);
      }
    }
    if (line == line_centres.size()) {
      if (std::isfinite(cy)) {
        const std::pair<float, std::size_t> c{cy, line};
        by_value.insert(std::upper_bound(by_value.begin(), by_value.end(), c), c);
      }
      line_centres.push_back(cy);
    }
    edges.push_back({s.bbox.x, line});
    edges.push_back({s.bbox.x + s.bbox.width, line});
  }
  // Only whether a cluster's edges come from three lines or more is read:
  // each keeps its first two lines and whether a third was met.
  struct Cluster {
    float mean;
    std::size_t count;
    std::size_t first_line, second_line;
    bool second, third;
  };
  std::vector<Cluster> clusters;
  // Edges come in rising order: only clusters an edge may still join are searched.
  std::vector<std::size_t> open;
  for (std::size_t at : stable_order_by(edges.size(), [&](std::size_t i) { return edges[i].value; })) {
    const Edge& e = edges[at];
    const auto found = open_cluster_for(open, e.value, tolerance, [&](std::size_t k) { return clusters[k].mean; });
    if (!found) {
      open.push_back(clusters.size());
      clusters.push_back({e.value, 1, e.line, 0, false, false});
    } else {
      Cluster& c = clusters[*found];
      ++c.count;
      c.mean = running_mean(c.mean, e.value, c.count);
      if (!c.third && e.line != c.first_line) {
        if (!c.second) {
          c.second = true;
          c.second_line = e.line;
        } else if (e.line != c.second_line) {
          c.third = true;
        }
      }
    }
  }
  std::vector<float> positions;
  for (const Cluster& c : clusters)
    if (c.third) positions.push_back(c.mean);
  std::stable_sort(positions.begin(), positions.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  std::vector<float> kept;
  for (float p : positions) {
    if (kept.empty() || std::fabs(p - kept.back()) >= tolerance)
      kept.push_back(p);
    else
      kept.back() = (p + kept.back()) * 0.5f;
  }
  std::vector<GridBand> bands;
  for (float p : kept) bands.push_back(GridBand{{}, p, p, p});
  if (bands.empty()) return bands;
  const NearestBandIndex nearest(bands);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const float x = spans[i].bbox.x;
    GridBand& b = bands[nearest(x)];
    b.spans.push_back(i);
    b.lower = std::min(b.lower, x);
    b.upper = std::max(b.upper, x);
  }
  std::erase_if(bands, [](const GridBand& b) { return b.spans.empty(); });
  sort_by_centre(bands);
  return bands;
}

std::vector<GridBand> cluster_span_rows(const std::vector<TextSpan>& spans, float tolerance) {
  std::vector<GridBand> rows = cluster_values(spans, tolerance, centre_y);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const GridBand& a, const GridBand& b) { return compare_f32(a.centre, b.centre) > 0; });
  return rows;
}

SpanGrid assign_grid_cells(const std::vector<TextSpan>& spans, const std::vector<GridBand>& columns,
                           const std::vector<GridBand>& rows) {
  SpanGrid grid{columns, rows, {}};
  grid.cells.assign(rows.size(), std::vector<std::vector<std::uint64_t>>(columns.size()));
  if (rows.empty() || columns.empty()) return grid;
  const NearestBandIndex column_of(columns), row_of(rows);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t c = columns.size() < 2 ? 0 : column_of(centre_x(spans[i]));
    const std::size_t r = row_of(centre_y(spans[i]));
    grid.cells[r][c].push_back(i);
  }
  return grid;
}

std::vector<GridBand> prune_sparse_columns(const std::vector<GridBand>& columns, const std::vector<GridBand>& rows,
                                           const std::vector<TextSpan>& spans) {
  const std::size_t threshold =
      std::max<std::size_t>(static_cast<std::size_t>(std::ceil(0.6 * static_cast<double>(rows.size()))), 2);
  std::vector<GridBand> kept;
  for (const GridBand& col : columns) {
    std::vector<bool> used(rows.size(), false);
    std::size_t distinct = 0;
    for (std::uint64_t s : col.spans) {
      if (s >= spans.size()) continue;
      const float cy = centre_y(spans[s]);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].lower <= cy && cy <= rows[r].upper) {
          if (!used[r]) ++distinct;
          used[r] = true;
          break;
        }
      }
    }
    if (distinct >= threshold) kept.push_back(col);
  }
  return kept.size() >= 2 ? kept : columns;
}

bool is_numeric_cell_text(std::string_view text) {
  // Most words hold no digit; reject them before trimming builds a string.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string t = encode_chars(trimmed_chars(text));
  if (t.empty() || t.size() > 8) return false;
  std::string_view v = t;
  if (v.ends_with('%')) v.remove_suffix(1);
  if (v.empty()) return false;
  if (v.starts_with("\u2212"))
    v.remove_prefix(3);
  else if (v.front() == '+' || v.front() == '-')
    v.remove_prefix(1);
  if (v.empty()) return false;
  std::size_t digits = 0, points = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return false;
  }
  return digits > 0 && points <= 1;
}

std::vector<PdfTable> detect_text_table(const std::vector<TextSpan>& spans, const TableDetectionConfig& config) {
  if (spans.empty() || !config.enabled) return {};
  const std::size_t min_columns = std::max<std::uint64_t>(config.min_columns, 2);
  const std::size_t max_columns = config.max_columns;
  std::vector<GridBand> bands =
      merge_columns(cluster_values(spans, config.column_tolerance, left_edge), config.column_merge_tolerance);

  // Both candidates below read the same spans: each is built once.
  std::optional<std::vector<GridBand>> aligned_once;
  const auto aligned_columns = [&]() -> const std::vector<GridBand>& {
    if (!aligned_once) aligned_once = alignment_columns(spans, config.column_tolerance, config.row_tolerance);
    return *aligned_once;
  };
  std::optional<std::vector<GridBand>> rows_once;
  const auto span_rows = [&]() -> const std::vector<GridBand>& {
    if (!rows_once) rows_once = cluster_span_rows(spans, config.row_tolerance);
    return *rows_once;
  };

  if (bands.size() > max_columns) {
    const std::vector<GridBand>& aligned = aligned_columns();
    if (aligned.size() >= min_columns && aligned.size() < bands.size()) bands = aligned;
  }

  constexpr std::size_t kNumericCells = 10;
  std::size_t numeric = 0;
  for (const TextSpan& s : spans) {
    if (numeric >= kNumericCells) break;
    if (is_numeric_cell_text(s.text)) ++numeric;
  }
  if (numeric >= kNumericCells && bands.size() <= max_columns) {
    const std::vector<GridBand>& aligned = aligned_columns();
    if (aligned.size() <= max_columns && aligned.size() > bands.size() && aligned.size() > 4) {
      std::vector<float> centres;
      for (const GridBand& b : aligned) centres.push_back(b.centre);
      std::sort(centres.begin(), centres.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
      std::vector<float> diffs;
      for (std::size_t i = 1; i < centres.size(); ++i) diffs.push_back(centres[i] - centres[i - 1]);
      const float m = upper_median_f32(diffs);
      if (m > 0) {
        const std::size_t regular = static_cast<std::size_t>(std::count_if(
            diffs.begin(), diffs.end(), [&](float d) { return d >= 0.6f * m && d <= 1.6f * m; }));
        if (diffs.size() <= regular + 2) {
          const std::vector<GridBand>& rows = span_rows();
          if (rows.size() >= 2 && build_checked(spans, aligned, rows, config, false).ok) bands = aligned;
        }
      }
    }
  }

  if (bands.size() > max_columns || bands.size() < min_columns) return {};
  const std::vector<GridBand>& rows = span_rows();
  if (rows.size() < 2) return {};
  if (!build_checked(spans, bands, rows, config, true).ok) return {};
  if (rows.size() != 2) {
    bands = prune_sparse_columns(bands, rows, spans);
    if (bands.size() < min_columns) return {};
  }
  Checked second = build_checked(spans, bands, rows, config, true);
  if (!second.ok) return {};
  std::vector<PdfTable> out;
  out.push_back(normalize_table_rotation(std::move(second.table)));
  return out;
}

}  // namespace vostrel::pdf
