#pragma once
// Page resources, colour-space inks, MarkInfo and the CMYK output intent.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf {

// True only when the page's resources were examined and hold neither a
// non-empty /Font nor a Form XObject. Never fails.
bool check_page_text_resources(PdfDocument& doc, const PdfDictionary& page);

struct MarkInfo {
  bool marked = false;
  bool suspects = false;
  bool user_properties = false;
};
PdfResult<MarkInfo> mark_info(PdfDocument& doc);

// False only when the object is known not to be a Form XObject; never loads.
bool is_form_xobject(PdfDocument& doc, std::uint32_t n, std::uint16_t g);

// Appends Separation/DeviceN colorant names (Indexed and Pattern bases
// followed to depth 99).
void collect_spot_ink_names(const PdfObject& cs, PdfDocument& doc, std::vector<std::string>& inks,
                            std::set<ObjectRef>& visited, std::uint32_t depth);
PdfStatus resolve_resource_color_spaces(PdfDocument& doc, const PdfObject& resources, std::vector<std::string>& inks);

// The XObject names drawn by `Do` in a content stream, in order. The content
// parser belongs to a later layer, so callers supply it.
using DoNameParser = std::function<PdfResult<std::vector<std::string>>(std::string_view content)>;
// Walks the Form XObjects drawn by `do_names`, gathering their inks. Fails
// with RecursionLimitExceeded(100) beyond depth 99.
PdfStatus walk_form_xobjects(PdfDocument& doc, const std::vector<std::string>& do_names, const PdfObject& resources,
                             std::vector<std::string>& inks, std::set<ObjectRef>& visited, std::uint32_t depth,
                             const DoNameParser& parse_content);

// The first /OutputIntents profile stream with /N 4 that parses as an ICC
// profile, computed once per document; nothing when there is none.
std::shared_ptr<const IccProfile> load_output_intent_profile(PdfDocument& doc);

}  // namespace vostrel::pdf
