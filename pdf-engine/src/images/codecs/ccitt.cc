// CCITT fax images: parameters, the decoder cascade and gray expansion.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "images/codecs/ccitt_library.h"
#include "images/codecs/ccitt_rows.h"

#include "pdf_engine/image_codecs.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {
constexpr std::string_view kCcittTarget = "nurvi_native_pdf::extractors::ccitt_bilevel";
}  // namespace

// Values start from the defaults in CcittParams plus the caller's column count, and a key replaces
// one only when it is present with the expected type. A missing or wrongly typed entry therefore
// leaves the default in place instead of raising an error.
CcittParams read_ccitt_params(const PdfDictionary* params, std::uint32_t default_columns) {
  CcittParams out;
  out.columns = default_columns;
  if (params == nullptr || params->empty()) return out;
  // The pointer refers into the dictionary's object, so nothing is copied. Null covers both an
  // absent key and a value of another type, which lets the callers below test one condition.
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
  // An absent /Rows leaves the optional as it was, while /Rows 0 stores a real 0. The size check
  // in decode_ccitt tells the two apart; blank_ccitt_image treats them alike.
  if (const auto* r = integer("Rows")) out.rows = static_cast<std::uint32_t>(*r);
  flag("BlackIs1", out.black_is_1);
  flag("EndOfLine", out.end_of_line);
  flag("EncodedByteAlign", out.encoded_byte_align);
  flag("EndOfBlock", out.end_of_block);
  return out;
}

// True just for a two-element array of numbers that runs downwards: [1 0] is inverted, [0 1] and
// [1 1] are not. A missing, misshapen or non-numeric array counts as not inverted.
bool decode_array_is_inverted(const PdfObject* decode) {
  if (decode == nullptr) return false;
  const PdfArray* a = decode->as_array();
  if (a == nullptr || a->size() != 2) return false;
  auto lo = (*a)[0].number();
  auto hi = (*a)[1].number();
  return lo && hi && *lo > *hi;
}

// Turns rows of packed bits into one gray byte per pixel, row after row without padding. An empty
// string means the size was over the cap, but a zero width or height gives one too.
std::string expand_ccitt_to_grayscale(std::string_view packed, std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, because a 32-bit product would wrap: 65536 x 65536 would become 0
  // and slip under the cap.
  const std::uint64_t total = std::uint64_t{width} * height;
  if (total > kMaxImageBytes) {
    NURVI_PDF_LOG(LogLevel::kWarn, kCcittTarget,
                  "Refusing to expand a " + std::to_string(total) + "-byte CCITT grayscale buffer (cap " +
                      std::to_string(kMaxImageBytes) + "); width=" + std::to_string(width) +
                      ", height=" + std::to_string(height));
    return {};
  }
  // Eight gray bytes per packed byte: a set bit is 0, a clear one 255.
  static const auto kExpand = [] {
    std::array<std::array<char, 8>, 256> t{};
    // The highest bit is the leftmost pixel. For 0xA0 (1010 0000) the entry is 0, 255, 0, 255,
    // 255, 255, 255, 255.
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned b = 0; b < 8; ++b) t[v][b] = ((v >> (7 - b)) & 1u) ? '\0' : '\xff';
    return t;
  }();
  // Filled with white first, so pixels that the packed data does not reach need no further
  // handling.
  std::string out(static_cast<std::size_t>(total), '\xff');
  // Each packed row starts on a byte boundary: a width of 10 takes 2 bytes, the last 6 bits being
  // padding.
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t row = y * row_bytes;
    if (row >= packed.size()) break;  // the rest stays white
    char* dst = out.data() + y * width;
    // The last row present may be cut short. Just its available bytes are read, and the remainder
    // of that row keeps the white fill.
    const std::uint64_t have = std::min<std::uint64_t>(row_bytes, packed.size() - row);
    for (std::uint64_t b = 0; b < have; ++b) {
      const std::uint64_t x = b * 8;
      const auto& gray = kExpand[static_cast<unsigned char>(packed[row + b])];
      // The final byte of a row is clipped to the width. At width 10 the second byte starts at x =
      // 8 and copies 2 pixels; copying 8 would spill into the next row, or past the buffer on the
      // last one.
      std::memcpy(dst + x, gray.data(), static_cast<std::size_t>(std::min<std::uint64_t>(8, width - x)));
    }
  }
  return out;
}

