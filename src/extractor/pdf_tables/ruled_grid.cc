#include "extractor/pdf_tables/ruled_grid.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <variant>

#include "extractor/pdf_tables/cell_text.h"
#include "extractor/pdf_tables/forest.h"
#include "pdf_engine/float_util.h"
#include "util/utf8.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;
using O = RulingOrientation;

// Slack of every separator and border test.
constexpr float kSlack = 1.5f;
// Pieces within this share of a line's size from its baseline are on it,
// as the cell text reads its lines.
constexpr float kLineTolerance = 0.3f;
// The index window around a position: wide enough that rounding of the
// float difference can never hide a line the exact test accepts.
constexpr double kIndexWindow = 3.0;

bool total_less(float a, float b) { return pdf::total_order_f32(a, b) < 0; }

struct Cell {
  std::size_t band, column;
};

// Bounds of a group of cells and whether they fill them exactly.
struct Extent {
  std::size_t band0, band1, col0, col1;  // inclusive
  bool rectangular;
};

Extent extent_of(const std::vector<Cell>& cells) {
  Extent e{cells[0].band, cells[0].band, cells[0].column, cells[0].column, false};
  for (const Cell& c : cells) {
    e.band0 = std::min(e.band0, c.band);
    e.band1 = std::max(e.band1, c.band);
    e.col0 = std::min(e.col0, c.column);
    e.col1 = std::max(e.col1, c.column);
  }
  e.rectangular = cells.size() == (e.band1 - e.band0 + 1) * (e.col1 - e.col0 + 1);
  return e;
}

// A rule lying on an inner grid line that runs through one of the outer
// lines across it means the grid is a piece of a larger drawing.
bool crosses_outer_lines(const RulingLine& l, const std::vector<float>& xs,
                         const std::vector<float>& ys) {
  const std::vector<float>& axis = l.orientation == O::kVertical ? xs : ys;
  const std::vector<float>& perp = l.orientation == O::kVertical ? ys : xs;
  bool on_inner = false;
  for (std::size_t k = 1; k + 1 < axis.size() && !on_inner; ++k)
    on_inner = std::fabs(l.position - axis[k]) <= kSlack;
  if (!on_inner) return false;
  const auto crosses = [&](float p) { return l.start < p - kSlack && l.end > p + kSlack; };
  return crosses(perp.front()) || crosses(perp.back());
}

// Index of the cell the centre falls in: entries at or below it, minus one.
std::size_t slot(const std::vector<float>& edges, float v) {
  return static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()) -
         1;
}

// A cell's pieces (in reading order) cut into its text lines, as the cell
// text reads them; white-space pieces go with the line they stand in.
struct CellLines {
  std::vector<float> baselines;
  std::vector<std::vector<pdf::TextSpan>> pieces;
  std::vector<bool> lower;  // the line starts with a lower-case letter
};

CellLines lines_of(const std::vector<pdf::TextSpan>& pieces) {
  CellLines out;
  float tolerance = 0;
  for (const pdf::TextSpan& p : pieces) {
    const bool blank = utf8::is_blank(p.text);
    if (!out.baselines.empty() && (blank || std::fabs(p.bbox.y - out.baselines.back()) <= tolerance)) {
      out.pieces.back().push_back(p);
      continue;
    }
    if (blank) continue;
    std::size_t pos = 0;
    out.lower.push_back(u_islower(static_cast<UChar32>(utf8::decode_at(p.text, pos))));
    out.baselines.push_back(p.bbox.y);
    out.pieces.push_back({p});
    tolerance = std::max(p.font_size * kLineTolerance, 1.0f);
  }
  return out;
}

// A band's line of one cell alone is that cell's text wrapped on only
// with this many cells filled: of two, it is as often a row whose other
// cell is empty.
constexpr std::size_t kWrapCells = 3;

// One line of a band's cell, and the baseline group it falls in.
struct BandLine {
  std::size_t cell, line;
  float baseline, tolerance, height;
  bool lower;
};

