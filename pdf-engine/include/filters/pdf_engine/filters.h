#pragma once
// Stream filters, predictors and the decompression limit. Filters never load
// objects: callers resolve anything a filter needs (such as JBIG2 globals)
// before the chain runs, so no document lock is re-entered from here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

struct DecodeParams {
  std::int64_t predictor = 1;
  std::int64_t columns = 1;
  std::int64_t colors = 1;
  std::int64_t bits_per_component = 8;
  std::int64_t early_change = 1;  // LZW code-width switch: 0 late, anything else early
  friend bool operator==(const DecodeParams&, const DecodeParams&) = default;
};

// /DecodeParms (unresolved): a Dictionary, or the first Dictionary/Stream of
// an Array. Nothing for anything else. Never fails.
std::optional<DecodeParams> read_decode_params(const PdfObject* value);
// The entries of one parameter dictionary; Integer values only, the
// defaults for the rest.
DecodeParams decode_params_of(const PdfDictionary& d);

// What a decode repaired or refused, for a caller that records damage.
struct FilterNotes {
  // PNG rows whose tag was above 4, read as unfiltered; bytes of a short last row.
  std::uint64_t repaired_rows = 0;
  std::uint64_t short_row_bytes = 0;
  // The output passed the expansion ratio or the size limit (the call failed).
  bool refused = false;
  // Flate data read past a damaged header or checksum (nothing lost), and
  // Flate data that broke off: the bytes before the break are kept, the
  // rest is lost.
  bool header_repaired = false;
  bool cut_short = false;
  // A dictionary stood where a stream was expected and was read as empty.
  bool dictionary_as_stream = false;
};

class StreamFilter {
 public:
  virtual ~StreamFilter() = default;
  // limit 0 means none. Returns the decoded bytes or a PdfError.
  virtual PdfResult<std::string> decode(std::string_view input, std::uint64_t limit) const = 0;
  // decode, telling `notes` what it repaired; most filters repair nothing.
  virtual PdfResult<std::string> decode_noting(std::string_view input, std::uint64_t limit, FilterNotes* notes) const {
    (void)notes;
    return decode(input, limit);
  }
  virtual const char* name() const = 0;
};

// The full name of the filter a /Filter name selects ("DCTDecode" for "DCT"
// or "dctdecode"), by filter_for_name's rule; null for an unknown name.
const char* canonical_filter_name(std::string_view name);

// Full names in any letter case, abbreviations exactly; else UnsupportedFilter.
// `params` are the stream's; only LZW reads them (its code-width switch).
PdfResult<std::unique_ptr<StreamFilter>> filter_for_name(std::string_view name,
                                                         const std::optional<DecodeParams>& params = std::nullopt);

// Runs the named filters in order, then the predictor once (damaged rows
// decoded anyway, and counted in `notes`). Fails on an unknown name, a decoder error, an expansion
// ratio above 100:1 against the chain input (waived for the last filter when
// its output has exactly `expected_len` bytes, and for any filter whose
// output is at most kRatioFreeDecompressedBytes or `ratio_free_bytes`, a size
// the caller bounds its reading by) or an output above
// max_decompressed_bytes(). No partial output on failure.
PdfResult<std::string> apply_filters(std::string_view data, const std::vector<std::string>& names,
                                     const std::optional<DecodeParams>& params,
                                     std::optional<std::uint64_t> expected_len, std::uint64_t ratio_free_bytes = 0,
                                     FilterNotes* notes = nullptr);

// From NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB, else NURVI_PDF_VELTO_MAX_DECOMPRESS_MB,
// else PDF_VELTO_MAX_DECOMPRESS_MB (the first that is set decides), in MiB.
// 0 is refused with a warning; unreadable values give the default.
std::uint64_t max_decompressed_bytes();

// Predictors (TIFF 2, PNG 10-15). With kDecodeAnyway a PNG row tag above 4
// is read as unfiltered and a short last row keeps the bytes it has, as
// other readers do, with one warning; kFail refuses both, for data whose
// layout must be exact (cross-reference streams).
enum class PredictorDamage : std::uint8_t { kFail, kDecodeAnyway };
PdfResult<std::string> apply_predictor(std::string_view data, const DecodeParams& params,
                                       PredictorDamage damage = PredictorDamage::kFail,
                                       FilterNotes* notes = nullptr);
PdfResult<std::uint64_t> predictor_row_bytes(const DecodeParams& params);

// Individual decoders, reachable through apply_filters.
PdfResult<std::string> decode_ascii_hex(std::string_view data);
PdfResult<std::string> decode_ascii85(std::string_view data);
PdfResult<std::string> decode_run_length(std::string_view data, std::uint64_t limit);
PdfResult<std::string> decode_flate(std::string_view data, std::uint64_t limit, FilterNotes* notes = nullptr);
// Codes most significant bit first, 9 to 12 bits wide; `early_change` widens
// them one code early. Ends at the end code or at the end of the input (a
// final partial code is dropped). A code the table does not hold yet, or an
// output above a non-zero `limit`, fails with no partial output.
PdfResult<std::string> decode_lzw(std::string_view data, std::uint64_t limit, bool early_change);

struct IccProfile {
  SharedBytes bytes;
  std::uint32_t version = 0;
  std::string device_class;
  std::string color_space;
  std::string connection_space;
  std::uint8_t components = 0;
};

// Accepts at least 128 bytes with "acsp" at 36 and a colour space that agrees
// with `components` (GRAY 1; RGB/Lab/XYZ 3; CMYK 4; others any). Logs nothing.
std::optional<IccProfile> parse_icc_profile(std::string bytes, std::uint8_t components);

}  // namespace vostrel::pdf
