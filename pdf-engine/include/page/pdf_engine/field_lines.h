#pragma once
// The values a page's form fields show, as spans set where a reader sees
// them, so that they are read with the page's own text: a label and the
// value beside it on one line, a value in a table cell in that cell.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

struct ShownFields {
  std::vector<TextSpan> spans;  // a value's lines, one span each
  std::unordered_set<std::size_t> positions;  // the widgets' places in /Annots
  // The widgets' places with the angle their text runs at, where not 0.
  std::vector<std::pair<std::size_t, float>> turned;
  // The widgets' spans that could not be set so, as form_field_spans gave
  // them: off the page, not finite, or too wide for their box.
  std::vector<TextSpan> unplaced;
};

// The visible widgets of the page that show text and lie on the page.
// A filled password field shows its mask, an empty one nothing; a value too
// wide for its box to be set there (a box turned on its side) is left out.
// Never fails: what cannot be read gives fewer spans.
ShownFields shown_field_spans(PdfDocument& doc, std::uint64_t page_index);

}  // namespace vostrel::pdf
