#include "extractor/pdf_tables/ruled_tables.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "extractor/pdf_tables/forest.h"
#include "extractor/pdf_tables/ruled_grid.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/span_grid.h"
#include "util/utf8.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;
using O = RulingOrientation;

// Lines this close meet; positions this close are one grid line.
constexpr float kTouch = 1.5f;

bool touch(const RulingLine& a, const RulingLine& b) {
  if (a.orientation == b.orientation) {
    return std::fabs(a.position - b.position) <= kTouch && a.start <= b.end + kTouch &&
           b.start <= a.end + kTouch;
  }
  const RulingLine& h = a.orientation == O::kHorizontal ? a : b;
  const RulingLine& v = a.orientation == O::kHorizontal ? b : a;
  return v.position + kTouch >= h.start && h.end >= v.position - kTouch &&
         h.position + kTouch >= v.start && v.end >= h.position - kTouch;
}

// Touching rectangles do not overlap.
bool overlaps(const pdf::Rect& g, const pdf::Rect& e) {
  return g.x + g.width > e.x && e.x + e.width > g.x && g.y + g.height > e.y && e.y + e.height > g.y;
}

// Some piece with visible text centred in the rectangle, borders included.
bool has_text_inside(const std::vector<pdf::TextSpan>& pieces, const pdf::Rect& r) {
  return std::any_of(pieces.begin(), pieces.end(), [&](const pdf::TextSpan& p) {
    if (utf8::is_blank(p.text)) return false;
    const float cx = p.bbox.x + p.bbox.width * 0.5f;
    const float cy = p.bbox.y + p.bbox.height * 0.5f;
    return cx >= r.x && cx <= r.x + r.width && cy >= r.y && cy <= r.y + r.height;
  });
}

bool border_complete(const RulingIndex& lines, const std::vector<float>& xs,
                     const std::vector<float>& ys) {
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    if (!lines.has_ruling(O::kVertical, xs.front(), ys[k], ys[k + 1]) ||
        !lines.has_ruling(O::kVertical, xs.back(), ys[k], ys[k + 1])) {
      return false;
    }
  }
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    if (!lines.has_ruling(O::kHorizontal, ys.front(), xs[k], xs[k + 1]) ||
        !lines.has_ruling(O::kHorizontal, ys.back(), xs[k], xs[k + 1])) {
      return false;
    }
  }
  return true;
}

// Whether every inner line of a grid of one band or one column is only the
// edge of filled panels: no drawn ruling lies on it within the grid.
bool parted_by_panels_only(const pdf::RulingSegments& drawn, const std::vector<float>& xs,
                           const std::vector<float>& ys) {
  if (xs.size() > 2 && ys.size() > 2) return false;
  const bool one_band = ys.size() == 2;
  const std::vector<float>& inner = one_band ? xs : ys;
  const std::vector<float>& across = one_band ? ys : xs;
  const std::vector<pdf::RulingSegment>& rules = one_band ? drawn.vertical : drawn.horizontal;
  for (std::size_t k = 1; k + 1 < inner.size(); ++k) {
    for (const pdf::RulingSegment& l : rules) {
      if (std::fabs(l.position - inner[k]) <= kTouch &&
          l.start < across.back() && l.end > across.front()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<float> grid_positions(const std::vector<RulingLine>& group,
                                  RulingOrientation orientation) {
  std::vector<float> all;
  for (const RulingLine& l : group) {
    if (l.orientation == orientation) all.push_back(l.position);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](float a, float b) { return pdf::total_order_f32(a, b) < 0; });
  std::vector<float> out;
  for (float p : all) {
    if (out.empty() || !(p - out.back() <= kTouch)) out.push_back(p);
  }
  return out;
}

Result<RuledTables, LimitExceeded> detect_ruled_tables(const std::vector<pdf::PathObject>& paths,
                                                       const std::vector<pdf::TextSpan>& pieces,
                                                       const RuledTableRequest& request) {
  const pdf::RulingRules rules = pdf::ruled_table_rulings(request.painted_only, request.recovery_mode);
  auto prepared = pdf::prepare_ruling_lines(paths, rules);
  if (!prepared.ok()) return unexpected(LimitExceeded{});
  const std::vector<RulingLine>& lines = *prepared;
  Forest forest(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (touch(lines[i], lines[j])) forest.unite(i, j);
    }
  }
  std::vector<std::vector<RulingLine>> groups(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) groups[forest.find(i)].push_back(lines[i]);
  RuledTables out;
  std::uint64_t total_cells = 0;
  // Asked for rarely (prose in one band or column): made once, when needed.
  std::optional<pdf::RulingSegments> drawn;
  for (std::vector<RulingLine>& group : groups) {
    if (group.empty()) continue;
    const std::vector<float> xs = grid_positions(group, O::kVertical);
    const std::vector<float> ys = grid_positions(group, O::kHorizontal);
    if (xs.size() < 2 || ys.size() < 2 || (xs.size() == 2 && ys.size() == 2)) continue;
    const pdf::Rect grid{xs.front(), ys.front(), xs.back() - xs.front(), ys.back() - ys.front()};
    if (std::any_of(request.exclusions.begin(), request.exclusions.end(),
                    [&](const pdf::Rect& e) { return overlaps(grid, e); })) {
      continue;
    }
    if (!has_text_inside(pieces, grid)) continue;
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(xs.size() - 1),
                               static_cast<std::uint64_t>(ys.size() - 1), &cells) ||
        __builtin_add_overflow(total_cells, cells, &total_cells) ||
        total_cells > request.cell_budget) {
      return unexpected(LimitExceeded{});
    }
    const RulingIndex index(std::move(group));
    if (border_complete(index, xs, ys)) {
      if (auto table = build_ruled_table_grid(index, xs, ys, pieces, request.recovery_mode)) {
        // Panels of prose side by side (a sidebar beside the body, a band
        // above it) are the page's layout, not a table: no trace is left,
        // as for a single box. A single column parted by shaded bands alone
        // (a list box's chosen entry, striped lines) is a list: one cell a
        // row says nothing its lines do not.
        const bool prose = (xs.size() == 2 || ys.size() == 2) && pdf::looks_like_prose(table->rows);
        if (prose || xs.size() == 2) {
          if (!drawn) {
            pdf::RulingRules panels = rules;
            panels.skip_filled_panels = true;
            drawn = pdf::collect_ruling_segments(paths, panels);
          }
          if (parted_by_panels_only(*drawn, xs, ys)) {
            if (!prose) out.entry_lists.push_back(std::move(*table));
            continue;
          }
        }
        out.tables.push_back(std::move(*table));
      } else {
        out.undecided_regions.push_back(grid);
      }
      continue;
    }
    if (request.recovery_mode) {
      for (pdf::PdfTable& t : recover_partial_grids(index, xs, ys, pieces))
        out.subgrid_tables.push_back(std::move(t));
    }
    out.undecided_regions.push_back(grid);
  }
  return out;
}

}  // namespace vostrel::extractor::pdf_tables
