#pragma once
// Tables found from word positions: the page's words prepared for table
// detection and the text-alignment detector.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/page_paths.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/span_grid.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// One span per word in reading order, right-to-left words that nearly touch
// joined; weight 700 for bold words, else 400. Errors are those of word
// extraction.
PdfResult<std::vector<TextSpan>> extract_table_words(PdfDocument& doc, std::uint64_t page_index);
// The same from words already extracted (consumed).
std::vector<TextSpan> table_words_from_page_words(PageWords page);
// The same without consuming the words; with `upright_only`, of the
// words that are not turned.
std::vector<TextSpan> table_words_of(const PageWords& page, bool upright_only);

// The index of the band whose centre is nearest to `v` (distances compared
// in thousandths, saturated); the first wins a tie. Requires bands.
std::size_t nearest_band(const std::vector<GridBand>& bands, float v);

// nearest_band's answer for many values over one list of bands: by binary
// search when the centres are finite and in one order (rising, or falling
// as rows are), else by nearest_band itself. Holds a reference to `bands`,
// which must outlive it unchanged. Requires bands.
class NearestBandIndex {
 public:
  explicit NearestBandIndex(const std::vector<GridBand>& bands);
  std::size_t operator()(float v) const;

 private:
  const std::vector<GridBand>& bands_;
  // +1 for rising centres, -1 for falling ones, 0 for neither.
  int order_ = 0;
};

// Columns where the left or right edges of more than two text lines meet,
// ordered by centre; bands without members are dropped.
std::vector<GridBand> alignment_columns(const std::vector<TextSpan>& spans, float tolerance, float line_tolerance);
// Rows of vertical centres, top row first.
std::vector<GridBand> cluster_span_rows(const std::vector<TextSpan>& spans, float tolerance);
// Each span in the cell of the nearest column (by its centre) and row.
SpanGrid assign_grid_cells(const std::vector<TextSpan>& spans, const std::vector<GridBand>& columns,
                           const std::vector<GridBand>& rows);
// The columns used by enough rows, or all of them when fewer than two are.
std::vector<GridBand> prune_sparse_columns(const std::vector<GridBand>& columns, const std::vector<GridBand>& rows,
                                           const std::vector<TextSpan>& spans);
// Whether the text (trimmed) is a short figure such as "-3", "12.5%".
bool is_numeric_cell_text(std::string_view text);

// At most one table read from text alignment alone; never fails.
std::vector<PdfTable> detect_text_table(const std::vector<TextSpan>& spans, const TableDetectionConfig& config);

// The page's text columns (left, right), split at gutters of at least 20
// units beside a line of running text; none for a single column. Warns
// once and gives none when the text spreads wider than any real page.
std::optional<std::vector<std::pair<float, float>>> detect_page_columns(const std::vector<TextSpan>& spans);
// The text tables of each text column, in column order; a table whose
// rows lie several lines apart gives way to those of its runs of near
// rows. Never fails.
std::vector<PdfTable> detect_column_text_tables(const std::vector<TextSpan>& spans,
                                                const TableDetectionConfig& config);

// The space between two horizontal rules, y growing upward.
struct BandRegion {
  float top = 0;
  float bottom = 0;
  float left = 0;
  float right = 0;
};

// Copies of the spans inside the band, or none when too much text lies
// beside it or its text is mostly single characters.
std::optional<std::vector<TextSpan>> collect_band_spans(const std::vector<TextSpan>& spans, const BandRegion& band);

// Tables drawn with long horizontal rules only, read band by band with the
// text detector; none on pages with boxes or with vertical rules that cross
// two rules. Never fails.
std::vector<PdfTable> detect_horizontal_rule_tables(const std::vector<TextSpan>& spans,
                                                    const std::vector<PathObject>& paths,
                                                    const TableDetectionConfig& config);

// The page's tables from its words (a word's position in the list is its
// identity) and its paths, by the detectors the config's strategies
// choose; ruled tables first. Never fails, logs nothing.
std::vector<PdfTable> detect_spatial_tables(const std::vector<TextSpan>& words, const std::vector<PathObject>& paths,
                                            const TableDetectionConfig& config);

}  // namespace vostrel::pdf