// A band that a sparse rule pattern leaves holding several rows: a row
// starts on each baseline that more than half the cells with text have a
// line on, two or more such baselines (a cell may be empty in a row). A
// line alone on its baseline, with three cells or more filled, is its
// cell's text wrapped on and goes with that cell's row above; a baseline
// of more cells but not of most leaves the band whole. So does a row's
// line that starts in lower case, wrapped text, and the first row of a
// longer table: its header, whose cells wrap their titles over aligned
// lines.
void split_aligned_rows(pdf::PdfTable& table) {
  std::vector<pdf::PdfTableRow> rows;
  rows.reserve(table.rows.size());
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    pdf::PdfTableRow& row = table.rows[r];
    std::vector<CellLines> cells;
    std::size_t filled = 0;
    bool aligned = r > 0 || table.rows.size() == 1;
    std::vector<BandLine> all;
    for (const pdf::PdfTableCell& c : row.cells) {
      aligned = aligned && c.rowspan == 1 && c.bbox.has_value();
      cells.push_back(lines_of(c.spans));
      const CellLines& cl = cells.back();
      if (!cl.baselines.empty()) ++filled;
      for (std::size_t m = 0; m < cl.baselines.size(); ++m)
        all.push_back({cells.size() - 1, m, cl.baselines[m],
                       std::max(cl.pieces[m].front().font_size * kLineTolerance, 1.0f),
                       cl.pieces[m].front().bbox.height, cl.lower[m]});
    }
    aligned = aligned && filled >= 2;
    // Each filled cell's line: the row it starts or the row it runs on in.
    std::vector<std::vector<std::size_t>> row_of(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c) row_of[c].assign(cells[c].baselines.size(), 0);
    std::vector<float> starts;  // baselines of the rows, top first
    std::vector<float> start_heights;
    if (aligned) {
      std::stable_sort(all.begin(), all.end(),
                       [](const BandLine& a, const BandLine& b) { return total_less(b.baseline, a.baseline); });
      for (std::size_t g = 0; g < all.size() && aligned;) {
        std::size_t e = g + 1;
        while (e < all.size() && std::fabs(all[e].baseline - all[g].baseline) <= all[g].tolerance) ++e;
        std::vector<bool> seen(cells.size(), false);
        std::size_t n = 0;
        bool lower = false;
        for (std::size_t i = g; i < e; ++i) {
          if (seen[all[i].cell]) aligned = false;
          seen[all[i].cell] = true;
          ++n;
          lower = lower || all[i].lower;
        }
        if (aligned && 2 * n > filled) {
          aligned = starts.empty() || !lower;
          for (std::size_t i = g; i < e; ++i) row_of[all[i].cell][all[i].line] = starts.size();
          starts.push_back(all[g].baseline);
          start_heights.push_back(all[g].height);
        } else if (aligned && n == 1 && filled >= kWrapCells) {
          // Wrapped on: under the cell's own line of the row above.
          const BandLine& l = all[g];
          aligned = l.line > 0 && !starts.empty() && row_of[l.cell][l.line - 1] == starts.size() - 1;
          if (aligned) row_of[l.cell][l.line] = starts.size() - 1;
        } else {
          aligned = false;
        }
        g = e;
      }
      aligned = aligned && starts.size() >= 2;
    }
    if (!aligned) {
      rows.push_back(std::move(row));
      continue;
    }
    const std::size_t k = starts.size();
    // The lowest baseline of each row, its wrapped lines included.
    std::vector<float> lowest(starts);
    for (std::size_t c = 0; c < cells.size(); ++c)
      for (std::size_t m = 0; m < row_of[c].size(); ++m)
        lowest[row_of[c][m]] = std::min(lowest[row_of[c][m]], cells[c].baselines[m]);
    const pdf::Rect band = *row.cells.front().bbox;
    std::vector<float> cuts{band.y + band.height};
    for (std::size_t j = 0; j + 1 < k; ++j) cuts.push_back(0.5f * (lowest[j] + starts[j + 1] + start_heights[j + 1]));
    cuts.push_back(band.y);
    for (std::size_t j = 0; j < k; ++j) {
      pdf::PdfTableRow& out = rows.emplace_back();
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        const pdf::PdfTableCell& whole = row.cells[c];
        pdf::PdfTableCell cell;
        cell.colspan = whole.colspan;
        cell.rowspan = 1;
        cell.bbox = pdf::Rect{whole.bbox->x, cuts[j + 1], whole.bbox->width, cuts[j] - cuts[j + 1]};
        std::vector<pdf::TextSpan> pieces;
        for (std::size_t m = 0; m < row_of[c].size(); ++m)
          if (row_of[c][m] == j)
            for (pdf::TextSpan& p : cells[c].pieces[m]) pieces.push_back(std::move(p));
        if (!pieces.empty()) {
          auto text = assemble_cell_text(std::move(pieces), false);
          CellText& ct = std::get<CellText>(text);
          cell.text = std::move(ct.text);
          cell.spans = std::move(ct.pieces);
        }
        out.cells.push_back(std::move(cell));
      }
    }
  }
  table.rows = std::move(rows);
}

}  // namespace

RulingIndex::RulingIndex(std::vector<RulingLine> lines) : lines_(std::move(lines)) {
  std::stable_sort(lines_.begin(), lines_.end(), [](const RulingLine& a, const RulingLine& b) {
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    return total_less(a.position, b.position);
  });
  first_horizontal_ = static_cast<std::size_t>(
      std::find_if(lines_.begin(), lines_.end(),
                   [](const RulingLine& l) { return l.orientation == O::kHorizontal; }) -
      lines_.begin());
}

