/*
 * Checks an ICC profile's header signature and colour space against the component count the caller
 * gives, then returns its header fields together with the bytes, or nothing when a check fails.
 */
#include "pdf_engine/filters.h"

namespace vostrel::pdf {

std::optional<IccProfile> parse_icc_profile(std::string bytes, std::uint8_t components) {
  if (bytes.size() < 128 || bytes.compare(36, 4, "acsp") != 0) return std::nullopt;
  const std::string cs = bytes.substr(16, 4);
  // A colour space other than these five passes with any component count.
  if ((cs == "GRAY" && components != 1) || ((cs == "RGB " || cs == "Lab " || cs == "XYZ ") && components != 3) ||
      (cs == "CMYK" && components != 4))
    return std::nullopt;
  IccProfile p;
  p.version = (std::uint32_t{static_cast<unsigned char>(bytes[8])} << 24) |
              (std::uint32_t{static_cast<unsigned char>(bytes[9])} << 16) |
              (std::uint32_t{static_cast<unsigned char>(bytes[10])} << 8) | static_cast<unsigned char>(bytes[11]);
  p.device_class = bytes.substr(12, 4);
  p.color_space = cs;
  p.connection_space = bytes.substr(20, 4);
  p.components = components;
  // Moved last, because the fields above are read out of `bytes`.
  p.bytes = SharedBytes(std::move(bytes));
  return p;
}

}  // namespace vostrel::pdf
