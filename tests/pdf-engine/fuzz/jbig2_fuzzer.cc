// libFuzzer entry: JBIG2 pages. Bytes 0-1 give the length of the global
// segments that follow (big-endian, cut to what is there); the rest is the
// page's segments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_engine/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t split = std::min<std::size_t>(static_cast<std::size_t>((data[0] << 8) | data[1]), all.size());
  (void)vostrel::pdf::decode_jbig2(all.substr(split), all.substr(0, split), 64, 64);
  return 0;
}
