#pragma once
// Page text assembly: the text of one page from its spans and the back-end's
// options, by the encrypted, annotation, structure or span road, then
// normalised. Safe to call for several pages of one document at once.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/structure_order.h"
#include "pdf_engine/text_assembly_options.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// The page text. Errors: the page lookup of a page without spans, "Page is
// not a dictionary", and a structure-order failure; an encrypted document
// without a key gives "" with a warning.
PdfResult<std::string> extract_page_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan> spans,
                                         const TextAssemblyOptions& options);

// One span per visible form-field widget of the page that shows text, in
// /Annots order, sequence 1,000,000 + the entry's position. Password fields
// show "********" only. Never fails: what cannot be read gives fewer spans.
std::vector<TextSpan> form_field_spans(PdfDocument& doc, std::uint64_t page_index);

// ActualText of the structure elements applied to the page's spans: one span
// of each covered run takes the text, the others leave. Does nothing without
// an index.
void apply_structure_actual_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans);
// The same on a given index, the page's keys in structure order and the
// MCIDs whose ActualText the content already applied.
void apply_actual_text_index(std::vector<TextSpan>& spans, std::uint64_t page_index, const ActualTextIndex& index,
                             const std::vector<MarkedContentKey>& page_keys,
                             const std::unordered_set<std::uint32_t>& content_actual_text_mcids);

// Indexes of the spans of minor columns aligned on the rows of a dominant
// grid of left edges.
std::unordered_set<std::size_t> find_aligned_spans(const std::vector<TextSpan>& spans);
// Drops the spans whose text the detected tables already hold.
void remove_table_duplicate_spans(std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables);

// Reading order of the page's spans before joining: line-number margin,
// two-column blocks, column chain or row pass; artifacts dropped unless
// `include_artifacts`.
void order_page_columns(std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables, bool include_artifacts);
std::optional<std::vector<std::size_t>> strip_line_number_margin(const std::vector<TextSpan>& spans);
std::optional<std::vector<TextSpan>> order_two_column_blocks(const std::vector<TextSpan>& spans);
std::optional<float> find_gutter_by_interval_sweep(const std::vector<TextSpan>& spans);
void split_spans_at_gutter(std::vector<TextSpan>& spans, float gutter);
bool is_left_aligned_outside_tables(const std::vector<TextSpan>& spans, const std::vector<PdfTable>& tables);
void sort_spans_by_row_then_sequence(std::vector<TextSpan>& spans);
void repair_line_order(std::vector<TextSpan>& spans);

// Colour-space key lines, radicals, presentation forms, hyphenated breaks,
// blank runs, mojibake, ligatures (when asked), CJK boundary spaces and
// prime decimal points. Cannot fail.
std::string normalize_page_text(std::string text, const TextAssemblyOptions& options);

}  // namespace vostrel::pdf
