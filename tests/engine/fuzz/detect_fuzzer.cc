// Format detection and the document probe over arbitrary bytes, with small
// budgets so that expansion stops early.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/detect.h"
#include "engine/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vostrel::engine::detect_format(bytes);
  static const vostrel::engine::ExtractorRegistry registry({});
  vostrel::ExtractOptions options;
  options.limits.max_expanded_bytes = 1 << 22;
  options.limits.max_blocks = 1000;
  for (std::string_view ext : {"", "pdf"}) (void)vostrel::engine::probe_document(bytes, ext, options, registry);
  return 0;
}
