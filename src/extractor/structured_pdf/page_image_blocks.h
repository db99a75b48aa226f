#pragma once
// The images a PDF page draws as image assets of the Document and "image"
// blocks placed in user space. Failures never end the page: they become
// diagnostics on the page's unit and the image (or the page's images) is
// left out.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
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

// The images of one document that became assets, by what decides their
// bytes (the stored data, the stream dictionary and the colour spaces they
// were drawn with), so an image drawn on many pages, or stored again under
// another object, is decoded and encoded once. An image whose conversion
// recorded damage is never remembered: each drawing records its own.
class ImageAssetMemo {
 public:
  struct Key {
    std::string data_hash;  // of the stored (decrypted, still filtered) bytes
    vostrel::pdf::PdfDictionary dict;
    vostrel::pdf::PdfDictionary color_spaces;
    bool is_inline = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // Entries one document remembers at most; later images are converted
  // each time.
  static constexpr std::size_t kMaxEntries = 4096;

  // The asset id the image of `key` became, or null.
  const std::string* find(const Key& key) const;
  void remember(Key key, std::string asset_id);

 private:
  std::unordered_map<std::string, std::vector<std::pair<Key, std::string>>> by_hash_;
  std::size_t size_ = 0;
};

// Appends the image blocks of page `page_index` to `out`, in drawing order,
// adding their assets to `document`; `memo` lives as long as the document's
// read. `paragraph_blocks` counts toward the
// block budget. Diagnostics (location `unit_id`): "pdf_image_enumeration_failed"
// once when the page's images cannot be listed, "pdf_image_budget_exceeded"
// once per image skipped for a limit. An image that does not convert is
// recorded in the document's damage list (page, object, the error).
void append_page_image_blocks(vostrel::pdf::PdfDocument& doc, std::uint64_t page_index, Document& document,
                              const ExtractOptions& options, std::uint64_t paragraph_blocks,
                              const std::string& unit_id, ImageAssetMemo& memo, std::vector<Block>& out);

}  // namespace vostrel::extractor::structured_pdf
