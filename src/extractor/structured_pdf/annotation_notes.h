#pragma once
// The text a page's annotations carry, as "annotation" notes of its unit:
// comment contents and filled form fields ("name: value", the value being
// the text the widget's appearance shows when the field has none), leaving
// out links, pop-ups, hidden annotations and text the page already shows. Two
// document-wide budgets bound the annotations examined and the note bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "document/document.h"
#include "document/options.h"
#include "pdf_engine/document.h"

namespace vostrel::extractor::structured_pdf {

// Lives for one document; every page's notes draw on the same budgets.
class AnnotationNotes {
 public:
  explicit AnnotationNotes(const Limits& limits)
      : budget_(limits.max_blocks), max_bytes_(limits.max_output_bytes) {}

  // Appends page `page_index`'s notes to `unit.notes`, reading `unit.blocks`
  // for text already shown; the widgets at `shown_fields` (places in
  // /Annots) have their values among the blocks. Diagnostics (location the
  // unit id): "pdf_annotation_budget_exceeded",
  // "pdf_annotation_extraction_failed".
  void add_page_notes(vostrel::pdf::PdfDocument& doc, std::uint64_t page_index, Unit& unit, Document& document,
                      const std::unordered_set<std::size_t>& shown_fields = {});

 private:
  std::uint64_t budget_;  // /Annots entries that may still be examined
  std::uint64_t bytes_ = 0;
  std::uint64_t max_bytes_;
};

}  // namespace vostrel::extractor::structured_pdf
