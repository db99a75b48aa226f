// Fuzz entry: HWP 5 record streams, read as a body section and as
// document information, with small limits so that inputs stay cheap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/hwp/hwp5_format.h"
#include "extractor/hwp/markdown_render.h"
#include "extractor/hwp/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::hwp;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ParseLimits limits;
  limits.max_items = 10000;
  auto section = parse_hwp5_section(bytes, 0, limits);
  if (section.ok()) {
    ReaderDocument doc;
    doc.sections.push_back(std::move(*section));
    (void)render_reader_markdown(doc, RenderSettings{}, 1 << 20);
  }
  (void)hwp5::parse_doc_info(bytes);
  return 0;
}
