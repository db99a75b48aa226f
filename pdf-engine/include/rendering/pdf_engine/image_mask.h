// The readers of a stencil image mask's dictionary; draw_image_mask itself is
// declared with the other painters.
#pragma once

#include <cstdint>
#include <string_view>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// /Width or /Height: an Integer, direct or through a reference. "ImageMask
// missing /{}" for anything else; "ImageMask /{} must be positive" outside
// 1..4294967295.
PdfResult<std::uint32_t> read_mask_dimension(const PdfDictionary& dictionary, std::string_view key,
                                             PdfDocument& doc);

// "CCITTFaxDecode" or "CCF", in any ASCII case.
bool is_ccitt_filter_name(std::string_view name);

// An absent dictionary or key passes; otherwise the direct Integer must equal
// `expected`.
PdfStatus check_ccitt_dimension(const PdfDictionary* params, std::string_view key, std::uint32_t expected);

}  // namespace vostrel::pdf