namespace {

// For log text: an unknown row count prints as 0, the same as a count of 0.
std::string rows_text(std::optional<std::uint32_t> rows) { return std::to_string(rows ? *rows : 0); }

// The white stand-in: all rows, or one row when the count is unknown or 0.
PdfResult<std::string> blank_ccitt_image(std::uint32_t columns, std::optional<std::uint32_t> rows) {
  const std::uint64_t row_bytes = (std::uint64_t{columns} + 7) / 8;
  // With 1728 columns a row is 216 bytes, so 100 rows take 21600 bytes, and an unknown or zero
  // count takes 216.
  const std::uint64_t size = rows && *rows != 0 ? row_bytes * *rows : row_bytes;
  try {
    return std::string(static_cast<std::size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    return PdfError::decode_error("Unable to allocate " + std::to_string(size) + " bytes for CCITT fallback");
  }
}

std::string hex_prefix(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Stops after 32 bytes, which keeps the debug line short however large the stream is.
  for (std::size_t i = 0; i < data.size() && i < 32; ++i) {
    if (i > 0) out.push_back(' ');
    const auto b = static_cast<unsigned char>(data[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The two library attempts: the data as given, then without its leading
// zero bytes. Nothing when neither gives rows; `cause` then holds why.
std::optional<CcittImage> decode_with_library_twice(std::string_view data, const CcittParams& params,
                                                     PdfError& cause) {
  NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget,
                "CCITT library attempt: width=" + std::to_string(params.columns) + ", height=" +
                    (params.rows ? "Some(" + std::to_string(*params.rows) + ")" : std::string("None")) + ", " +
                    std::to_string(data.size()) + " bytes, K=" + std::to_string(params.k));
  auto first = ccitt::decode_ccitt_with_library(data, params.columns, params.rows, params.k);
  // Success needs actual row data, so an empty result goes on to the second attempt just like an
  // error. A result marked damaged is accepted here; the caller reports it.
  if (first && !first->packed.empty()) return std::move(*first);
  if (first)
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget, "First attempt returned no data, trying with leading zeros stripped");
  else
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget,
                  "First attempt failed: " + first.error().message() + ", trying with leading zeros stripped");

  const std::size_t zeros = data.find_first_not_of('\0');
  // With no leading zeros a second attempt would repeat the same input, and with nothing but
  // zeros, or no data at all, there would be nothing left to decode. `cause` keeps the caller's
  // text in both cases.
  if (zeros == 0 || zeros == std::string_view::npos) return std::nullopt;
  std::string trimmed;
  try {
    trimmed.assign(data.substr(zeros));
  } catch (const std::bad_alloc&) {
    // The one place that replaces `cause`. Errors from the decoder attempts themselves go to the
    // debug log, and the caller's general message stands.
    cause = PdfError::decode_error("Unable to allocate " + std::to_string(data.size() - zeros) +
                                   " bytes for trimmed CCITT input");
    return std::nullopt;
  }
  NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget,
                "Stripped " + std::to_string(zeros) + " leading zero bytes (" + std::to_string(data.size()) + " -> " +
                    std::to_string(trimmed.size()) + "), attempting decompression");
  NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget, "Data after stripping zeros, first 32 bytes: " + hex_prefix(trimmed));
  auto second = ccitt::decode_ccitt_with_library(trimmed, params.columns, params.rows, params.k);
  if (second && !second->packed.empty()) {
    NURVI_PDF_LOG(LogLevel::kTrace, kCcittTarget, "Successfully decompressed after stripping leading zeros!");
    return std::move(*second);
  }
  if (second)
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget, "Strip attempt also returned no data");
  else
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget, "Strip attempt also failed: " + second.error().message());
  return std::nullopt;
}

}  // namespace

