#include "pdf_engine/bounded_decode.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "filters/flate_limit.h"
#include "filters/inflate_loop.h"
#include "filters/lzw_length.h"
#include "filters/output_limit.h"
#include "pdf_engine/filters.h"

namespace vostrel::pdf {
namespace {

using Outcome = BoundedDecode::Outcome;

std::uint64_t row_factor(std::optional<double> v, std::uint64_t fallback) {
  if (!v || !std::isfinite(*v) || *v <= 0) return fallback;
  // Compared as doubles first: the cast of a value past the cap is undefined.
  if (*v >= 4294967295.0) return 4294967295ULL;
  return static_cast<std::uint64_t>(*v);
}

std::optional<double> number_entry(const PdfDictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  return v ? v->number() : std::nullopt;
}

BoundedDecode over() { return {Outcome::kOverCeiling, 0, {}}; }
BoundedDecode failed() { return {Outcome::kFailed, 0, {}}; }
BoundedDecode decoded(std::string bytes) {
  const std::uint64_t n = bytes.size();
  return {Outcome::kDecoded, n, std::move(bytes)};
}

// One zlib pass that keeps nothing: the decoded length when the stream
// ends cleanly, nothing for damaged or truncated data, and `over` set once
// the output passes the ceiling (the pass stops there).
std::optional<std::uint64_t> count_inflate(std::string_view data, std::uint64_t ceiling, bool& is_over) {
  struct Counter {
    static constexpr bool stops_when_empty() { return false; }
    explicit Counter(std::uint64_t c) : ceiling(c) {}
    std::uint64_t ceiling;
    std::uint64_t length = 0;
    char buf[65536];  // scratch: nothing of it is kept
    std::span<char> room() { return buf; }
    bool took(std::size_t n) {
      length += n;
      return length <= ceiling;
    }
  };
  constexpr std::size_t kInputStep = 1 << 20;
  Counter counter(ceiling);
  const internal::InflateEnd end = internal::inflate_loop(internal::InflateFormat::kZlib, data, kInputStep, counter);
  if (end.stop == internal::InflateStop::kFull) is_over = true;
  if (end.stop != internal::InflateStop::kStreamEnd) return std::nullopt;
  return counter.length;
}

// Writes into a buffer made beforehand, never past its end.
struct FixedOutput {
  std::string& out;
  std::size_t written = 0;
  std::span<char> room() { return std::span<char>(out).subspan(written); }
  bool took(std::size_t n) {
    written += n;
    return true;
  }
};

// The second pass after a clean count: straight into a buffer of the
// counted size, so the output never grows past what it holds. With the size
// known, libdeflate decodes it at once, about twice as fast as zlib; zlib's
// loop stays for a stream libdeflate refuses.
std::optional<std::string> inflate_exact(std::string_view data, std::uint64_t length) {
  struct Exact : FixedOutput {
    // A full buffer still lets zlib read the stream's end.
    static constexpr bool stops_when_empty() { return false; }
  };
  std::string out(length, '\0');
  {
    libdeflate_decompressor* decoder = internal::thread_decompressor();
    std::size_t consumed = 0, produced = 0;
    if (decoder && libdeflate_zlib_decompress_ex(decoder, data.data(), data.size(), out.data(), out.size(),
                                                 &consumed, &produced) == LIBDEFLATE_SUCCESS &&
        produced == length)
      return out;
  }
  Exact sink{{out}};
  const internal::InflateEnd end =
      internal::inflate_loop(internal::InflateFormat::kZlib, data, std::numeric_limits<uInt>::max(), sink);
  if (end.stop != internal::InflateStop::kStreamEnd || sink.written != length) return std::nullopt;
  return out;
}

// The first `max_bytes` of a zlib stream that count_inflate found clean.
std::optional<std::string> inflate_prefix(std::string_view data, std::uint64_t max_bytes) {
  struct Prefix : FixedOutput {
    static constexpr bool stops_when_empty() { return true; }
  };
  std::string out(max_bytes, '\0');
  Prefix sink{{out}};
  const internal::InflateEnd end =
      internal::inflate_loop(internal::InflateFormat::kZlib, data, std::numeric_limits<uInt>::max(), sink);
  if (end.stop == internal::InflateStop::kDamaged || end.stop == internal::InflateStop::kInitFailed)
    return std::nullopt;
  out.resize(sink.written);
  return out;
}

// A ceiling one past the last accepted byte count, for decoders whose
// limit refuses output that reaches it.
std::uint64_t refusing_limit(std::uint64_t ceiling) {
  return ceiling == std::numeric_limits<std::uint64_t>::max() ? ceiling : ceiling + 1;
}

BoundedDecode flate_within(std::string_view data, std::uint64_t ceiling, std::uint64_t keep,
                           std::optional<std::uint64_t> known_length) {
  // Deflate gives at most 1032 bytes an input byte, so a short stream
  // cannot pass the ceiling and needs no counting pass first.
  constexpr std::uint64_t kDensestDeflate = 1032;
  // A longer one is still decoded at once when its output fits in this
  // much room, since zlib's count before libdeflate's decode took about
  // twice the decode's time; past it the count keeps the memory flat.
  constexpr std::uint64_t kWholeRoom = std::uint64_t{32} << 20;
  if (!known_length) {
    const bool short_stream = data.size() <= ceiling / kDensestDeflate;
    const std::uint64_t limit = short_stream ? refusing_limit(ceiling) : std::min(refusing_limit(ceiling), kWholeRoom);
    if (std::optional<std::string> whole = internal::inflate_whole(data, limit)) {
      const std::uint64_t n = whole->size();
      if (keep == 0) return {Outcome::kDecoded, n, {}};
      if (keep < n) {
        whole->resize(keep);
        return {Outcome::kDecoded, n, std::move(*whole)};
      }
      return decoded(std::move(*whole));
    }
  }
  bool is_over = false;
  const std::optional<std::uint64_t> counted = known_length ? known_length : count_inflate(data, ceiling, is_over);
  if (is_over) return over();
  if (counted) {
    if (keep == 0) return {Outcome::kDecoded, *counted, {}};
    if (keep < *counted) {
      if (std::optional<std::string> bytes = inflate_prefix(data, keep))
        return {Outcome::kDecoded, *counted, std::move(*bytes)};
    } else if (std::optional<std::string> bytes = inflate_exact(data, *counted)) {
      return decoded(std::move(*bytes));
    }
  }
  // Damaged data: the engine's own recoveries decide what it would read,
  // under the same ceiling.
  const std::uint64_t limit = refusing_limit(ceiling);
  PdfResult<std::string> r = decode_flate(data, limit);
  if (r.ok()) return decoded(std::move(r).value());
  return internal::is_flate_size_limit(r.error(), limit) ? over() : failed();
}

// The decoded length of RunLength data without decoding it; nothing when
// a run is cut off.
std::optional<std::uint64_t> run_length_size(std::string_view data) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const auto l = static_cast<unsigned char>(data[i]);
    if (l == 128) break;
    if (l > 128) {
      if (i + 1 >= data.size()) return std::nullopt;
      n += 257u - l;
      i += 2;
    } else {
      if (data.size() - i - 1 < std::size_t{l} + 1) return std::nullopt;
      n += std::uint64_t{l} + 1;
      i += std::size_t{l} + 2;
    }
  }
  return n;
}

