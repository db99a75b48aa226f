#pragma once
// Decoding under an output ceiling, for callers that measure a stream before
// anything trusts it. Unlike apply_filters there is no ratio rule and no
// process-wide limit: the caller's ceiling is the only bound, and running
// into it is an outcome of its own, never mixed up with damaged data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_engine/object.h"

namespace vostrel::pdf {

// A predictor row of this many bits or more is refused: 16 MiB of whole
// bytes plus the 8 bits a row can round up by. Real images are far below;
// a bigger row is a decoder's allocation waiting to happen.
inline constexpr std::uint64_t kMaxPredictorRowBits = 134217736;

// Columns × Colors × BitsPerComponent as the row rule reads them: a value
// that is absent or not a positive finite number takes its default (1, 1,
// 8); the others are truncated and capped at 4294967295. True when the
// product overflows or reaches kMaxPredictorRowBits.
bool predictor_row_too_wide(std::optional<double> columns, std::optional<double> colors,
                            std::optional<double> bits_per_component);
// The same for a /DecodeParms dictionary (Integer or Real values; others
// count as absent). False for anything that is not a dictionary.
bool predictor_row_too_wide(const PdfObject& decode_parms);

// How many of the decoded bytes to hold, from the start.
struct KeepBytes {
  std::uint64_t count = UINT64_MAX;
  static constexpr KeepBytes all() { return {}; }
  static constexpr KeepBytes none() { return {0}; }
  static constexpr KeepBytes first(std::uint64_t n) { return {n}; }
};

struct BoundedDecode {
  enum class Outcome : std::uint8_t { kDecoded, kOverCeiling, kFailed };
  Outcome outcome = Outcome::kFailed;
  // The decoded length with kDecoded.
  std::uint64_t length = 0;
  // With kDecoded, the first bytes of the output, as many as were asked to
  // be kept; empty otherwise.
  std::string bytes;
};

// Runs `data` through the filters of `filter` (a Name or an Array of Names)
// with the parameters of `decode_parms` (a Dictionary for one filter, an
// Array with one entry per filter, or absent), both direct: the caller
// resolves references, since filters never load objects.
//
// Flate (with its predictors), LZW (likewise), ASCIIHex, ASCII85 and
// RunLength are decoded; any other filter (the image codecs among them)
// gives kFailed, as do damaged data and bad predictor parameters. Any stage
// whose output would pass `ceiling`, and a predictor row the row rule
// refuses, gives kOverCeiling; such output is never held in memory. No
// filter gives `data` itself. The length is always the whole output's; a
// lone Flate or RunLength stage (no predictor) produces no more bytes than
// `keep` asks for, so a reader that decides from the start of a stream does
// not pay for the rest. `known_length`, the length an earlier call with the
// same data, filters and ceiling gave, spares a lone Flate stage its count.
BoundedDecode decode_within(std::string_view data, const PdfObject* filter, const PdfObject* decode_parms,
                            std::uint64_t ceiling, KeepBytes keep = KeepBytes::all(),
                            std::optional<std::uint64_t> known_length = std::nullopt);

}  // namespace vostrel::pdf
