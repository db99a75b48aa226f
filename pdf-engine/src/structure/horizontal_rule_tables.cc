#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include <unicode/uchar.h>

#include "pdf_engine/float_median.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/spatial_tables.h"
#include "structure/cell_text.h"
#include "structure/rect_union.h"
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
// Words of one line closer than this many ems share a cell: a word space,
// never the gutter between columns.
constexpr float kPhraseGap = 0.4f;
// Tables read from phrases have at least this many columns.
constexpr std::uint64_t kPhraseColumns = 3;
// Words whose boxes' bottoms differ by less than this share of the size
// stand on one line.
constexpr float kSameLine = 0.25f;
// Sizes differing by more than this share stay in separate phrases.
constexpr float kPhraseSizeSlack = 0.2f;
// A header line above a table's top rule lies within this many row pitches
// of the table's first row.
constexpr float kHeaderPitch = 1.5f;
// A header cell holds at most this many lines, each at most this many sizes
// above the one under it.
constexpr std::size_t kMaxHeaderLines = 4;
constexpr float kHeaderLineSpacing = 2.0f;
// The least pitch, in text sizes, of a table of one row.
constexpr float kOneRowPitch = 1.5f;
// A table of fewer rows under a light-style header stands only with at
// least this many columns.
constexpr std::uint64_t kHeadedFewRowColumns = 3;

// A row of one cell's text under a row of at least this many filled cells
// may be that cell's text wrapped on: of fewer, it is as often a row whose
// other cells are empty.
constexpr std::size_t kWrapCells = 3;
// A wrapped line stands at most this many sizes under the one above it.
constexpr float kWrapLineGap = 1.0f;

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

float bottom(const TextSpan& s) { return s.bbox.y; }
float size_of(const TextSpan& s) { return std::fmax(std::fmax(s.font_size, s.bbox.height), 1.0f); }

// The band's words joined into the phrases a cell holds ("Northern Steel"),
// lines top first and each left to right. Right-to-left words keep their
// own spans: left to right they would join in reverse.
std::vector<TextSpan> joined_phrases(std::vector<TextSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const TextSpan& a, const TextSpan& b) { return compare_f32(bottom(b), bottom(a)) < 0; });
  std::vector<TextSpan> out;
  out.reserve(spans.size());
  for (std::size_t b = 0; b < spans.size();) {
    std::size_t e = b + 1;
    while (e < spans.size() && std::fabs(bottom(spans[e - 1]) - bottom(spans[e])) <= kSameLine * size_of(spans[e]))
      ++e;
    std::stable_sort(spans.begin() + static_cast<std::ptrdiff_t>(b), spans.begin() + static_cast<std::ptrdiff_t>(e),
                     [](const TextSpan& x, const TextSpan& y) { return compare_f32(x.bbox.x, y.bbox.x) < 0; });
    const std::size_t line_start = out.size();
    for (std::size_t k = b; k < e; ++k) {
      TextSpan& s = spans[k];
      if (out.size() > line_start) {
        TextSpan& p = out.back();
        const float size = std::fmax(size_of(p), size_of(s));
        const float gap = s.bbox.x - (p.bbox.x + p.bbox.width);
        const bool near = gap >= -kPhraseSizeSlack * size && gap <= kPhraseGap * size;
        const bool alike = std::fabs(size_of(p) - size_of(s)) <= kPhraseSizeSlack * size;
        if (near && alike && !has_rtl_char(p.text) && !has_rtl_char(s.text)) {
          const float x0 = std::fmin(p.bbox.x, s.bbox.x), y0 = std::fmin(p.bbox.y, s.bbox.y);
          const float x1 = std::fmax(p.bbox.x + p.bbox.width, s.bbox.x + s.bbox.width);
          const float y1 = std::fmax(p.bbox.y + p.bbox.height, s.bbox.y + s.bbox.height);
          p.text += ' ';
          p.text += s.text;
          p.bbox = Rect{x0, y0, x1 - x0, y1 - y0};
          continue;
        }
      }
      out.push_back(std::move(s));
    }
    b = e;
  }
  return out;
}

// The band's table read from its phrases where that gives three columns or
// more, else from its words: two columns of phrases are as often a
// masthead or a list of contents as a table.
std::vector<PdfTable> band_table(const std::vector<TextSpan>& inside, const TableDetectionConfig& config) {
  std::vector<PdfTable> phrased = detect_text_table(joined_phrases(inside), config);
  if (!phrased.empty() && phrased.front().column_count >= kPhraseColumns) return phrased;
  return detect_text_table(inside, config);
}

