// Stencil image masks: 1-bit samples (plain, CCITT or JBIG2 coded) painted
// in the fill colour through the image transform.
#include "pdf_engine/image_mask.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/image_codecs.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/painters.h"

namespace vostrel::pdf {
namespace {

// The CCITT decoder's line buffers are sized for fax widths; wider rows are
// refused before decoding.
constexpr std::uint32_t kMaxCcittMaskWidth = 65535;

PdfError mask_error(std::string text) { return PdfError::image_error(std::move(text)); }

// An Integer given directly or through a reference that loads to one.
std::optional<std::int64_t> integer_value(const PdfObject* value, PdfDocument& doc) {
  // An absent value, a failed load and a non-integer all give nullopt, so callers cannot tell them
  // apart.
  if (value == nullptr) return std::nullopt;
  if (const std::int64_t* i = value->as_integer()) return *i;
  if (const ObjectRef* r = value->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return std::nullopt;
    if (const std::int64_t* i = loaded.value().as_integer()) return *i;
  }
  return std::nullopt;
}

// Folds only A to Z, independent of locale. Sizes are compared first because std::equal reads as
// many characters from b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Which step turns the stream's decoded bytes into packed 1-bit rows; kPlain uses them as they
// are.
enum class SamplePath : std::uint8_t { kPlain, kJbig2, kCcitt };

struct FilterChoice {
  SamplePath path = SamplePath::kPlain;
  std::size_t ccitt_index = 0;  // position of the CCITT filter in /Filter
};

// JBIG2 is recognised only as the sole or last filter, while CCITT is searched for at every
// position so that a misplaced one is an error. [FlateDecode CCITTFaxDecode] gives kCcitt with
// index 1; the reverse order fails. A missing or empty /Filter means plain samples.
PdfResult<FilterChoice> choose_sample_path(const PdfObject* filter) {
  if (filter == nullptr) return FilterChoice{};
  if (const std::string* name = filter->as_name()) {
    if (*name == "JBIG2Decode") return FilterChoice{SamplePath::kJbig2, 0};
    if (is_ccitt_filter_name(*name)) return FilterChoice{SamplePath::kCcitt, 0};
    return FilterChoice{};
  }
  const PdfArray* array = filter->as_array();
  if (array == nullptr || array->empty()) return FilterChoice{};
  const PdfObject* last = array->get(array->size() - 1);
  if (last != nullptr && last->is_name("JBIG2Decode")) return FilterChoice{SamplePath::kJbig2, 0};
  for (std::size_t i = 0; i < array->size(); ++i) {
    const PdfObject* entry = array->get(i);
    const std::string* name = entry ? entry->as_name() : nullptr;
    if (name == nullptr || !is_ccitt_filter_name(*name)) continue;
    // draw_image_mask runs CCITT decoding after the stream decode, so a filter listed behind it
    // would have no place to run.
    if (i + 1 != array->size()) return mask_error("CCITTFaxDecode must be the final ImageMask filter");
    return FilterChoice{SamplePath::kCcitt, i};
  }
  return FilterChoice{};
}

// The packed rows of a JBIG2 mask: a decoded byte of 128 or more, or one past
// the decoded data, is a 1 sample.
PdfResult<std::string> jbig2_samples(PdfDocument& doc, const PdfDictionary& dict, std::string_view data,
                                     std::uint32_t width, std::uint32_t height) {
  // Globals stay empty when the parameters or the globals stream cannot be resolved, and decoding
  // still goes ahead. This is more lenient than ccitt_samples, where a failed parameter lookup is
  // an error.
  std::string globals;
  const std::vector<std::string> filters = filter_names(dict.get("Filter"));
  PdfObject parms;
  if (const PdfObject* p = dict.get("DecodeParms")) {
    auto resolved = resolve_object(doc, *p);
    if (resolved.ok()) parms = std::move(resolved).value();
  }
  if (const auto globals_ref = jbig2_globals_ref(filters, &parms)) {
    auto g = decode_stream(doc, *globals_ref);
    if (g.ok()) globals = std::move(g).value();
  }
  auto decoded = decode_jbig2(data, globals, width, height);
  if (!decoded.ok()) return decoded.error();
  const std::string* pixels = nullptr;
  if (const auto* raw = std::get_if<RawImageData>(&decoded.value().data)) pixels = &raw->bytes;
  if (pixels == nullptr) return mask_error("JBIG2 ImageMask decode did not yield raw pixels");
  // Rows are padded to whole bytes: width 10 gives 17 / 8 = 2. The sum is done in 64 bits so that
  // a width near the 32-bit maximum does not wrap.
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  const std::uint64_t packed_bytes = row_bytes * height;
  // Checked before the buffer is allocated, as its size follows directly from the image's
  // dimensions.
  if (packed_bytes > kMaxImageMaskRasterBytes) {
    return mask_error(fmt::format(
        "ImageMask decode would produce {} bytes, exceeds guard limit of {} bytes (width={}, height={})",
        packed_bytes, kMaxImageMaskRasterBytes, width, height));
  }
  // Starts zeroed, so the loop only has to set 1 samples and the padding bits at row ends stay 0.
  std::string packed(static_cast<std::size_t>(packed_bytes), '\0');
  const std::uint64_t have = pixels->size();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The decoded data hold one byte per pixel with no row padding, unlike the packed output.
      // The index is 64-bit because the product can exceed 32 bits.
      const std::uint64_t i = std::uint64_t{y} * width + x;
      const bool one = i >= have || static_cast<unsigned char>((*pixels)[i]) >= 128;
      // The leftmost pixel takes the highest bit: x = 10 lands in byte 1 with mask 0x20.
      if (one) packed[y * row_bytes + x / 8] = static_cast<char>(packed[y * row_bytes + x / 8] | (0x80 >> (x % 8)));
    }
  }
  return packed;
}

