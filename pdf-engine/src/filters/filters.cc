/*
 * Turns a stream's filter names into decoder objects and runs the data through them in order. A
 * name is looked up in a fixed table, and its index there selects the filter to build. After each
 * stage the output is checked for its growth over the original input and for its absolute size,
 * and only then becomes the next stage's input. The size limit comes from the environment and
 * falls back to a default. One set of decode parameters serves the whole chain, and its predictor
 * is undone once, after the last filter.
 */
#include <brotli/decode.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "pdf_engine/byte_text.h"
#include "filters/output_limit.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {

// Accepts a dictionary or an array. From an array the first dictionary or stream entry is used and
// later ones are not read, so an array holding null and then a dictionary yields that dictionary.
// Returns nullopt when none is found.
std::optional<DecodeParams> read_decode_params(const PdfObject* value) {
  if (!value) return std::nullopt;
  const PdfDictionary* d = value->as_dictionary();
  if (!d) {
    const PdfArray* a = value->as_array();
    if (!a) return std::nullopt;
    for (const auto& e : *a) {
      if (e.kind() == ObjectKind::kDictionary || e.kind() == ObjectKind::kStream) {
        d = e.dict_view();
        break;
      }
    }
    if (!d) return std::nullopt;
  }
  return decode_params_of(*d);
}

DecodeParams decode_params_of(const PdfDictionary& d) {
  DecodeParams p;
  // A key that is absent or not an integer leaves the field at its DecodeParams default, so a
  // damaged entry does not fail the stream.
  auto take = [&](const char* key, std::int64_t& field) {
    if (const PdfObject* v = d.get(key)) {
      if (const auto* i = v->as_integer()) field = *i;
    }
  };
  take("Predictor", p.predictor);
  take("Columns", p.columns);
  take("Colors", p.colors);
  take("BitsPerComponent", p.bits_per_component);
  take("EarlyChange", p.early_change);
  return p;
}

// The first variable that is set and valid UTF-8 decides. If its text does not parse as a number
// the default applies at once, and the later names are not tried.
std::uint64_t max_decompressed_bytes() {
  static const char* const kVars[] = {"NURVI_NATIVE_PDF_MAX_DECOMPRESS_MB", "NURVI_PDF_VELTO_MAX_DECOMPRESS_MB",
                                      "PDF_VELTO_MAX_DECOMPRESS_MB"};
  for (const char* var : kVars) {
    const char* v = std::getenv(var);
    if (!v) continue;
    if (!is_valid_utf8(v)) continue;  // not valid Unicode counts as not set
    const auto mb = text::parse_u64(v);
    if (!mb) return kDefaultMaxDecompressedBytes;
    // Zero cannot be passed on, because BrotliFilter and apply_filters read a limit of 0 as no
    // limit.
    if (*mb == 0) {
      NURVI_PDF_LOG(LogLevel::kWarn, target::kFlate,
                fmt::format("ignoring a decompression limit of 0 MB: that would disable bomb protection entirely, "
                            "so the {} byte default applies instead",
                            kDefaultMaxDecompressedBytes));
      return kDefaultMaxDecompressedBytes;
    }
    // 17592186044415 is 2^44 - 1, the largest count whose product with 2^20 fits in 64 bits. One
    // more would wrap to 0, so larger values saturate instead.
    if (*mb > 17592186044415ULL) return UINT64_MAX;
    return *mb * 1048576ULL;
  }
  return kDefaultMaxDecompressedBytes;
}

namespace {

// Hands the bytes on still encoded, for formats that are not decoded in this chain. An empty log
// target turns the debug message off.
class PassThroughFilter final : public StreamFilter {
 public:
  PassThroughFilter(const char* name, std::string_view log_target) : name_(name), target_(log_target) {}
  PdfResult<std::string> decode(std::string_view input, std::uint64_t) const override {
    if (!target_.empty()) {
      NURVI_PDF_LOG(LogLevel::kDebug, target_, "pass-through",
                {{"filter", std::string(name_)}, {"bytes", std::uint64_t{input.size()}}});
    }
    return std::string(input);
  }
  const char* name() const override { return name_; }