BoundedDecode run_length_within(std::string_view data, std::uint64_t ceiling, std::uint64_t keep) {
  const std::optional<std::uint64_t> n = run_length_size(data);
  if (!n) return failed();
  if (*n > ceiling) return over();
  if (keep == 0) return {Outcome::kDecoded, *n, {}};
  PdfResult<std::string> r = decode_run_length(data, 0);
  return r.ok() ? decoded(std::move(r).value()) : failed();
}

// Decoders whose output is bounded by a small multiple of their input.
BoundedDecode checked_after(PdfResult<std::string> r, std::uint64_t ceiling) {
  if (!r.ok()) return failed();
  if (r->size() > ceiling) return over();
  return decoded(std::move(r).value());
}

BoundedDecode lzw_within(std::string_view data, std::uint64_t ceiling, const PdfObject* params) {
  const std::optional<DecodeParams> p = params ? read_decode_params(params) : std::nullopt;
  const bool early = !p || p->early_change != 0;
  // Counted first, so that a bomb is refused without its output in memory.
  const internal::LzwLength counted = internal::lzw_decoded_length(data, early, ceiling);
  if (counted.over_cap) return over();
  if (!counted.length) return failed();
  // The decoder refuses output above a non-zero limit; 0 would mean none.
  const std::uint64_t limit = std::max<std::uint64_t>(ceiling, 1);
  PdfResult<std::string> r = decode_lzw(data, limit, early);
  if (!r.ok()) return is_output_limit_error(r.error(), "LZWDecode") ? over() : failed();
  return checked_after(std::move(r), ceiling);
}

