/*
 * Finds tables in the cell grids that a page's ruling lines form. For each grid, spans are placed
 * into ruled rows by their centres, and a ruled row holding several lines of text is then split
 * into one row per logical line. The result is cleaned, cut into tables and merged by the grid row
 * functions. Spans travel as indices into one shared list, held in lists parallel to the rows and
 * cells, so that list must not be reordered along the way. Larger y is higher on the page, and
 * rows are put out top first.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/path_geometry.h"
#include "pdf_engine/ruling_grids.h"
#include "structure/cell_text.h"

namespace vostrel::pdf {
namespace {

// Tolerance of grid positions.
constexpr float kTol = 3.0f;
// A vertical rule separates a row's cells when it reaches this close to the
// row's edges.
constexpr float kRowReach = 1.0f;
// Line positions closer than this are the same line.
constexpr float kSameLine = 0.01f;

// Returns the first position in reach, not the nearest: with 10 and 12 in the list, a value of 12
// gives index 0.
std::optional<std::size_t> first_within(const std::vector<float>& positions, float v) {
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (std::fabs(positions[i] - v) <= kTol) return i;
  return std::nullopt;
}

float centre_y(const TextSpan& s) { return s.bbox.y + 0.5f * s.bbox.height; }

}  // namespace

// Expects ascending edges; n of them bound n - 1 bands. A value on an inner edge belongs to the
// band above it, and values up to kTol outside are pulled into the end band. For edges 0, 50, 100,
// a value of 50 gives band 1, 102 gives band 1, -2 gives band 0 and 104 gives none.
std::optional<std::size_t> band_index(const std::vector<float>& e, float v) {
  const std::size_t n = e.size();
  if (n < 2 || !std::isfinite(v)) return std::nullopt;
  if (v < e[0]) return e[0] - v <= kTol ? std::optional<std::size_t>(0) : std::nullopt;
  if (v > e[n - 1]) return v - e[n - 1] <= kTol ? std::optional<std::size_t>(n - 2) : std::nullopt;
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (e[i] <= v && (v < e[i + 1] || (i == n - 2 && v <= e[i + 1]))) return i;
  return std::nullopt;
}

// The returned rows and cell_spans have the same shape: cell_spans[r][c] lists the spans behind
// cell c of row r. A grid with fewer than two positions either way has no bands and gives an empty
// result.
GridRows build_grid_rows(const CellGrid& grid, const std::vector<TextSpan>& spans,
                         const std::vector<RulingSegment>& vertical, bool cells_from_intersections) {
  GridRows out;
  const std::vector<float>& cols = grid.column_positions;
  const std::vector<float>& rows = grid.row_positions;
  if (rows.size() < 2 || cols.size() < 2) return out;
  const std::size_t nr = rows.size() - 1, nc = cols.size() - 1;
  // Flat table of bands: row j and column i sit at j * nc + i, and `placed` below uses the same
  // layout.
  std::vector<char> covered(nr * nc, 0);
  for (const GridCell& c : grid.cells) {
    const auto i0 = first_within(cols, c.x0), i1 = first_within(cols, c.x1);
    const auto j0 = first_within(rows, c.y0), j1 = first_within(rows, c.y1);
    // A cell is skipped when an edge matches no grid position, or when both edges match the same
    // one and it would cover no band.
    if (!i0 || !i1 || !j0 || !j1 || !(*j0 < *j1) || !(*i0 < *i1)) continue;
    for (std::size_t j = *j0; j < *j1; ++j)
      for (std::size_t i = *i0; i < *i1; ++i) covered[j * nc + i] = 1;
  }
  std::vector<std::vector<std::uint64_t>> placed(nr * nc);
  for (std::uint64_t k = 0; k < spans.size(); ++k) {
    const Rect& b = spans[k].bbox;
    const auto c = band_index(cols, b.x + 0.5f * b.width);
    const auto r = band_index(rows, b.y + 0.5f * b.height);
    // A span whose centre falls outside the covered bands goes into no cell of this grid.
    if (c && r && covered[*r * nc + *c]) placed[*r * nc + *c].push_back(k);
  }
  // Verticals by position, so a column edge asks only the rules near it.
  std::vector<RulingSegment> by_x;
  // NaN positions must go first: they would break the ordering that the sort and the later binary
  // search rely on.
  for (const RulingSegment& v : vertical)
    if (!std::isnan(v.position)) by_x.push_back(v);
  std::stable_sort(by_x.begin(), by_x.end(),
                   [](const RulingSegment& a, const RulingSegment& b) { return a.position < b.position; });
  std::vector<std::size_t> order(nr);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Only the visiting order changes; r still indexes `rows`, `covered` and `placed` in their
  // original order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(rows[b], rows[a]) < 0; });
  for (std::size_t r : order) {
    const float yl = rows[r], yu = rows[r + 1];
    PdfTableRow row;
    std::vector<std::vector<std::uint64_t>> lists;
    std::size_t s = 0;
    for (std::size_t c = 0; c < nc; ++c) {
      // The last column always closes, so no band is left without a cell. When cells don't come
      // from intersections, every column closes and nothing is merged.
      bool close = c + 1 == nc || !cells_from_intersections;
      if (!close) {
        const float at = cols[c + 1];
        auto it = std::lower_bound(by_x.begin(), by_x.end(), at - kTol,
                                   [](const RulingSegment& v, float x) { return v.position < x; });
        // A single rule must span the row to within kRowReach at both ends. For a row from 100 to
        // 120, a rule from 100.5 to 119.2 separates the cells, while two rules of half the height
        // do not.
        for (; it != by_x.end() && it->position <= at + kTol && !close; ++it)
          close = std::fabs(it->position - at) <= kTol && it->start <= yl + kRowReach && it->end >= yu - kRowReach;
      }
      // Leaving `s` where it is carries this band into the next cell. With three columns and no
      // rule at the first inner edge, bands 0 and 1 form one cell of colspan 2, and `s` moves on
      // to 2.
      if (!close) continue;
      const std::size_t e = c;
      std::vector<std::uint64_t> list;
      bool any_covered = false;
      for (std::size_t k = s; k <= e; ++k) {
        any_covered = any_covered || covered[r * nc + k];
        list.insert(list.end(), placed[r * nc + k].begin(), placed[r * nc + k].end());
      }
      // A place the grid doesn't cover still gets a blank cell, which keeps later cells in their
      // columns.
      PdfTableCell cell = any_covered ? cell_from_span_indices(list, spans) : PdfTableCell{};
      if (!any_covered) list.clear();
      cell.bbox = normalized_rect({cols[s], yl, cols[e + 1] - cols[s], yu - yl});
      cell.colspan = static_cast<std::uint32_t>(e - s + 1);
      row.cells.push_back(std::move(cell));
      lists.push_back(std::move(list));
      s = c + 1;
    }
    out.rows.push_back(std::move(row));
    out.cell_spans.push_back(std::move(lists));
  }
  return out;
}

// Groups span centres into text lines, then keeps as separate rows the lines that have text in at
// least two cells. A line with less joins the line above it if it can. The row comes back
// unchanged when fewer than two lines qualify, so a row with one wrapped cell stays whole.
std::vector<PdfTableRow> split_row_at_text_lines(const PdfTableRow& row,
                                                 const std::vector<std::vector<std::uint64_t>>& cell_spans,
                                                 const std::vector<TextSpan>& spans, float line_tolerance) {
  std::vector<float> ys;
  for (const auto& list : cell_spans)
    for (std::uint64_t i : list)
      if (i < spans.size()) ys.push_back(centre_y(spans[i]));
  std::stable_sort(ys.begin(), ys.end(), [](float a, float b) { return compare_f32(a, b) < 0; });
  std::vector<float> lines;
  for (float v : ys) {
    // The merged line drifts with its running average.
    if (!lines.empty() && std::fabs(v - lines.back()) < line_tolerance) {
      // With a tolerance of 3, centres 100, 102 and 103.5 make one line: the average moves to 101,
      // which is 2.5 from the last value, and ends at 102.25.
      lines.back() = (lines.back() + v) * 0.5f;
    } else {
      lines.push_back(v);
    }
  }
  if (lines.size() < 2) return {row};
  const auto line_of = [&](const TextSpan& s) {
    const float cy = centre_y(s);
    std::size_t nearest = 0;
    std::int32_t best = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::int32_t key = saturating_cast<std::int32_t>(1000.0f * std::fabs(cy - lines[i]));
      // On equal keys the earlier line wins, which is the lower one, as `lines` ascends.
      if (i == 0 || key < best) {
        best = key;
        nearest = i;
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (std::fabs(lines[i] - lines[nearest]) < kSameLine) return i;
    return nearest;
  };
  const std::size_t nl = lines.size(), ncell = cell_spans.size();
  std::vector<char> occ(nl * ncell, 0);
  for (std::size_t c = 0; c < ncell; ++c)
    for (std::uint64_t i : cell_spans[c])
      if (i < spans.size()) occ[line_of(spans[i]) * ncell + c] = 1;
  std::vector<char> multi(nl, 0);
  std::size_t multi_lines = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    std::size_t cells = 0;
    for (std::size_t c = 0; c < ncell; ++c) cells += occ[i * ncell + c] ? 1u : 0u;
    // A row of a single cell can't fill two, so there any line with text qualifies.
    multi[i] = cells >= (ncell < 2 ? 1u : 2u);
    multi_lines += multi[i] ? 1u : 0u;
  }
  if (multi_lines < 2) return {row};
  std::vector<std::optional<std::size_t>> link(nl);
  for (std::size_t i = 0; i + 1 < nl; ++i) {
    if (multi[i]) continue;
    bool continues = true;
    // `lines` ascends, so i + 1 is the line above. Line i continues it only if each cell with text
    // in line i also has text there; otherwise it stays a row of its own. The topmost line has
    // nothing to join.
    for (std::size_t c = 0; c < ncell && continues; ++c) continues = !(occ[i * ncell + c] && !occ[(i + 1) * ncell + c]);
    if (continues) link[i] = i + 1;
  }
  std::vector<std::vector<std::size_t>> members(nl);
  // Links point only to higher indices, so the walk ends. A chain of wrapped lines gathers under
  // its topmost line, the root.
  for (std::size_t i = 0; i < nl; ++i) {
    std::size_t root = i;
    while (link[root]) root = *link[root];
    members[root].push_back(i);
  }
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < nl; ++i)
    if (!members[i].empty()) roots.push_back(i);
  std::stable_sort(roots.begin(), roots.end(),
                   [&](std::size_t a, std::size_t b) { return compare_f32(lines[b], lines[a]) < 0; });
  std::vector<PdfTableRow> out;
  for (std::size_t root : roots) {
    PdfTableRow nrow;
    nrow.is_header = row.is_header;
    for (std::size_t c = 0; c < ncell; ++c) {
      std::vector<std::uint64_t> selected;
      for (std::uint64_t i : cell_spans[c]) {
        if (i >= spans.size()) continue;
        const float at = lines[line_of(spans[i])];
        if (std::any_of(members[root].begin(), members[root].end(),
                        [&](std::size_t m) { return std::fabs(lines[m] - at) < kSameLine; }))
          selected.push_back(i);
      }
      PdfTableCell cell;
      if (!selected.empty()) {
        cell = cell_from_span_indices(selected, spans);
        // fmin and fmax return the other operand when one is NaN, so the first span's box sets the
        // corners.
        float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
        for (std::uint64_t i : selected) {
          const Rect& b = spans[i].bbox;
          x0 = std::fmin(x0, b.x);
          y0 = std::fmin(y0, b.y);
          x1 = std::fmax(x1, b.x + b.width);
          y1 = std::fmax(y1, b.y + b.height);
        }
        cell.bbox = Rect{x0, y0, x1 - x0, y1 - y0};
      } else if (c < row.cells.size()) {
        // With no text of its own on this line, the cell falls back to the box of the ruled cell
        // it came from.
        cell.bbox = row.cells[c].bbox;
      }
      cell.is_header = row.is_header;
      nrow.cells.push_back(std::move(cell));
    }
    out.push_back(std::move(nrow));
  }
  return out;
}

std::vector<PdfTable> detect_grid_tables(const std::vector<TextSpan>& spans, const std::vector<PathObject>& paths,
                                         const TableDetectionConfig& config) {
  const CellGridSet set = find_cell_grids(paths, config);
  std::vector<PdfTable> tables;
  for (const CellGrid& grid : set.grids) {
    if (grid.row_positions.size() < 2) continue;
    GridRows built = build_grid_rows(grid, spans, set.vertical, set.cells_from_intersections);
    std::vector<PdfTableRow> rows;
    for (std::size_t r = 0; r < built.rows.size(); ++r)
      for (PdfTableRow& split : split_row_at_text_lines(built.rows[r], built.cell_spans[r], spans, config.row_tolerance))
        rows.push_back(std::move(split));
    // Cleaning follows the line split, so row numbers and dashes are judged per text line, not per
    // ruled row.
    clean_grid_rows(rows);
    for (PdfTable& t : tables_from_grid_rows(rows, grid.column_count, config.min_cells)) tables.push_back(std::move(t));
  }
  // Merging waits until all grids are read, so that tables from different grids can join;
  // splitting at rules then works on the merged tables.
  return split_tables_at_rules(merge_adjacent_grid_tables(std::move(tables)), paths, config);
}

}  // namespace vostrel::pdf
