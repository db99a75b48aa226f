/*
 * Turns the images drawn on a page into document assets and the blocks that refer to them.
 * append_page_image_blocks checks each image against the limits, fetches its stored bytes and
 * looks them up in the memo; on a miss the bytes are kept as a file or decoded and encoded as PNG,
 * then added as an asset. The memo and the engine's damage list are shared across calls:
 * conversion failures go into the list, and its count before and after a conversion decides
 * whether the result may be remembered.
 */
#include "extractor/structured_pdf/page_image_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

#include "engine/image.h"
#include "pdf_engine/damage.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/png_encode.h"
#include "util/blake3.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// Samples per pixel of a colour space, none when the stored data does not
// tell (DeviceN, Pattern), so the raw-size test cannot apply.
std::optional<std::uint64_t> components_of(const pdf::ImageColorSpace& cs) {
  // Indexed counts as one component because a pixel stores a single palette index, whatever the
  // palette's base space is. An ICC component count of 0 is treated as unknown.
  switch (cs.kind) {
    case pdf::ColorSpaceKind::kDeviceGray:
    case pdf::ColorSpaceKind::kCalGray:
    case pdf::ColorSpaceKind::kIndexed:
    case pdf::ColorSpaceKind::kSeparation: return 1;
    case pdf::ColorSpaceKind::kDeviceRgb:
    case pdf::ColorSpaceKind::kCalRgb:
    case pdf::ColorSpaceKind::kLab: return 3;
    case pdf::ColorSpaceKind::kDeviceCmyk: return 4;
    case pdf::ColorSpaceKind::kIccBased: return cs.icc_components == 0 ? std::nullopt : std::optional(cs.icc_components);
    default: return std::nullopt;
  }
}

// Unfiltered data of exactly h × ceil(w × components × bpc / 8) bytes is
// samples, never an image file, even when it starts like one.
bool is_raw_samples(const pdf::PageImage& image, std::uint64_t stored_length) {
  // The length of filtered data says nothing about the number of samples, so the size test applies
  // to unfiltered data alone.
  if (!image.filters.empty()) return false;
  const std::optional<std::uint64_t> components = components_of(image.color_space);
  if (!components) return false;
  // Each row is padded to a whole byte: 10 RGB pixels at 1 bit take 30 bits, so 4 bytes, and 5
  // such rows take 20. The 128-bit type keeps large dimensions from wrapping round to a false
  // match.
  const unsigned __int128 bits = static_cast<unsigned __int128>(image.width) * *components * image.bits_per_component;
  const unsigned __int128 raw = static_cast<unsigned __int128>(image.height) * ((bits + 7) / 8);
  return raw == stored_length;
}

// Drops the fraction, so 89.9 gives 89. Converting NaN or an out-of-range float to an integer is
// undefined in C++, hence the tests first. The upper bound is 2^31 because a float cannot hold
// 2^31 - 1 exactly.
std::int32_t whole_degrees(float rotation) {
  if (std::isnan(rotation)) return 0;
  if (rotation >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (rotation <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rotation);
}

// Straight 8-bit RGB of a decoded raster; alpha is dropped.
pdf::PdfResult<std::string> rgb8_of(const pdf::PixelImage& px) {
  const std::uint64_t count = std::uint64_t{px.width} * px.height;
  const std::uint32_t channels = pdf::layout_channels(px.layout);
  const bool eight_bit = px.layout == pdf::PixelLayout::kGray8 || px.layout == pdf::PixelLayout::kGrayAlpha8 ||
                         px.layout == pdf::PixelLayout::kRgb8 || px.layout == pdf::PixelLayout::kRgba8;
  if (!eight_bit) return pdf::PdfError::unsupported("pixel layout");
  // A short raster gives a short result, which the caller's length test refuses.
  const std::uint64_t have = std::min<std::uint64_t>(count, px.samples.size() / channels);
  std::string out;
  out.reserve(have * 3);
  // One or two channels mean gray, with or without alpha: the gray byte is written three times.
  // Otherwise the first three bytes of the pixel are copied, and the stride of i * channels steps
  // over any alpha.
  const bool gray = channels <= 2;
  for (std::uint64_t i = 0; i < have; ++i) {
    const char* p = px.samples.data() + i * channels;
    if (gray) {
      out.append(3, p[0]);
    } else {
      out.append(p, 3);
    }
  }
  return out;
}

// Callers check that pixels holds exactly w × h × channels bytes before coming here.
pdf::PdfResult<std::string> png_of(std::string_view pixels, std::uint32_t w, std::uint32_t h, pdf::PngColor color) {
  auto png = pdf::encode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size()), w, h, color);
  if (!png.ok()) return pdf::PdfError::image_error("Failed to encode PNG: " + png.error().message());
  return png;
}

