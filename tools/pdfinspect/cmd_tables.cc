// pdfinspect tables FILE [PAGE] [--strategy text|lines|hybrid]: the tables
// the page's text assembly would use, each with the detector that found it.
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "float_text.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/ruling_grids.h"
#include "pdf_engine/spatial_tables.h"
#include "pdf_engine/struct_tables.h"
#include "pdf_engine/text_assembly_options.h"

namespace vostrel::pdf::inspect {
namespace {

// Merging stacked pieces only grows a box, so a piece lies inside its table.
constexpr float kBoxSlack = 0.5f;

// The slack of 0.5 applies to all four edges. For a table with x=10 and width=100, a piece may
// start at 9.5 and end at 110.5, while one ending at 110.6 is outside.
bool inside(const Rect& piece, const Rect& table) {
  return piece.x >= table.x - kBoxSlack && piece.y >= table.y - kBoxSlack &&
         piece.x + piece.width <= table.x + table.width + kBoxSlack &&
         piece.y + piece.height <= table.y + table.height + kBoxSlack;
}

using Detector = std::function<std::vector<PdfTable>(const SpatialTableInputs&)>;

// The order is part of the result, because found_by returns the first entry whose output fits. The
// names are string literals, so a returned name stays valid after this vector is gone. Each entry
// takes the whole input bundle, which lets detectors with different parameters share one
// signature.
std::vector<std::pair<const char*, Detector>> detectors() {
  return {
      {"grid", [](const SpatialTableInputs& in) { return detect_grid_tables(in.words, in.paths, in.config); }},
      {"ruled-region",
       [](const SpatialTableInputs& in) {
         // This detector works per region, so the tables of all regions are moved into one flat
         // list to match the other entries.
         std::vector<PdfTable> out;
         for (const RuledRegion& r : cluster_ruled_regions(in.paths, in.config.region_gap))
           for (PdfTable& t : tables_from_ruled_region(in.words, in.paths, r, in.config)) out.push_back(std::move(t));
         return out;
       }},
      {"horizontal-rules",
       [](const SpatialTableInputs& in) { return detect_horizontal_rule_tables(in.words, in.paths, in.config); }},
      {"text-columns", [](const SpatialTableInputs& in) { return detect_column_text_tables(in.words, in.config); }},
  };
}

// The spatial route's tables carry no detector name, so this runs the detectors again and looks
// for a raw piece inside the table's box. Where pieces of several detectors were merged, the
// earliest in the list is named. Detection is repeated for each table asked about.
const char* found_by(const PdfTable& table, const SpatialTableInputs& in) {
  // Without a box there is nothing to compare, so the detectors are not run.
  if (!table.bbox) return "unknown";
  for (const auto& [name, detect] : detectors())
    for (const PdfTable& t : detect(in))
      if (t.bbox && inside(*t.bbox, *table.bbox)) return name;
  return "unknown";
}

struct TablesArgs {
  std::optional<std::uint64_t> page;  // every page when absent
  // When absent, options.table_detection is left as TextAssemblyOptions sets it.
  std::optional<TableStrategy> strategy;
};

// Matching is exact and case-sensitive; cmd_tables turns nullopt into a message and status 2.
std::optional<TableStrategy> strategy_named(const std::string& name) {
  if (name == "text") return TableStrategy::kText;
  if (name == "lines") return TableStrategy::kLines;
  if (name == "hybrid") return TableStrategy::kHybrid;
  return std::nullopt;
}

// The column count comes from the table itself and not from the rows printed below it.
void print_table(std::size_t i, const PdfTable& t, const char* detector) {
  std::string head = "table " + std::to_string(i) + " detector=" + detector +
                     " rows=" + std::to_string(t.rows.size()) +
                     " columns=" + std::to_string(t.column_count) + (t.has_header ? " header" : "");
  if (t.bbox)
    head += " bbox=" + float_text(t.bbox->x) + "," + float_text(t.bbox->y) + "," +
            float_text(t.bbox->width) + "," + float_text(t.bbox->height);
  std::printf("%s\n", head.c_str());
  // A header row starts with "H|", a header cell's text with "*".
  for (const PdfTableRow& row : t.rows) {
    std::string line = row.is_header ? "  H|" : "  |";
    for (const PdfTableCell& cell : row.cells) {
      std::string text = cell.text;
      // Line breaks become spaces to keep one output line per table row: "Net\nworth" prints as
      // "Net worth".
      for (char& c : text)
        if (c == '\n') c = ' ';
      line += std::string(" ") + (cell.is_header ? "*" : "") + text + " |";
    }
    std::printf("%s\n", line.c_str());
  }
}

// Returns 1 only when the page's spans cannot be read; a page without tables prints "tables: 0"
// and returns 0.
int page_tables(PdfDocument& doc, std::uint64_t page, const TextAssemblyOptions& options) {
  PdfResult<std::vector<TextSpan>> spans = extract_page_spans(doc, page);
  if (!spans.ok()) {
    std::fprintf(stderr, "error: page %llu: %s\n", static_cast<unsigned long long>(page),
                 spans.error().message().c_str());
    return 1;
  }
  // The same routes in the same order as detect_page_tables, kept apart to
  // name the detector.
  std::vector<PdfTable> tables = structure_route_tables(doc, page, *spans);
  // Any table from the structure tree shuts out the spatial route for the page.
  const bool tagged = !tables.empty();
  // Declared outside the branch because found_by needs the same inputs the tables were made from.
  std::optional<SpatialTableInputs> in;
  if (!tagged) {
    in = spatial_table_inputs(doc, page, *spans, options);
    if (in) tables = spatial_route_tables(page, *in);
  }
  std::printf("tables: %zu\n", tables.size());
  // Dereferencing in is sound here: an untagged page has tables only if in was filled, and
  // otherwise the loop does not run.
  for (std::size_t i = 0; i < tables.size(); ++i)
    print_table(i, tables[i], tagged ? "structure-tree" : found_by(tables[i], *in));
  return 0;
}

}  // namespace

int cmd_tables(PdfDocument& doc, const std::vector<std::string>& args) {
  TablesArgs a;
  // Index 0 is the command and 1 is the file, so options begin at 2.
  for (std::size_t i = 2; i < args.size(); ++i) {
    // A final --strategy without a value falls to the number branch and is refused there as
    // unexpected.
    if (args[i] == "--strategy" && i + 1 < args.size()) {
      a.strategy = strategy_named(args[++i]);
      if (!a.strategy) {
        std::fprintf(stderr, "error: --strategy takes text, lines or hybrid, not %s\n",
                     args[i].c_str());
        return 2;
      }
    } else {
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(args[i].data(), args[i].data() + args[i].size(), n);
      // The parse must use up the whole argument: "3x" stops at the x, and "-1" fails because the
      // type is unsigned.
      if (ec != std::errc{} || end != args[i].data() + args[i].size()) {
        std::fprintf(stderr, "error: tables: unexpected argument %s\n", args[i].c_str());
        return 2;
      }
      a.page = n;
    }
  }
  TextAssemblyOptions options;
  options.detect_tables = true;
  // A config is built only on request, and both strategies get the same value so that no second
  // one mixes in.
  if (a.strategy) {
    TableDetectionConfig config;
    config.strategy_a = config.strategy_b = *a.strategy;
    options.table_detection = config;
  }
  // A single page is printed without the "page N" line that the loop below writes.
  if (a.page) return page_tables(doc, *a.page, options);
  PdfResult<std::uint64_t> count = count_pages(doc);
  if (!count.ok()) {
    std::fprintf(stderr, "error: %s\n", count.error().message().c_str());
    return 1;
  }
  // A page that fails is reported and the rest are still read.
  int rc = 0;
  for (std::uint64_t p = 0; p < *count; ++p) {
    std::printf("page %llu\n", static_cast<unsigned long long>(p));
    if (page_tables(doc, p, options) != 0) rc = 1;
  }
  return rc;
}

}  // namespace vostrel::pdf::inspect
