// XLS workbooks: compound files as they come, and anything else as a BIFF8
// workbook stream wrapped into a compound file, through the preflight, the
// reader and the rendering.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/cfb_builder.h"
#include "extractor/sheet/fuzz/fuzz_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    vostrel::sheet::fuzz_workbook(input);
    return 0;
  }
  (void)vostrel::sheet::estimate_xls_workbook(input);
  vostrel::testing::CfbBuilder cfb;
  cfb.add_stream("Workbook", input);
  vostrel::sheet::fuzz_workbook(cfb.build());
  return 0;
}
