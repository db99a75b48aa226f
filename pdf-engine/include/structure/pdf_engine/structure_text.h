#pragma once
// Page text in structure order and its parts: the direction test of a
// marked-content group, the page's /ActualText decisions, and the writer.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_engine/structure_tree.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// True when the texts hold a right-to-left character and no ASCII letter.
bool spans_are_rtl(const std::vector<TextSpan>& spans);

// The decisions of `decide_actual_text` for the page's items, each item's
// spans being its MCID's group; empty without an index.
PageActualText build_page_actual_text(
    const std::vector<PageStructureItem>& items,
    const std::unordered_map<std::uint32_t, std::vector<TextSpan>>& groups,
    const ActualTextIndex* index, const std::unordered_set<std::uint32_t>& content_mcids,
    std::uint64_t page_index);

// A group of three or more spans with right-to-left lines rebuilt.
std::vector<TextSpan> rebuild_rtl_lines(std::vector<TextSpan> group);

// The page's text from its spans (moved in) and structure items; never
// fails. An empty span list gives the page's annotation text.
std::string structure_order_text(PdfDocument& doc, std::uint64_t page_index,
                                 std::vector<TextSpan> spans, bool keep_all_spans,
                                 const std::vector<PageStructureItem>& items,
                                 const ActualTextIndex* index,
                                 const std::unordered_set<std::uint32_t>& content_mcids);

}  // namespace vostrel::pdf
