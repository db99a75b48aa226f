// libFuzzer entry: JPEG 2000 images. Byte 0 picks the dictionary's colour
// space (absent, DeviceRGB, DeviceGray, DeviceCMYK or Indexed with a 16-entry
// palette); the rest is the JP2 file or codestream.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_engine/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  namespace pdf = vostrel::pdf;
  static const pdf::IndexedPalette kPalette{std::string(48, '\x40'), 3, nullptr, pdf::PixelFormat::kRgb};
  pdf::JpxDictionary dict;
  dict.width = 16;
  dict.height = 16;
  switch (data[0] % 5) {
    case 0: dict.color_space_absent = true; break;
    case 1: dict.color_space.kind = pdf::ColorSpaceKind::kDeviceRgb; break;
    case 2: dict.color_space.kind = pdf::ColorSpaceKind::kDeviceGray; break;
    case 3: dict.color_space.kind = pdf::ColorSpaceKind::kDeviceCmyk; break;
    default:
      dict.color_space.kind = pdf::ColorSpaceKind::kIndexed;
      dict.indexed_palette = &kPalette;
      break;
  }
  (void)pdf::decode_jpx(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), dict);
  return 0;
}
