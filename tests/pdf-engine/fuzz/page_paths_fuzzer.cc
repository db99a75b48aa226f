// libFuzzer entry: the path walk over the first pages of a document, and the
// geometry of every path it returns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/page_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = vostrel::pdf::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  auto count = vostrel::pdf::count_pages(**doc);
  const std::uint64_t pages = count.ok() ? std::min<std::uint64_t>(*count, 4) : 1;
  for (std::uint64_t i = 0; i < pages; ++i) {
    auto paths = vostrel::pdf::extract_page_paths(**doc, i);
    if (!paths.ok()) continue;
    for (const auto& p : *paths) {
      (void)vostrel::pdf::is_rectangle_path(p.segments);
      (void)vostrel::pdf::path_stroke_bounds(p);
    }
  }
  return 0;
}
