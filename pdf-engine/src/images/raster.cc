/*
 * Turns packed image samples of 1, 2, 4 or 8 bits into one byte each, turns palette indices into
 * colours, and works out how long a raster's data should be. The functions that read packed
 * samples share one row walker, for_each_packed_sample, and step from row to row by a stride
 * rounded up to whole bytes. The two that take packed palette indices check the depth, then the
 * output size, then the input length, before they allocate the output. Nothing is kept between
 * calls, and failures come back as a PdfError or an empty optional.
 */
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_engine/filters.h"
#include "pdf_engine/image_decode.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {

constexpr std::string_view kImagesTarget = "nurvi_native_pdf::extractors::images";

// Gives no value when the product does not fit 64 bits, so each caller can pick its own error for
// it.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Each of these depths divides 8, so a sample never straddles two bytes. The row walker relies on
// that.
bool valid_depth(std::uint8_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Calls emit(v) for the first `count` samples of the packed row that starts
// at byte `row` (most significant bits first); bytes past the data read 0.
// One pass over the row's bytes, so no division happens per sample.
template <class Emit>
void for_each_packed_sample(std::string_view data, std::uint64_t row, std::uint64_t count, std::uint8_t bits,
                            Emit&& emit) {
  const unsigned mask = (1u << bits) - 1u;
  std::uint64_t pos = row;
  while (count > 0) {
    const unsigned byte = pos < data.size() ? static_cast<std::uint8_t>(data[pos]) : 0u;
    ++pos;
    // At 2 bits the byte 10110001 gives 2, 3, 0, 1. The count test ends the loop inside a byte,
    // which skips the padding bits at the end of a row.
    for (int shift = 8 - bits; shift >= 0 && count > 0; shift -= bits, --count)
      emit((byte >> static_cast<unsigned>(shift)) & mask);
  }
}

PdfError invalid_index_depth(std::uint8_t bits) {
  return PdfError::image_error(
      fmt::format("Indexed image has invalid /BitsPerComponent {} (PDF spec requires 1, 2, 4, or 8)", bits));
}

PdfError guard_limit_error(std::uint64_t size, std::uint32_t width, std::uint32_t height) {
  return PdfError::image_error(
      fmt::format("Indexed image decode would produce {} bytes, exceeds guard limit of {} bytes (width={}, height={})",
                  size, kMaxImageBytes, width, height));
}

PdfError required_input_overflow_error(std::uint64_t a, std::uint64_t b) {
  return PdfError::image_error(fmt::format(
      "Indexed image required-input size overflow: {} × {} exceeds the largest addressable size", a, b));
}

PdfError truncation_error(std::uint64_t have, std::uint64_t need, std::uint64_t row_bytes, std::uint64_t rows) {
  return PdfError::image_error(fmt::format(
      "Indexed image index stream truncated: {} bytes available, {} required ({} bytes/row × {} rows)", have, need,
      row_bytes, rows));
}

// Row bytes and the required input of packed indices, with their failures.
PdfResult<std::pair<std::uint64_t, std::uint64_t>> index_rows(std::string_view indices, std::uint32_t width,
                                                              std::uint32_t height, std::uint8_t bits) {
  // Rows are padded to whole bytes: 10 indices at 1 bit take (10 + 7) / 8 = 2 bytes.
  const std::uint64_t row_bytes = (std::uint64_t{width} * bits + 7) / 8;
  const auto required = checked_mul(row_bytes, height);
  if (!required) return required_input_overflow_error(row_bytes, height);
  // Too little data is an error here, while surplus bytes after the last row are accepted and
  // ignored.
  if (indices.size() < *required) return truncation_error(indices.size(), *required, row_bytes, height);
  return std::pair{row_bytes, *required};
}

}  // namespace

PdfError raster_dimensions_overflow_error() { return PdfError::decode_error("image raster dimensions overflow"); }
PdfError raster_byte_count_overflow_error() { return PdfError::decode_error("image raster byte count overflow"); }
PdfError predictor_byte_count_overflow_error() {
  return PdfError::decode_error("predictor-framed image byte count overflow");
}
PdfError indexed_output_overflow_error(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return PdfError::image_error(fmt::format(
      "Indexed image output size overflow: {} × {} × {} exceeds the largest addressable size", a, b, c));
}

