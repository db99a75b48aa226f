#pragma once
// Image assets: the signature table shared by the driver and format
// detection, header reading (width and height without decoding), and
// `add_image_asset`, the one place where an Asset is built.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document/document.h"
#include "document/options.h"

namespace vostrel::engine {

enum class ImageFormat : uint8_t {
  kPng = 0,
  kJpg = 1,
  kGif = 2,
  kWebp = 3,
  kPnm = 4,  // the whole portable-anymap family, P1 to P7; named "pbm"
  kTiff = 5,
  kTga = 6,
  kDds = 7,
  kBmp = 8,
  kIco = 9,
  kHdr = 10,
  kExr = 11,
  kFarbfeld = 12,  // named "ff"
  kAvif = 13,
  kQoi = 14,
  kPcx = 15,
};
inline constexpr size_t kImageFormatCount = 16;

// The format's name: its asset file extension and an image document's format.
std::string_view image_format_name(ImageFormat format);
std::string_view image_format_mime(ImageFormat format);

struct ImageSignature {
  std::string_view magic;
  std::string_view mask;  // shorter than the magic: missing mask bytes are FF
  ImageFormat format;
};
// The 22 rows, tried in order; the first match wins.
extern const std::array<ImageSignature, 22> kImageSignatures;

// The format of the first matching signature row, or none.
std::optional<ImageFormat> match_image_signature(std::string_view bytes);

// Header readers never allocate in proportion to the input and never look
// further into it than this; a header that needs more is unreadable.
inline constexpr uint64_t kImageHeaderAllocationLimit = 16ull << 20;

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The picture's size from its header, read as `format` (TGA and PCX have no
// reader). Guarded with the depth raised: a crash, a damaged or cut header, a
// zero width or height all give none.
std::optional<ImageSize> image_dimensions(std::string_view bytes, ImageFormat format);

// Adds the picture to `doc` and returns its asset id (BLAKE3 hex of the
// bytes). A picture already present returns its id and changes nothing.
// Never fails; problems become diagnostics (status "partial"):
//   "asset_budget_exceeded" (no location), over max_assets or max_asset_bytes: none;
//   "image_pixel_limit_exceeded" (the id), width x height over max_image_pixels: none;
//   "unsupported_or_damaged_image" (the id), no signature or unreadable size:
//     the asset is kept ("bin" and application/octet-stream without a
//     signature), without width and height.
std::optional<std::string> add_image_asset(Document& doc, std::string bytes, bool derived,
                                           const ExtractOptions& options);

// Image header readers, one per format, exposed for tests: the size or none.
namespace image_headers {
std::optional<ImageSize> read_header(std::string_view bytes, ImageFormat format);
}

}  // namespace vostrel::engine
