#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "pdf_engine/narrow.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

// A parameter as the predictor rules read it, as an unsigned number: the wrap
// of a negative value is intended, since the huge result fails the row-size
// checks or leaves every byte without a left neighbour.
std::uint64_t unsigned_param(std::int64_t v) { return low_bits<std::uint64_t>(v); }

}  // namespace

PdfResult<std::uint64_t> predictor_row_bytes(const DecodeParams& p) {
  const auto columns = unsigned_param(p.columns);
  const auto colors = unsigned_param(p.colors);
  const auto bpc = unsigned_param(p.bits_per_component);
  if (columns == 0) return PdfError::decode_error("Predictor /Columns must be non-zero");
  if (colors == 0) return PdfError::decode_error("Predictor /Colors must be non-zero");
  if (bpc == 0) return PdfError::decode_error("Predictor /BitsPerComponent must be non-zero");
  std::uint64_t a = 0, b = 0;
  if (__builtin_mul_overflow(columns, colors, &a) || __builtin_mul_overflow(a, bpc, &b)) {
    return PdfError::decode_error(fmt::format(
        "Predictor row size overflow: Columns={} * Colors={} * BitsPerComponent={} exceeds platform limits", columns,
        colors, bpc));
  }
  return b / 8 + (b % 8 != 0 ? 1 : 0);
}

namespace {

PdfResult<std::string> tiff(std::string_view data, const DecodeParams& p, PredictorDamage damage,
                            FilterNotes* notes) {
  NURVI_PDF_ASSIGN_OR_RETURN(const std::uint64_t R, predictor_row_bytes(p));
  const auto colors = unsigned_param(p.colors);
  if (colors > R)
    return PdfError::decode_error(fmt::format(
        "Predictor /Colors {} exceeds the {}-byte row implied by /Columns and /BitsPerComponent", colors, R));
  if (data.size() % R != 0 && damage == PredictorDamage::kFail)
    return PdfError::decode_error(fmt::format("Data length {} is not a multiple of row size {}", data.size(), R));
  // A short last row is kept as it is, as in PNG data.
  if (notes) notes->short_row_bytes += data.size() % R;
  std::string out(data);
  for (std::uint64_t row = 0; row < data.size(); row += R) {
    const std::uint64_t end = std::min<std::uint64_t>(R, data.size() - row);
    for (std::uint64_t k = colors; k < end; ++k) {
      out[row + k] = static_cast<char>(static_cast<unsigned char>(data[row + k]) +
                                       static_cast<unsigned char>(out[row + k - colors]));
    }
  }
  return out;
}

PdfResult<std::string> png(std::string_view data, const DecodeParams& p, PredictorDamage damage,
                           FilterNotes* notes) {
  NURVI_PDF_ASSIGN_OR_RETURN(const std::uint64_t R, predictor_row_bytes(p));
  if (R == UINT64_MAX) return PdfError::decode_error("Predictor row size overflow: PNG tag byte");
  const std::uint64_t stride = R + 1;
  const bool repair = damage == PredictorDamage::kDecodeAnyway;
  if (data.size() % stride != 0 && !repair)
    return PdfError::decode_error(fmt::format("Data length {} is not a multiple of row size {}", data.size(), stride));
  // A short last row keeps the bytes it has (its tag alone gives none).
  const std::uint64_t tail = data.size() % stride;
  const std::uint64_t rows = data.size() / stride + (tail != 0 ? 1 : 0);
  const std::uint64_t out_len = data.size() / stride * R + (tail > 0 ? tail - 1 : 0);
  // The left neighbour is the same byte of the previous pixel: a pixel of
  // 16-bit samples spans two bytes per colour, one below 8 bits at least a
  // whole byte. A distance of /Colors bytes would mix the high and low bytes
  // of 16-bit samples. The row-size check above bounds colors × bpc.
  const std::uint64_t pixel_bits = unsigned_param(p.colors) * unsigned_param(p.bits_per_component);
  const std::uint64_t colors = pixel_bits < 8 ? 1 : pixel_bits / 8 + (pixel_bits % 8 != 0 ? 1 : 0);
  std::string out(out_len, '\0');
  auto at = [&](std::uint64_t row, std::uint64_t k) -> int { return static_cast<unsigned char>(out[row * R + k]); };
  std::uint64_t bad_tags = 0;
  unsigned first_bad = 0;
  for (std::uint64_t j = 0; j < rows; ++j) {
    auto tag = static_cast<unsigned char>(data[j * stride]);
    if (tag > 4) {
      if (!repair) return PdfError::decode_error(fmt::format("Invalid PNG predictor tag: {}", tag));
      // Other readers take such a row as unfiltered; so does this one.
      if (bad_tags++ == 0) first_bad = tag;
      tag = 0;
    }
    const char* in = data.data() + j * stride + 1;
    const std::uint64_t len = std::min<std::uint64_t>(R, out_len - j * R);
    for (std::uint64_t k = 0; k < len; ++k) {
      const int x = static_cast<unsigned char>(in[k]);
      const int left = k >= colors ? at(j, k - colors) : 0;
      const int up = j > 0 ? at(j - 1, k) : 0;
      const int ul = (j > 0 && k >= colors) ? at(j - 1, k - colors) : 0;
      int v = x;
      switch (tag) {
        case 1: v = x + left; break;
        case 2: v = x + up; break;
        case 3: v = x + (left + up) / 2; break;
        case 4: {
          const int pp = left + up - ul;
          const int pa = std::abs(pp - left), pb = std::abs(pp - up), pc = std::abs(pp - ul);
          v = x + ((pa <= pb && pa <= pc) ? left : (pb <= pc ? up : ul));
          break;
        }
        default: break;
      }
      out[j * R + k] = static_cast<char>(v & 0xFF);
    }
  }
  if (notes) {
    notes->repaired_rows += bad_tags;
    notes->short_row_bytes += tail;
  }
  if (bad_tags > 0 || tail != 0) {
    NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot,
                  fmt::format("PNG predictor: {} of {} rows carry an invalid tag (first {}), decoded as unfiltered; "
                              "{} bytes of a partial last row",
                              bad_tags, rows, first_bad, tail));
  }
  return out;
}

}  // namespace

PdfResult<std::string> apply_predictor(std::string_view data, const DecodeParams& p, PredictorDamage damage,
                                       FilterNotes* notes) {
  if (p.predictor == 2) return tiff(data, p, damage, notes);
  if (p.predictor >= 10 && p.predictor <= 15) return png(data, p, damage, notes);
  return PdfError::decode_error(fmt::format("Unsupported predictor: {}", p.predictor));
}

}  // namespace vostrel::pdf