// Computes the length the image data should have with any predictor bytes still in it. The
// optional is empty when no expectation can be given, and an error means the arithmetic overflowed
// or the predictor row size could not be worked out. Ten RGB pixels at 8 bits make a 30-byte row,
// so 4 rows give 120 bytes, or 124 with a predictor of 10 or more.
PdfResult<std::optional<std::uint64_t>> expected_raster_len(const PdfDictionary& dict, std::uint32_t width,
                                                            std::uint32_t height, std::uint64_t components,
                                                            std::uint8_t bits) {
  if (components == 0 || bits == 0) return std::optional<std::uint64_t>();
  const auto wc = checked_mul(width, components);
  const auto row_bits = wc ? checked_mul(*wc, bits) : std::nullopt;
  if (!row_bits) return raster_dimensions_overflow_error();
  // Rounding up through the remainder cannot overflow, which adding 7 first could do near the top
  // of the range.
  const std::uint64_t row = *row_bits / 8 + (*row_bits % 8 != 0);
  const auto total = checked_mul(row, height);
  if (!total) return raster_byte_count_overflow_error();
  const auto params = read_decode_params(dict.get("DecodeParms"));
  if (!params || params->predictor == 1) return std::optional<std::uint64_t>(*total);
  NURVI_PDF_ASSIGN_OR_RETURN(std::uint64_t predictor_row, predictor_row_bytes(*params));
  // When the decode parameters describe another row size than the image does, neither is taken as
  // right and no length is promised.
  if (predictor_row != row) return std::optional<std::uint64_t>();
  // PNG predictors, numbered from 10, put one filter-type byte in front of each row; predictor 2
  // adds none.
  const std::uint64_t framed = params->predictor >= 10 ? row + 1 : row;
  const auto framed_total = checked_mul(framed, height);
  if (!framed_total) return predictor_byte_count_overflow_error();
  return std::optional<std::uint64_t>(*framed_total);
}

// Reads big-endian 16-bit samples and scales them to 0..255 with rounding. A last odd byte is
// dropped.
std::string reduce_16bit_samples(std::string_view data) {
  std::string out(data.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(data[2 * i])} << 8 |
                            static_cast<std::uint8_t>(data[2 * i + 1]);
    // Adding half the divisor rounds to nearest: 32768 gives (8355840 + 32767) / 65535 = 128. The
    // largest input, 65535, stays within 32 bits and gives 255.
    out[i] = static_cast<char>((v * 255 + 32767) / 65535);
  }
  return out;
}

// The count is the length of the names array, the second element of a DeviceN colour space.
// Another colour space, a malformed array or an empty name list gives no value.
std::optional<std::uint64_t> devicen_colorant_count(const PdfObject& cs) {
  const PdfArray* a = cs.as_array();
  if (!a || a->size() < 2 || !(*a)[0].is_name("DeviceN")) return std::nullopt;
  const PdfArray* names = (*a)[1].as_array();
  if (!names || names->empty()) return std::nullopt;
  return names->size();
}

std::optional<std::vector<DecodeRange>> read_decode_ranges(const PdfObject* decode, std::uint64_t components) {
  const PdfArray* a = decode ? decode->as_array() : nullptr;
  // The array must hold exactly one min and max pair per component, so three components need six
  // numbers. One entry that is not a number rejects the whole array.
  if (!a || components == 0 || a->size() != 2 * components) return std::nullopt;
  std::vector<DecodeRange> out;
  for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
    const auto lo = (*a)[i].number();
    const auto hi = (*a)[i + 1].number();
    if (!lo || !hi) return std::nullopt;
    out.push_back({static_cast<float>(*lo), static_cast<float>(*hi)});
  }
  return out;
}

// Ranges that are all 0..1 change nothing, so they are reported as no ranges. One differing
// component keeps the whole list, because the entries are matched to components by position.
std::optional<std::vector<DecodeRange>> drop_identity_decode(std::optional<std::vector<DecodeRange>> ranges) {
  if (!ranges) return ranges;
  for (const auto& r : *ranges)
    if (!(r.min == 0.0f && r.max == 1.0f)) return ranges;
  return std::nullopt;
}

