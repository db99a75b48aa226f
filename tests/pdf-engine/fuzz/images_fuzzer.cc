// libFuzzer entry: image discovery and decoding of whole documents, and the
// input itself as JPEG data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/page_images.h"

namespace pdf = vostrel::pdf;

namespace {

// Enough to reach every path of a small input without letting one input
// decode thousands of images.
constexpr std::uint64_t kPages = 4;
// With kPages this caps one document at 4 × 16 = 64 calls to decode.
constexpr std::size_t kImagesPerPage = 16;

// Finds the image's object, by loading its reference or by taking the inline stream, then decodes
// it in two stages; the pixel stage runs only if the first one succeeded.
void decode(pdf::PdfDocument& doc, const pdf::PageImage& img) {
  pdf::PdfObject obj;
  std::optional<pdf::ObjectRef> ref;
  if (const auto* x = std::get_if<pdf::XObjectImageSource>(&img.source)) {
    auto loaded = pdf::load_object(doc, x->ref);
    if (!loaded.ok()) return;
    obj = *loaded;
    ref = x->ref;
  } else {
    // An inline image has no object number, so ref stays empty. std::get throws if source holds
    // another alternative, so a new kind of source needs a branch of its own.
    obj = std::get<pdf::InlineImageSource>(img.source).stream;
  }
  auto decoded = pdf::decode_image_xobject(doc, obj, ref, &img.color_space_resources);
  if (decoded.ok()) (void)pdf::decode_image_pixels(*decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  if (auto doc = pdf::from_bytes(in); doc.ok()) {
    auto count = pdf::count_pages(**doc);
    // A failed count means zero pages, not an early return, so that the JPEG part below still
    // runs.
    const std::uint64_t pages = count.ok() ? std::min<std::uint64_t>(*count, kPages) : 0;
    for (std::uint64_t p = 0; p < pages; ++p) {
      auto images = pdf::walk_page_images(**doc, p);
      if (!images.ok()) continue;
      for (std::size_t i = 0; i < images->size() && i < kImagesPerPage; ++i) decode(**doc, (*images)[i]);
    }
  }
  pdf::DecodedImage jpeg;
  jpeg.data = pdf::JpegImageData{in};
  // The size is fixed at 8 × 8 whatever the data's own header says, so disagreement between the
  // two is covered as well.
  jpeg.width = 8;
  jpeg.height = 8;
  jpeg.color_space = {pdf::ColorSpaceKind::kDeviceRgb, 0};
  (void)pdf::decode_image_pixels(jpeg);
  jpeg.color_space = {pdf::ColorSpaceKind::kDeviceCmyk, 0};
  (void)pdf::decode_image_pixels(jpeg);
  return 0;
}
