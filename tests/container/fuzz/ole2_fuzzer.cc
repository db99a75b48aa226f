// Compound files: open, walk, read every stream.
#include <cstddef>
#include <cstdint>

#include "container/ole2/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cf = vostrel::ole2::CompoundFile::open({data, size});
  // Refused input is a normal result; a finding is a crash, a hang or a sanitizer report while
  // reading.
  if (!cf.ok()) return 0;
  for (const auto& e : cf->entries()) {
    if (e.type == vostrel::ole2::EntryType::kStream) (void)cf->read_stream(e);
  }
  return 0;
}
