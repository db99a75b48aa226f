#include "pdf_engine/text_assembly.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "pdf_engine/interpreter.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/reading_layout.h"
#include "pdf_engine/security.h"
#include "pdf_engine/page_tables.h"
#include "pdf_engine/spans_text.h"

namespace vostrel::pdf {
namespace {

// Turns the spans of a page whose text mostly runs at a right angle into a
// frame where it runs left to right. /Rotate plays no part: it turns the
// display, not the content (a landscape page set turned is upright here).
// The turn it applied, if any. The form fields' spans turn with them.
std::optional<int> apply_rotated_frame(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans,
                                       std::vector<TextSpan>& fields) {
  const std::optional<UprightFrame> frame = upright_frame_of(doc, page_index, spans);
  if (!frame) return std::nullopt;
  if (log_enabled(LogLevel::kDebug, target::kDocument)) {
    log_write(LogLevel::kDebug, target::kDocument,
              fmt::format("page {}: dominant text rotation {}\u00B0 \u2014 assembling text in rotated frame",
                          page_index, frame->turn == 270 ? -90 : frame->turn));
  }
  frame->turn_spans(spans);
  frame->turn_spans(fields);
  return frame->turn;
}

}  // namespace

PdfResult<std::string> extract_page_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan> spans,
                                         const TextAssemblyOptions& options) {
  if (content_locked(doc)) {
    log_write(LogLevel::kWarn, target::kDocument, "PDF is encrypted and could not be decrypted; returning empty text");
    return std::string();
  }
  // Tables are found in the frame of the whole page's text: a region whose
  // text runs otherwise would place them in another frame than its spans.
  const bool filtered = !options.exclusion_regions.empty() || options.region;
  std::optional<int> page_turn;
  if (options.detect_tables && filtered) {
    if (const auto frame = upright_frame_of(doc, page_index, spans)) page_turn = frame->turn;
  }
  if (!options.exclusion_regions.empty()) {
    spans = filter_spans_outside_regions(spans, options.exclusion_regions, options.exclusion_mode);
  }
  if (options.region) spans = filter_spans_in_region(spans, options.region->first, options.region->second);
  std::vector<TextSpan> fields = form_field_spans(doc, page_index);
  const std::optional<int> turn = apply_rotated_frame(doc, page_index, spans, fields);
  const std::shared_ptr<const StructTree> tree = cached_structure_tree(doc);
  std::vector<PdfTable> tables;
  // Tables of a turned page are found in the frame its spans are turned into.
  if (options.detect_tables && (!filtered || page_turn == turn))
    tables = detect_page_tables(doc, page_index, spans, options);
  for (TextSpan& f : fields) spans.push_back(std::move(f));

  if (spans.empty()) {
    auto page = get_page(doc, page_index);
    if (!page.ok()) return std::move(page).error();
    const PdfDictionary* dict = page->dict_view();
    if (dict == nullptr) return PdfError::parse_error(0, "Page is not a dictionary");
    bool annotation_road = check_page_text_resources(doc, *dict);
    if (!annotation_road) {
      const auto bytes = page_content_bytes(doc, page_index);
      annotation_road = bytes.ok() && !has_text_or_xobject_operators(**bytes);
    }
    if (annotation_road) {
      std::string text;
      annotation_text_spans(doc, page_index, text);
      return text;
    }
  }

  std::string text;
  if (tree) {
    ensure_structure_order_cached(doc, *tree);
    auto ordered = extract_text_by_structure_order(doc, page_index, spans, options.include_artifacts);
    if (!ordered.ok()) return std::move(ordered).error();
    text = std::move(*ordered);
  } else {
    apply_structure_actual_text(doc, page_index, spans);
    remove_table_duplicate_spans(spans, tables);
    order_page_columns(spans, tables, options.include_artifacts);
    repair_rtl_spans(spans);
    drop_non_finite_spans(spans);
    attach_script_spans(spans);
    text = assemble_page_lines(spans, tables);
  }
  return normalize_page_text(std::move(text), options);
}

}  // namespace vostrel::pdf