 private:
  // Borrowed, not copied, as is the log target's text: both must outlive the filter, which the
  // string literal passed for the name does.
  const char* name_;
  std::string_view target_;
};

class BrotliFilter final : public StreamFilter {
 public:
  // Streams the input in steps of up to 4096 bytes. The decoder state is freed by hand, so each
  // return after its creation has to destroy it first.
  PdfResult<std::string> decode(std::string_view input, std::uint64_t limit) const override {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return PdfError::decode_error("BrotliDecode: out of memory");
    std::string out;
    std::size_t pos = 0;
    BrotliDecoderResult res = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    std::uint8_t buf[4096];
    for (;;) {
      const std::size_t chunk = std::min<std::size_t>(4096, input.size() - pos);
      std::size_t avail_in = chunk;
      const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(input.data() + pos);
      do {
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        // Checked after every buffer, so the output passes the limit by at most 4096 bytes before
        // decoding stops.
        if (limit != 0 && out.size() > limit) {
          BrotliDecoderDestroyInstance(st);
          return output_limit_error("BrotliDecode", out.size(), limit);
        }
      } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
      // Advances only by what the decoder consumed: with 4096 bytes offered and 96 left over, pos
      // grows by 4000 and the rest is offered again.
      pos += chunk - avail_in;
      if (res == BROTLI_DECODER_RESULT_ERROR) {
        const std::string msg = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
        BrotliDecoderDestroyInstance(st);
        return PdfError::decode_error("BrotliDecode: " + msg);
      }
      // Input after the end of the Brotli stream is ignored.
      if (res == BROTLI_DECODER_RESULT_SUCCESS) break;
      // The decoder wants more but nothing is left. Empty input ends here too, and output decoded
      // so far is dropped.
      if (pos >= input.size()) {
        BrotliDecoderDestroyInstance(st);
        return PdfError::decode_error("BrotliDecode: unexpected end of input");
      }
    }
    BrotliDecoderDestroyInstance(st);
    return out;
  }
  const char* name() const override { return "BrotliDecode"; }
};

using DecodeFn = PdfResult<std::string> (*)(std::string_view, std::uint64_t);

class FunctionFilter final : public StreamFilter {
 public:
  FunctionFilter(const char* name, DecodeFn fn) : name_(name), fn_(fn) {}
  PdfResult<std::string> decode(std::string_view input, std::uint64_t limit) const override {
    return fn_(input, limit);
  }
  const char* name() const override { return name_; }

 private:
  const char* name_;
  DecodeFn fn_;
};

// The two ASCII decoders take no limit, so their output is measured only when apply_filters has it
// complete.
PdfResult<std::string> hex_fn(std::string_view d, std::uint64_t) { return decode_ascii_hex(d); }
PdfResult<std::string> a85_fn(std::string_view d, std::uint64_t) { return decode_ascii85(d); }
PdfResult<std::string> rl_fn(std::string_view d, std::uint64_t limit) { return decode_run_length(d, limit); }

class LzwFilter final : public StreamFilter {
 public:
  explicit LzwFilter(bool early_change) : early_change_(early_change) {}
  PdfResult<std::string> decode(std::string_view input, std::uint64_t limit) const override {
    return decode_lzw(input, limit, early_change_);
  }
  const char* name() const override { return "LZWDecode"; }

 private:
  bool early_change_;
};

struct FilterSpec {
  const char* name;
  const char* abbreviation;
};
// The order is tied to the case numbers in make_filter; moving or inserting an entry means
// renumbering them.
constexpr FilterSpec kRegistry[] = {
    {"BrotliDecode", nullptr},     {"JPXDecode", nullptr},     {"JBIG2Decode", nullptr},
    {"CCITTFaxDecode", "CCF"},     {"DCTDecode", "DCT"},       {"RunLengthDecode", "RL"},
    {"LZWDecode", "LZW"},          {"ASCII85Decode", "A85"},   {"ASCIIHexDecode", "AHx"},
    {"FlateDecode", "Fl"},
};

std::unique_ptr<StreamFilter> make_filter(std::size_t index, const std::optional<DecodeParams>& params) {
  switch (index) {
    case 0: return std::make_unique<BrotliFilter>();
    case 1: return std::make_unique<PassThroughFilter>("JPXDecode", std::string_view());
    case 2: return std::make_unique<PassThroughFilter>("JBIG2Decode", target::kJbig2);
    case 3: return std::make_unique<PassThroughFilter>("CCITTFaxDecode", target::kCcitt);
    case 4: return std::make_unique<PassThroughFilter>("DCTDecode", std::string_view());
    case 5: return std::make_unique<FunctionFilter>("RunLengthDecode", rl_fn);
    // Without parameters early change is on; with them, any nonzero value turns it on.
    case 6: return std::make_unique<LzwFilter>(!params || params->early_change != 0);
    case 7: return std::make_unique<FunctionFilter>("ASCII85Decode", a85_fn);
    case 8: return std::make_unique<FunctionFilter>("ASCIIHexDecode", hex_fn);
    // Index 9, FlateDecode, lands here, and so would a new table entry that has no case of its
    // own.
    default: {
      // Flate keeps its own copy of the limit, taken when the filter is made.
      class Flate final : public StreamFilter {
       public:
        Flate() : limit_(max_decompressed_bytes()) {}
        PdfResult<std::string> decode(std::string_view input, std::uint64_t) const override {
          return decode_flate(input, limit_);
        }
        // Overridden so that decode_flate can record a repaired header or cut-short output in the
        // notes.
        PdfResult<std::string> decode_noting(std::string_view input, std::uint64_t, FilterNotes* notes) const override {
          return decode_flate(input, limit_, notes);
        }
        const char* name() const override { return "FlateDecode"; }

       private:
        std::uint64_t limit_;
      };
      return std::make_unique<Flate>();
    }
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Exact names and abbreviations are tried first, then full names without regard to ASCII case. So
// "flatedecode" is found, while "fl" is not.
std::optional<std::size_t> registry_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kRegistry); ++i) {
    // The null test must come first, since comparing a string_view with a null pointer is
    // undefined.
    if (name == kRegistry[i].name || (kRegistry[i].abbreviation && name == kRegistry[i].abbreviation)) return i;
  }
  const std::string lower = ascii_lower(name);
  for (std::size_t i = 0; i < std::size(kRegistry); ++i) {
    if (lower == ascii_lower(kRegistry[i].name)) return i;
  }
  return std::nullopt;
}

}  // namespace

