/*
 * Reads an image dictionary into an ImageDictInfo, following references as it goes, so that later
 * decoding need not consult the dictionary again for size, filters or colour. read_image_dict
 * drives the work in order: size and depth, filter flags, fax parameters, then the colour space,
 * whose classification decides whether a palette or an ICC profile is fetched. A missing size, an
 * unusable colour space or an unusable palette ends the read with an error. A profile that cannot
 * be loaded only leaves a null pointer, and the image is still described.
 */
#include <string>
#include <utility>

#include "pdf_engine/color.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/page_resources.h"
#include "images/object_values.h"

namespace vostrel::pdf {

using images_detail::integer_or_ref;
using images_detail::load_or_keep;
using images_detail::low32;
using images_detail::low8;

namespace {

// Names are matched by the filter chain's own rule: matching DCTDecode more
// narrowly than the chain would let a /dctdecode image through the chain
// untouched and then read its JPEG bytes as raw samples.
bool chain_names(std::string_view name, std::string_view full) {
  // A name with no canonical form gives null and matches nothing; the test must come first,
  // because comparing a string_view with a null pointer is undefined.
  const char* canonical = canonical_filter_name(name);
  return canonical != nullptr && full == canonical;
}

// Passes a failed load on as an error, where load_or_keep would hand back the unresolved
// reference. Used for values the image cannot do without.
PdfResult<PdfObject> load_or_error(PdfDocument& doc, const PdfObject& value) { return resolve_object(doc, value); }

std::uint64_t entry_components(PixelFormat f) { return channel_count(f); }

// A stream loaded through `ref` is decoded as its document stores it
// (decrypted with that object's key; a palette of an encrypted file would
// otherwise be read as ciphertext); a direct stream decodes as it stands.
std::optional<ObjectRef> ref_of(const PdfObject& entry) {
  if (const ObjectRef* r = entry.as_reference()) return *r;
  return std::nullopt;
}

// Expects the four-element array of an Indexed space: name, base space, highest index, lookup
// table. The table is returned cut to the highest index, and a Lab base is already turned into
// RGB.
PdfResult<IndexedPalette> read_palette(PdfDocument& doc, const PdfObject& cs) {
  const PdfArray* a = cs.as_array();
  if (!a || a->size() <= 3) return PdfError::image_error("Unable to resolve Indexed color space palette");
  NURVI_PDF_ASSIGN_OR_RETURN(PdfObject base, load_or_error(doc, (*a)[1]));
  // References inside the base array are loaded one level deep before classification, so that
  // classify_color_space sees the values themselves. An element that fails to load stays a
  // reference.
  if (PdfArray* ba = base.mutable_array()) {
    bool any = false;
    for (const auto& e : *ba) any = any || e.as_reference();
    if (any)
      for (auto& e : ba->mutable_items()) e = load_or_keep(doc, e);
  }
  NURVI_PDF_ASSIGN_OR_RETURN(ImageColorSpace base_kind, classify_color_space(base));
  IndexedPalette palette;
  using K = ColorSpaceKind;
  // Reduces the base space to one of three sample formats. An ICCBased base goes by its component
  // count, and a count other than 1 or 4 is taken as RGB, as is a base not listed here.
  switch (base_kind.kind) {
    case K::kDeviceGray: case K::kCalGray: case K::kSeparation: palette.base_format = PixelFormat::kGray; break;
    case K::kDeviceCmyk: case K::kDeviceN: palette.base_format = PixelFormat::kCmyk; break;
    case K::kIccBased:
      palette.base_format = base_kind.icc_components == 1   ? PixelFormat::kGray
                            : base_kind.icc_components == 4 ? PixelFormat::kCmyk
                                                            : PixelFormat::kRgb;
      palette.profile = load_iccbased_profile(doc, base);
      break;
    default: palette.base_format = PixelFormat::kRgb; break;
  }
  palette.components_per_entry = entry_components(palette.base_format);
  // A DeviceN base has as many bytes per entry as it has colorants, whatever its format says: with
  // 2 colorants an entry takes 2 bytes although base_format is kCmyk.
  if (auto n = devicen_colorant_count(base)) palette.components_per_entry = *n;
  NURVI_PDF_ASSIGN_OR_RETURN(PdfObject hival_obj, load_or_error(doc, (*a)[2]));
  // Left empty when the highest index is not an Integer from 0 to 255. The table is then used at
  // its full length instead of being refused.
  std::optional<std::uint64_t> hival;
  if (const std::int64_t* h = hival_obj.as_integer(); h && *h >= 0 && *h <= 255)
    hival = static_cast<std::uint64_t>(*h);
  NURVI_PDF_ASSIGN_OR_RETURN(PdfObject lookup, load_or_error(doc, (*a)[3]));
  std::string entries;
  // The table may be a stream or a string. Anything else leaves entries empty and meets the same
  // error as an empty table.
  if (lookup.as_stream()) {
    NURVI_PDF_ASSIGN_OR_RETURN(entries, decode_image_stream(doc, lookup, ref_of((*a)[3]), std::nullopt));
  } else if (const std::string* s = lookup.as_string()) {
    entries = *s;
  }
  if (entries.empty()) return PdfError::image_error("Unable to resolve Indexed color space palette");
  // Cuts surplus bytes but does not pad: with a highest index of 3 and 3 components, want is 4 * 3
  // = 12, so a 14-byte table becomes 12 bytes and a 9-byte one stays at 9. Entries may therefore
  // hold fewer colours than the index range promises.
  if (hival) {
    std::uint64_t want = 0;
    if (!__builtin_mul_overflow(*hival + 1, palette.components_per_entry, &want) && want != 0 &&
        want < entries.size())
      entries.resize(want);
  }
  // Runs after the cut, because that counts bytes in the base space's own components. The format,
  // entry size and profile are reset together so that they describe the converted bytes.
  if (base_kind.kind == K::kLab) {
    entries = lab_to_rgb(entries, lab_white_point(base));
    palette.components_per_entry = 3;
    palette.base_format = PixelFormat::kRgb;
    palette.profile = nullptr;
  }
  palette.entries = std::move(entries);
  return palette;
}

}  // namespace

// Every failure here yields null instead of an error, so callers can store the result directly and
// a broken profile does not cost the image.
std::shared_ptr<const IccProfile> load_iccbased_profile(PdfDocument& doc, const PdfObject& cs) {
  const PdfArray* a = cs.as_array();
  if (!a || a->size() < 2 || !(*a)[0].is_name("ICCBased")) return nullptr;
  auto stream = resolve_object(doc, (*a)[1]);
  if (!stream.ok() || !stream->as_stream()) return nullptr;
  const PdfObject* n = stream->dict_view()->get("N");
  const std::int64_t* nv = n ? n->as_integer() : nullptr;
  // Limiting the count to 1, 3 or 4 also keeps the narrowing to uint8_t below free of loss.
  if (!nv || (*nv != 1 && *nv != 3 && *nv != 4)) return nullptr;
  auto bytes = decode_image_stream(doc, *stream, ref_of((*a)[1]), std::nullopt);
  if (!bytes.ok()) return nullptr;
  auto profile = parse_icc_profile(std::move(bytes).value(), static_cast<std::uint8_t>(*nv));
  if (!profile) return nullptr;
  return std::make_shared<const IccProfile>(std::move(*profile));
}

// Needs /Width and /Height; most other entries have a fallback. color_spaces maps resource names
// to colour spaces and may be null, in which case a name is classified as it stands.
PdfResult<ImageDictInfo> read_image_dict(const PdfDictionary& dict, PdfDocument& doc,
                                         const PdfDictionary* color_spaces) {
  ImageDictInfo info;
  const auto w = integer_or_ref(doc, dict.get("Width"));
  if (!w) return PdfError::image_error("Image missing /Width");
  const auto h = integer_or_ref(doc, dict.get("Height"));
  if (!h) return PdfError::image_error("Image missing /Height");
  info.width = low32(*w);
  info.height = low32(*h);
  const PdfObject* im = dict.get("ImageMask");
  info.image_mask = im && im->as_bool() && *im->as_bool();
  // The default is set first, 1 bit for a mask and 8 otherwise, and an explicit /BitsPerComponent
  // then replaces it, for masks too.
  info.bits_per_component = info.image_mask ? 1 : 8;
  if (auto bpc = integer_or_ref(doc, dict.get("BitsPerComponent")))
    info.bits_per_component = low8(*bpc);

  // Stream decoding follows an indirect /Filter or /DecodeParms, so the
  // chain read here does too, elements of a /Filter array included: a JPEG
  // behind `/Filter 6 0 R` must not be read as raw samples.
  const PdfObject* filter_entry = dict.get("Filter");
  PdfObject filter = filter_entry ? load_or_keep(doc, *filter_entry) : PdfObject();
  if (PdfArray* a = filter.mutable_array())
    for (auto& e : a->mutable_items())
      if (e.as_reference()) e = load_or_keep(doc, e);
  const std::vector<std::string> names = filter_names(filter_entry ? &filter : nullptr);
  // Position of the first fax filter in the chain. It selects the matching element of a
  // /DecodeParms array: for a Flate filter followed by a fax filter it is 1.
  std::optional<std::size_t> ccitt_index;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // Exactly one of the two flags is set: dct_alone when JPEG is the only filter, dct_in_chain
    // when other filters stand beside it.
    if (chain_names(n, "DCTDecode")) (names.size() == 1 ? info.dct_alone : info.dct_in_chain) = true;
    if (chain_names(n, "JBIG2Decode")) info.has_jbig2 = true;
    if (chain_names(n, "JPXDecode")) info.has_jpx = true;
    if (chain_names(n, "CCITTFaxDecode")) {
      info.has_ccitt = true;
      if (!ccitt_index) ccitt_index = i;
    }
  }
  if (ccitt_index) {
    const PdfDictionary* params = nullptr;
    const PdfObject* dp_entry = dict.get("DecodeParms");
    // params may point into this value, so it has to live until read_ccitt_params has run.
    const PdfObject dp_value = dp_entry ? load_or_keep(doc, *dp_entry) : PdfObject();
    const PdfObject* dp = dp_entry ? &dp_value : nullptr;
    // A single dictionary applies whatever the fax filter's position; an array is indexed by that
    // position. If neither fits, params stays null.
    if (dp && dp->as_dictionary()) {
      params = dp->as_dictionary();
    } else if (const PdfArray* a = dp ? dp->as_array() : nullptr) {
      if (const PdfObject* e = a->get(*ccitt_index)) params = e->dict_view();
    }
    CcittParams p = read_ccitt_params(params, info.width);
    if (!p.rows) p.rows = info.height;
    // An inverted /Decode is folded into the fax polarity by toggling it, so a dictionary that
    // already sets black_is_1 ends up with false.
    if (decode_array_is_inverted(dict.get("Decode"))) p.black_is_1 = !p.black_is_1;
    info.ccitt_params = p;
  }

