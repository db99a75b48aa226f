#pragma once
// HWPX tables on their true grid. The reader's tables are flat rows of cells;
// the section XML records each cell's address and span. A section part is
// read again into a small element tree, each outermost `tbl` is built into a
// table block with a dense grid, and the blocks replace the reader's tables
// when both sides count the same number of tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "extractor/hwp/model.h"

namespace vostrel::hwp {

// Binary item reference -> ids of the assets registered under it. A
// reference resolves only when it holds exactly one id.
using BinaryItemAssets = std::map<std::string, std::vector<std::string>, std::less<>>;

// One node of a section tree: an element (its local name, no text) or a text
// node (empty name). Only the attributes rowAddr, colAddr, rowSpan, colSpan
// and binaryItemIDRef are kept.
struct XmlElement {
  std::string name;
  std::string text;
  std::vector<XmlElement> children;
  std::vector<std::pair<std::string, std::string>> attributes;

  const std::string* attribute(std::string_view key) const;
};

// Elements may nest this deep in a section tree (the synthetic root aside).
inline constexpr size_t kMaxSectionTreeDepth = 128;
// Nodes allowed per block of max_blocks.
inline constexpr uint64_t kSectionNodesPerBlock = 32;

// The tree of one section part under a synthetic root. NativeParserError
// "hwpx_structure_invalid" for malformed XML, mismatched or stray end tags,
// unclosed elements, bad attributes, unknown entities and invalid character
// references; SizeLimitExceeded past 32 x max_blocks counted nodes (start
// tags, text runs, CDATA sections, references) or 128 levels of nesting.
DocResult<XmlElement> read_section_tree(std::string_view text, const ExtractOptions& options);

// Grid positions and cell text of every HWPX table of one document.
struct TableBudget {
  uint64_t cells = 0;
  uint64_t text_bytes = 0;
};

// The attribute as an unsigned decimal number (one leading "+" allowed), or
// `fallback` when absent, empty, signed or out of range.
uint64_t number_attribute(const XmlElement& element, std::string_view name, uint64_t fallback);

// Text nodes of the subtree in order, a tab for each `tab` element and a line
// feed for each `lineBreak`.
std::string element_text(const XmlElement& node);

// The first `img` with a binaryItemIDRef in the picture's subtree, as an
// image inline resolved through `assets`; none without such an element.
// Records "ambiguous_image_reference" or "missing_image_resource" (location:
// the reference) when it does not resolve to exactly one asset.
std::optional<Inline> resolve_image_reference(const XmlElement& pic, const BinaryItemAssets& assets,
                                              vostrel::Document& doc);

// The reference looked up as resolve_image_reference does, for inlines of
// the reader's paragraphs.
std::optional<std::string> resolve_asset_id(std::string_view ref, const BinaryItemAssets& assets, vostrel::Document& doc);

// The table block of a `tbl` element on its dense grid. With `reader_table`,
// cells whose text holds private-use characters take the text of the reader
// cell at the same count position (the reader has mapped them by font).
// SizeLimitExceeded for a grid over max_blocks (alone, or with the
// document's earlier tables) or cell text over max_output_bytes in total.
DocResult<Block> build_hwpx_table(const XmlElement& tbl, const BinaryItemAssets& assets, vostrel::Document& doc,
                                  const ExtractOptions& options, TableBudget& budget, const Table* reader_table);

// Table blocks of every outermost `tbl` under `node`, in document order, the
// i-th paired with the i-th of `reader_tables` (advanced by `cursor`).
DocResult<void> collect_hwpx_tables(const XmlElement& node, std::vector<Block>& out, const BinaryItemAssets& assets,
                                    vostrel::Document& doc, const ExtractOptions& options, TableBudget& budget,
                                    const std::vector<const Table*>& reader_tables, size_t& cursor);

// The reader's paragraph as a block: kind "list_item" or "paragraph", its
// text, heading level and one inline per item; images resolve through
// `assets` (diagnostics as resolve_asset_id).
Block paragraph_block(Paragraph paragraph, const BinaryItemAssets& assets, vostrel::Document& doc);

// The reader's table as a block: rows of cells as the reader gives them,
// spans copied, cell text and blocks from the cell's content.
Block reader_table_block(Table table, const BinaryItemAssets& assets, vostrel::Document& doc);

}  // namespace vostrel::hwp