// The parameters of the filter at `index` of `count`: a lone dictionary
// belongs to the last filter, as the engine's chain applies it once at the
// end; an array holds one entry per filter.
const PdfObject* params_for(const PdfObject* decode_parms, std::size_t index, std::size_t count) {
  if (!decode_parms) return nullptr;
  if (decode_parms->as_dictionary()) return index + 1 == count ? decode_parms : nullptr;
  const PdfArray* a = decode_parms->as_array();
  if (!a || index >= a->size()) return nullptr;
  const PdfObject& e = (*a)[index];
  return e.dict_view() ? &e : nullptr;
}

BoundedDecode with_predictor(BoundedDecode stage, const PdfObject* params, std::uint64_t ceiling) {
  if (stage.outcome != Outcome::kDecoded || !params) return stage;
  const std::optional<DecodeParams> p = read_decode_params(params);
  if (!p || p->predictor == 1) return stage;
  PdfResult<std::string> r = apply_predictor(stage.bytes, *p);
  return checked_after(std::move(r), ceiling);
}

bool has_predictor(const PdfObject* params) {
  if (!params) return false;
  const std::optional<DecodeParams> p = read_decode_params(params);
  return p && p->predictor != 1;
}

}  // namespace

bool predictor_row_too_wide(std::optional<double> columns, std::optional<double> colors,
                            std::optional<double> bits_per_component) {
  std::uint64_t bits = 0;
  if (__builtin_mul_overflow(row_factor(columns, 1), row_factor(colors, 1), &bits)) return true;
  if (__builtin_mul_overflow(bits, row_factor(bits_per_component, 8), &bits)) return true;
  return bits >= kMaxPredictorRowBits;
}

bool predictor_row_too_wide(const PdfObject& decode_parms) {
  const PdfDictionary* d = decode_parms.dict_view();
  if (!d) return false;
  return predictor_row_too_wide(number_entry(*d, "Columns"), number_entry(*d, "Colors"),
                                number_entry(*d, "BitsPerComponent"));
}

BoundedDecode decode_within(std::string_view data, const PdfObject* filter, const PdfObject* decode_parms,
                            std::uint64_t ceiling, KeepBytes keep_bytes, std::optional<std::uint64_t> known_length) {
  const std::vector<std::string> names = filter_names(filter);
  if (names.empty()) {
    if (data.size() > ceiling) return over();
    return {Outcome::kDecoded, data.size(), std::string(data.substr(0, std::min<std::uint64_t>(data.size(), keep_bytes.count)))};
  }
  BoundedDecode current{Outcome::kDecoded, data.size(), {}};
  std::string_view input = data;
  for (std::size_t i = 0; i < names.size(); ++i) {
    PdfResult<std::unique_ptr<StreamFilter>> f = filter_for_name(names[i]);
    if (!f.ok()) return failed();
    const std::string_view name = (*f)->name();
    const PdfObject* params = params_for(decode_parms, i, names.size());
    const bool predicted = (name == "FlateDecode" || name == "LZWDecode") && has_predictor(params);
    // The row is checked before any predictor runs, whatever the data.
    if (predicted && predictor_row_too_wide(*params)) return over();
    const bool last = i + 1 == names.size();
    const std::uint64_t keep = last && !predicted ? keep_bytes.count : KeepBytes::all().count;
    BoundedDecode next;
    if (name == "FlateDecode") {
      // The known length is the whole chain's: it is this stage's only when
      // the stage is the chain.
      next = flate_within(input, ceiling, keep, names.size() == 1 && !predicted ? known_length : std::nullopt);
    } else if (name == "LZWDecode") {
      next = lzw_within(input, ceiling, params);
    } else if (name == "RunLengthDecode") {
      next = run_length_within(input, ceiling, keep);
    } else if (name == "ASCIIHexDecode") {
      next = checked_after(decode_ascii_hex(input), ceiling);
    } else if (name == "ASCII85Decode") {
      next = checked_after(decode_ascii85(input), ceiling);
    } else {
      return failed();
    }
    if (predicted) next = with_predictor(std::move(next), params, ceiling);
    if (next.outcome != Outcome::kDecoded) return next;
    current = std::move(next);
    input = current.bytes;
  }
  if (current.bytes.size() > keep_bytes.count) current.bytes.resize(keep_bytes.count);
  return current;
}

}  // namespace vostrel::pdf