// Tries the cheapest route first: stored bytes that are already an image file, then decoded 8-bit
// samples that can go straight to the PNG encoder, then a full pixel decode to RGB.
pdf::PdfResult<ImageAssetBytes> asset_bytes_of(pdf::PdfDocument& doc, const pdf::PageImage& image,
                                               const pdf::StoredImage& stored_image) {
  const std::string_view stored = stored_image.bytes.view();
  if (!is_raw_samples(image, stored.size()) && engine::match_image_signature(stored)) {
    return ImageAssetBytes{std::string(stored), false};
  }
  NURVI_PDF_ASSIGN_OR_RETURN(pdf::DecodedImage decoded, pdf::decode_stored_image(doc, stored_image, image));
  const std::uint32_t w = decoded.width;
  const std::uint32_t h = decoded.height;
  const std::uint64_t count = std::uint64_t{w} * h;
  // Samples of another depth, format or length are not refused here; they fall through to the
  // pixel decode below.
  if (const auto* raw = std::get_if<pdf::RawImageData>(&decoded.data); raw != nullptr && decoded.bits_per_component == 8) {
    if (raw->format == pdf::PixelFormat::kGray && raw->bytes.size() == count) {
      NURVI_PDF_ASSIGN_OR_RETURN(std::string png, png_of(raw->bytes, w, h, pdf::PngColor::kGray));
      return ImageAssetBytes{std::move(png), true};
    }
    if (raw->format == pdf::PixelFormat::kRgb && raw->bytes.size() == count * 3) {
      NURVI_PDF_ASSIGN_OR_RETURN(std::string png, png_of(raw->bytes, w, h, pdf::PngColor::kRgb));
      return ImageAssetBytes{std::move(png), true};
    }
  }
  decoded.bbox = image.bbox;
  decoded.rotation_degrees = whole_degrees(image.rotation);
  NURVI_PDF_ASSIGN_OR_RETURN(pdf::PixelImage px, pdf::decode_image_pixels(decoded));
  NURVI_PDF_ASSIGN_OR_RETURN(std::string rgb, rgb8_of(px));
  // Catches a short raster: a 2x2 RGBA image with only 12 sample bytes gives 3 pixels, so 9 bytes
  // of RGB where 12 are expected.
  if (rgb.size() != count * 3) {
    return pdf::PdfError::image_error("image buffer length " + std::to_string(rgb.size()) + " does not match " +
                                      std::to_string(w) + "x" + std::to_string(h) + " RGB image (" +
                                      std::to_string(count * 3) + " expected)");
  }
  NURVI_PDF_ASSIGN_OR_RETURN(std::string png, png_of(rgb, w, h, pdf::PngColor::kRgb));
  return ImageAssetBytes{std::move(png), true};
}

// Without a stream dictionary there is no key, and the image is then converted at each drawing.
std::optional<ImageAssetMemo::Key> memo_key(const pdf::PageImage& image, const pdf::StoredImage& stored) {
  const pdf::PdfDictionary* dict = stored.stream.dict_view();
  if (dict == nullptr) return std::nullopt;
  return ImageAssetMemo::Key{blake3_hex(stored.bytes.view()), *dict, image.color_space_resources, image.is_inline};
}

}  // namespace

pdf::PdfResult<ImageAssetBytes> image_asset_bytes(pdf::PdfDocument& doc, const pdf::PageImage& image) {
  NURVI_PDF_ASSIGN_OR_RETURN(const pdf::StoredImage stored_image, pdf::stored_image(doc, image));
  return asset_bytes_of(doc, image, stored_image);
}

// The hash only picks the bucket; comparing the whole key decides, since equal data may come with
// another dictionary or other colour spaces. The returned pointer refers into the bucket's vector,
// so a later remember may invalidate it.
const std::string* ImageAssetMemo::find(const Key& key) const {
  auto it = by_hash_.find(key.data_hash);
  if (it == by_hash_.end()) return nullptr;
  for (const auto& [k, id] : it->second) {
    if (k == key) return &id;
  }
  return nullptr;
}