std::vector<PdfTable> tables_in_band(const std::vector<TextSpan>& spans, const std::optional<BandRegion>& band,
                                     const TableDetectionConfig& config) {
  if (!band) return {};
  const std::optional<std::vector<TextSpan>> inside = collect_band_spans(spans, *band);
  if (!inside) return {};
  return band_table(*inside, config);
}

// Whether a line after the first starts with a lower-case letter: text
// wrapped within its cells, not rows of its own.
bool runs_on_in_lower_case(const std::vector<TextSpan>& phrases) {
  for (std::size_t i = 1; i < phrases.size(); ++i) {
    if (std::fabs(bottom(phrases[i]) - bottom(phrases[0])) <= kSameLine * size_of(phrases[i])) continue;
    const std::u32string t = trimmed_chars(phrases[i].text);
    if (!t.empty() && u_islower(static_cast<UChar32>(t[0]))) return true;
  }
  return false;
}

// Where each column's text starts and ends, over the cells of one column.
struct ColumnEdges {
  std::vector<float> left, right;
};

std::optional<ColumnEdges> column_edges(const PdfTable& t) {
  const std::size_t n = static_cast<std::size_t>(t.column_count);
  if (n < 2) return std::nullopt;
  ColumnEdges e{std::vector<float>(n, std::numeric_limits<float>::infinity()),
                std::vector<float>(n, -std::numeric_limits<float>::infinity())};
  for (const PdfTableRow& row : t.rows) {
    std::size_t c = 0;
    for (const PdfTableCell& cell : row.cells) {
      if (c < n && cell.colspan == 1 && cell.bbox && !cell.text.empty()) {
        e.left[c] = std::fmin(e.left[c], cell.bbox->x);
        e.right[c] = std::fmax(e.right[c], cell.bbox->x + cell.bbox->width);
      }
      c += std::max<std::uint32_t>(cell.colspan, 1);
    }
  }
  for (std::size_t c = 0; c < n; ++c)
    if (!std::isfinite(e.left[c]) || !std::isfinite(e.right[c])) return std::nullopt;
  for (std::size_t c = 1; c < n; ++c)
    if (!(e.left[c] > e.left[c - 1])) return std::nullopt;
  return e;
}

// A row of the phrases in the table's columns, each in the column its
// centre falls in (between the midpoints of the gaps beside it). None when
// a phrase's centre lies outside the rules' extent `left` to `right` or
// fewer than `min_filled` columns get text; `within` also refuses a phrase
// that reaches into a neighbouring column's text, as running text above a
// table does.
std::optional<PdfTableRow> row_in_columns(const std::vector<TextSpan>& phrases, const PdfTable& t, float left,
                                          float right, bool within, std::size_t min_filled) {
  const std::optional<ColumnEdges> e = column_edges(t);
  if (!e || phrases.empty()) return std::nullopt;
  const std::size_t n = e->left.size();
  std::vector<float> cut(n - 1);
  for (std::size_t c = 0; c + 1 < n; ++c) cut[c] = 0.5f * (e->right[c] + e->left[c + 1]);
  std::vector<std::vector<std::uint64_t>> cells(n);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const Rect& b = phrases[i].bbox;
    const float cx = b.x + 0.5f * b.width;
    if (!(cx >= left - kBandSlack && cx <= right + kBandSlack)) return std::nullopt;
    const std::size_t c = static_cast<std::size_t>(
        std::upper_bound(cut.begin(), cut.end(), cx, [](float v, float k) { return v < k; }) - cut.begin());
    if (within && ((c > 0 && b.x < e->right[c - 1] + kBandSlack) ||
                   (c + 1 < n && b.x + b.width > e->left[c + 1] - kBandSlack)))
      return std::nullopt;
    cells[c].push_back(i);
  }
  const std::size_t filled =
      static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const auto& c) { return !c.empty(); }));
  if (filled < min_filled) return std::nullopt;
  PdfTableRow row;
  row.is_header = true;
  for (const std::vector<std::uint64_t>& indices : cells) {
    PdfTableCell cell = cell_from_span_indices(indices, phrases);
    if (!indices.empty()) {
      Rect u = phrases[indices[0]].bbox;
      for (std::uint64_t i : indices) u = united(u, phrases[i].bbox);
      cell.bbox = u;
    }
    cell.is_header = true;
    row.cells.push_back(std::move(cell));
  }
  return row;
}

