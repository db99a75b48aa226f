#include "pdf_engine/page_tables.h"

#include "pdf_engine/text_assembly_options.h"

namespace vostrel::pdf {

// Interim: the list is left as it is.
void detect_tables_from_spans(std::vector<TextSpan>&) {}

// Interim: no tables.
std::vector<PdfTable> detect_page_tables(PdfDocument&, std::uint64_t, const std::vector<TextSpan>&,
                                         const TextAssemblyOptions&) {
  return {};
}

// Interim: appends nothing.
void annotation_text_spans(PdfDocument&, std::uint64_t, std::string&) {}

}  // namespace vostrel::pdf