void ImageAssetMemo::remember(Key key, std::string asset_id) {
  if (size_ >= kMaxEntries || find(key) != nullptr) return;
  // The hash is copied, not moved out of key, because the stored key must keep its own for the
  // comparison in find.
  std::string hash = key.data_hash;
  by_hash_[std::move(hash)].emplace_back(std::move(key), std::move(asset_id));
  ++size_;
}

void append_page_image_blocks(pdf::PdfDocument& doc, std::uint64_t page_index, Document& document,
                              const ExtractOptions& options, std::uint64_t paragraph_blocks,
                              const std::string& unit_id, ImageAssetMemo& memo, std::vector<Block>& out) {
  auto images = pdf::walk_page_images(doc, page_index);
  if (!images.ok()) {
    mark_partial(document, "pdf_image_enumeration_failed", unit_id);
    return;
  }
  const Limits& limits = options.limits;
  std::uint64_t made = 0;
  for (const pdf::PageImage& image : *images) {
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    // paragraph_blocks must already include whatever else counts, as made covers this call alone.
    // With max_blocks 100 and 98 blocks before, two images fit and the third is skipped. An
    // oversized image does not stop the smaller ones after it.
    if (pixels > limits.max_image_pixels || image.data_length > limits.max_asset_bytes ||
        paragraph_blocks + made >= limits.max_blocks) {
      mark_partial(document, "pdf_image_budget_exceeded", unit_id);
      continue;
    }
    // Fetched before the memo lookup because the key hashes these bytes. A failed fetch leaves no
    // key, and its error is reported in the conversion branch below.
    auto stored = pdf::stored_image(doc, image);
    std::optional<ImageAssetMemo::Key> key;
    if (stored.ok()) key = memo_key(image, *stored);
    const std::string* known = key ? memo.find(*key) : nullptr;
    std::optional<std::string> id;
    // A remembered id is used only if the document still holds that asset, so the block cannot
    // point at a missing one; otherwise the image is converted again.
    if (known != nullptr && std::any_of(document.assets.begin(), document.assets.end(),
                                        [&](const Asset& a) { return a.id == *known; })) {
      id = *known;
    } else {
      // Taken after the fetch, so the comparison below covers just what conversion and adding the
      // asset record.
      const std::uint64_t damage_before = doc.damage().recorded();
      auto bytes = stored.ok() ? asset_bytes_of(doc, image, *stored)
                               : pdf::PdfResult<ImageAssetBytes>(std::move(stored).error());
      if (!bytes.ok()) {
        // Reaches the manifest with the page and object through the damage list.
        const auto* xobject = std::get_if<pdf::XObjectImageSource>(&image.source);
        // An image that is not an XObject has no object reference, so its entry names the page
        // alone.
        doc.damage().record(pdf::Damage(pdf::DamageKind::kImageRefused, pdf::DamageSeverity::kLost)
                                .on_page(page_index)
                                .on_object(xobject ? std::optional<pdf::ObjectRef>(xobject->ref) : std::nullopt)
                                .because(bytes.error().message()));
        continue;
      }
      // A refused asset (its own diagnostic says why) leaves no block that
      // would point at nothing.
      id = engine::add_image_asset(document, std::move(bytes->bytes), bytes->derived, options);
      if (!id) continue;
      // The id is copied into the memo because the block below still needs it.
      if (key && doc.damage().recorded() == damage_before) memo.remember(std::move(*key), *id);
    }
    Block block("image", "");
    Inline inl;
    inl.kind = "image";
    inl.asset_id = std::move(*id);
    // Width and height are in pixels, while bbox gives the place and size on the page.
    inl.width = image.width;
    inl.height = image.height;
    block.inlines.push_back(std::move(inl));
    block.bbox = std::array<float, 4>{image.bbox.x, image.bbox.y, image.bbox.width, image.bbox.height};
    block.coordinate_space = "pdf_user_space_points";
    out.push_back(std::move(block));
    // Counted only once the block is appended, so skipped and failed images use up no block
    // budget.
    ++made;
  }
}

}  // namespace vostrel::extractor::structured_pdf
