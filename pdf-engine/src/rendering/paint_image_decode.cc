// The raster of an image XObject or inline image: decoded to 8-bit RGBA and
// masked (explicit /Mask, colour key, /SMask, JPEG 2000 opacity), then
// premultiplied. Kept apart from the drawing so that the image library's
// headers and the canvas's never meet in one file.
#include "rendering/paint_image_decode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf_engine/color_resolve.h"
#include "pdf_engine/image_codecs.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/image_mask.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/log.h"
#include "rendering/resample_alloc.h"

namespace vostrel::pdf {
namespace {

constexpr const char* kTarget = "nurvi_native_pdf::rendering";

void warn(std::string message) { log_write(LogLevel::kWarn, kTarget, std::move(message)); }
void trace(std::string message) {
  if (log_enabled(LogLevel::kTrace, kTarget)) log_write(LogLevel::kTrace, kTarget, std::move(message));
}

using Raster = ImageRaster;

// 8-bit layouts to straight R, G, B, A; nothing for deeper layouts or a
// short sample buffer.
std::optional<Raster> to_rgba(const PixelImage& image) {
  const std::uint32_t channels = layout_channels(image.layout);
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  const bool eight_bit = image.layout == PixelLayout::kGray8 || image.layout == PixelLayout::kGrayAlpha8 ||
                         image.layout == PixelLayout::kRgb8 || image.layout == PixelLayout::kRgba8;
  if (!eight_bit || pixels == 0 || image.samples.size() / channels < pixels) return std::nullopt;
  Raster out{image.width, image.height, {}};
  if (!try_resize_zeroed(out.bytes, static_cast<std::size_t>(pixels * 4))) return std::nullopt;
  const auto* in = reinterpret_cast<const std::uint8_t*>(image.samples.data());
  for (std::uint64_t p = 0; p < pixels; ++p) {
    const std::uint8_t* s = in + p * channels;
    std::uint8_t* d = out.bytes.data() + p * 4;
    switch (image.layout) {
      case PixelLayout::kGray8: d[0] = d[1] = d[2] = s[0]; d[3] = 255; break;
      case PixelLayout::kGrayAlpha8: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
      case PixelLayout::kRgb8: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; break;
      default: std::memcpy(d, s, 4); break;
    }
  }
  return out;
}

// One grey byte a pixel (Rec. 601 luma of colour layouts); nothing as above.
std::optional<Raster> to_gray(const PixelImage& image) {
  const std::uint32_t channels = layout_channels(image.layout);
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  const bool eight_bit = image.layout == PixelLayout::kGray8 || image.layout == PixelLayout::kGrayAlpha8 ||
                         image.layout == PixelLayout::kRgb8 || image.layout == PixelLayout::kRgba8;
  if (!eight_bit || image.samples.size() / std::max<std::uint32_t>(1, channels) < pixels) return std::nullopt;
  Raster out{image.width, image.height, {}};
  if (!try_resize_zeroed(out.bytes, static_cast<std::size_t>(pixels))) return std::nullopt;
  const auto* in = reinterpret_cast<const std::uint8_t*>(image.samples.data());
  const bool colour = channels >= 3;
  for (std::uint64_t p = 0; p < pixels; ++p) {
    const std::uint8_t* s = in + p * channels;
    out.bytes[p] = colour ? static_cast<std::uint8_t>((299u * s[0] + 587u * s[1] + 114u * s[2] + 500u) / 1000u) : s[0];
  }
  return out;
}

// A mask or soft-mask image as grey bytes; nothing on any failure.
std::optional<Raster> decode_gray(PdfDocument& doc, const PdfObject& object, std::optional<ObjectRef> ref,
                                  const PdfDictionary& color_spaces, const PdfDictionary** dict_out = nullptr) {
  auto decoded = decode_image_xobject(doc, object, ref, &color_spaces);
  if (!decoded.ok()) return std::nullopt;
  if (dict_out != nullptr) *dict_out = object.dict_view();
  auto pixels = decode_image_pixels(decoded.value());
  if (!pixels.ok()) return std::nullopt;
  return to_gray(pixels.value());
}

std::uint32_t color_key_components(const ImageColorSpace& cs) {
  switch (cs.kind) {
    case ColorSpaceKind::kDeviceRgb: case ColorSpaceKind::kCalRgb: case ColorSpaceKind::kLab: return 3;
    case ColorSpaceKind::kDeviceCmyk: case ColorSpaceKind::kDeviceN: return 4;
    case ColorSpaceKind::kDeviceGray: case ColorSpaceKind::kCalGray: case ColorSpaceKind::kIndexed:
    case ColorSpaceKind::kSeparation: return 1;
    case ColorSpaceKind::kIccBased: return static_cast<std::uint32_t>(std::min<std::uint64_t>(cs.icc_components, 4));
    case ColorSpaceKind::kPattern: return 0;
  }
  return 0;
}

std::span<const std::uint8_t> byte_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A stencil /Mask that the image decoder refused: its packed rows read
// directly (Group 4 coded data decoded first).
void apply_stencil_fallback(PdfDocument& doc, const PdfObject& mask, ObjectRef ref, Raster& image) {
  const PdfDictionary* dict = mask.as_stream() != nullptr ? mask.dict_view() : nullptr;
  if (dict == nullptr) return;
  const PdfObject* flag = dict->get("ImageMask");
  if (flag == nullptr || flag->as_bool() == nullptr || !*flag->as_bool()) return;
  auto mw = read_mask_dimension(*dict, "Width", doc);
  auto mh = read_mask_dimension(*dict, "Height", doc);
  if (!mw.ok() || !mh.ok()) return;
  auto data = decode_stream(doc, mask, ref.id, ref.generation);
  if (!data.ok()) return;
  std::string packed = std::move(data).value();
  const std::uint64_t row = (std::uint64_t{mw.value()} + 7) / 8;
  const PdfObject* parms = dict->get("DecodeParms");
  const PdfDictionary* pd = parms != nullptr ? parms->as_dictionary() : nullptr;
  const PdfObject* k = pd != nullptr ? pd->get("K") : nullptr;
  if (packed.size() < row * mh.value() / 2 && k != nullptr && k->as_integer() != nullptr && *k->as_integer() == -1) {
    CcittParams params;
    params.k = -1;
    params.columns = mw.value();
    params.rows = mh.value();
    auto decoded = decode_ccitt(packed, params);
    if (decoded.ok()) {
      std::string rows = std::move(decoded.value().packed);
      for (char& c : rows) c = static_cast<char>(~static_cast<unsigned char>(c));
      trace(fmt::format("CCITT Group4 decompressed mask: {} \u2192 {} bytes", packed.size(), rows.size()));
      packed = std::move(rows);
    } else {
      report_degraded("decode_ccitt_image_mask", decoded.error());
    }
  }
  apply_stencil_mask(image.bytes, image.width, image.height, byte_span(packed), mw.value(), mh.value(),
                     stencil_decode_inverted(dict->get("Decode")));
  trace(fmt::format("Applied stencil ImageMask ({}x{}) to image ({}x{})", mw.value(), mh.value(), image.width,
                    image.height));
}

void apply_explicit_mask(PdfDocument& doc, ObjectRef ref, const PdfDictionary& color_spaces, Raster& image) {
  auto loaded = load_object(doc, ref);
  if (!loaded.ok()) return;
  const PdfObject& mask = loaded.value();
  auto decoded = decode_image_xobject(doc, mask, ref, &color_spaces);
  if (!decoded.ok()) {
    apply_stencil_fallback(doc, mask, ref, image);
    return;
  }
  auto pixels = decode_image_pixels(decoded.value());
  if (!pixels.ok()) return;
  const auto gray = to_gray(pixels.value());
  if (!gray) return;
  const PdfDictionary* dict = mask.dict_view();
  const PdfObject* flag = dict != nullptr ? dict->get("ImageMask") : nullptr;
  const std::uint8_t invert = flag != nullptr && flag->as_bool() != nullptr && *flag->as_bool() ? 255 : 0;
  if (gray->width == 0 || gray->height == 0) {
    warn(fmt::format("Ignoring image Mask: it is {}x{} and carries no sample to test", gray->width, gray->height));
    return;
  }
  (void)apply_sampled_mask(image.bytes, image.width, image.height, gray->bytes, gray->width, gray->height, invert);
  trace(fmt::format("Applied image Mask ({}x{}) to image ({}x{})", gray->width, gray->height, image.width,
                    image.height));
}

void apply_color_key_mask(const DecodedImage& decoded, const PdfArray& array, Raster& image) {
  const std::uint32_t n = color_key_components(decoded.color_space);
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (decoded.color_space.kind == ColorSpaceKind::kIndexed) {
    if (!decoded.index_plane) {
      warn("Skipping colour-key /Mask: no raw index plane recorded for this Indexed image (JPX-coded Indexed images "
           "are not yet covered)");
      return;
    }
    const auto ranges = parse_color_key_ranges(array, n);
    if (!ranges) {
      warn(fmt::format("Ignoring malformed color-key /Mask array (ncomp={})", n));
      return;
    }
    if (decoded.index_plane->size() < pixels) {
      warn("color-key /Mask: index buffer too small, skipping");
      return;
    }
    (void)apply_color_key(image.bytes, image.width, image.height, byte_span(*decoded.index_plane), *ranges);
    return;
  }
  if (!decoded.raw_samples && !decoded.samples_are_raw) {
    warn("Skipping colour-key /Mask: the stored samples are no longer in the raw sample space the mask ranges are "
         "expressed in");
    return;
  }
  const auto ranges = parse_color_key_ranges(array, n);
  if (!ranges) {
    warn(fmt::format("Ignoring malformed color-key /Mask array (ncomp={})", n));
    return;
  }
  const std::string* source = nullptr;
  if (decoded.raw_samples) {
    if (decoded.raw_samples->size() != std::uint64_t{n} * decoded.width * decoded.height) {
      warn(fmt::format("color-key /Mask: {} ranges do not fit the image's raw samples, skipping", n));
      return;
    }
    source = &*decoded.raw_samples;
  } else {
    const auto* raw = std::get_if<RawImageData>(&decoded.data);
    if (raw == nullptr) {
      warn("color-key /Mask: non-raw (e.g. JPEG) image, skipping");
      return;
    }
    const std::uint32_t layout_components = channel_count(raw->format);
    if (decoded.bits_per_component != 8 || layout_components != n) {
      warn(fmt::format("color-key /Mask: unsupported layout (bpc={}, bpp={}, ncomp={}), skipping",
                       decoded.bits_per_component, layout_components, n));
      return;
    }
    source = &raw->bytes;
  }
  if (source->size() < std::uint64_t{n} * pixels) {
    warn("color-key /Mask: sample buffer too small, skipping");
    return;
  }
  (void)apply_color_key(image.bytes, image.width, image.height, byte_span(*source), *ranges);
}

// Below this many samples a soft mask takes the general decode.
constexpr std::uint64_t kLargeBilevelSoftMaskPixels = 16'777'216;

// A large 1-bit DeviceGray soft mask is looked up only at the image's
// nearest-neighbour points, and its samples are 0 or 255, so it acts as a
// stencil: it is read from its packed rows as one. Expanding a 35000 × 4000
// mask to grey bytes for a 2 × 2 image costs seconds and hundreds of MB per
// draw. False, image untouched, when the mask is not of this plain kind; the
// general path takes it then.
bool apply_large_bilevel_soft_mask(PdfDocument& doc, const PdfObject& object, ObjectRef ref,
                                   const PdfDictionary& color_spaces, Raster& image) {
  const PdfDictionary* dict = object.as_stream() != nullptr ? object.dict_view() : nullptr;
  if (dict == nullptr) return false;
  // Most soft masks are small: their dictionary is read once, by the general
  // path, which a cheap look at the stated size sends them to.
  const PdfObject* w = dict->get("Width");
  const PdfObject* h = dict->get("Height");
  if (w == nullptr || h == nullptr || w->as_integer() == nullptr || h->as_integer() == nullptr ||
      *w->as_integer() <= 0 || *h->as_integer() <= 0 ||
      static_cast<double>(*w->as_integer()) * static_cast<double>(*h->as_integer()) <=
          static_cast<double>(kLargeBilevelSoftMaskPixels))
    return false;
  auto info = read_image_dict(*dict, doc, &color_spaces);
  if (!info.ok()) return false;
  const ImageDictInfo& i = info.value();
  if (i.bits_per_component != 1 || i.image_mask || i.color_space.kind != ColorSpaceKind::kDeviceGray ||
      i.has_ccitt || i.has_jbig2 || i.has_jpx || i.dct_alone || i.dct_in_chain)
    return false;
  bool inverted = false;
  if (const PdfObject* d = dict->get("Decode"); d != nullptr) {
    const PdfArray* a = d->as_array();
    if (a == nullptr || a->size() != 2 || (*a)[0].as_integer() == nullptr || (*a)[1].as_integer() == nullptr)
      return false;
    const std::int64_t d0 = *(*a)[0].as_integer(), d1 = *(*a)[1].as_integer();
    if (d0 == 1 && d1 == 0) inverted = true;
    else if (!(d0 == 0 && d1 == 1)) return false;
  }
  const std::uint64_t row_bytes = (std::uint64_t{i.width} + 7) / 8;
  // The expected size, as the image decoder passes it: sample data may
  // compress far beyond the general ratio check.
  auto data = decode_stream(doc, object, ref.id, ref.generation, row_bytes * i.height);
  if (!data.ok()) return false;
  // Short data is padded by the general path; leave that case to it.
  if (data.value().size() / row_bytes < i.height) return false;
  // Grey 255 (a 1 bit, or a 0 bit under /Decode [1 0]) keeps the alpha,
  // grey 0 clears it: a stencil that keeps (bit = 0) XOR !inverted.
  apply_stencil_mask(image.bytes, image.width, image.height, byte_span(data.value()), i.width, i.height, !inverted);
  return true;
}

void apply_soft_mask(PdfDocument& doc, const PdfObject& entry, const PdfDictionary& color_spaces, Raster& image) {
  std::optional<ObjectRef> ref;
  PdfObject object = entry;
  if (const ObjectRef* r = entry.as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return;
    object = std::move(loaded).value();
    ref = *r;
  }
  if (ref && apply_large_bilevel_soft_mask(doc, object, *ref, color_spaces, image)) return;
  const auto gray = decode_gray(doc, object, ref, color_spaces);
  // A soft mask without samples has nothing to look up: it is passed over.
  if (!gray || gray->width == 0 || gray->height == 0) return;
  (void)apply_sampled_mask(image.bytes, image.width, image.height, gray->bytes, gray->width, gray->height, 0);
}

// A Separation or DeviceN image through its tint transform, as its fills
// are painted: from the decoder's samples, or from `grey` (one tint a
// pixel). None when there are none or the transform cannot be used.
std::optional<Raster> tinted_rgba(PageRenderer& renderer, PdfDocument& doc, const DecodedImage& image,
                                  const std::string* grey = nullptr) {
  if (!image.tint_space || (grey == nullptr && !image.tint_samples)) return std::nullopt;
  const std::string& samples = grey != nullptr ? *grey : *image.tint_samples;
  const std::uint32_t colorants = grey != nullptr ? 1 : image.tint_colorants;
  auto rgba = tint_samples_to_rgba(renderer, doc, *image.tint_space, samples, colorants,
                                   std::uint64_t{image.width} * image.height, image.rendering_intent);
  if (!rgba) return std::nullopt;
  return Raster{image.width, image.height, std::move(*rgba)};
}

// The decoders may widen bilevel samples to bytes; the dictionary keeps
// the depth they came in.
void mark_bilevel(const PdfObject& image, const DecodedImage& decoded, Raster& img) {
  const PdfDictionary* dict = image.dict_view();
  const PdfObject* depth = dict != nullptr ? dict->get("BitsPerComponent") : nullptr;
  img.bilevel = decoded.bits_per_component == 1 || decoded.ccitt_params.has_value() ||
                (depth != nullptr && depth->as_integer() != nullptr && *depth->as_integer() == 1);
}

}  // namespace

PdfResult<ImageRaster> prepare_image_raster(PageRenderer& renderer, PdfDocument& doc, const PdfObject& image,
                                            std::optional<ObjectRef> image_ref,
                                            const std::map<std::string, PdfObject>& color_space_map,
                                            const std::optional<PdfObject>& soft_mask,
                                            const std::optional<PdfObject>& mask) {
  PdfDictionary color_spaces;
  for (const auto& [name, space] : color_space_map) color_spaces.set(name, space);
  auto decoded = decode_image_xobject(doc, image, image_ref, &color_spaces);
  if (!decoded.ok()) return decoded.error();
  std::optional<Raster> raster = tinted_rgba(renderer, doc, decoded.value());
  if (!raster) {
    auto pixels = decode_image_pixels(decoded.value());
    if (!pixels.ok()) return pixels.error();
    // Grey samples with nothing to mask them or map their tints stay grey
    // (premultiplying an opaque pixel changes nothing).
    const PixelImage& p = pixels.value();
    const std::uint64_t count = std::uint64_t{p.width} * p.height;
    if (p.layout == PixelLayout::kGray8 && !decoded.value().tint_space && !mask && !soft_mask &&
        !decoded.value().alpha_from_data && count != 0 && p.samples.size() >= count) {
      Raster gray{p.width, p.height, {}};
      if (!try_resize_zeroed(gray.bytes, static_cast<std::size_t>(count))) {
        return PdfError::image_error("image pixels are in a layout the renderer cannot draw");
      }
      std::memcpy(gray.bytes.data(), p.samples.data(), static_cast<std::size_t>(count));
      gray.opaque_gray = true;
      mark_bilevel(image, decoded.value(), gray);
      return gray;
    }
    raster = to_rgba(pixels.value());
    // A Separation image decoded as grey (DCT data) holds its tints there.
    if (raster && decoded.value().tint_space && pixels.value().layout == PixelLayout::kGray8)
      if (auto tinted = tinted_rgba(renderer, doc, decoded.value(), &pixels.value().samples)) raster = std::move(tinted);
  }
  if (!raster) return PdfError::image_error("image pixels are in a layout the renderer cannot draw");
  Raster& img = *raster;

  if (mask) {
    if (const ObjectRef* r = mask->as_reference()) {
      apply_explicit_mask(doc, *r, color_spaces, img);
    } else if (const PdfArray* a = mask->as_array()) {
      apply_color_key_mask(decoded.value(), *a, img);
    }
  }
  if (soft_mask) apply_soft_mask(doc, *soft_mask, color_spaces, img);

  bool premultiplied = false;
  if (decoded.value().alpha_from_data) {
    const std::string& opacity = *decoded.value().alpha_from_data;
    if (apply_opacity_channel(img.bytes, byte_span(opacity), decoded.value().alpha_premultiplied)) {
      premultiplied = decoded.value().alpha_premultiplied;
    } else {
      warn("Ignoring /SMaskInData: the opacity channel does not match the image size");
    }
  }
  if (!premultiplied) premultiply_rgba(img.bytes);
  mark_bilevel(image, decoded.value(), img);
  return std::move(img);
}

}  // namespace vostrel::pdf
