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

// One row of PNG-predicted bytes undone into `row`, with `above` the row
// before it (none on the first row, which reads zeros there). One loop per
// tag: the tag is the row's, and a test per byte cost more than the sums.
void undo_png_row(unsigned tag, const unsigned char* in, const unsigned char* above, unsigned char* row,
                  std::uint64_t len, std::uint64_t colors) {
  const std::uint64_t head = std::min(colors, len);
  const auto up = [above](std::uint64_t k) -> int { return above ? above[k] : 0; };
  switch (tag) {
    case 1:
      std::copy(in, in + head, row);
      for (std::uint64_t k = head; k < len; ++k) row[k] = static_cast<unsigned char>(in[k] + row[k - colors]);
      return;
    case 2:
      if (!above) break;
      for (std::uint64_t k = 0; k < len; ++k) row[k] = static_cast<unsigned char>(in[k] + above[k]);
      return;
    case 3:
      for (std::uint64_t k = 0; k < head; ++k) row[k] = static_cast<unsigned char>(in[k] + up(k) / 2);
      for (std::uint64_t k = head; k < len; ++k)
        row[k] = static_cast<unsigned char>(in[k] + (row[k - colors] + up(k)) / 2);
      return;
    case 4:
      // Without a left neighbour the Paeth guess is the byte above.
      for (std::uint64_t k = 0; k < head; ++k) row[k] = static_cast<unsigned char>(in[k] + up(k));
      for (std::uint64_t k = head; k < len; ++k) {
        const int left = row[k - colors], above_k = up(k), ul = above ? above[k - colors] : 0;
        const int pp = left + above_k - ul;
        const int pa = std::abs(pp - left), pb = std::abs(pp - above_k), pc = std::abs(pp - ul);
        row[k] = static_cast<unsigned char>(in[k] + ((pa <= pb && pa <= pc) ? left : (pb <= pc ? above_k : ul)));
      }
      return;
    default: break;
  }
  std::copy(in, in + len, row);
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
    const std::uint64_t len = std::min<std::uint64_t>(R, out_len - j * R);
    undo_png_row(tag, reinterpret_cast<const unsigned char*>(data.data() + j * stride + 1),
                 j > 0 ? reinterpret_cast<const unsigned char*>(out.data() + (j - 1) * R) : nullptr,
                 reinterpret_cast<unsigned char*>(out.data() + j * R), len, colors);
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