// The row becomes the table's header: the guess that its old first row
// was one gives way.
void put_header(PdfTable& t, PdfTableRow header) {
  for (PdfTableRow& row : t.rows) {
    row.is_header = false;
    for (PdfTableCell& cell : row.cells) cell.is_header = false;
  }
  for (const PdfTableCell& cell : header.cells) {
    if (!cell.bbox || !t.bbox) continue;
    t.bbox = united(*t.bbox, *cell.bbox);
  }
  t.rows.insert(t.rows.begin(), std::move(header));
  t.has_header = true;
}

float table_top(const PdfTable& t) {
  return t.bbox ? t.bbox->y + t.bbox->height : -std::numeric_limits<float>::infinity();
}

// The distance between the centres of the table's first two rows.
std::optional<float> first_row_pitch(const PdfTable& t) {
  std::optional<float> centre[2];
  for (std::size_t r = 0; r < 2 && r < t.rows.size(); ++r)
    for (const PdfTableCell& cell : t.rows[r].cells)
      if (cell.bbox && !centre[r]) centre[r] = cell.bbox->y + 0.5f * cell.bbox->height;
  if (!centre[0] || !centre[1] || !(*centre[0] > *centre[1])) return std::nullopt;
  return *centre[0] - *centre[1];
}

// A table whose first rule lies under its header ("light" style: a rule
// under the header and one at the end) gets the lines standing just above
// that rule as its header row, when its phrases fill at least half the
// columns, each within its own. Header cells of several lines stack their
// lines closely; the lines go with their cells when every phrase fits a
// column, else only the line nearest the rule is the header. Whether a
// header was put.
bool take_header_above(const std::vector<TextSpan>& spans, float rule, float left, float right, PdfTable& t) {
  if (t.rows.empty()) return false;
  float first_centre = -std::numeric_limits<float>::infinity();
  float first_size = 0;
  for (const PdfTableCell& cell : t.rows[0].cells)
    if (cell.bbox) {
      first_centre = std::fmax(first_centre, cell.bbox->y + 0.5f * cell.bbox->height);
      for (const TextSpan& sp : cell.spans) first_size = std::fmax(first_size, size_of(sp));
    }
  // A table of one row has no pitch of its own: its row stands as far
  // under the rule as the header's line over it.
  std::optional<float> pitch = first_row_pitch(t);
  if (!pitch && t.rows.size() == 1 && first_size > 0 && std::isfinite(first_centre) && rule > first_centre)
    pitch = std::fmax(kOneRowPitch * first_size, 2.0f * (rule - first_centre));
  if (!pitch) return false;
  const std::optional<std::vector<TextSpan>> above =
      collect_band_spans(spans, {rule + kMaxHeaderLines * *pitch, rule, left, right});
  if (!above) return false;
  std::vector<TextSpan> phrases = joined_phrases(*above);
  // Phrases come top line first; the line nearest the rule, then each line
  // above it set at a paragraph's line spacing.
  const float lowest = bottom(phrases.back());
  const TextSpan& near_line = phrases.back();
  if (!(near_line.bbox.y + 0.5f * near_line.bbox.height - first_centre <= kHeaderPitch * *pitch)) return false;
  std::size_t keep = phrases.size();
  float line_bottom = lowest;
  std::size_t lines = 1;
  std::vector<std::size_t> line_of(phrases.size(), 0);  // counted up from the rule
  while (keep > 0) {
    const TextSpan& s = phrases[keep - 1];
    const float b = bottom(s);
    if (std::fabs(b - line_bottom) > kSameLine * size_of(s)) {
      if (lines == kMaxHeaderLines || !(b - line_bottom <= kHeaderLineSpacing * size_of(s))) break;
      line_bottom = b;
      ++lines;
    }
    line_of[keep - 1] = lines - 1;
    --keep;
  }
  phrases.erase(phrases.begin(), phrases.begin() + static_cast<std::ptrdiff_t>(keep));
  line_of.erase(line_of.begin(), line_of.begin() + static_cast<std::ptrdiff_t>(keep));
  const std::size_t half = (static_cast<std::size_t>(t.column_count) + 1) / 2;
  const std::size_t min_filled = std::max<std::size_t>(half, 2);
  // The lines nearest the rule that fit the columns: a paragraph's last
  // line set close over a header of two lines is no part of it.
  std::optional<PdfTableRow> row;
  for (std::size_t n = lines; n > 0 && !row; --n) {
    std::vector<TextSpan> nearest;
    for (std::size_t i = 0; i < phrases.size(); ++i)
      if (line_of[i] < n) nearest.push_back(phrases[i]);
    row = row_in_columns(nearest, t, left, right, true, min_filled);
  }
  if (!row) return false;
  put_header(t, std::move(*row));
  return true;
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

// The one line between the only two rules of a group as a table of one
// row, a cell per phrase, when it makes enough of them; it stands only
// under a header set over its top rule.
std::optional<PdfTable> one_line_table(const std::vector<TextSpan>& inside) {
  const std::vector<TextSpan> phrases = joined_phrases(inside);
  if (phrases.size() < kHeadedFewRowColumns) return std::nullopt;
  for (const TextSpan& s : phrases)
    if (std::fabs(bottom(s) - bottom(phrases[0])) > kSameLine * size_of(s)) return std::nullopt;
  PdfTable t;
  PdfTableRow row;
  for (std::uint64_t i = 0; i < phrases.size(); ++i) {
    PdfTableCell cell = cell_from_span_indices({i}, phrases);
    cell.bbox = phrases[i].bbox;
    const Rect& b = phrases[i].bbox;
    t.bbox = t.bbox ? united(*t.bbox, b) : b;
    row.cells.push_back(std::move(cell));
  }
  t.column_count = phrases.size();
  t.rows.push_back(std::move(row));
  return t;
}

// A header row waiting for the table under it: the phrases of a header
// band, or (above) a rule whose line above may be the header. The table's
// top lies between `upper` and `lower`; the rules run from `left` to
// `right`.
struct PendingHeader {
  std::vector<TextSpan> phrases;
  float upper = 0, lower = 0;
  float left = 0, right = 0;
  bool above = false;
};

void group_tables(const std::vector<TextSpan>& spans, const std::vector<RulingSegment>& longs,
                  const std::vector<std::size_t>& group, const TableDetectionConfig& config,
                  std::vector<PdfTable>& out, std::vector<PendingHeader>& headers) {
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
  const std::size_t first_table = out.size();
  // A header of several lines between the first two rules of a table of
  // several bands is one row, whatever its lines align to.
  std::optional<std::vector<TextSpan>> header_band;
  // The first band read as a table on its own: its rule may lie under a
  // header set above it.
  bool first_band_table = false;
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
    if (k == 0 && positions.size() > 2) {
      std::vector<TextSpan> phrases = joined_phrases(*inside);
      if (tall.empty() || runs_on_in_lower_case(phrases)) {
        header_band = std::move(phrases);
        continue;
      }
    }
    if (!tall.empty()) {
      first_band_table = first_band_table || (k == 0 && tall.size() == 1);
      append(out, std::move(tall));
    } else if (run && run->top != upper) {
      append(out, tables_in_band(spans, BandRegion{run->top, upper, candidate.left, candidate.right}, config));
      append(out, band_table(*inside, config));
    }
    run.reset();
  }
  close_run();
  if (out.size() == first_table && positions.size() == 2) {
    const auto [us, ue] = rule_extent(longs, group, positions[0]);
    const auto [ls, le] = rule_extent(longs, group, positions[1]);
    const float left = std::max(us, ls), right = std::min(ue, le);
    if (right - left >= kLongRule)
      if (const auto inside = collect_band_spans(spans, {positions[0], positions[1], left, right}))
        if (auto t = one_line_table(*inside)) {
          out.push_back(std::move(*t));
          first_band_table = true;
        }
  }
  if (out.size() == first_table) return;
  const auto [us, ue] = rule_extent(longs, group, positions[0]);
  if (header_band) {
    headers.push_back({std::move(*header_band), positions[1], positions[2], us, ue, false});
  } else if (first_band_table) {
    headers.push_back({{}, positions[0], positions[1], us, ue, true});
  }
}