  const PdfObject* cs_entry = dict.get("ColorSpace");
  if (!cs_entry) {
    // The mask test comes first, so a JPX mask is gray and does not get color_space_absent. For
    // other JPX images DeviceRGB is a placeholder, and the flag tells later code that the
    // dictionary named no space.
    if (info.image_mask) {
      info.color_space_object = PdfObject::name("DeviceGray");
    } else if (info.has_jpx) {
      info.color_space_object = PdfObject::name("DeviceRGB");
      info.color_space_absent = true;
    } else {
      return PdfError::image_error("Image missing /ColorSpace");
    }
  } else {
    NURVI_PDF_ASSIGN_OR_RETURN(info.color_space_object, load_or_error(doc, *cs_entry));
    // A name found in the resources is replaced by its definition, even if it is a device space
    // name; a name not found there is kept.
    if (const std::string* n = info.color_space_object.as_name(); n && color_spaces)
      if (const PdfObject* mapped = color_spaces->get(*n)) info.color_space_object = *mapped;
    // Only element 1 is loaded. The lookup table of an Indexed space, element 3, stays a reference
    // because read_palette needs its ObjectRef to decode the stream.
    if (PdfArray* a = info.color_space_object.mutable_array(); a && a->size() >= 2 && (*a)[1].as_reference())
      a->mutable_items()[1] = load_or_keep(doc, (*a)[1]);
  }
  NURVI_PDF_ASSIGN_OR_RETURN(info.color_space, classify_color_space(info.color_space_object));
  if (info.color_space.kind == ColorSpaceKind::kIndexed) {
    NURVI_PDF_ASSIGN_OR_RETURN(IndexedPalette palette, read_palette(doc, info.color_space_object));
    info.palette = std::move(palette);
  }
  // Plain CMYK has no profile of its own and borrows the document's output intent; ICCBased uses
  // its embedded one. For other kinds icc_profile is not set here.
  if (info.color_space.kind == ColorSpaceKind::kDeviceCmyk) info.icc_profile = load_output_intent_profile(doc);
  else if (info.color_space.kind == ColorSpaceKind::kIccBased)
    info.icc_profile = load_iccbased_profile(doc, info.color_space_object);
  if (const PdfObject* intent = dict.get("Intent"))
    if (const std::string* n = intent->as_name()) info.rendering_intent = parse_rendering_intent(*n);
  return info;
}

}  // namespace vostrel::pdf