bool RulingIndex::has_ruling(RulingOrientation orientation, float position, float lo,
                             float hi) const {
  const auto begin = lines_.begin() + static_cast<std::ptrdiff_t>(
                                          orientation == O::kVertical ? 0 : first_horizontal_);
  const auto end = orientation == O::kVertical
                       ? lines_.begin() + static_cast<std::ptrdiff_t>(first_horizontal_)
                       : lines_.end();
  const double from = static_cast<double>(position) - kIndexWindow;
  const double to = static_cast<double>(position) + kIndexWindow;
  auto it = std::lower_bound(begin, end, from, [](const RulingLine& l, double v) {
    return static_cast<double>(l.position) < v;
  });
  for (; it != end && static_cast<double>(it->position) <= to; ++it) {
    if (std::fabs(it->position - position) <= kSlack && it->start <= lo + kSlack &&
        it->end >= hi - kSlack) {
      return true;
    }
  }
  return false;
}

std::optional<pdf::PdfTable> build_ruled_table_grid(const RulingIndex& lines,
                                                    const std::vector<float>& xs,
                                                    const std::vector<float>& ys,
                                                    const std::vector<pdf::TextSpan>& pieces,
                                                    bool recovery_mode) {
  const std::size_t cols = xs.size() - 1;
  const std::size_t bands = ys.size() - 1;
  // Checked in every mode: an inner rule running on past the outer lines
  // means rows or columns lie outside the grid (a table drawn with inner
  // rules only), and building the rest would cut them off the table.
  for (const RulingLine& l : lines.lines()) {
    if (crosses_outer_lines(l, xs, ys)) return std::nullopt;
  }
  Forest forest(cols * bands);
  // Inner column lines 1..cols-1, then inner row lines 1..bands-1: ruled
  // on at least one cell edge.
  std::vector<char> col_ruled(cols, 0), row_ruled(bands, 0);
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t cell = b * cols + c;
      if (c + 1 < cols) {
        if (lines.has_ruling(O::kVertical, xs[c + 1], ys[b], ys[b + 1])) {
          col_ruled[c + 1] = 1;
        } else {
          forest.unite(cell, cell + 1);
        }
      }
      if (b + 1 < bands) {
        if (lines.has_ruling(O::kHorizontal, ys[b + 1], xs[c], xs[c + 1])) {
          row_ruled[b + 1] = 1;
        } else {
          forest.unite(cell, cell + cols);
        }
      }
    }
  }
  if (recovery_mode) {
    for (std::size_t c = 1; c < cols; ++c) {
      if (!col_ruled[c]) return std::nullopt;
    }
    for (std::size_t b = 1; b < bands; ++b) {
      if (!row_ruled[b]) return std::nullopt;
    }
  }
  std::vector<std::vector<Cell>> groups(cols * bands);
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t c = 0; c < cols; ++c) groups[forest.find(b * cols + c)].push_back({b, c});
  }
  std::vector<std::vector<std::size_t>> placed(cols * bands);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const pdf::Rect& r = pieces[i].bbox;
    const float cx = r.x + r.width * 0.5f;
    const float cy = r.y + r.height * 0.5f;
    if (!std::isfinite(cx) || !std::isfinite(cy)) continue;
    if (!(xs.front() <= cx && cx < xs.back() && ys.front() <= cy && cy < ys.back())) continue;
    placed[forest.find(slot(ys, cy) * cols + slot(xs, cx))].push_back(i);
  }
  pdf::PdfTable table;
  table.rows.resize(bands);
  table.column_count = cols;
  table.bbox = pdf::Rect{xs.front(), ys.front(), xs.back() - xs.front(), ys.back() - ys.front()};
  std::size_t with_text = 0;
  for (std::size_t root = 0; root < groups.size(); ++root) {
    if (groups[root].empty()) continue;
    const Extent e = extent_of(groups[root]);
    if (!e.rectangular) return std::nullopt;
    std::vector<pdf::TextSpan> own;
    own.reserve(placed[root].size());
    for (std::size_t i : placed[root]) own.push_back(pieces[i]);
    auto text = assemble_cell_text(std::move(own), recovery_mode);
    if (std::holds_alternative<OrderMismatch>(text)) return std::nullopt;
    CellText& ct = std::get<CellText>(text);
    pdf::PdfTableCell cell;
    cell.text = std::move(ct.text);
    cell.spans = std::move(ct.pieces);
    cell.bbox = pdf::Rect{xs[e.col0], ys[e.band0], xs[e.col1 + 1] - xs[e.col0],
                          ys[e.band1 + 1] - ys[e.band0]};
    cell.colspan = static_cast<std::uint32_t>(e.col1 - e.col0 + 1);
    cell.rowspan = static_cast<std::uint32_t>(e.band1 - e.band0 + 1);
    if (!cell.text.empty()) ++with_text;
    table.rows[bands - 1 - e.band1].cells.push_back(std::move(cell));
  }
  for (pdf::PdfTableRow& row : table.rows) {
    std::stable_sort(row.cells.begin(), row.cells.end(),
                     [](const pdf::PdfTableCell& a, const pdf::PdfTableCell& b) {
                       return total_less(a.bbox->x, b.bbox->x);
                     });
  }
  if (with_text < 2) return std::nullopt;
  split_aligned_rows(table);
  return table;
}

