#pragma once
// The office body reader: the XML of one text-bearing part (a DOCX body,
// header, footer, footnotes or endnotes; DrawingML text of a slide, a notes
// slide or one shape) becomes the document model's blocks: paragraphs with
// heading levels, tables with spans, and images taken in as assets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "container/zip/archive.h"
#include "document/document.h"
#include "document/options.h"
#include "extractor/ooxml/relationships.h"

namespace vostrel::ooxml {

// Bytes charged against max_output_bytes for each table cell met, and for
// each empty cell placed on a position a WordprocessingML span covers.
inline constexpr uint64_t kTableCellCharge = 56;

// Columns one WordprocessingML cell may span (w:gridSpan); larger spans are
// clamped, as browsers clamp HTML colspan. A span also ends at the table's
// grid (w:tblGrid) when the table declares one.
inline constexpr uint32_t kMaxCellSpan = 1000;

class HeadingStyles;

// Per document: image part name to the asset made from it, or to the
// diagnostic its reading produced, so an image is read at most once.
using ImageResult = std::variant<std::string, Diagnostic>;
using ImageResults = std::unordered_map<std::string, ImageResult>;

// What one conversion reads and what outlives it: the counters and maps are
// shared by all parts of one document.
struct BodyContext {
  const RelationshipMap& relationships;
  const zip::Archive& archive;
  Document& document;
  ImageResults& image_results;
  const ExtractOptions& options;
  uint64_t& table_cell_count;
  // Bytes the document's part reads may still expand (image parts too).
  uint64_t& expansion_budget;
};

// The top-level blocks of `part_text`, in document order; diagnostics and
// assets go to the context's document. Fails with NativeParserError
// "invalid_document_xml" for malformed XML, "nested_table_structure_unavailable"
// for a table inside a table, the errors of `resolve_alternate_content` and
// `find_xml_attribute`, and SizeLimitExceeded when paragraphs, blocks or
// table cells pass their limits or an image part passes the expansion budget.
// Unclosed paragraphs, cells, rows and tables at the end are dropped.
//
// WordprocessingML tables come out as a grid: a cell spanning columns
// (w:gridSpan) is followed by an empty cell on each column it covers, and a
// vertical merge (w:vMerge) gives its first cell the merged rows as rowspan
// and leaves the cells it covers empty. A continuation without a merge to
// continue keeps its content and records `vertical_merge_coordinates_unavailable`.
// Paragraph style levels come from `styles` when given, else from the
// identifier alone.
DocResult<std::vector<Block>> read_body_blocks(std::string part_text, const BodyContext& context,
                                               HeadingStyles* styles = nullptr);

// An unsigned 32-bit decimal span (an optional "+", then digits only), else 1.
uint32_t parse_span(const std::optional<std::string>& value);

// Heading level 1 to 6 of a paragraph style id: "heading" followed by a
// number (ASCII case ignored, white space around the number allowed),
// "title" gives 1, "subtitle" gives 2; none for anything else.
std::optional<uint8_t> heading_level_from_style(std::string_view style_id);

}  // namespace vostrel::ooxml