// Finds the parameters that belong to the CCITT filter, checks them against the image and decodes.
// /DecodeParms may be a dictionary, an array with one entry per filter, or a reference to either;
// array entries may be references too. Without parameters, read_ccitt_params receives a null
// dictionary.
PdfResult<std::string> ccitt_samples(PdfDocument& doc, const PdfDictionary& dict, std::string_view data,
                                     std::size_t filter_index, std::uint32_t width, std::uint32_t height) {
  if (width > kMaxCcittMaskWidth) {
    return mask_error(fmt::format("CCITT ImageMask width {} exceeds decoder limit {}", width, kMaxCcittMaskWidth));
  }
  std::optional<PdfObject> params;
  if (const PdfObject* p = dict.get("DecodeParms")) {
    PdfObject value = *p;
    if (const ObjectRef* r = p->as_reference()) {
      auto loaded = load_object(doc, *r);
      if (!loaded.ok()) {
        return mask_error(
            fmt::format("Unable to resolve CCITT ImageMask /DecodeParms: {}", loaded.error().message()));
      }
      // A reference that loads to null is an error, whereas a null written directly counts as
      // having no parameters.
      if (loaded.value().is_null()) {
        return mask_error("Unable to resolve CCITT ImageMask /DecodeParms: reference resolved to null");
      }
      value = std::move(loaded).value();
    }
    if (const PdfArray* array = value.as_array()) {
      // filter_index is the filter's position in /Filter, and its parameters sit at the same
      // position here. An array too short to reach it means no parameters were given.
      if (filter_index < array->size()) {
        PdfObject entry = *array->get(filter_index);
        if (const ObjectRef* r = entry.as_reference()) {
          auto loaded = load_object(doc, *r);
          if (!loaded.ok()) {
            return mask_error(fmt::format("Unable to resolve CCITT ImageMask /DecodeParms array entry: {}",
                                          loaded.error().message()));
          }
          if (loaded.value().is_null()) {
            return mask_error(
                "Unable to resolve CCITT ImageMask /DecodeParms array entry: reference resolved to null");
          }
          entry = std::move(loaded).value();
        }
        if (!entry.is_null()) params = std::move(entry);
      }
    } else if (!value.is_null()) {
      params = std::move(value);
    }
  }
  const PdfDictionary* pd = params ? params->dict_view() : nullptr;
  if (params && pd == nullptr) return mask_error("CCITT ImageMask /DecodeParms must be a dictionary");
  if (pd != nullptr) {
    // An absent /K is accepted; only one of the wrong type is refused, before read_ccitt_params
    // sees it.
    if (const PdfObject* k = pd->get("K"); k != nullptr && k->as_integer() == nullptr) {
      return mask_error("CCITT ImageMask /DecodeParms /K must be an integer");
    }
  }
  // Both checks must come before the overrides below, which would otherwise hide a mismatch
  // between the parameters and the image.
  NURVI_PDF_TRY(check_ccitt_dimension(pd, "Columns", width));
  NURVI_PDF_TRY(check_ccitt_dimension(pd, "Rows", height));
  CcittParams cp = read_ccitt_params(pd, width);
  // The image's own size is used even when /Columns or /Rows is absent, so the decoded rows match
  // the width and height the raster is built with.
  cp.columns = width;
  cp.rows = height;
  auto decoded = decode_ccitt(data, cp);
  if (!decoded.ok()) return decoded.error();
  // The decoder marks dark pixels with 1 bits, the complement of the filter's
  // output convention the samples are read in.
  std::string packed = std::move(decoded.value().packed);
  // Whole bytes are flipped, so 0xF0 becomes 0x0F and any padding bits at row ends change as well.
  for (char& c : packed) c = static_cast<char>(~static_cast<unsigned char>(c));
  return packed;
}

}  // namespace

