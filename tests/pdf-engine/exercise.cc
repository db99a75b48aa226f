/*
 * Opens the bytes as a document, reads up to four pages through their text resources, contents,
 * colour spaces and annotations, then makes the document-wide reads. Results are dropped, so one
 * failed read does not stop the later ones.
 */
#include "exercise.h"

#include <algorithm>

#include "pdf_engine/annotations.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_resources.h"

namespace vostrel::pdf::testing {

void exercise_document(const std::string& bytes) {
  auto opened = from_bytes(bytes);
  if (!opened.ok()) return;
  PdfDocument& doc = **opened;
  (void)needs_password(doc);
  auto count = count_pages(doc);
  // A count of 10 gives 4, which bounds the loop however many pages are declared; if counting
  // fails, pages 0 and 1 are still tried.
  const std::uint64_t n = count.ok() ? std::min<std::uint64_t>(*count, 4) : 2;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto page = get_page(doc, i);
    if (!page.ok()) continue;
    const PdfDictionary& pd = *page->dict_view();
    (void)check_page_text_resources(doc, pd);
    if (const PdfObject* contents = pd.get("Contents")) {
      PdfObject c = resolve_indirect_reference(doc, *contents);
      // Only a /Contents that is itself a reference supplies the id and generation passed here; a
      // direct array is not decoded.
      if (const ObjectRef* r = contents->as_reference()) (void)decode_stream(doc, c, r->id, r->generation);
    }
    if (const PdfObject* res = pd.get("Resources")) {
      std::vector<std::string> inks;
      (void)resolve_resource_color_spaces(doc, resolve_indirect_reference(doc, *res), inks);
    }
    if (const PdfObject* annots = pd.get("Annots")) {
      PdfObject list = resolve_indirect_reference(doc, *annots);
      if (const PdfArray* a = list.as_array()) {
        std::size_t k = 0;
        for (const auto& e : *a) {
          // Direct entries use up the 16 as well, though only references are read.
          if (++k > 16) break;
          if (const ObjectRef* r = e.as_reference()) (void)read_annotation(doc, r->id, r->generation);
        }
      }
    }
  }
  (void)get_page_refs(doc);
  (void)mark_info(doc);
  (void)load_output_intent_profile(doc);
}

}  // namespace vostrel::pdf::testing
