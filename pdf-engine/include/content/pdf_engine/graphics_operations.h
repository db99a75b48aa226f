#pragma once
// The graphics reading of a content stream (parse_content_operations) made
// once and shared by the walkers that look past text (paths, images): the
// page's content for the page being walked, and each Form's across pages.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

// Operations the Form readings kept for a document hold at most (80 bytes
// each, about 5 MiB); a reading past it is handed out but not kept.
inline constexpr std::uint64_t kFormReadingCacheOperations = 65536;
// Form readings kept at most, the least recently used going first.
inline constexpr std::size_t kFormReadingCacheForms = 64;

using SharedOperations = std::shared_ptr<const std::vector<Operator>>;

// The reading of page `page_index`'s decoded content `content` (as the
// page content cache gives it): the last page's reading when it was made
// from the same bytes, else read and kept in its place.
SharedOperations page_graphics_operations(PdfDocument& doc, std::uint64_t page_index,
                                          const std::shared_ptr<const std::string>& content);

// The reading of the Form `ref` whose decoded content is `content`.
SharedOperations form_graphics_operations(PdfDocument& doc, ObjectRef ref, const SharedBytes& content);

// Readings of page content made so far (Forms not counted).
std::uint64_t page_graphics_readings(PdfDocument& doc);

}  // namespace vostrel::pdf
