/*
 * Decodes an image XObject or inline image into a DecodedImage, which holds raw pixels or
 * still-compressed JPEG bytes. stored_image fetches the stream along with its decrypted bytes, and
 * decode_stored_image passes that stream to decode_image_xobject. There the dictionary is read
 * first, one branch is taken by filter, and the closing lines settle the bit depth and whether the
 * samples still count as raw. The helpers pick channel counts and formats, fill up short data and
 * turn palette indices into tints. Image data found cut short is noted in the document's damage
 * list, and decoding goes on.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pdf_engine/damage.h"
#include "pdf_engine/encryption.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_resources.h"

namespace vostrel::pdf {

namespace {

constexpr std::string_view kImagesTarget = "nurvi_native_pdf::extractors::images";

// Gives the samples per pixel by kind alone. Indexed falls to the default of 1, which fits its
// single index per pixel, and Pattern gives 0, which pad_short_samples takes as nothing to
// measure. DeviceN is a flat 4 here, so code that needs its real count asks
// devicen_colorant_count.
std::uint64_t components_for(const ImageColorSpace& cs) {
  using K = ColorSpaceKind;
  switch (cs.kind) {
    case K::kDeviceRgb: case K::kCalRgb: case K::kLab: return 3;
    case K::kDeviceCmyk: case K::kDeviceN: return 4;
    case K::kIccBased: return cs.icc_components;
    case K::kPattern: return 0;
    default: return 1;
  }
}

// The format says how the bytes are labelled, not that they fit it. DeviceN is always kCmyk, even
// with two colorants, and an ICC space with a count other than 1 or 4 becomes kRgb. The raster
// branch therefore compares channel_count(format) with the real component count before it unpacks.
PixelFormat pixel_format_for(const ImageColorSpace& cs) {
  using K = ColorSpaceKind;
  switch (cs.kind) {
    case K::kDeviceGray: case K::kCalGray: case K::kSeparation: return PixelFormat::kGray;
    case K::kDeviceCmyk: case K::kDeviceN: return PixelFormat::kCmyk;
    case K::kIccBased:
      if (cs.icc_components == 1) return PixelFormat::kGray;
      if (cs.icc_components == 4) return PixelFormat::kCmyk;
      return PixelFormat::kRgb;
    default: return PixelFormat::kRgb;
  }
}

// The decoded /JBIG2Globals of the parameters that belong to JBIG2Decode;
// empty when there are none. Loading and decoding failures pass through.
// The decoded /JBIG2Globals, or nothing: globals that cannot be loaded or
// decoded are passed over, and the page decodes without them (a page that
// needs their symbols then fails in the decoder, with its own message).
std::string jbig2_globals(PdfDocument& doc, const PdfDictionary& dict) {
  const PdfObject* dp = dict.get("DecodeParms");
  std::optional<PdfObject> parms;
  if (dp) {
    auto loaded = resolve_object(doc, *dp);
    if (!loaded.ok()) return std::string();
    parms = std::move(loaded).value();
  }
  const std::vector<std::string> names = filter_names(dict.get("Filter"));
  const auto ref = jbig2_globals_ref(names, parms ? &*parms : nullptr);
  if (!ref) return std::string();
  auto globals = decode_stream(doc, *ref);
  if (!globals.ok()) return std::string();
  return std::move(globals).value();
}

// Checked against the dictionary's depth, so a 16-bit image fails it even after its samples have
// been reduced to 8 bits.
bool valid_unpack_depth(std::uint8_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// The palette entries of an Indexed image over a Separation or DeviceN base,
// one a pixel, for the caller's tint transform: read as device grey or CMYK
// they are not the colours the file means. None when an index falls outside
// the palette or the base is another space.
std::optional<std::string> palette_tints(const ImageDictInfo& info, std::string_view indices,
                                         std::optional<PdfObject>& base_out) {
  const PdfArray* a = info.color_space_object.as_array();
  if (a == nullptr || a->size() < 2) return std::nullopt;
  const PdfObject& base = (*a)[1];
  auto kind = classify_color_space(base);
  if (!kind.ok() || (kind->kind != ColorSpaceKind::kSeparation && kind->kind != ColorSpaceKind::kDeviceN))
    return std::nullopt;
  // The output takes n bytes for each pixel, where n is the size of one palette entry, that is,
  // one byte per colorant of the base.
  const std::uint64_t n = info.palette->components_per_entry;
  const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
  // Dividing the limit by the pixel count tests n * pixels without computing a product that could
  // overflow. The max with 1 keeps an image of zero pixels from dividing by zero.
  if (n == 0 || indices.size() < pixels || n > kMaxImageBytes / std::max<std::uint64_t>(pixels, 1))
    return std::nullopt;
  const std::string& entries = info.palette->entries;
  std::string out(static_cast<std::size_t>(pixels * n), '\0');
  for (std::uint64_t p = 0; p < pixels; ++p) {
    // The cast keeps indices from 128 up positive where char is signed. With n = 2, index 3 starts
    // at byte 6 and needs bytes 6 and 7, so a palette of fewer than 8 bytes ends the whole
    // conversion.
    const std::uint64_t at = static_cast<std::uint8_t>(indices[p]) * n;
    if (at + n > entries.size()) return std::nullopt;
    std::copy_n(entries.data() + at, n, out.data() + p * n);
  }
  // Set only once every pixel has converted, so the caller's tint space stays as it was when no
  // tints are returned.
  base_out = base;
  return out;
}

// Sample data that ends early keeps the rows it has; the missing ones read
// as zero samples, as the unpacking rule reads bytes past the data, so that
// a truncated image still shows what it holds. Empty data stays empty: there
// is nothing to show and the decoders refuse it. Gives what was padded, for
// the caller's damage entry.
std::optional<std::string> pad_short_samples(std::string& bytes, std::uint32_t width, std::uint32_t height,
                                             std::uint64_t components, std::uint8_t bits) {
  if (bytes.empty() || components == 0 || bits == 0) return std::nullopt;
  std::uint64_t row_bits = 0, need = 0;
  if (__builtin_mul_overflow(std::uint64_t{width} * components, std::uint64_t{bits}, &row_bits)) return std::nullopt;
  // Each row starts on a byte boundary, so a partial byte counts as a whole one. Ten pixels of 3
  // components at 1 bit are 30 bits, hence 4 bytes. Testing the remainder avoids adding 7 to a
  // value that may be close to the 64-bit limit.
  const std::uint64_t row = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  // With 4-byte rows and a height of 5, need is 20, so 14 bytes count as 3 whole rows and are
  // extended to 20. A need above kMaxImageBytes leaves the data alone, so a huge height in the
  // dictionary cannot force a huge allocation.
  if (__builtin_mul_overflow(row, std::uint64_t{height}, &need) || bytes.size() >= need || need > kMaxImageBytes)
    return std::nullopt;
  NURVI_PDF_LOG(LogLevel::kWarn, kImagesTarget,
                fmt::format("image data holds {} of the {} bytes of {} x {} samples ({} whole rows of {}); the rest "
                            "is drawn as zero samples",
                            bytes.size(), need, width, height, bytes.size() / std::max<std::uint64_t>(row, 1),
                            height));
  std::string what = fmt::format("image data holds {} of the {} bytes of its samples, the rest drawn as zero",
                                 bytes.size(), need);
  // The resize comes after both messages, because they report the size the data had before it was
  // extended.
  bytes.resize(need, '\0');
  return what;
}

void record_image_damage(PdfDocument& doc, DamageKind kind, std::optional<ObjectRef> ref, std::string why) {
  doc.damage().record(Damage(kind, DamageSeverity::kLost).on_object(ref).because(std::move(why)));
}

}  // namespace

// A value that cannot be resolved or is not an integer reads the same as a missing entry, so a bad
// /SMaskInData turns the embedded alpha off and does not fail the image.
std::optional<std::int64_t> read_smask_in_data(const PdfDictionary& dict, PdfDocument& doc) {
  const PdfObject* v = dict.get("SMaskInData");
  if (!v) return std::nullopt;
  auto loaded = resolve_object(doc, *v);
  if (!loaded.ok()) return std::nullopt;
  if (const std::int64_t* i = loaded->as_integer()) return *i;
  return std::nullopt;
}

PdfResult<std::string> decode_image_stream(PdfDocument& doc, const PdfObject& image, std::optional<ObjectRef> ref,
                                           std::optional<std::uint64_t> expected_len) {
  // With a ref, the object number and generation go along, since PDF's RC4 and AES-128 encryption
  // derive each stream's key from them. An inline image is no object of its own and has neither.
  if (ref) return decode_stream(doc, image, ref->id, ref->generation, expected_len);
  return decode_stream_data(image, nullptr, 0, 0, expected_len);
}

// The filter tests below run in a fixed order and the first match wins: JPEG 2000 without JBIG2,
// then JBIG2, JPEG, CCITT and last plain rasters. Any error from reading the dictionary or from a
// decoder is returned, and no partly filled image comes out.
PdfResult<DecodedImage> decode_image_xobject(PdfDocument& doc, const PdfObject& image, std::optional<ObjectRef> ref,
                                             const PdfDictionary* color_space_resources) {
  const PdfDictionary* dict = image.dict_view();
  if (!dict) return PdfError::image_error("XObject is not a stream");
  const PdfObject* subtype = dict->get("Subtype");
  const std::string* st = subtype ? subtype->as_name() : nullptr;
  if (!st) return PdfError::image_error("XObject missing /Subtype");
  if (*st != "Image") return PdfError::image_error("XObject subtype is not Image: " + *st);
  NURVI_PDF_ASSIGN_OR_RETURN(ImageDictInfo info, read_image_dict(*dict, doc, color_space_resources));
  const PdfObject* mask = dict->get("Mask");
  const bool color_key = mask && mask->as_array();

  DecodedImage out;
  out.width = info.width;
  out.height = info.height;
  out.color_space = info.color_space;
  out.icc_profile = info.icc_profile;
  out.ccitt_params = info.ccitt_params;
  out.rendering_intent = info.rendering_intent;
  bool kept_as_delivered = false;  // the path left the samples as the source gave them
  // Starts as the dictionary's depth and is changed wherever a branch produces 8-bit samples. The
  // dictionary's own value stays in info, so the two can be compared at the end.
  std::uint8_t bits = info.bits_per_component;

  if (info.has_jpx && !info.has_jbig2) {
    std::optional<std::int64_t> smask_in_data;
    // An explicit /SMask takes precedence: smask_in_data then stays empty, and the alpha channel
    // inside the JPEG 2000 data is not used.
    if (!dict->contains("SMask")) smask_in_data = read_smask_in_data(*dict, doc);
    NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_image_stream(doc, image, ref, std::nullopt));
    JpxDictionary jd;
    jd.color_space = info.color_space;
    jd.color_space_absent = info.color_space_absent;
    jd.width = info.width;
    jd.height = info.height;
    jd.indexed_palette = info.palette ? &*info.palette : nullptr;
    NURVI_PDF_ASSIGN_OR_RETURN(JpxImage jpx, decode_jpx(bytes, jd));
    if (jpx.clamped_indices > 0)
      doc.damage().record(Damage(DamageKind::kStreamRepaired, DamageSeverity::kRepaired)
                              .on_object(ref)
                              .because(fmt::format("{} JPEG 2000 palette indices past the palette read as its last entry",
                                                   jpx.clamped_indices)));
    // The size found in the JPEG 2000 data replaces the dictionary's. The palette expansions below
    // use it, so their rows match the decoded samples.
    out.width = jpx.width;
    out.height = jpx.height;
    // Decoded JPEG 2000 samples are 8-bit whatever the dictionary says.
    bits = 8;
    auto* raw = std::get_if<RawImageData>(&jpx.data);
    // A palette carried by the JPEG 2000 data comes before the dictionary's Indexed palette. Data
    // that is not raw skips both expansions and is passed on as it is.
    if (raw && jpx.palette) {
      NURVI_PDF_ASSIGN_OR_RETURN(std::string px,
                                 expand_index_bytes(raw->bytes, jpx.palette->entries,
                                                    jpx.palette->components_per_entry, out.width, out.height));
      out.data = RawImageData{std::move(px), jpx.palette->base_format};
    } else if (raw && info.palette) {
      // A colour key mask on an Indexed image gives ranges of indices. Expansion to RGB loses
      // them, so they are copied out first.
      if (color_key) out.index_plane = raw->bytes;
      NURVI_PDF_ASSIGN_OR_RETURN(std::string px, expand_indexed_to_rgb(raw->bytes, *info.palette, out.width,
                                                                       out.height, 8, info.rendering_intent));
      out.data = RawImageData{std::move(px), PixelFormat::kRgb};
    } else {
      // With no /ColorSpace in the dictionary, the decoded channel layout decides the space. This
      // has to be read before jpx.data is moved below, because raw points into it.
      if (raw && info.color_space_absent) {
        if (raw->format == PixelFormat::kRgb) {
          out.color_space = {ColorSpaceKind::kDeviceRgb, 0};
        } else if (raw->format == PixelFormat::kCmyk) {
          out.color_space = {ColorSpaceKind::kDeviceCmyk, 0};
          out.icc_profile = load_output_intent_profile(doc);
        } else {
          out.color_space = {ColorSpaceKind::kDeviceGray, 0};
        }
      }
      out.data = std::move(jpx.data);
      kept_as_delivered = true;
    }
    // A value of 1 means plain alpha and 2 means colours already multiplied by the alpha. With any
    // other value, or none, the decoded alpha is dropped.
    if (jpx.alpha && smask_in_data && (*smask_in_data == 1 || *smask_in_data == 2)) {
      out.alpha_from_data = std::move(jpx.alpha);
      out.alpha_premultiplied = *smask_in_data == 2;
    }
  } else if (info.has_jbig2) {
    // The size is checked before the globals and the stream are decoded, so a refused page costs
    // no decoding work.
    NURVI_PDF_TRY(check_jbig2_size(info.width, info.height));
    const std::string globals = jbig2_globals(doc, *dict);
    NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_image_stream(doc, image, ref, std::nullopt));
    NURVI_PDF_ASSIGN_OR_RETURN(Jbig2Image page, decode_jbig2(bytes, globals, info.width, info.height));
    if (page.truncated)
      record_image_damage(doc, DamageKind::kImageCut, ref,
                          "JBIG2 data ends inside a segment, whose part of the page is not drawn");
    // The page keeps its own size: re-cutting its rows at the dictionary's
    // width would shear the picture.
    out.width = page.width;
    out.height = page.height;
    out.data = std::move(page.data);
    bits = 8;
    kept_as_delivered = true;
  } else if (info.dct_alone || info.dct_in_chain) {
    NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_image_stream(doc, image, ref, std::nullopt));
    // The JPEG stays compressed, so its Decode ranges cannot be applied here and travel with it in
    // jpeg_decode.
    out.data = JpegImageData{std::move(bytes)};
    out.jpeg_decode = drop_identity_decode(read_decode_ranges(dict->get("Decode"), components_for(info.color_space)));
    kept_as_delivered = true;
  } else if (info.ccitt_params) {
    NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_image_stream(doc, image, ref, std::nullopt));
    NURVI_PDF_ASSIGN_OR_RETURN(CcittImage fax, decode_ccitt(bytes, *info.ccitt_params));
    std::string gray = expand_ccitt_to_grayscale(fax.packed, info.width, info.height);
    const std::uint64_t want = std::uint64_t{info.width} * info.height;
    // A raster of the wrong length would break the one byte per pixel that the kGray format
    // promises. An image of 1728 x 100 must give exactly 172800 samples.
    if (gray.size() != want)
      return PdfError::decode_error(fmt::format("CCITT image decoded to {} grayscale samples, expected {} for {} x {}",
                                                gray.size(), want, info.width, info.height));
    out.data = RawImageData{std::move(gray), PixelFormat::kGray};
    out.decode_applied = decode_array_is_inverted(dict->get("Decode"));
    out.damaged = fax.damaged;
    out.substituted = fax.substituted;
    // Substitution is tested first, so an image with both flags set gets one damage entry, the
    // refused one.
    if (fax.substituted) {
      record_image_damage(doc, DamageKind::kImageRefused, ref, "CCITT data no decoder could read, drawn white");
    } else if (fax.damaged) {
      record_image_damage(doc, DamageKind::kImageCut, ref,
                          fmt::format("CCITT data gave {} rows of {}, the rest drawn white", fax.rows_decoded,
                                      info.height));
    }
    bits = 8;
  } else {
    const std::uint64_t components = components_for(info.color_space);
    NURVI_PDF_ASSIGN_OR_RETURN(std::optional<std::uint64_t> expected,
                               expected_raster_len(*dict, info.width, info.height, components,
                                                   info.bits_per_component));
    NURVI_PDF_ASSIGN_OR_RETURN(std::string bytes, decode_image_stream(doc, image, ref, expected));
    // Padding needs the samples really stored per pixel. A DeviceN image with 2 colorants at 8
    // bits and width 100 has rows of 200 bytes, where the flat count of 4 would ask for 400 and
    // take whole data for short.
    std::uint64_t sample_components = components;
    if (info.palette) sample_components = 1;
    else if (auto n = devicen_colorant_count(info.color_space_object)) sample_components = *n;
    if (auto padded = pad_short_samples(bytes, info.width, info.height, sample_components, info.bits_per_component))
      record_image_damage(doc, DamageKind::kImageCut, ref, std::move(*padded));
    if (info.palette) {
      NURVI_PDF_ASSIGN_OR_RETURN(std::string px, expand_indexed_to_rgb(bytes, *info.palette, info.width, info.height,
                                                                       info.bits_per_component,
                                                                       info.rendering_intent));
      // The indices become one byte per pixel whatever their packed depth. palette_tints reads
      // them, so they move into index_plane only after it has run.
      NURVI_PDF_ASSIGN_OR_RETURN(std::string idx,
                                 unpack_palette_indices(bytes, info.width, info.height, info.bits_per_component));
      out.data = RawImageData{std::move(px), PixelFormat::kRgb};
      if (auto tints = palette_tints(info, idx, out.tint_space)) {
        out.tint_samples = std::move(tints);
        out.tint_colorants = static_cast<std::uint32_t>(info.palette->components_per_entry);
      }
      out.index_plane = std::move(idx);
      bits = 8;
    } else {
      const PixelFormat format = pixel_format_for(info.color_space);
      std::uint8_t depth = info.bits_per_component;
      // Only the local depth and bits drop to 8, while info keeps 16. The comparison at the end
      // then finds 8 against 16 and does not call the samples raw.
      if (depth == 16) {
        bytes = reduce_16bit_samples(bytes);
        depth = 8;
        bits = 8;
      }
      std::uint64_t decode_components = components;
      if (auto n = devicen_colorant_count(info.color_space_object))
        decode_components = *n;
      const auto ranges = drop_identity_decode(read_decode_ranges(dict->get("Decode"), decode_components));
      // Tints are unpacked here, with the Decode ranges applied, even when the main samples are
      // left packed below. This must come before bytes is moved into the result.
      if (info.color_space.kind == ColorSpaceKind::kSeparation || info.color_space.kind == ColorSpaceKind::kDeviceN) {
        out.tint_samples = unpack_samples(bytes, info.width, info.height, decode_components, depth, ranges);
        if (out.tint_samples) out.tint_colorants = static_cast<std::uint32_t>(decode_components);
      }
      // Samples stay as they are for Lab, for a component count the format cannot hold, and for
      // 8-bit data without Decode ranges, which needs no unpacking. A 4-bit grey image has 1
      // component for 1 channel and is unpacked; DeviceN with 2 colorants against 4 CMYK channels
      // is not.
      const bool leave = info.color_space.kind == ColorSpaceKind::kLab ||
                         decode_components != channel_count(format) || (depth == 8 && !ranges);
      std::optional<std::string> unpacked;
      if (!leave) unpacked = unpack_samples(bytes, info.width, info.height, decode_components, depth, ranges);
      if (unpacked) {
        // Colour key ranges refer to sample values before Decode is applied, so a second plane is
        // unpacked without the ranges.
        if (color_key && valid_unpack_depth(info.bits_per_component))
          out.raw_samples = unpack_raw_samples(bytes, info.width, info.height, decode_components, depth);
        out.decode_applied = ranges.has_value();
        out.data = RawImageData{std::move(*unpacked), format};
        bits = 8;
      } else {
        // Also reached when unpack_samples gives nothing, so a failed unpacking falls back to the
        // packed bytes at their own depth.
        out.data = RawImageData{std::move(bytes), format};
        kept_as_delivered = true;
      }
    }
  }
  // An Indexed image has kind kIndexed and does not enter here, so the base space that
  // palette_tints stored is not overwritten.
  if (info.color_space.kind == ColorSpaceKind::kSeparation || info.color_space.kind == ColorSpaceKind::kDeviceN)
    out.tint_space = info.color_space_object;
  if (info.has_ccitt || info.bits_per_component == 16) bits = 8;
  out.bits_per_component = bits;
  // Both conditions are needed. A JBIG2 page counts as delivered, but its samples have 8 bits, so
  // a dictionary depth of 1 makes this false.
  out.samples_are_raw = kept_as_delivered && bits == info.bits_per_component;
  // The palette's profile only fills a gap; a profile already set from the dictionary or the
  // output intent stays.
  if (!out.icc_profile && info.palette && info.palette->profile) out.icc_profile = info.palette->profile;
  return out;
}

PdfResult<StoredImage> stored_image(PdfDocument& doc, const PageImage& image) {
  // Inline data was taken from the content stream, so there is no object to load or decrypt, and
  // the missing ref later steers decode_image_stream to its path without an object number.
  if (const auto* inl = std::get_if<InlineImageSource>(&image.source))
    return StoredImage{inl->stream, std::nullopt, inl->data};
  const ObjectRef ref = std::get<XObjectImageSource>(image.source).ref;
  NURVI_PDF_ASSIGN_OR_RETURN(PdfObject object, load_object(doc, ref));
  const PdfStream* stream = object.as_stream();
  if (stream == nullptr) return PdfError::image_error("XObject is not a stream");
  SharedBytes bytes = stream->data;
  // The stored bytes of an encrypted stream are ciphertext.
  if (const auto state = encryption_state(doc); state != nullptr && !state->stream_in_clear(false)) {
    NURVI_PDF_ASSIGN_OR_RETURN(std::string plain, decrypt_object_bytes(*state, bytes.view(), ref.id, ref.generation));
    // Only this separate copy becomes plain text. The stream inside object is left as loaded, and
    // decode_stored_image later sends it to decode_stream together with the ref.
    bytes = SharedBytes(std::move(plain));
  }
  return StoredImage{std::move(object), ref, std::move(bytes)};
}

// The colour spaces come from the PageImage, because names such as those of a Form's own resources
// mean something only where the image was painted.
PdfResult<DecodedImage> decode_stored_image(PdfDocument& doc, const StoredImage& stored, const PageImage& image) {
  return decode_image_xobject(doc, stored.stream, stored.ref, &image.color_space_resources);
}

}  // namespace vostrel::pdf
