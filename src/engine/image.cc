#include "engine/image.h"

#include <algorithm>

#include "engine/guard.h"
#include "util/blake3.h"
#include "util/checked_math.h"

namespace vostrel::engine {
namespace {

using namespace std::string_view_literals;

struct FormatInfo {
  std::string_view name;
  std::string_view mime;
};

constexpr std::array<FormatInfo, kImageFormatCount> kFormats = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"pbm", "image/x-portable-anymap"},
    {"tiff", "image/tiff"},
    {"tga", "image/x-targa"},
    {"dds", "image/vnd-ms.dds"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"hdr", "image/vnd.radiance"},
    {"exr", "image/x-exr"},
    {"ff", "application/octet-stream"},
    {"avif", "image/avif"},
    {"qoi", "image/x-qoi"},
    {"pcx", "image/vnd.zbrush.pcx"},
}};

constexpr std::string_view kUnknownExtension = "bin";
constexpr std::string_view kUnknownMime = "application/octet-stream";

bool signature_matches(std::string_view bytes, const ImageSignature& sig) {
  if (bytes.size() < sig.magic.size()) return false;
  for (size_t i = 0; i < sig.magic.size(); ++i) {
    const uint8_t mask = i < sig.mask.size() ? static_cast<uint8_t>(sig.mask[i]) : 0xFF;
    if ((static_cast<uint8_t>(bytes[i]) & mask) != static_cast<uint8_t>(sig.magic[i])) return false;
  }
  return true;
}

}  // namespace

const std::array<ImageSignature, 22> kImageSignatures = {{
    {"\x89PNG\r\n\x1a\n"sv, ""sv, ImageFormat::kPng},
    {"\xFF\xD8\xFF"sv, ""sv, ImageFormat::kJpg},
    {"GIF89a"sv, ""sv, ImageFormat::kGif},
    {"GIF87a"sv, ""sv, ImageFormat::kGif},
    {"RIFF\0\0\0\0WEBP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0"sv, ImageFormat::kWebp},
    {"MM\0\x2A"sv, ""sv, ImageFormat::kTiff},
    {"II\x2A\0"sv, ""sv, ImageFormat::kTiff},
    {"DDS "sv, ""sv, ImageFormat::kDds},
    {"BM"sv, ""sv, ImageFormat::kBmp},
    {"\0\0\x01\0"sv, ""sv, ImageFormat::kIco},
    {"#?RADIANCE"sv, ""sv, ImageFormat::kHdr},
    // Only the first two bytes of the box size must be zero.
    {"\0\0\0\0ftypavif"sv, "\xFF\xFF\0\0"sv, ImageFormat::kAvif},
    {"\x76\x2F\x31\x01"sv, ""sv, ImageFormat::kExr},
    {"qoif"sv, ""sv, ImageFormat::kQoi},
    {"P1"sv, ""sv, ImageFormat::kPnm},
    {"P2"sv, ""sv, ImageFormat::kPnm},
    {"P3"sv, ""sv, ImageFormat::kPnm},
    {"P4"sv, ""sv, ImageFormat::kPnm},
    {"P5"sv, ""sv, ImageFormat::kPnm},
    {"P6"sv, ""sv, ImageFormat::kPnm},
    {"P7"sv, ""sv, ImageFormat::kPnm},
    {"farbfeld"sv, ""sv, ImageFormat::kFarbfeld},
}};

std::string_view image_format_name(ImageFormat format) {
  return kFormats[static_cast<size_t>(format)].name;
}
std::string_view image_format_mime(ImageFormat format) {
  return kFormats[static_cast<size_t>(format)].mime;
}

std::optional<ImageFormat> match_image_signature(std::string_view bytes) {
  for (const ImageSignature& sig : kImageSignatures) {
    if (signature_matches(bytes, sig)) return sig.format;
  }
  return std::nullopt;
}

std::optional<ImageSize> image_dimensions(std::string_view bytes, ImageFormat format) {
  std::optional<std::optional<ImageSize>> size =
      guarded_call([&] { return image_headers::read_header(bytes, format); });
  if (!size || !*size) return std::nullopt;
  if ((*size)->width == 0 || (*size)->height == 0) return std::nullopt;
  return **size;
}

std::optional<std::string> add_image_asset(Document& doc, std::string bytes, bool derived,
                                           const ExtractOptions& options) {
  std::string id = blake3_hex(bytes);
  if (std::any_of(doc.assets.begin(), doc.assets.end(),
                  [&](const Asset& a) { return a.id == id; })) {
    return id;
  }
  uint64_t total = 0;
  for (const Asset& a : doc.assets) total = saturating_add(total, a.size);
  const Limits& limits = options.limits;
  if (doc.assets.size() >= limits.max_assets ||
      saturating_add(total, bytes.size()) > limits.max_asset_bytes) {
    mark_partial(doc, "asset_budget_exceeded");
    return std::nullopt;
  }

  Asset asset;
  std::string_view extension = kUnknownExtension;
  std::string_view mime = kUnknownMime;
  if (std::optional<ImageFormat> format = match_image_signature(bytes)) {
    extension = image_format_name(*format);
    mime = image_format_mime(*format);
    if (std::optional<ImageSize> size = image_dimensions(bytes, *format)) {
      if (uint64_t{size->width} * uint64_t{size->height} > limits.max_image_pixels) {
        mark_partial(doc, "image_pixel_limit_exceeded", id);
        return std::nullopt;
      }
      asset.width = size->width;
      asset.height = size->height;
    } else {
      mark_partial(doc, "unsupported_or_damaged_image", id);
    }
  } else {
    mark_partial(doc, "unsupported_or_damaged_image", id);
  }
  asset.id = id;
  asset.hash = id;
  asset.filename = id + "." + std::string(extension);
  asset.mime_type = std::string(mime);
  asset.size = bytes.size();
  asset.derived = derived;
  asset.bytes = std::move(bytes);
  doc.assets.push_back(std::move(asset));
  return id;
}

}  // namespace vostrel::engine
