#pragma once
// Image decoding: the image dictionary read once (ImageDictInfo), the stream
// decoded along one of five paths (JPEG 2000, JBIG2, DCT, CCITT, general
// raster) into a DecodedImage, and that turned into displayable pixels
// (PixelImage). Every buffer stays at or below kMaxImageBytes; sizes are
// multiplied with overflow checks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/color.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/image_codecs.h"
#include "pdf_engine/image_types.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page_images.h"

namespace vostrel::pdf {

// ---- colour parameters ----

// The profile of an [/ICCBased stream] space whose /N is 1, 3 or 4 and whose
// data decodes (without decryption) to a profile that agrees with /N;
// nothing otherwise.
std::shared_ptr<const IccProfile> load_iccbased_profile(PdfDocument& doc, const PdfObject& color_space);

// ---- the image dictionary ----

struct ImageDictInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bits_per_component = 8;
  bool image_mask = false;
  ImageColorSpace color_space;
  PdfObject color_space_object;
  std::optional<IndexedPalette> palette;
  std::shared_ptr<const IccProfile> icc_profile;
  std::optional<CcittParams> ccitt_params;
  bool has_jbig2 = false;
  bool has_jpx = false;
  // No /ColorSpace, JPXDecode in the chain, not an image mask.
  bool color_space_absent = false;
  bool dct_alone = false;
  bool dct_in_chain = false;
  bool has_ccitt = false;
  RenderingIntent rendering_intent = RenderingIntent::kRelativeColorimetric;
};

// Filter names match as the filter chain matches them: full names in any
// letter case, inline abbreviations exactly. ImageError "Image missing
// /Width", "Image missing /Height", "Image missing /ColorSpace", "Unable to
// resolve Indexed color space palette"; load, decode and classification
// errors pass through.
PdfResult<ImageDictInfo> read_image_dict(const PdfDictionary& dict, PdfDocument& doc,
                                         const PdfDictionary* color_spaces);

// ---- raster unpacking ----

// The decoded length the stream should have (for the expansion-ratio test);
// nothing when it cannot be known. DecodeError on overflowing sizes.
PdfResult<std::optional<std::uint64_t>> expected_raster_len(const PdfDictionary& dict, std::uint32_t width,
                                                            std::uint32_t height, std::uint64_t components,
                                                            std::uint8_t bits);
// Big-endian 16-bit samples to the nearest 8-bit value; an odd last byte is
// ignored.
std::string reduce_16bit_samples(std::string_view data);
std::optional<std::uint64_t> devicen_colorant_count(const PdfObject& color_space);

struct DecodeRange {
  float min = 0, max = 1;
  friend bool operator==(const DecodeRange&, const DecodeRange&) = default;
};
// A direct array of exactly 2 × components numbers; nothing otherwise.
std::optional<std::vector<DecodeRange>> read_decode_ranges(const PdfObject* decode, std::uint64_t components);
// Nothing when every pair is exactly (0, 1).
std::optional<std::vector<DecodeRange>> drop_identity_decode(std::optional<std::vector<DecodeRange>> ranges);

// One byte per sample through per-component tables; nothing for depths
// other than 1, 2, 4, 8 or (with a warning) above kMaxImageBytes samples.
std::optional<std::string> unpack_samples(std::string_view data, std::uint32_t width, std::uint32_t height,
                                          std::uint64_t components, std::uint8_t bits,
                                          const std::optional<std::vector<DecodeRange>>& decode);
// The unscaled sample values, one byte each; for data unpack_samples took.
std::string unpack_raw_samples(std::string_view data, std::uint32_t width, std::uint32_t height,
                               std::uint64_t components, std::uint8_t bits);

PdfResult<std::string> expand_indexed_to_rgb(std::string_view indices, const IndexedPalette& palette,
                                             std::uint32_t width, std::uint32_t height, std::uint8_t bits,
                                             RenderingIntent intent);
PdfResult<std::string> unpack_palette_indices(std::string_view indices, std::uint32_t width, std::uint32_t height,
                                              std::uint8_t bits);
// One-byte indices (JPEG 2000's own palettes) to entry bytes; indices past
// the palette give zero bytes.
PdfResult<std::string> expand_index_bytes(std::string_view indices, std::string_view entries,
                                          std::uint64_t bytes_per_entry, std::uint32_t width,
                                          std::uint32_t height);

