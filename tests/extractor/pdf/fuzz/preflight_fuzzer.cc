// libFuzzer entry: whole files through the PDF preflight, under the built-in
// ceiling and under a small one (which makes the limit paths reachable with
// small inputs). The verdict is not checked: only crashes, hangs and
// sanitizer reports count.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/pdf_preflight.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vostrel::extractor::preflight_pdf(bytes, 268435456, 100000);
  (void)vostrel::extractor::preflight_pdf(bytes, 65536, 10);
  return 0;
}
