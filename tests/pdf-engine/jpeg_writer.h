#pragma once
// Baseline JPEG files written by libjpeg for tests and benchmarks. libjpeg
// adds an Adobe segment (transform 0) to CMYK files.

#include <jpeglib.h>

#include <cstdlib>
#include <string>

namespace vostrel::pdf::testing {

// `samples` holds h rows of w × components bytes (1 gray, 3 RGB, 4 CMYK).
inline std::string encode_jpeg(const std::string& samples, int w, int h, int components, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(components);
  while (c.next_scanline < c.image_height) {
    auto* row = reinterpret_cast<JSAMPROW>(const_cast<char*>(samples.data()) + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string s(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return s;
}

}  // namespace vostrel::pdf::testing
