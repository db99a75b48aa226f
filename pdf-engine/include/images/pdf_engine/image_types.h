#pragma once
// Sample payloads and colour facts shared by the image dictionary reader,
// the raster paths and the image codecs.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "pdf_engine/filters.h"

namespace vostrel::pdf {

// Every image buffer (samples, packed rows, pixels) stays at or below 256
// MiB: far above a 600 dpi A3 colour scan, low enough that a forged size in a
// few header bytes fails before memory is touched.
inline constexpr std::uint64_t kMaxImageBytes = 268435456;

// The channel layout of 8-bit samples; the numbers are stored values.
enum class PixelFormat : std::uint8_t { kRgb = 0, kGray = 1, kCmyk = 2 };

constexpr std::uint32_t channel_count(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb: return 3;
    case PixelFormat::kGray: return 1;
    case PixelFormat::kCmyk: return 4;
  }
  return 1;
}

// The kind of an image's colour space; the numbers are stored values.
enum class ColorSpaceKind : std::uint8_t {
  kDeviceRgb = 0, kDeviceGray = 1, kDeviceCmyk = 2, kIndexed = 3, kCalGray = 4, kCalRgb = 5,
  kLab = 6, kIccBased = 7, kSeparation = 8, kDeviceN = 9, kPattern = 10
};

struct ImageColorSpace {
  ColorSpaceKind kind = ColorSpaceKind::kDeviceRgb;
  // /N of an ICCBased space; 0 for every other kind.
  std::uint64_t icc_components = 0;
  friend bool operator==(const ImageColorSpace&, const ImageColorSpace&) = default;
};

// The resolved lookup table of an Indexed space (or of a JP2 file's own
// palette): `entries` holds components_per_entry bytes per entry.
struct IndexedPalette {
  std::string entries;
  std::uint64_t components_per_entry = 0;
  std::shared_ptr<const IccProfile> profile;
  PixelFormat base_format = PixelFormat::kRgb;
};

// Samples in `bytes`, laid out as `format`.
struct RawImageData {
  std::string bytes;
  PixelFormat format = PixelFormat::kGray;
};
// A DCTDecode image's JPEG file after its filter chain, still encoded.
struct JpegImageData {
  std::string bytes;
};
using ImageData = std::variant<RawImageData, JpegImageData>;

}  // namespace vostrel::pdf
