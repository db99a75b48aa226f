// A whole presentation package from arbitrary bytes, through the structured
// reading (with its plain fallback) and the plain reading, under small limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/pptx/pptx_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vostrel::ExtractOptions options;
  options.limits.max_expanded_bytes = 8 << 20;
  options.limits.max_output_bytes = 8 << 20;
  options.limits.max_blocks = 5000;
  const vostrel::pptx::PptxExtractor backend;
  (void)backend.extract_structured(bytes, "fuzz.pptx", options);
  (void)backend.extract(bytes, "fuzz.pptx");
  return 0;
}
