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

// Bytes charged against max_output_bytes for each table cell met.
inline constexpr uint64_t kTableCellCharge = 56;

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
DocResult<std::vector<Block>> read_body_blocks(std::string part_text, const BodyContext& context);

// An unsigned 32-bit decimal span (an optional "+", then digits only), else 1.
uint32_t parse_span(const std::optional<std::string>& value);

// Heading level 1 to 6 of a paragraph style id: "heading" followed by a
// number (ASCII case ignored, white space around the number allowed),
// "title" gives 1, "subtitle" gives 2; none for anything else.
std::optional<uint8_t> heading_level_from_style(std::string_view style_id);

}  // namespace vostrel::ooxml