// Builds a 256-entry table per component that maps each raw code to its final byte, then runs the
// samples through the tables. That way the float arithmetic is done once per code and not once per
// sample.
std::optional<std::string> unpack_samples(std::string_view data, std::uint32_t width, std::uint32_t height,
                                          std::uint64_t components, std::uint8_t bits,
                                          const std::optional<std::vector<DecodeRange>>& decode) {
  if (!valid_depth(bits) || components == 0) return std::nullopt;
  const auto per_row = checked_mul(width, components);
  const auto samples = per_row ? checked_mul(*per_row, height) : std::nullopt;
  if (!samples) return std::nullopt;
  if (*samples > kMaxImageBytes) {
    NURVI_PDF_LOG(LogLevel::kWarn, kImagesTarget,
                  fmt::format("Refusing to unpack a {}-byte image buffer (cap {}); samples stay packed and any "
                              "/Decode is left unapplied",
                              *samples, kMaxImageBytes));
    return std::nullopt;
  }
  const std::uint32_t maxval = (1u << bits) - 1u;
  std::vector<std::array<std::uint8_t, 256>> tables(components);
  for (std::uint64_t c = 0; c < components; ++c) {
    auto& t = tables[c];
    t.fill(0);
    for (std::uint32_t v = 0; v <= maxval; ++v) {
      float x;
      if (decode && c < decode->size()) {
        const DecodeRange& r = (*decode)[c];
        // The code is mapped linearly onto the range and clamped to 0..1. At 2 bits with the
        // inverted range 1..0, code 1 becomes 1 * (0 - 1) / 3 + 1 = 0.667, stored as 170; without
        // a range it becomes 0.333, stored as 85.
        x = static_cast<float>(v) * (r.max - r.min) / static_cast<float>(maxval) + r.min;
        x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
      } else {
        x = static_cast<float>(v) / static_cast<float>(maxval);
        if (x > 1.0f) x = 1.0f;
      }
      const float s = std::round(x * 255.0f);
      t[v] = s <= 0.0f ? 0 : (s >= 255.0f ? 255 : static_cast<std::uint8_t>(s));
    }
  }
  std::string out;
  // At 8 bits rows have no padding, so the byte position modulo the component count picks the
  // table. The output is as long as the data, whereas the packed path below yields the full sample
  // count and reads missing bytes as code 0.
  if (bits == 8) {
    out.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
      out[i] = static_cast<char>(tables[i % components][static_cast<std::uint8_t>(data[i])]);
    return out;
  }
  out.resize(*samples);
  const std::uint64_t row_bytes = (*per_row * bits + 7) / 8;
  char* o = out.data();
  for (std::uint64_t r = 0; r < height; ++r) {
    std::uint64_t c = 0;
    for_each_packed_sample(data, r * row_bytes, *per_row, bits, [&](unsigned v) {
      *o++ = static_cast<char>(tables[c][v]);
      // The component counter starts at 0 on each row and wraps after the last component, which
      // keeps tables and samples in step.
      if (++c == components) c = 0;
    });
  }
  return out;
}

// Keeps the codes as they are: a 4-bit 15 stays 15, where unpack_samples would give 255. Callers
// must pass a depth of 1, 2, 4 or 8 and dimensions whose byte count they have already bounded.
std::string unpack_raw_samples(std::string_view data, std::uint32_t width, std::uint32_t height,
                               std::uint64_t components, std::uint8_t bits) {
  const std::uint64_t per_row = std::uint64_t{width} * components;
  const std::uint64_t row_bytes = (per_row * bits + 7) / 8;
  std::string out(per_row * height, '\0');
  char* o = out.data();
  for (std::uint64_t r = 0; r < height; ++r)
    for_each_packed_sample(data, r * row_bytes, per_row, bits, [&](unsigned v) { *o++ = static_cast<char>(v); });
  return out;
}