PdfError raster_dimensions_overflow_error();
PdfError raster_byte_count_overflow_error();
PdfError predictor_byte_count_overflow_error();
PdfError indexed_output_overflow_error(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// ---- image XObjects ----

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageColorSpace color_space;
  std::uint8_t bits_per_component = 8;
  ImageData data;
  std::optional<std::string> index_plane;
  std::optional<std::string> raw_samples;
  std::optional<std::string> alpha_from_data;
  bool alpha_premultiplied = false;
  std::optional<CcittParams> ccitt_params;
  Matrix matrix;
  std::optional<Rect> bbox;
  std::int32_t rotation_degrees = 0;
  std::shared_ptr<const IccProfile> icc_profile;
  bool samples_are_raw = false;
  bool decode_applied = false;
  RenderingIntent rendering_intent = RenderingIntent::kRelativeColorimetric;
  // The CCITT data was damaged and padded white, or no decoder could read it
  // and the image is a white stand-in: callers report it, since the picture
  // is not what the file holds.
  bool damaged = false;
  bool substituted = false;
  // The /Decode ranges of a DCT image (identity dropped), which
  // decode_image_pixels applies to the decoded samples: JPEG data is kept
  // encoded, so the mapping cannot be folded into `data`.
  std::optional<std::vector<DecodeRange>> jpeg_decode;
  // A Separation or DeviceN image: its colour space, and for raster data
  // its samples as 8-bit values with /Decode applied, `tint_colorants` a
  // pixel, for a caller that runs them through the tint transform. `data`
  // keeps the device reading (grey, or CMYK for four colorants).
  std::optional<PdfObject> tint_space;
  std::optional<std::string> tint_samples;
  std::uint32_t tint_colorants = 0;
};

// /SMaskInData as an Integer, directly or through one reference.
std::optional<std::int64_t> read_smask_in_data(const PdfDictionary& dict, PdfDocument& doc);
// The stream through decryption (with `ref`) and its whole filter chain.
PdfResult<std::string> decode_image_stream(PdfDocument& doc, const PdfObject& image, std::optional<ObjectRef> ref,
                                           std::optional<std::uint64_t> expected_len);
// A page image's stream and its stored bytes in plain form: decrypted where
// the document encrypts its streams, no filter run, so a caller may keep
// them as an image file. Fails when the XObject does not load ("XObject is
// not a stream" for anything but a stream) or does not decrypt.
struct StoredImage {
  PdfObject stream;              // an inline image's expanded stream
  std::optional<ObjectRef> ref;  // none for an inline image
  SharedBytes bytes;
};
PdfResult<StoredImage> stored_image(PdfDocument& doc, const PageImage& image);

// decode_image_xobject of what stored_image gave for `image`, with the
// colour spaces of the resources `image` was drawn with.
PdfResult<DecodedImage> decode_stored_image(PdfDocument& doc, const StoredImage& stored, const PageImage& image);

// One image XObject (or the stream of an inline image, without `ref`).
// ImageError "XObject is not a stream", "XObject missing /Subtype", "XObject
// subtype is not Image: {}"; every dictionary, stream and decoder failure
// passes through; no partial result.
PdfResult<DecodedImage> decode_image_xobject(PdfDocument& doc, const PdfObject& image, std::optional<ObjectRef> ref,
                                             const PdfDictionary* color_space_resources);

// ---- pixels ----

enum class PixelLayout : std::uint8_t {
  kGray8, kGrayAlpha8, kRgb8, kRgba8, kGray16, kGrayAlpha16, kRgb16, kRgba16, kRgbF32, kRgbaF32
};
std::uint32_t layout_channels(PixelLayout layout);

// A displayable raster, tagged sRGB. `samples` holds rows top to bottom,
// channels interleaved, at least width × height × channels samples.
struct PixelImage {
  PixelLayout layout = PixelLayout::kRgb8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string samples;
};

// Largest allocation the JPEG decoder may make for one image.
inline constexpr std::uint64_t kMaxJpegDecodeBytes = 536870912;

// DecodeError with the texts of each path; CCITT errors pass through.
PdfResult<PixelImage> decode_image_pixels(const DecodedImage& image);

// Whether a CMYK JPEG's bytes need inverting: an Adobe APP14 segment with
// transform 0 or 2 before the first SOS.
bool jpeg_needs_cmyk_inversion(std::string_view jpeg);

}  // namespace vostrel::pdf
