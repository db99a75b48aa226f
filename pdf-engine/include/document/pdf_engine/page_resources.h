#pragma once
// Page resources, colour-space inks, MarkInfo and the CMYK output intent.

#include <functional>
#include <memory>
#include <optional>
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

// Appends the Separation/DeviceN colorant names of the resources' colour
// spaces (Indexed and Pattern bases followed kMaxColorSpaceDepth deep, each
// referenced base once). Fails only when /ColorSpace does not load.
PdfStatus resolve_resource_color_spaces(PdfDocument& doc, const PdfObject& resources, std::vector<std::string>& inks);

// The XObject names drawn by `Do` in a content stream, in order. The content
// parser belongs to a later layer, so callers supply it.
using DoNameParser = std::function<PdfResult<std::vector<std::string>>(std::string_view content)>;
// Walks the Form XObjects drawn by `do_names` (a page's own content, with the
// resources that apply to it) and the forms they draw, gathering their inks;
// each referenced form is walked once per call. Fails with
// RecursionLimitExceeded(100) for forms nested deeper than kMaxFormDepth, and
// with the error of an /XObject, resources or colour-space load or of a form
// whose data does not decode; unloadable, non-form and unparsable XObjects
// are passed over.
PdfStatus walk_form_xobjects(PdfDocument& doc, const std::vector<std::string>& do_names, const PdfObject& resources,
                             std::vector<std::string>& inks, const DoNameParser& parse_content);

// The first /OutputIntents profile stream with /N 4 that parses as an ICC
// profile, computed once per document; nothing when there is none.
std::shared_ptr<const IccProfile> load_output_intent_profile(PdfDocument& doc);

}  // namespace vostrel::pdf