// Returns a value from 1 to the 32-bit maximum, which lets callers cast and multiply without
// handling zero or negative sizes. A value that is not an integer, or a reference that fails to
// load, is reported as missing.
PdfResult<std::uint32_t> read_mask_dimension(const PdfDictionary& dictionary, std::string_view key,
                                             PdfDocument& doc) {
  const std::optional<std::int64_t> v = integer_value(dictionary.get(key), doc);
  if (!v) return mask_error(fmt::format("ImageMask missing /{}", key));
  if (*v < 1 || *v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return mask_error(fmt::format("ImageMask /{} must be positive", key));
  }
  return static_cast<std::uint32_t>(*v);
}

// Accepts the full filter name and its abbreviation, in any letter case.
bool is_ccitt_filter_name(std::string_view name) {
  return ascii_iequal(name, "CCITTFaxDecode") || ascii_iequal(name, "CCF");
}

// Passes when the dictionary or the key is absent, since ccitt_samples then supplies the image's
// size. A value that is present must equal it: /Columns 1728 on an image 1700 wide is refused.
// References are not followed here, so one fails the integer test.
PdfStatus check_ccitt_dimension(const PdfDictionary* params, std::string_view key, std::uint32_t expected) {
  if (params == nullptr) return {};
  const PdfObject* value = params->get(key);
  if (value == nullptr) return {};
  const std::int64_t* i = value->as_integer();
  if (i == nullptr) return mask_error(fmt::format("CCITT ImageMask /DecodeParms /{} must be an integer", key));
  if (*i < 1 || *i > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return mask_error(fmt::format("CCITT ImageMask /DecodeParms /{} must be positive", key));
  }
  if (*i != std::int64_t{expected}) {
    return mask_error(fmt::format("CCITT ImageMask /DecodeParms /{} {} does not match image dimension {}", key, *i,
                                  expected));
  }
  return {};
}

