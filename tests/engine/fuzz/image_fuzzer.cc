// Every image header reader over arbitrary bytes (the signature is not
// required, so each reader meets every input).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (size_t f = 0; f < vostrel::engine::kImageFormatCount; ++f)
    (void)vostrel::engine::image_headers::read_header(bytes, static_cast<vostrel::engine::ImageFormat>(f));
  return 0;
}
