// Lenient ZIP reader: recovery from damaged directories and local headers.
#include <cstddef>
#include <cstdint>

#include "container/zip/lenient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto archive = vostrel::zip::LenientArchive::open({data, size});
  if (!archive.ok()) return 0;
  for (size_t i = 0; i < archive->size() && i < 64; ++i) {
    auto reader = archive->open_entry(i, "secret");
    if (reader.ok()) (void)vostrel::zip::read_to_string(**reader, 1 << 20);
  }
  return 0;
}
