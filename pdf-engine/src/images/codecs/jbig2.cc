// JBIG2 images: the size guards, the globals lookup and the page decode.

#include <string>

#include "pdf_engine/image_codecs.h"

namespace vostrel::pdf {

namespace {
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

PdfResult<void> check_jbig2_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t total = std::uint64_t{width} * height;
  if (total > kMaxImageBytes)
    return PdfError::image_error("JBIG2 image would decode to " + std::to_string(total) +
                                 " pixel bytes, exceeds guard limit of " + std::to_string(kMaxImageBytes) +
                                 " bytes (width=" + std::to_string(width) + ", height=" + std::to_string(height) +
                                 ")");
  return {};
}

std::optional<ObjectRef> jbig2_globals_ref(const std::vector<std::string>& filters, const PdfObject* decode_parms) {
  if (decode_parms == nullptr) return std::nullopt;
  const PdfDictionary* params = decode_parms->dict_view();
  if (params == nullptr) {
    const PdfArray* list = decode_parms->as_array();
    if (list == nullptr) return std::nullopt;
    std::size_t index = 0;
    while (index < filters.size() && !ascii_iequals(filters[index], "JBIG2Decode")) ++index;
    if (index == filters.size()) return std::nullopt;
    const PdfObject* element = list->get(index);
    if (element == nullptr) return std::nullopt;
    params = element->dict_view();
    if (params == nullptr) return std::nullopt;
  }
  const PdfObject* globals = params->get("JBIG2Globals");
  if (globals == nullptr || globals->as_reference() == nullptr) return std::nullopt;
  return *globals->as_reference();
}

PdfResult<Jbig2Image> decode_jbig2(std::string_view, std::string_view, std::uint32_t width, std::uint32_t height) {
  if (auto guard = check_jbig2_size(width, height); !guard) return std::move(guard).error();
  return PdfError::image_error("JBIG2 decode error: JBIG2 decoding is not available in this build");
}

}  // namespace vostrel::pdf
