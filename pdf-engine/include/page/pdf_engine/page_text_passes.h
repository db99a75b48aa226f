#pragma once
// The passes of page text assembly below the structure and table layers:
// form-field and annotation text, table-aware span filters, column order,
// and the final normalisation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/table_records.h"
#include "pdf_engine/text_assembly_options.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// Widget spans sort after every content span: a widget's span has sequence
// kFormFieldSequenceBase + its entry's position in /Annots.
inline constexpr std::uint64_t kFormFieldSequenceBase = 1'000'000;
// What a password field shows instead of its value.
inline constexpr std::string_view kPasswordFieldText = "********";

// One span per visible form-field widget of the page that shows text, in
// /Annots order, sequence kFormFieldSequenceBase + the entry's position.
// Text fields and combo boxes show the text their stored appearance draws
// (a formatted or stale value), their value where the document asks readers
// to draw them anew; a choice's export value reads as its option's shown
// text. Password fields show kPasswordFieldText only. Never fails: what
// cannot be read gives fewer spans.
std::vector<TextSpan> form_field_spans(PdfDocument& doc, std::uint64_t page_index);

// Whether `s` is the page's own upright, non-blank text, which a form
// value's label may be: not turned, not a widget's span.
bool is_label_text(const TextSpan& s);

// The font size a default-appearance string (/DA) sets: the operand of its
// first Tf that reads as a positive number; nothing when none does.
std::optional<float> default_appearance_font_size(std::string_view da);

// Appends the text of the page's annotations to `out`; never fails.
void annotation_text_spans(PdfDocument& doc, std::uint64_t page_index, std::string& out);

// Reorders the list in place where it finds a table region; never adds or
// removes spans. Fewer than 10 spans are left alone.
void detect_tables_from_spans(std::vector<TextSpan>& spans);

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
