/*
 * Converts a grid of span indices into a table, and supplies the routines that build a cell and
 * its text from such indices, which the ruled grid code uses too. The converter takes merged cells
 * from the caller or infers them from text that reaches over empty neighbours, and judges the
 * header by comparing the first row's weight and size with the rest. Each place not covered by a
 * merged cell then becomes a cell. Indices past the end of the span list are skipped at every
 * step.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/span_grid.h"
#include "structure/cell_text.h"

namespace vostrel::pdf {
namespace {

// Centres this close vertically are one line of a cell.
constexpr float kLineTolerance = 2.0f;
// A gap up to this share of the font size joins two parts without a space.
constexpr float kTouchingGap = 0.15f;
// Font weight from which a span counts as bold.
constexpr std::uint16_t kBoldWeight = 600;

// Weighs two parts that follow each other on one line. At font size 10, a gap of up to 1.5 joins
// them directly, as does an overlap, while a gap of 2 between Latin letters gives a space.
bool needs_space(const TextSpan& p, const std::string& pt, const TextSpan& n, const std::string& nt) {
  if ((!pt.empty() && pt.back() == ' ') || (!nt.empty() && nt.front() == ' ')) return false;
  const float size = std::max({p.font_size, n.font_size, 1.0f});
  if (n.bbox.x - (p.bbox.x + p.bbox.width) <= kTouchingGap * size) return false;
  const auto last = last_char(pt);
  const auto first = first_char(nt);
  if (!last || !first) return true;
  // CJK text is set without word spaces, so even a wide gap adds none here.
  if (is_cell_cjk_char(*last) && (is_cell_cjk_char(*first) || is_cell_joining_symbol(*first))) return false;
  if (is_cell_joining_symbol(*last) && is_cell_cjk_char(*first)) return false;
  return true;
}

// The NaN corners give way to the first rectangle added. add() doesn't clear `empty`; callers must
// do so, and must test it before they use rect().
struct Box {
  float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
  void add(const Rect& r) {
    x0 = std::fmin(x0, r.x);
    y0 = std::fmin(y0, r.y);
    x1 = std::fmax(x1, r.x + r.width);
    y1 = std::fmax(y1, r.y + r.height);
  }
  bool empty = true;
  Rect rect() const { return {x0, y0, x1 - x0, y1 - y0}; }
};

std::optional<Rect> union_of(const std::vector<std::uint64_t>& indices, const std::vector<TextSpan>& spans) {
  Box b;
  for (std::uint64_t i : indices) {
    if (i >= spans.size()) continue;
    b.add(spans[i].bbox);
    b.empty = false;
  }
  if (b.empty) return std::nullopt;
  return b.rect();
}

// The averages divide by `count`, so callers check first that it isn't zero. Each span weighs the
// same, however long its text.
struct Shares {
  std::uint64_t count = 0, bold = 0;
  double size_sum = 0;
  void add(const TextSpan& s) {
    ++count;
    if (s.font_weight >= kBoldWeight) ++bold;
    size_sum += s.font_size;
  }
  float bold_share() const { return static_cast<float>(bold) / static_cast<float>(count); }
  float mean_size() const { return static_cast<float>(size_sum / static_cast<double>(count)); }
};

// True when the first row stands out from the rest by weight or by size. With 3 of 4 spans bold
// above and 2 of 10 below, the shares 0.75 and 0.2 pass; so do mean sizes of 12 and 10, but not
// 11.5 and 10. Both parts need at least one span.
bool header_row(const SpanGrid& grid, const std::vector<TextSpan>& spans) {
  if (grid.cells.size() < 2) return false;
  Shares first, rest;
  for (std::size_t r = 0; r < grid.cells.size(); ++r)
    for (const auto& cell : grid.cells[r])
      for (std::uint64_t i : cell)
        if (i < spans.size()) (r == 0 ? first : rest).add(spans[i]);
  if (first.count == 0 || rest.count == 0) return false;
  return (first.bold_share() > 0.5f && rest.bold_share() < 0.3f) || first.mean_size() > rest.mean_size() + 1.5f;
}

CellSpanTable default_cell_spans(const SpanGrid& grid, const std::vector<TextSpan>& spans) {
  const std::size_t rows = grid.cells.size(), cols = grid.columns.size();
  CellSpanTable table(rows, std::vector<CellSpan>(cols));
  // A grid row may hold fewer cells than there are columns; the absent ones count as empty.
  auto empty = [&](std::size_t r, std::size_t c) { return c >= grid.cells[r].size() || grid.cells[r][c].empty(); };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (empty(r, c)) continue;
      float right = NAN;
      for (std::uint64_t i : grid.cells[r][c])
        if (i < spans.size()) right = std::fmax(right, spans[i].bbox.x + spans[i].bbox.width);
      // Text spans the empty columns whose centres it passes. With centres 50, 150 and 250 and
      // text from column 0 ending at 180, the colspan is 2 and column 1 is marked covered. If no
      // span gave a right edge, the NaN comparison fails and the cell stays single.
      std::size_t next = c + 1;
      while (next < cols && empty(r, next) && right > grid.columns[next].centre) ++next;
      if (next > c + 1) {
        table[r][c].colspan = static_cast<std::uint32_t>(next - c);
        for (std::size_t k = c + 1; k < next; ++k) table[r][k].covered = true;
      }
    }
  }
  // Needs the finished column pass: a place already covered by a colspan must not start a rowspan.
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      if (empty(r, c) || table[r][c].covered) continue;
      float low = NAN;
      for (std::uint64_t i : grid.cells[r][c])
        if (i < spans.size()) low = std::fmin(low, spans[i].bbox.y + spans[i].bbox.height);
      std::size_t next = r + 1;
      while (next < rows && next < grid.rows.size() && empty(next, c) && low < grid.rows[next].centre) ++next;
      if (next > r + 1) {
        table[r][c].rowspan = static_cast<std::uint32_t>(next - r);
        for (std::size_t k = r + 1; k < next; ++k) table[k][c].covered = true;
      }
    }
  }
  return table;
}

}  // namespace

// Text such as "12.50" may be two numbers with a gap between them. It becomes "12 50" when the
// span has advances but fewer than characters, or when its box is wider than the estimated text by
// more than one font size. At size 10 without advances the estimate is 25: a width of 40 splits
// it, a width of 30 does not.
std::string split_dotted_number_text(const TextSpan& span) {
  const std::string& t = span.text;
  const std::size_t dot = t.find('.');
  // A period that is missing, first, last or repeated can't part two numbers, so the text stays as
  // it is.
  if (dot == std::string::npos || dot == 0 || dot + 1 == t.size() || t.find('.', dot + 1) != std::string::npos)
    return t;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != dot && !(t[i] >= '0' && t[i] <= '9')) return t;
  const std::string split = t.substr(0, dot) + " " + t.substr(dot + 1);
  // Only digits and one period: characters are bytes.
  const std::size_t n = t.size(), k = span.advances.size();
  if (k > 0 && k < n) return split;
  float estimate = 0;
  if (k == 0) {
    estimate = 0.5f * span.font_size * static_cast<float>(n);
  } else {
    float sum = 0;
    for (float a : span.advances) sum += a;
    // k is at least n here, so the sum is scaled down to the share of n characters.
    estimate = sum * static_cast<float>(n) / static_cast<float>(k);
  }
  if (span.font_size > 0 && span.bbox.width - estimate > span.font_size) return split;
  return t;
}

// Joins the parts top line first, with a newline between lines. Parts are not sorted by x, so
// those with equal centres keep the order of `indices`, and callers must pass these in reading
// order.
std::string cell_text_from_spans(const std::vector<std::uint64_t>& indices, const std::vector<TextSpan>& spans) {
  struct Part {
    const TextSpan* span;
    float centre;
    std::string text;
  };
  std::vector<Part> parts;
  for (std::uint64_t i : indices) {
    if (i >= spans.size()) continue;
    const TextSpan& s = spans[i];
    parts.push_back({&s, s.bbox.y + 0.5f * s.bbox.height, split_dotted_number_text(s)});
  }
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts[0].text;
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return compare_f32(b.centre, a.centre) < 0; });
  std::string out = parts[0].text;
  float anchor = parts[0].centre;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const Part& p = parts[k - 1];
    const Part& n = parts[k];
    // Compared with the line's first part, not the previous one, so a slanting run can't drift.
    // For centres 100, 98.5 and 97, the second stays on the line but the third starts a new one,
    // being 3 below the anchor.
    if (std::fabs(n.centre - anchor) <= kLineTolerance) {
      if (needs_space(*p.span, p.text, *n.span, n.text)) out += ' ';
    } else {
      anchor = n.centre;
      out += '\n';
    }
    out += n.text;
  }
  return out;
}

// Leaves the box unset for the caller to fill in. Spans are copied in index order, which may
// differ from the order of the text, and an mcid shared by two spans is listed twice.
PdfTableCell cell_from_span_indices(const std::vector<std::uint64_t>& indices, const std::vector<TextSpan>& spans) {
  PdfTableCell cell;
  cell.text = cell_text_from_spans(indices, spans);
  for (std::uint64_t i : indices) {
    if (i >= spans.size()) continue;
    cell.spans.push_back(spans[i]);
    if (spans[i].mcid) cell.mcids.push_back(*spans[i].mcid);
  }
  return cell;
}

PdfTable span_grid_to_table(const SpanGrid& grid, const std::vector<TextSpan>& spans,
                            const std::optional<CellSpanTable>& spans_of_cells) {
  const CellSpanTable table_spans = spans_of_cells ? *spans_of_cells : default_cell_spans(grid, spans);
  const std::size_t rows = grid.cells.size(), cols = grid.columns.size();
  const bool header = header_row(grid, spans);
  PdfTable table;
  table.column_count = cols;
  table.has_header = header;
  Box all;
  for (std::size_t r = 0; r < rows; ++r) {
    PdfTableRow row;
    row.is_header = header && r == 0;
    for (std::size_t c = 0; c < cols && c < grid.cells[r].size(); ++c) {
      const std::vector<std::uint64_t>& indices = grid.cells[r][c];
      for (std::uint64_t i : indices) {
        if (i >= spans.size()) continue;
        // Done before the covered test, so spans in covered places still count towards the table's
        // box.
        all.add(spans[i].bbox);
        all.empty = false;
      }
      // A caller's table shorter than the grid leaves the rest unspanned.
      const CellSpan entry =
          r < table_spans.size() && c < table_spans[r].size() ? table_spans[r][c] : CellSpan{};
      // A covered place gives no cell, so after a merged cell a cell's index in the row is smaller
      // than its column.
      if (entry.covered) continue;
      PdfTableCell cell = cell_from_span_indices(indices, spans);
      cell.bbox = union_of(indices, spans);
      // Spans from a caller may be zero or run past the grid. In a grid of 4 columns, a colspan of
      // 5 at column 2 becomes 2, and 0 becomes 1.
      cell.colspan = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(entry.colspan, 1, cols - c));
      cell.rowspan = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(entry.rowspan, 1, rows - r));
      cell.is_header = row.is_header;
      row.cells.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }
  if (!all.empty) table.bbox = all.rect();
  return table;
}

}  // namespace vostrel::pdf