// Converts the palette to RGB first, then replaces each packed index by its three bytes.
PdfResult<std::string> expand_indexed_to_rgb(std::string_view indices, const IndexedPalette& palette,
                                             std::uint32_t width, std::uint32_t height, std::uint8_t bits,
                                             RenderingIntent intent) {
  if (!valid_depth(bits)) return invalid_index_depth(bits);
  const auto pixels = checked_mul(width, height);
  const auto size = pixels ? checked_mul(*pixels, 3) : std::nullopt;
  if (!size) return indexed_output_overflow_error(width, height, 3);
  if (*size > kMaxImageBytes) return guard_limit_error(*size, width, height);
  NURVI_PDF_ASSIGN_OR_RETURN(auto rows, index_rows(indices, width, height, bits));
  IccTransform transform;
  // The ICC transform is built only for a four-component profile. Without a usable one, CMYK
  // entries go through cmyk_to_rgb instead.
  if (palette.profile && palette.profile->components == 4) transform = new_icc_transform(palette.profile, intent);
  const bool use_transform = transform.valid() && transform.input_channels() == 4;
  const std::uint64_t n = palette.components_per_entry;
  const std::string_view entries = palette.entries;
  // Each entry is converted once: a CMYK palette converted per pixel spent
  // most of the image's time in the colour conversion. Indices past the
  // entries stay black.
  const unsigned index_count = 1u << bits;
  std::vector<std::array<std::uint8_t, 3>> rgb(index_count, std::array<std::uint8_t, 3>{0, 0, 0});
  for (unsigned index = 0; index < index_count; ++index) {
    const std::uint64_t offset = std::uint64_t{index} * n;
    // Offsets only grow, so the first entry that does not fit ends the loop. With 3 bytes per
    // entry and 7 bytes of entries, indices 0 and 1 are converted and the rest stay black.
    if (offset + n > entries.size()) break;
    const auto* e = reinterpret_cast<const std::uint8_t*>(entries.data()) + offset;
    std::uint8_t* px = rgb[index].data();
    switch (palette.base_format) {
      case PixelFormat::kRgb:
        // An entry shorter than its format needs stays black, and the test keeps the reads inside
        // the entry.
        if (n >= 3) px[0] = e[0], px[1] = e[1], px[2] = e[2];
        break;
      case PixelFormat::kGray:
        if (n >= 1) px[0] = px[1] = px[2] = e[0];
        break;
      case PixelFormat::kCmyk: {
        // Components the entry lacks count as 0, that is, no ink.
        std::uint8_t cmyk[4] = {0, 0, 0, 0};
        for (std::uint64_t i = 0; i < 4 && i < n; ++i) cmyk[i] = e[i];
        if (use_transform) {
          transform.apply(cmyk, px, 1);
        } else {
          const RgbFloat v = cmyk_to_rgb(cmyk[0] / 255.0f, cmyk[1] / 255.0f, cmyk[2] / 255.0f, cmyk[3] / 255.0f);
          px[0] = unit_to_byte(v.r), px[1] = unit_to_byte(v.g), px[2] = unit_to_byte(v.b);
        }
        break;
      }
    }
  }
  std::string out(*size, '\0');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  for (std::uint64_t y = 0; y < height; ++y) {
    for_each_packed_sample(indices, y * rows.first, width, bits, [&](unsigned index) {
      const std::array<std::uint8_t, 3>& px = rgb[index];
      o[0] = px[0], o[1] = px[1], o[2] = px[2];
      o += 3;
    });
  }
  return out;
}

// Writes one index per byte without looking at a palette, the layout that expand_index_bytes takes
// as input.
PdfResult<std::string> unpack_palette_indices(std::string_view indices, std::uint32_t width, std::uint32_t height,
                                              std::uint8_t bits) {
  if (!valid_depth(bits)) return invalid_index_depth(bits);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxImageBytes) return guard_limit_error(pixels, width, height);
  NURVI_PDF_ASSIGN_OR_RETURN(auto rows, index_rows(indices, width, height, bits));
  std::string out(pixels, '\0');
  char* o = out.data();
  for (std::uint64_t y = 0; y < height; ++y)
    for_each_packed_sample(indices, y * rows.first, width, bits, [&](unsigned v) { *o++ = static_cast<char>(v); });
  return out;
}

// Copies the palette entry of each one-byte index unchanged, so the output keeps the palette's own
// colour components.
PdfResult<std::string> expand_index_bytes(std::string_view indices, std::string_view entries,
                                          std::uint64_t bytes_per_entry, std::uint32_t width,
                                          std::uint32_t height) {
  const auto pixels = checked_mul(width, height);
  const auto size = pixels ? checked_mul(*pixels, bytes_per_entry) : std::nullopt;
  if (!size) return indexed_output_overflow_error(width, height, bytes_per_entry);
  if (*size > kMaxImageBytes) return guard_limit_error(*size, width, height);
  // One byte per pixel makes the row size equal to the width, which is why the width is passed as
  // the row bytes.
  if (indices.size() < *pixels) return truncation_error(indices.size(), *pixels, width, height);
  std::string out(*size, '\0');
  for (std::uint64_t i = 0; i < *pixels; ++i) {
    const std::uint64_t index = static_cast<std::uint8_t>(indices[i]);
    // The entry must fit in full: with 4 bytes per entry and 10 bytes of entries, index 1 ends at
    // 8 and is copied, while index 2 would end at 12 and leaves zeros.
    if ((index + 1) * bytes_per_entry <= entries.size())
      out.replace(i * bytes_per_entry, bytes_per_entry, entries.substr(index * bytes_per_entry, bytes_per_entry));
  }
  return out;
}

}  // namespace vostrel::pdf
