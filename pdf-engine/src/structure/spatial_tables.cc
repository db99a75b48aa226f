/*
 * Picks how the tables of a page are found, from ruling lines, horizontal rules or aligned text,
 * according to the two strategy settings. Text on both axes and lines on both axes each take their
 * own route and return early. Other pairs start from ruled tables, fall back to horizontal rules,
 * drop poorly filled results and may then add text tables beside them. Boxes decide which results
 * may stand together, so a table without one limits what can be added.
 */
#include <algorithm>
#include <vector>

#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/spatial_tables.h"

namespace vostrel::pdf {
namespace {

// Open intervals: boxes that only touch along an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Shared edges count as inside here, unlike in overlaps. A zero-width box lying on the outer box's
// edge is therefore contained although it does not overlap.
bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.x + inner.width <= outer.x + outer.width && inner.y >= outer.y &&
         inner.y + inner.height <= outer.y + outer.height;
}

bool overlaps_any(const Rect& r, const std::vector<Rect>& boxes) {
  return std::any_of(boxes.begin(), boxes.end(), [&](const Rect& b) { return overlaps(r, b); });
}

// Grid tables, else the tables of the ruled regions.
std::vector<PdfTable> ruled_tables(const std::vector<TextSpan>& words, const std::vector<PathObject>& paths,
                                   const TableDetectionConfig& config) {
  std::vector<PdfTable> t = detect_grid_tables(words, paths, config);
  if (!t.empty()) return t;
  for (const RuledRegion& region : cluster_ruled_regions(paths, config.region_gap))
    for (PdfTable& table : tables_from_ruled_region(words, paths, region, config)) t.push_back(std::move(table));
  return t;
}

void keep_acceptable_fill(std::vector<PdfTable>& tables) {
  std::erase_if(tables, [](const PdfTable& t) { return !has_acceptable_fill(t); });
}

std::vector<PdfTable> lines_only(const std::vector<TextSpan>& words, const std::vector<PathObject>& paths,
                                 const TableDetectionConfig& config) {
  std::vector<PdfTable> t = ruled_tables(words, paths, config);
  keep_acceptable_fill(t);
  // The second search needs a box for each table to mask off its lines. One table without a box
  // ends it.
  if (t.empty() || std::any_of(t.begin(), t.end(), [](const PdfTable& x) { return !x.bbox; })) return t;
  std::vector<Rect> boxes;
  for (const PdfTable& x : t) boxes.push_back(*x.bbox);
  std::vector<PathObject> rest;
  // Lines that belong to a table already found are taken out, so they cannot produce it a second
  // time.
  for (const PathObject& p : paths)
    if (!overlaps_any(path_stroke_bounds(p), boxes)) rest.push_back(p);
  // The box is tested again because a table built from the remaining lines can still reach over a
  // ruled one.
  for (PdfTable& u : detect_horizontal_rule_tables(words, rest, config))
    if (has_acceptable_fill(u) && u.bbox && !overlaps_any(*u.bbox, boxes)) t.push_back(std::move(u));
  return t;
}

}  // namespace

std::vector<PdfTable> detect_spatial_tables(const std::vector<TextSpan>& words, const std::vector<PathObject>& paths,
                                            const TableDetectionConfig& config) {
  if (words.empty() || !config.enabled) return {};
  const TableStrategy a = config.strategy_a, b = config.strategy_b;
  if (a == TableStrategy::kText && b == TableStrategy::kText) return detect_column_text_tables(words, config);
  if (a == TableStrategy::kLines && b == TableStrategy::kLines) return lines_only(words, paths, config);

  std::vector<PdfTable> t = ruled_tables(words, paths, config);
  // The fallback is decided before the fill check, so ruled tables that fail that check do not
  // bring it in.
  if (t.empty()) t = detect_horizontal_rule_tables(words, paths, config);
  keep_acceptable_fill(t);
  if (config.merge_text_tables && a != TableStrategy::kLines && b != TableStrategy::kLines) {
    for (PdfTable& c : detect_column_text_tables(words, config)) {
      // At least three rows are needed, and a box, without which a clash could not be tested.
      if (!is_plausible_text_table(c) || c.rows.size() <= 2 || !c.bbox) continue;
      const Rect& cb = *c.bbox;
      const bool clash = std::any_of(t.begin(), t.end(), [&](const PdfTable& x) {
        return x.bbox && (overlaps(cb, *x.bbox) || contains(*x.bbox, cb) || contains(cb, *x.bbox));
      });
      // An accepted table joins t at once, so later candidates are tested against it too.
      if (!clash) t.push_back(std::move(c));
    }
  }
  return t;
}

}  // namespace vostrel::pdf
