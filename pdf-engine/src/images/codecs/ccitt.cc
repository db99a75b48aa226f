// CCITT fax images: parameters, the decoder cascade and gray expansion.

#include <string>

#include "pdf_engine/image_codecs.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {
constexpr std::string_view kCcittTarget = "nurvi_native_pdf::extractors::ccitt_bilevel";
}  // namespace

CcittParams read_ccitt_params(const PdfDictionary* params, std::uint32_t default_columns) {
  CcittParams out;
  out.columns = default_columns;
  if (params == nullptr || params->empty()) return out;
  auto integer = [&](std::string_view key) -> const std::int64_t* {
    const PdfObject* v = params->get(key);
    return v != nullptr ? v->as_integer() : nullptr;
  };
  auto flag = [&](std::string_view key, bool& field) {
    const PdfObject* v = params->get(key);
    if (v != nullptr && v->as_bool() != nullptr) field = *v->as_bool();
  };
  if (const auto* k = integer("K")) out.k = *k;
  // Low 32 bits, as the integer's bit pattern: /Rows -1 reads 4294967295.
  if (const auto* c = integer("Columns")) out.columns = static_cast<std::uint32_t>(*c);
  if (const auto* r = integer("Rows")) out.rows = static_cast<std::uint32_t>(*r);
  flag("BlackIs1", out.black_is_1);
  flag("EndOfLine", out.end_of_line);
  flag("EncodedByteAlign", out.encoded_byte_align);
  flag("EndOfBlock", out.end_of_block);
  return out;
}

bool decode_array_is_inverted(const PdfObject* decode) {
  if (decode == nullptr) return false;
  const PdfArray* a = decode->as_array();
  if (a == nullptr || a->size() != 2) return false;
  auto lo = (*a)[0].number();
  auto hi = (*a)[1].number();
  return lo && hi && *lo > *hi;
}

std::string expand_ccitt_to_grayscale(std::string_view packed, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t total = std::uint64_t{width} * height;
  if (total > kMaxImageBytes) {
    NURVI_PDF_LOG(LogLevel::kWarn, kCcittTarget,
                  "Refusing to expand a " + std::to_string(total) + "-byte CCITT grayscale buffer (cap " +
                      std::to_string(kMaxImageBytes) + "); width=" + std::to_string(width) +
                      ", height=" + std::to_string(height));
    return {};
  }
  std::string out(static_cast<std::size_t>(total), '\xff');
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t row = y * row_bytes;
    if (row >= packed.size()) break;  // the rest stays white
    char* dst = out.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t at = row + x / 8;
      if (at >= packed.size()) break;
      if ((unsigned{static_cast<unsigned char>(packed[at])} >> (7 - x % 8)) & 1u) dst[x] = '\0';
    }
  }
  return out;
}

PdfResult<CcittImage> decode_ccitt_in_house(std::string_view, std::uint32_t, std::optional<std::uint32_t>,
                                            std::int64_t, bool) {
  return PdfError::decode_error("CCITT decoding is not available in this build");
}

PdfResult<CcittImage> decode_ccitt(std::string_view, const CcittParams& params) {
  if (params.columns == 0) return PdfError::decode_error("CCITT decompression requires /Columns parameter");
  return PdfError::decode_error("CCITT decoding is not available in this build");
}

}  // namespace vostrel::pdf
