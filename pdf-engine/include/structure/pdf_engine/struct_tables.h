#pragma once
// Tables of a tagged PDF: the Table, TR, TH and TD elements of the structure
// tree turned into table records, with each cell's text rebuilt from the
// page's words that belong to its marked content.
//
// The walks over structure elements keep their own stack, so a tree of any
// depth costs heap, never thread stack. None of these operations fails: an
// element without matching words gives an empty cell.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "pdf_engine/page_tables.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/structure_tree.h"

namespace vostrel::pdf {

// The element's marked-content references and those of every descendant,
// depth first in child order.
std::vector<MarkedContentRef> collect_content_references(const StructElement& element);

// The page's word blocks and where each marked-content id's blocks are, so
// a cell finds its words without reading the whole page.
struct StructTableWords {
  StructTableWords() = default;
  explicit StructTableWords(std::vector<TextBlock> word_blocks);
  std::vector<TextBlock> blocks;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_mcid;  // ascending
};

// The blocks, in their order, that carry the id of some reference and either
// record no scope or the scope of one of those same-id references.
std::vector<const TextBlock*> matching_word_blocks(const StructTableWords& words,
                                                   const std::vector<MarkedContentRef>& refs);

// Adds the pages of the element, of its content references and of everything
// below it.
void struct_element_pages(const StructElement& element, std::set<std::uint32_t>& pages);

// One cell from a TH or TD element: the words ordered along the lines of the
// cell's dominant rotation (right to left when a word holds Hebrew or Arabic,
// runs of numbers kept left to right), joined with a space where the gap or
// the scripts call for one, trimmed. No box; spans 1 by 1.
PdfTableCell build_struct_table_cell(const StructElement& element, const StructTableWords& words,
                                     bool is_header);

// The TH and TD children of a TR element as cells (TH ones marked as header
// cells); other children are skipped. The row's flag is `is_header`.
PdfTableRow build_struct_table_row(const std::vector<StructChild>& children,
                                   const StructTableWords& words, bool is_header);

// Appends a row for each TR child of a THead, TBody or TFoot element; the
// table's column count becomes the cell count of the first row with cells.
void append_struct_section_rows(const std::vector<StructChild>& children,
                                const StructTableWords& words, bool is_header, PdfTable& table);

// The Table elements of a tree by the pages they have content on. The
// entries point into `tree`, which the index keeps alive: a table spanning
// several pages is listed under each, never copied.
struct StructTableIndex {
  std::shared_ptr<const StructTree> tree;
  std::map<std::uint32_t, std::vector<const StructElement*>> by_page;
};

// Lists the Table elements at or below `element` (which must live in
// `index.tree`) under their pages, in document order. A table inside a table
// is not listed by itself.
void collect_table_elements(const StructElement& element, StructTableIndex& index);

// The index of the whole tree.
StructTableIndex build_struct_table_index(std::shared_ptr<const StructTree> tree);

// The word blocks of the structure route: one per span with a marked-content
// id, its text passed through split_dotted_number_text.
StructTableWords struct_table_word_blocks(const std::vector<TextSpan>& spans);

// The tables of one Table element, none when it yields no row. The box is
// the union of the spans whose ids the cells carry, when that has an area.
std::optional<PdfTable> struct_table_from_element(const StructElement& table_element,
                                                  const StructTableWords& words,
                                                  const std::vector<TextSpan>& spans);

// The page's tables from the document's structure tree (parsed and indexed
// once per document, on first use); none for an untagged document or a page
// without Table content. Logs the count at debug level when there is one.
std::vector<PdfTable> structure_route_tables(PdfDocument& doc, std::uint64_t page_index,
                                             const std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
