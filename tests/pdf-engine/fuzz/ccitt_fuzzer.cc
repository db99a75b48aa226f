// libFuzzer entry: CCITT fax decoding and gray expansion. Byte 0 picks the
// group and flags, bytes 1-4 the columns and rows (big-endian, 16-bit each,
// rows 0xFFFF meaning none); the rest is the fax data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_engine/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  namespace pdf = vostrel::pdf;
  const std::uint8_t sel = data[0];
  pdf::CcittParams p;
  p.k = (sel & 3) == 0 ? -1 : (sel & 3) == 1 ? 0 : 4;
  p.encoded_byte_align = (sel & 4) != 0;
  p.black_is_1 = (sel & 8) != 0;
  p.columns = static_cast<std::uint32_t>((data[1] << 8) | data[2]);
  const auto rows = static_cast<std::uint32_t>((data[3] << 8) | data[4]);
  if (rows != 0xffff) p.rows = rows;
  const std::string in(reinterpret_cast<const char*>(data + 5), size - 5);
  auto img = pdf::decode_ccitt(in, p);
  if (img && p.rows) (void)pdf::expand_ccitt_to_grayscale(img->packed, p.columns, *p.rows);
  return 0;
}