// Returns the table's own static string, or null for an unknown name.
const char* canonical_filter_name(std::string_view name) {
  const auto i = registry_index(name);
  return i ? kRegistry[*i].name : nullptr;
}

PdfResult<std::unique_ptr<StreamFilter>> filter_for_name(std::string_view name,
                                                         const std::optional<DecodeParams>& params) {
  if (const auto i = registry_index(name)) return make_filter(*i, params);
  return PdfError::unsupported_filter(std::string(name));
}

PdfResult<std::string> apply_filters(std::string_view data, const std::vector<std::string>& names,
                                     const std::optional<DecodeParams>& params,
                                     std::optional<std::uint64_t> expected_len, std::uint64_t ratio_free_bytes,
                                     FilterNotes* notes) {
  const std::uint64_t limit = max_decompressed_bytes();
  // Growth is measured against the original data, not each stage's input, so expansion spread over
  // several filters adds up.
  const std::uint64_t input_len = data.size();
  std::string current(data);
  for (std::size_t i = 0; i < names.size(); ++i) {
    NURVI_PDF_ASSIGN_OR_RETURN(auto filter, filter_for_name(names[i], params));
    NURVI_PDF_ASSIGN_OR_RETURN(std::string out, filter->decode_noting(current, limit, notes));
    const bool last = i + 1 == names.size();
    // The ratio test is skipped for empty input, for a last stage that yields exactly the expected
    // length, and for small output. The caller can raise the small-output threshold but not lower
    // it below the constant.
    const bool waived = input_len == 0 || (last && expected_len && *expected_len == out.size()) ||
                        out.size() <= std::max(ratio_free_bytes, kRatioFreeDecompressedBytes);
    if (!waived) {
      // Integer division rounds down, and a ratio equal to the maximum still passes: 1000 bytes
      // growing to 2999 counts as 2.
      const std::uint64_t ratio = out.size() / std::max<std::uint64_t>(input_len, 1);
      if (ratio > kMaxDecompressionRatio) {
        if (notes) notes->refused = true;
        return PdfError::decode_error(fmt::format(
            "Decompression bomb detected: ratio {}:1 exceeds limit {}:1 (compressed: {} bytes, decompressed: {} "
            "bytes)",
            ratio, kMaxDecompressionRatio, input_len, out.size()));
      }
    }
    // Applies even where the ratio test was waived; output of exactly the limit is accepted here.
    if (limit != 0 && out.size() > limit) {
      if (notes) notes->refused = true;
      return PdfError::decode_error(fmt::format(
          "Decompression bomb detected: decompressed size {} bytes exceeds limit {} bytes", out.size(), limit));
    }
    current = std::move(out);
  }
  // Predictor 1 means no prediction. With an empty name list the loop does nothing, and the input
  // itself reaches this step.
  if (params && params->predictor != 1) return apply_predictor(current, *params, PredictorDamage::kDecodeAnyway, notes);
  return current;
}

}  // namespace vostrel::pdf