// Validates the dictionary, decodes the samples to packed rows, expands them to a coloured raster
// and draws that. The target is first touched by the final draw call, so an error return leaves it
// unchanged. The dimension and filter checks come first because they need no stream data.
PdfStatus draw_image_mask(Pixmap& target, const PdfObject& mask, std::optional<ObjectRef> mask_ref,
                          const Matrix& device, PdfDocument& doc, const Mask* clip, const GraphicsState& state) {
  const PdfDictionary* dict = mask.dict_view();
  if (dict == nullptr) return mask_error("ImageMask XObject is not a stream");
  auto width = read_mask_dimension(*dict, "Width", doc);
  if (!width.ok()) return width.error();
  auto height = read_mask_dimension(*dict, "Height", doc);
  if (!height.ok()) return height.error();
  const std::uint32_t w = width.value();
  const std::uint32_t h = height.value();
  if (std::uint64_t{w} * h > (std::uint64_t{1} << 62)) return mask_error("ImageMask RGBA size overflow");
  // A missing or unreadable /BitsPerComponent counts as 1, the only depth accepted.
  const std::int64_t bits = integer_value(dict->get("BitsPerComponent"), doc).value_or(1);
  if (bits != 1) return mask_error(fmt::format("ImageMask requires BitsPerComponent 1, got {}", bits));

  // Without a usable /Decode array, samples of 0 are painted and samples of 1 are left clear.
  bool paint_zero_samples = true;
  if (const PdfObject* decode = dict->get("Decode")) {
    const PdfArray* array = decode->as_array();
    if (array != nullptr && array->size() >= 2) {
      const std::optional<double> d = array->get(0)->number();
      // Only the first entry matters: [0 1] keeps painting 0 samples, [1 0] switches to painting 1
      // samples. An entry that is not a number counts as 0.
      paint_zero_samples = d.value_or(0) <= 0.5;
    }
  }

  // A raster past the cap would be refused after decoding anyway; refusing
  // first spares decoding up to 256 MiB of samples for nothing.
  if (const std::uint64_t raster_bytes = 4 * std::uint64_t{w} * h; raster_bytes > kMaxImageMaskRasterBytes) {
    return mask_error(fmt::format("Unable to allocate {} ImageMask bytes", raster_bytes));
  }
  // The filter order is checked before any data are decoded.
  auto choice = choose_sample_path(dict->get("Filter"));
  if (!choice.ok()) return choice.error();
  // A mask that came through a reference is decoded with its object number and generation. A
  // direct one has neither, so it is decoded without a document.
  auto data = mask_ref ? decode_stream(doc, mask, mask_ref->id, mask_ref->generation)
                       : decode_stream_data(mask, nullptr, 0, 0);
  if (!data.ok()) return data.error();
  std::string packed;
  switch (choice.value().path) {
    // Plain samples are moved, not copied; data is not read again after this switch.
    case SamplePath::kPlain: packed = std::move(data).value(); break;
    case SamplePath::kJbig2: {
      auto s = jbig2_samples(doc, *dict, data.value(), w, h);
      if (!s.ok()) return s.error();
      packed = std::move(s).value();
      break;
    }
    case SamplePath::kCcitt: {
      auto s = ccitt_samples(doc, *dict, data.value(), choice.value().ccitt_index, w, h);
      if (!s.ok()) return s.error();
      packed = std::move(s).value();
      break;
    }
  }

  const std::array<std::uint8_t, 4> rgba =
      image_mask_fill_pixel(state.fill_rgb[0], state.fill_rgb[1], state.fill_rgb[2], state.fill_alpha);
  // image_mask_fill_pixel returns red, green, blue, alpha. The kChannel indices put them in the
  // order the raster's pixels use, so the colours stay right whatever that order is.
  std::array<std::uint8_t, 4> fill{};
  fill[kChannelRed] = rgba[0];
  fill[kChannelGreen] = rgba[1];
  fill[kChannelBlue] = rgba[2];
  fill[kChannelAlpha] = rgba[3];
  auto raster = build_image_mask_raster(
      std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()), w, h, paint_zero_samples, fill);
  // Failures in building the raster are passed on before anything is drawn.
  if (!raster.ok()) return raster.error();
  packed = {};
  // Takes the image's pixel size as well as the device matrix, because the raster is drawn in
  // pixel coordinates. The same transform then selects the filter quality.
  const Matrix t = image_to_device_transform(device, w, h);
  // Opacity is 1.0 because the fill alpha is already in the raster's pixels; passing it again
  // would apply it twice.
  canvas_draw_image(target, raster.value(), w, h, t, image_filter_quality(t), 1.0f, parse_blend_mode(state.blend_mode),
                    clip);
  return {};
}

}  // namespace vostrel::pdf