// Headers go on after the bands' tables are stacked into one: a header
// wider than the rows would keep them apart.
// A table of too few rows (`few`) takes only a header over its rule; which
// tables took one so.
std::vector<bool> attach_headers(const std::vector<TextSpan>& spans, std::vector<PendingHeader>& headers,
                                 std::vector<PdfTable>& tables, const std::vector<bool>& few) {
  std::vector<bool> headed(tables.size(), false), above(tables.size(), false);
  for (PendingHeader& h : headers) {
    PdfTable* top = nullptr;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      PdfTable& t = tables[i];
      if (headed[i] || (few[i] && !h.above)) continue;
      const float y = table_top(t);
      if (y <= h.upper + kBandSlack && y >= h.lower - kBandSlack && (!top || compare_f32(y, table_top(*top)) > 0))
        top = &t;
    }
    if (!top) continue;
    const auto at = static_cast<std::size_t>(top - tables.data());
    headed[at] = true;
    if (h.above) {
      above[at] = take_header_above(spans, h.upper, h.left, h.right, *top);
    } else if (auto row = row_in_columns(h.phrases, *top, h.left, h.right, false, 2)) {
      put_header(*top, std::move(*row));
    }
  }
  return above;
}

float area(const Rect& r) { return r.width * r.height; }

