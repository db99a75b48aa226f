// libFuzzer entry: pages of a whole document rendered small, so that every
// operator, clip and form path runs without one input costing seconds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/page_renderer.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr std::uint64_t kPages = 2;
// Pixels per point: a letter page is 61 × 79 pixels.
constexpr float kScale = 0.1f;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto doc = pdf::from_bytes(in);
  if (!doc.ok()) return 0;
  pdf::RenderOptions options;
  options.fixed_scale = kScale;
  options.background = std::array<float, 4>{1, 1, 1, 1};
  pdf::PageRenderer renderer(options);
  for (std::uint64_t page = 0; page < kPages; ++page) {
    (void)pdf::render_page(renderer, page, **doc);
  }
  return 0;
}
