#pragma once
// The images a PDF page draws as image assets of the Document and "image"
// blocks placed in user space. Failures never end the page: they become
// diagnostics on the page's unit and the image (or the page's images) is
// left out.

#include <cstdint>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/options.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/page_images.h"

namespace vostrel::extractor::structured_pdf {

struct ImageAssetBytes {
  std::string bytes;
  bool derived = false;  // true for a PNG made here from decoded pixels
};

// The stored bytes when they already form an image file (a JPEG stream,
// say), else a deterministic 8-bit gray or RGB PNG of the decoded pixels.
// An encrypted stream is judged by its decrypted bytes (ciphertext is never
// kept); unfiltered samples of exactly the raw sample size never pass as a
// file, whatever signature they happen to start with.
vostrel::pdf::PdfResult<ImageAssetBytes> image_asset_bytes(vostrel::pdf::PdfDocument& doc,
                                                           const vostrel::pdf::PageImage& image);

// Appends the image blocks of page `page_index` to `out`, in drawing order,
// adding their assets to `document`. `paragraph_blocks` counts toward the
// block budget. Diagnostics (location `unit_id`): "pdf_image_enumeration_failed"
// once when the page's images cannot be listed, "pdf_image_budget_exceeded"
// once per image skipped for a limit. An image that does not convert is
// recorded in the document's damage list (page, object, the error).
void append_page_image_blocks(vostrel::pdf::PdfDocument& doc, std::uint64_t page_index, Document& document,
                              const ExtractOptions& options, std::uint64_t paragraph_blocks,
                              const std::string& unit_id, std::vector<Block>& out);

}  // namespace vostrel::extractor::structured_pdf