bool has_text(const PdfTableCell& c) {
  if (c.spans.empty() || c.text.empty()) return false;
  // Most cells start with a visible ASCII character: no decoding needed.
  const auto first = static_cast<unsigned char>(c.text[0]);
  return (first > 0x20 && first < 0x7F) || !trimmed_chars(c.text).empty();
}

// A row holding one cell's text alone, close under a row of kWrapCells
// filled cells whose same cell ends in text of its size and weight, is that
// cell's text wrapped onto its next line (a long name in a narrow column),
// not a row: it joins the cell above.
void join_wrapped_rows(PdfTable& t) {
  if (t.column_count < kWrapCells) return;
  std::vector<PdfTableRow> rows;
  rows.reserve(t.rows.size());
  for (PdfTableRow& row : t.rows) {
    if (!rows.empty() && row.cells.size() == rows.back().cells.size()) {
      PdfTableRow& above = rows.back();
      std::size_t filled = 0, above_filled = 0, at = 0;
      bool single_spans = true;
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        single_spans = single_spans && row.cells[c].colspan == 1 && above.cells[c].colspan == 1;
        if (has_text(above.cells[c])) ++above_filled;
        if (has_text(row.cells[c])) {
          ++filled;
          at = c;
        }
      }
      if (single_spans && filled == 1 && above_filled >= kWrapCells && has_text(above.cells[at])) {
        PdfTableCell& upper = above.cells[at];
        PdfTableCell& lower = row.cells[at];
        const TextSpan& last = upper.spans.back();
        const TextSpan& next = lower.spans.front();
        const float size = std::fmax(size_of(last), size_of(next));
        const bool alike = std::fabs(size_of(last) - size_of(next)) <= kPhraseSizeSlack * size &&
                           last.font_weight == next.font_weight;
        const bool close = upper.bbox && lower.bbox &&
                           upper.bbox->y - (lower.bbox->y + lower.bbox->height) <= kWrapLineGap * size;
        if (alike && close) {
          upper.text += '\n';
          upper.text += lower.text;
          for (TextSpan& sp : lower.spans) upper.spans.push_back(std::move(sp));
          upper.mcids.insert(upper.mcids.end(), lower.mcids.begin(), lower.mcids.end());
          upper.bbox = united(*upper.bbox, *lower.bbox);
          continue;
        }
      }
    }
    rows.push_back(std::move(row));
  }
  t.rows = std::move(rows);
}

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
  return upper_median_f32(std::move(v));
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
  std::vector<PendingHeader> headers;
  for (const std::vector<std::size_t>& group : rule_groups(longs))
    group_tables(spans, longs, group, config, tables, headers);
  drop_overlapping(tables);
  const float gap = std::max(1.5f * median_row_height(tables), 3.0f);
  tables = merge_stacked_tables(std::move(tables), gap);
  for (PdfTable& t : tables) join_wrapped_rows(t);
  // A header never makes a table of too few rows, but for a light-style
  // one: its lines over the rule, set in the row's columns, show the table.
  std::vector<bool> few(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) few[i] = tables[i].rows.size() <= 2;
  const std::vector<bool> above = attach_headers(spans, headers, tables, few);
  std::vector<PdfTable> kept;
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (!few[i] || (above[i] && tables[i].column_count >= kHeadedFewRowColumns)) kept.push_back(std::move(tables[i]));
  return kept;
}

}  // namespace vostrel::pdf
