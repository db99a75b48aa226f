// Content sniffing of inputs: signatures and the gzip and bzip2 peeks, for
// each extension that lets the bytes decide.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vfs/input_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view ext : {"", "gz", "bz2"}) (void)vostrel::sniff_container(ext, bytes);
  return 0;
}