std::vector<pdf::PdfTable> recover_partial_grids(const RulingIndex& lines,
                                                 const std::vector<float>& xs,
                                                 const std::vector<float>& ys,
                                                 const std::vector<pdf::TextSpan>& pieces) {
  const std::size_t cols = xs.size() - 1;
  const std::size_t bands = ys.size() - 1;
  const std::size_t n = cols * bands;
  Forest outer(n + 1);
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t cell = b * cols + c;
      if (c + 1 < cols && !lines.has_ruling(O::kVertical, xs[c + 1], ys[b], ys[b + 1]))
        outer.unite(cell, cell + 1);
      if (b + 1 < bands && !lines.has_ruling(O::kHorizontal, ys[b + 1], xs[c], xs[c + 1])) {
        outer.unite(cell, cell + cols);
      }
      const bool open =
          (c == 0 && !lines.has_ruling(O::kVertical, xs.front(), ys[b], ys[b + 1])) ||
          (c == cols - 1 && !lines.has_ruling(O::kVertical, xs.back(), ys[b], ys[b + 1])) ||
          (b == 0 && !lines.has_ruling(O::kHorizontal, ys.front(), xs[c], xs[c + 1])) ||
          (b == bands - 1 && !lines.has_ruling(O::kHorizontal, ys.back(), xs[c], xs[c + 1]));
      if (open) outer.unite(cell, n);
    }
  }
  const std::size_t outside = outer.find(n);
  std::vector<std::vector<Cell>> regions(n + 1);
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t root = outer.find(b * cols + c);
      if (root != outside) regions[root].push_back({b, c});
    }
  }
  std::vector<Extent> rects;
  std::vector<char> covered(n, 0);
  for (const std::vector<Cell>& region : regions) {
    if (region.empty()) continue;
    const Extent e = extent_of(region);
    if (!e.rectangular) continue;
    for (const Cell& c : region) covered[c.band * cols + c.column] = 1;
    rects.push_back(e);
  }
  Forest clusters(n);
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t cell = b * cols + c;
      if (!covered[cell]) continue;
      if (c + 1 < cols && covered[cell + 1]) clusters.unite(cell, cell + 1);
      if (b + 1 < bands && covered[cell + cols]) clusters.unite(cell, cell + cols);
    }
  }
  std::vector<std::vector<float>> cxs(n), cys(n);
  for (const Extent& e : rects) {
    const std::size_t root = clusters.find(e.band0 * cols + e.col0);
    cxs[root].push_back(xs[e.col0]);
    cxs[root].push_back(xs[e.col1 + 1]);
    cys[root].push_back(ys[e.band0]);
    cys[root].push_back(ys[e.band1 + 1]);
  }
  std::vector<pdf::PdfTable> out;
  for (std::size_t root = 0; root < n; ++root) {
    std::vector<float>& sx = cxs[root];
    std::vector<float>& sy = cys[root];
    if (sx.empty()) continue;
    for (std::vector<float>* v : {&sx, &sy}) {
      std::stable_sort(v->begin(), v->end(), total_less);
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    if (sx.size() <= 2 && sy.size() <= 2) continue;
    bool closed = true;
    for (std::size_t k = 0; k + 1 < sy.size() && closed; ++k) {
      closed = lines.has_ruling(O::kVertical, sx.front(), sy[k], sy[k + 1]) &&
               lines.has_ruling(O::kVertical, sx.back(), sy[k], sy[k + 1]);
    }
    for (std::size_t k = 0; k + 1 < sx.size() && closed; ++k) {
      closed = lines.has_ruling(O::kHorizontal, sy.front(), sx[k], sx[k + 1]) &&
               lines.has_ruling(O::kHorizontal, sy.back(), sx[k], sx[k + 1]);
    }
    if (!closed) continue;
    if (auto t = build_ruled_table_grid(lines, sx, sy, pieces, true)) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace vostrel::extractor::pdf_tables