// Tries the in-house decoder, then the library twice, and finally substitutes a blank image.
// Undecodable data is thus a successful result with `substituted` set, which callers must check if
// they need to know. Errors are left for zero columns, a size over the cap, and a blank image that
// cannot be allocated.
PdfResult<CcittImage> decode_ccitt(std::string_view data, const CcittParams& params) {
  if (params.columns == 0) return PdfError::decode_error("CCITT decompression requires /Columns parameter");
  // Sizes come from the file: refuse before anything is reserved.
  const std::uint64_t row_bytes = (std::uint64_t{params.columns} + 7) / 8;
  // Without rows the stand-in is still one row, so a row alone is checked.
  const std::uint64_t least = params.rows ? row_bytes * *params.rows : row_bytes;
  // The product is 64-bit and cannot wrap: /Rows -1 with 1728 columns compares 216 * 4294967295
  // bytes, about 928 GB, with the cap.
  if (least > kMaxImageBytes) return ccitt::size_guard_error(least);
  NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget,
                "CCITT decompression: " + std::to_string(data.size()) + " bytes, " + std::to_string(params.columns) +
                    "x" + rows_text(params.rows) + " pixels, K=" + std::to_string(params.k) +
                    ", BlackIs1=" + (params.black_is_1 ? "true" : "false"));
  // The sign of K selects just the log text here; the decoders receive K itself.
  if (params.k < 0)
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget, "CCITT Group 4 decompression requested");
  else
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget,
                  "CCITT Group 3 decompression requested (K=" + std::to_string(params.k) + ")");

  auto warn_recovered = [&](const CcittImage& damaged) {
    NURVI_PDF_LOG(LogLevel::kWarn, kCcittTarget,
                  "CCITT: recovered " + std::to_string(damaged.rows_decoded) +
                      " rows then padded white (truncated/damaged stream, " + std::to_string(params.columns) + "x" +
                      rows_text(params.rows) + ", " + std::to_string(data.size()) + " bytes)");
  };
  CcittImage image;
  // This decoder is given the byte alignment and end-of-line settings, which the library calls do
  // not take.
  auto own = decode_ccitt_in_house(data, params.columns, params.rows, params.k, params.encoded_byte_align,
                                   params.end_of_line);
  if (own) {
    image = std::move(*own);
    // A damaged result from the in-house decoder is kept with its recovered rows; the library is
    // tried only when that decoder returns an error.
    if (image.damaged) warn_recovered(image);
  } else {
    NURVI_PDF_LOG(LogLevel::kDebug, kCcittTarget,
                  "CCITT in-house decoder declined (" + own.error().message() + "); trying the library decoder");
    // Default reason for the warning below, used unless decode_with_library_twice overwrites it.
    PdfError cause = PdfError::decode_error("CCITT decompression failed: fax decoder returned no output");
    auto library = decode_with_library_twice(data, params, cause);
    if (!library) {
      NURVI_PDF_LOG(LogLevel::kWarn, kCcittTarget,
                    "CCITT decompression failed (" + std::to_string(params.columns) + "x" + rows_text(params.rows) +
                        ", " + std::to_string(data.size()) + " bytes, K=" + std::to_string(params.k) +
                        ", EncodedByteAlign=" + (params.encoded_byte_align ? "true" : "false") +
                        "): " + cause.message() +
                        " \xe2\x80\x94 substituting blank image (DECODE FAILED, not a blank scan)");
      auto blank = blank_ccitt_image(params.columns, params.rows);
      if (!blank) return std::move(blank).error();
      image.packed = std::move(*blank);
      image.substituted = true;
      return image;
    }
    image = std::move(*library);
    if (image.damaged) warn_recovered(image);
  }
  // Applied once, after either decoder has succeeded, so both share the same polarity step. Whole
  // bytes are flipped (0x0F becomes 0xF0), including the padding bits at the end of a row.
  if (params.black_is_1)
    for (char& c : image.packed) c = static_cast<char>(~static_cast<unsigned char>(c));
  return image;
}

}  // namespace vostrel::pdf
