// The two PDF function families: shading (32-bit) and tint (64-bit inside).
#include "pdf_engine/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pdf_engine/log.h"
#include "pdf_engine/type4.h"

namespace vostrel::pdf {
namespace {

// Absolute tolerances on the width of an interval. A domain or stitching interval narrower than
// this counts as a single point, and its start value is taken instead of dividing by the width.
constexpr float kF32Epsilon = 1.1920929e-7f;
constexpr double kF64Epsilon = 2.220446049250313e-16;
constexpr std::string_view kMeshShadingTarget = "nurvi_native_pdf::rendering::mesh_shading";

using Outputs = std::vector<float>;

// ---- reading entries: direct values only, references count as absent ----

double number_of(const PdfObject* v) {
  // A missing entry or a value of another type gives 0 rather than an error. Code that must tell
  // "absent" from "zero" checks the pointer first or uses integer_entry.
  if (!v) return 0;
  if (const std::int64_t* i = v->as_integer()) return static_cast<double>(*i);
  if (const double* r = v->as_real()) return *r;
  return 0;
}

// The elements of an Array entry by the number rule; nothing for a non-array.
std::optional<std::vector<double>> number_list(const PdfDictionary& d, std::string_view key) {
  // The list keeps its length: an element that is no number becomes 0 instead of being skipped, so
  // later elements stay at their positions.
  const PdfObject* v = d.get(key);
  const PdfArray* a = v ? v->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<double> out;
  out.reserve(a->size());
  for (const PdfObject& e : *a) out.push_back(number_of(&e));
  return out;
}

// For callers to whom an absent entry and an empty array mean the same. Use number_list where
// absence selects a default.
std::vector<double> numbers_or_empty(const PdfDictionary& d, std::string_view key) {
  std::optional<std::vector<double>> list = number_list(d, key);
  return list ? std::move(*list) : std::vector<double>();
}

// Consecutive pairs of an Array entry; an odd last element is dropped.
std::vector<Type4Bounds> pairs_of(const PdfDictionary& d, std::string_view key) {
  const std::vector<double> list = numbers_or_empty(d, key);
  std::vector<Type4Bounds> out;
  out.reserve(list.size() / 2);
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) out.emplace_back(list[i], list[i + 1]);
  return out;
}

// Strict about the type: a real such as 2.0 gives nothing, where number_of would give 2.
std::optional<std::int64_t> integer_entry(const PdfDictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  const std::int64_t* i = v ? v->as_integer() : nullptr;
  return i ? std::optional<std::int64_t>(*i) : std::nullopt;
}

// ---- objects and their data ----

// A function object with the reference it was loaded from, when known.
// `object` points into `owned`, into a cache entry or at the caller's
// object; `stable` says it stays where it is for the cache's lifetime, so
// its address may key what was read from it.
struct Function {
  const PdfObject* object = nullptr;
  // Empty for a direct value. It is also what damage records name as the object at fault.
  std::optional<ObjectRef> ref;
  std::shared_ptr<const PdfObject> owned;
  bool stable = false;
};

// Loads a Reference and keeps a direct value; nothing when loading fails.
std::optional<Function> resolve_function(PdfDocument& doc, const PdfObject& value) {
  if (const ObjectRef* r = value.as_reference()) {
    PdfResult<PdfObject> loaded = load_object(doc, *r);
    if (!loaded.ok()) return std::nullopt;
    // Held on the heap, so `object` stays valid when the Function is copied or moved, and the
    // cache can share ownership by copying the pointer.
    auto owned = std::make_shared<const PdfObject>(std::move(loaded).value());
    return Function{owned.get(), *r, owned, false};
  }
  // Only borrowed: the value has to outlive the returned Function.
  return Function{&value, std::nullopt, nullptr, false};
}

// The decoded data of a function stream; a Dictionary has none. Without
// the object's reference an encrypted document has no key for it, so the
// data is taken as it stands rather than decrypted with a wrong one.
PdfResult<std::string> function_data(PdfDocument& doc, const Function& fn) {
  if (!fn.object->as_stream()) return std::string();
  PdfResult<std::string> out = [&] {
    if (fn.ref) return decode_stream(doc, *fn.object, fn.ref->id, fn.ref->generation);
    if (!encryption_state(doc)) return decode_stream(doc, *fn.object, 0, 0);
    return decode_stream_data(*fn.object, nullptr, 0, 0);
  }();
  if (!out.ok()) {
    // The colours it gives are replaced by the caller's fallback.
    doc.damage().record(Damage(DamageKind::kFunctionRefused, DamageSeverity::kLost)
                            .on_object(fn.ref)
                            .because("function data: " + out.error().message()));
  }
  return out;
}

}  // namespace

// Loaded objects are keyed by reference, everything read from them by object address. std::map
// does not move its elements on insertion, so pointers into one table stay good while further
// entries are added during the same evaluation.
struct ShadingFunctionCache::Tables {
  // Keeps the objects alive, and so keeps their addresses from being reused while the other tables
  // are keyed by them.
  std::map<ObjectRef, std::shared_ptr<const PdfObject>> loaded;
  // Failures are stored like successes, so a broken stream or program is not decoded or parsed
  // again for the next pixel.
  std::map<const PdfObject*, PdfResult<std::string>> data;
  std::map<const PdfObject*, PdfResult<Type4Program>> programs;
  // Sampled functions whose short data is on the damage list already: a
  // shading asks for every pixel.
  std::set<const PdfObject*> short_noted;
  // One budget for the four tables together. A Type 4 function loaded by reference takes up three
  // entries: its object, its data and its program.
  std::size_t size() const { return loaded.size() + data.size() + programs.size() + short_noted.size(); }
};

// Constructor and destructor stand after Tables because unique_ptr needs the complete type to
// create and delete it.
ShadingFunctionCache::ShadingFunctionCache() : tables_(std::make_unique<Tables>()) {}
ShadingFunctionCache::~ShadingFunctionCache() = default;

namespace {

// resolve_function through the cache: a loaded object is kept and its
// address stays valid, so it and its direct elements are stable.
std::optional<Function> resolve_cached(PdfDocument& doc, const PdfObject& value, bool parent_stable,
                                       ShadingFunctionCache* cache) {
  if (!cache) return resolve_function(doc, value);
  ShadingFunctionCache::Tables& t = cache->tables();
  if (const ObjectRef* r = value.as_reference()) {
    // The Function shares ownership with the cache entry, and its address may be used as a key
    // straight away.
    if (auto it = t.loaded.find(*r); it != t.loaded.end()) return Function{it->second.get(), *r, it->second, true};
    std::optional<Function> fn = resolve_function(doc, value);
    // With the budget spent the object is still returned, but not as stable: it then lives only
    // through `owned`, and its address must not key anything that lasts longer.
    if (fn && t.size() < kMaxCachedFunctions) {
      t.loaded.emplace(*r, fn->owned);
      fn->stable = true;
    }
    return fn;
  }
  // A direct element lies inside its parent, so its address lasts exactly as long as the parent's
  // does.
  return Function{&value, std::nullopt, nullptr, parent_stable};
}

// function_data, kept for stable objects.
const PdfResult<std::string>* cached_data(PdfDocument& doc, const Function& fn, ShadingFunctionCache* cache,
                                          std::optional<PdfResult<std::string>>& scratch) {
  // An unstable object must not be looked up by address, since that address may have belonged to
  // another object before.
  if (cache && fn.stable) {
    ShadingFunctionCache::Tables& t = cache->tables();
    if (auto it = t.data.find(fn.object); it != t.data.end()) return &it->second;
    if (t.size() < kMaxCachedFunctions) return &t.data.emplace(fn.object, function_data(doc, fn)).first->second;
  }
  // The returned pointer leads into the caller's `scratch` here, so `scratch` has to live as long
  // as the result is used.
  scratch.emplace(function_data(doc, fn));
  return &*scratch;
}

// Reads `count` bits (1..32) at bit offset `bit`, most significant first;
// 0 when they run past the data.
std::uint32_t read_bits(std::string_view data, std::uint64_t bit, std::uint32_t count) {
  const std::uint64_t total = std::uint64_t{data.size()} * 8;
  // Compared by subtraction so that bit + count cannot wrap. The first test keeps total - bit from
  // going below zero.
  if (bit > total || count > total - bit) return 0;
  const std::uint64_t byte = bit / 8;
  const auto skip = static_cast<std::uint32_t>(bit % 8);
  // Rounded up to whole bytes. The worst case is 7 skipped bits plus 32 wanted ones, 39 bits in 5
  // bytes, which fits the 64-bit accumulator.
  const std::uint32_t bytes = (skip + count + 7) / 8;
  std::uint64_t acc = 0;
  for (std::uint32_t k = 0; k < bytes; ++k) acc = (acc << 8) | static_cast<unsigned char>(data[byte + k]);
  // Drops the bits after the field; the mask below drops those before it. With bytes AB CD EF, bit
  // 12 and count 12 start at byte 1 with skip 4, collect 0xCDEF, shift by 0 and mask to 0xDEF.
  acc >>= bytes * 8 - skip - count;
  return static_cast<std::uint32_t>(acc & ((std::uint64_t{1} << count) - 1));
}

// floor(e) as an index: saturating, NaN and negatives giving 0.
std::uint64_t floor_index(double e) {
  const double f = std::floor(e);
  // Written as a negation so that NaN, which fails every comparison, takes this way out too.
  if (!(f > 0)) return 0;
  // The limit is 2^64. Converting a double at or above it to a 64-bit integer is undefined
  // behaviour, so it is caught before the cast.
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// Limits x to the interval between a and b, given in either order: 12 with bounds 10 and 0 gives
// 10.
float clip_f32(float x, float a, float b) {
  // fmin/fmax ignore a NaN bound; a NaN x stays NaN.
  const float lo = std::fmin(a, b);
  const float hi = std::fmax(a, b);
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// ---- shading family ----

struct ShadingRun {
  // State shared by one whole evaluation, passed by reference through the recursion.
  PdfDocument& doc;
  ShadingFunctionCache* cache = nullptr;
  // Counted over the whole tree, while depth follows one branch. Arrays of arrays can multiply the
  // work without going deep, and this count is what stops them.
  std::uint32_t evaluations = 0;
};

// Declared ahead because stitching and evaluation call each other.
std::optional<Outputs> shading_eval(ShadingRun& run, const Function& fn, std::span<const float> inputs,
                                    std::optional<std::string_view> samples, std::uint32_t depth);

// The colours it gives are replaced by the caller's fallback.
void note_short_samples(ShadingRun& run, const Function& fn, std::size_t bytes) {
  if (run.cache && !run.cache->tables().short_noted.insert(fn.object).second) return;
  run.doc.damage().record(Damage(DamageKind::kFunctionRefused, DamageSeverity::kLost)
                              .on_object(fn.ref)
                              .because(fmt::format("sampled function declares more samples than its {}-byte "
                                                   "stream holds",
                                                   bytes)));
}

// Blends from C0 to C1 by x to the power N. With C0 absent, C1 [1 0.5 0], N 1 and x 0.5 the count
// is 3, the missing C0 elements read as 0, and the result is 0.5, 0.25, 0.
std::optional<Outputs> shading_exponential(const PdfDictionary& d, std::span<const float> inputs) {
  if (inputs.empty()) return std::nullopt;
  const auto as_f32 = [](const std::vector<double>& v) {
    Outputs out;
    out.reserve(v.size());
    for (const double x : v) out.push_back(static_cast<float>(x));
    return out;
  };
  const std::optional<std::vector<double>> c0_list = number_list(d, "C0");
  const std::optional<std::vector<double>> c1_list = number_list(d, "C1");
  // The defaults apply to an absent list only. A list that is present but shorter than the other
  // is filled up with 0 in the loop below.
  const Outputs c0 = c0_list ? as_f32(*c0_list) : Outputs{0.0f};
  const Outputs c1 = c1_list ? as_f32(*c1_list) : Outputs{1.0f};
  float n = 1;
  if (const PdfObject* v = d.get("N")) n = static_cast<float>(number_of(v));
  const std::size_t count = std::max(c0.size(), c1.size());
  // Checked before the output is allocated, since the lists come from the document and may have
  // any length.
  if (count > kMaxFunctionOutputs) return std::nullopt;
  const float x = inputs[0];
  // Odd extension: the sign bit of x, so -0 gives -1 too.
  const float e = std::isnan(x) ? x : std::copysign(1.0f, x) * std::pow(std::fabs(x), n);
  Outputs out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float a = i < c0.size() ? c0[i] : 0.0f;
    const float b = i < c1.size() ? c1[i] : 0.0f;
    out[i] = a + e * (b - a);
  }
  return out;
}

// Picks the sub-function whose interval holds x, maps x into that function's Encode pair and
// evaluates it. With Domain [0 1], Bounds [0.5], Encode [0 1 1 0] and x 0.75, function 1 is chosen
// with low 0.5 and high 1, and t = 1 + (0 - 1) * 0.25 / 0.5 = 0.5.
std::optional<Outputs> shading_stitching(ShadingRun& run, const Function& fn, const PdfDictionary& d,
                                         std::span<const float> inputs, std::uint32_t depth) {
  if (inputs.empty()) return std::nullopt;
  const PdfObject* fv = d.get("Functions");
  const PdfArray* functions = fv ? fv->as_array() : nullptr;
  if (!functions || functions->empty()) return std::nullopt;
  const std::optional<std::vector<double>> domain = number_list(d, "Domain");
  if (!domain || domain->size() < 2) return std::nullopt;
  const auto d0 = static_cast<float>((*domain)[0]);
  const auto d1 = static_cast<float>((*domain)[1]);
  const std::vector<double> bounds = numbers_or_empty(d, "Bounds");
  const std::vector<double> encode = numbers_or_empty(d, "Encode");
  const float x = clip_f32(inputs[0], d0, d1);
  // Counts the leading bounds that x has reached, so an x equal to a bound belongs to the function
  // after it.
  std::size_t i = 0;
  while (i < bounds.size() && x >= static_cast<float>(bounds[i])) ++i;
  // More bounds than functions can carry the index past the end; the last function then serves
  // those values. tint_stitching refuses that case instead.
  const std::size_t k = std::min(i, functions->size() - 1);
  const float low = k == 0 ? d0 : static_cast<float>(bounds[k - 1]);
  const float high = k < bounds.size() ? static_cast<float>(bounds[k]) : d1;
  float e0 = 0;
  float e1 = 1;
  // A function without a complete Encode pair receives 0 to 1.
  if (2 * k + 1 < encode.size()) {
    e0 = static_cast<float>(encode[2 * k]);
    e1 = static_cast<float>(encode[2 * k + 1]);
  }
  // An interval without width, as two equal bounds make, would divide by zero; it maps to the
  // start of the Encode pair.
  const float t = std::fabs(high - low) < kF32Epsilon ? e0 : e0 + (e1 - e0) * (x - low) / (high - low);
  const std::optional<Function> sub = resolve_cached(run.doc, (*functions)[k], fn.stable, run.cache);
  if (!sub) return std::nullopt;
  const float one[1] = {t};
  // The caller's decoded samples belong to the outermost function, so a sub-function gets none and
  // reads its own stream.
  return shading_eval(run, *sub, one, std::nullopt, depth + 1);
}

// `short_data` learns when the data holds fewer samples than /Size asks.
std::optional<Outputs> shading_sampled(const PdfDictionary& d, std::span<const float> inputs, std::string_view data,
                                       bool& short_data) {
  // Places each input on the sample grid, blends the two neighbours per input (two corners for one
  // input, four for two) and maps the blend through Decode.
  const std::vector<Type4Bounds> domain = pairs_of(d, "Domain");
  const std::vector<Type4Bounds> range = pairs_of(d, "Range");
  const PdfObject* size_value = d.get("Size");
  const PdfArray* size_array = size_value ? size_value->as_array() : nullptr;
  const std::optional<std::int64_t> bits = integer_entry(d, "BitsPerSample");
  if (!size_array || !bits) return std::nullopt;
  std::vector<std::uint64_t> sizes;
  sizes.reserve(size_array->size());
  for (const PdfObject& e : *size_array) {
    const std::int64_t* v = e.as_integer();
    // Zero marks a size that is no integer or is below 1; the loop after the limits check refuses
    // the function for it.
    sizes.push_back(v && *v >= 1 ? static_cast<std::uint64_t>(*v) : 0);
  }
  const std::size_t m = sizes.size();
  const std::size_t n = range.size();
  // The limits match the code below: the index arrays have room for two inputs, and read_bits
  // takes 1 to 32 bits.
  if (*bits < 1 || *bits > 32 || m < 1 || m > 2 || n < 1 || n > 8 || domain.size() < m) return std::nullopt;
  for (const std::uint64_t s : sizes)
    if (s == 0) return std::nullopt;
  const auto b = static_cast<std::uint32_t>(*bits);

  // Size of the table in bits, samples packed without padding. Size [4 4] with 3 outputs at 8 bits
  // needs 3 * 8 * 4 * 4 = 384 bits, or 48 bytes.
  std::uint64_t needed = n * std::uint64_t{b};
  bool overflow = false;
  for (const std::uint64_t s : sizes) overflow = overflow || __builtin_mul_overflow(needed, s, &needed);
  std::uint64_t available = 0;
  overflow = overflow || __builtin_mul_overflow(std::uint64_t{data.size()}, std::uint64_t{8}, &available);
  // A product too large for 64 bits is certainly larger than the data, so overflow is treated as
  // short data.
  if (overflow || needed > available) {
    NURVI_PDF_LOG(LogLevel::kTrace, kMeshShadingTarget,
                  fmt::format("Skipping sampled function: /Size {} with {} outputs at {} bits declares more samples "
                              "than the {}-byte sample stream holds",
                              fmt::format("[{}]", fmt::join(sizes, ", ")), n, b, data.size()));
    short_data = true;
    return std::nullopt;
  }

  const std::optional<std::vector<double>> encode = number_list(d, "Encode");
  const PdfObject* decode_value = d.get("Decode");
  // Without a Decode array the samples span the Range.
  const std::vector<Type4Bounds> decode_pairs =
      decode_value && decode_value->as_array() ? pairs_of(d, "Decode") : range;

  std::uint64_t lower[2] = {0, 0};
  std::uint64_t upper[2] = {0, 0};
  float fraction[2] = {0, 0};
  for (std::size_t j = 0; j < m; ++j) {
    // Missing inputs read as 0 and surplus ones are ignored, so the number of inputs need not
    // match Size.
    const float x = j < inputs.size() ? inputs[j] : 0.0f;
    const auto dj0 = static_cast<float>(domain[j].first);
    const auto dj1 = static_cast<float>(domain[j].second);
    const float last = static_cast<float>(sizes[j] - 1);
    float ej0 = 0;
    // Default Encode covers the whole grid, 0 to size - 1. The two ends are replaced separately,
    // so a list that stops early keeps the default for the rest.
    float ej1 = last;
    if (encode) {
      if (2 * j < encode->size()) ej0 = static_cast<float>((*encode)[2 * j]);
      if (2 * j + 1 < encode->size()) ej1 = static_cast<float>((*encode)[2 * j + 1]);
    }
    float e = ej0;
    if (!(std::fabs(dj1 - dj0) < kF32Epsilon)) {
      const float xc = clip_f32(x, dj0, dj1);
      // With Domain [0 1], Size 5 and x 0.6 the position is 0.6 * 4 = 2.4: lower sample 2, upper
      // sample 3, fraction 0.4.
      e = ej0 + (ej1 - ej0) * (xc - dj0) / (dj1 - dj0);
    }
    // Encode may point outside the grid, so the position is clipped again after the mapping.
    e = clip_f32(e, 0.0f, last);
    lower[j] = floor_index(e);
    // On the last sample both neighbours are the same one, so the blend does not reach beyond the
    // grid.
    upper[j] = lower[j] < sizes[j] - 1 ? lower[j] + 1 : sizes[j] - 1;
    fraction[j] = e - static_cast<float>(lower[j]);
  }

  // Shifted as 64 bits because b may be 32, which a 32-bit shift could not do.
  const float max_sample = static_cast<float>((std::uint64_t{1} << b) - 1);
  Outputs acc(n, 0.0f);
  // Bit j of the corner number chooses the upper or lower neighbour for input j. With two inputs,
  // corner 2 takes the lower one for input 0 and the upper one for input 1.
  for (std::uint32_t corner = 0; corner < (1u << m); ++corner) {
    float weight = 1;
    std::uint64_t idx[2] = {0, 0};
    for (std::size_t j = 0; j < m; ++j) {
      const bool up = (corner >> j) & 1u;
      idx[j] = up ? upper[j] : lower[j];
      weight *= up ? fraction[j] : 1.0f - fraction[j];
    }
    // Saves reading corners that add nothing, as when an input falls exactly on a sample.
    if (weight == 0.0f) continue;
    // An index past the table (float rounding of a huge Size) reads past
    // the data and so as 0.
    std::uint64_t sample = 0;
    std::uint64_t bit = 0;
    // The first input varies fastest and a sample's outputs lie side by side. With Size [4 3], 3
    // outputs and indices 2 and 1, the first value is number (4 * 1 + 2) * 3 = 18. With one input
    // idx[1] stays 0 and the row term vanishes.
    const bool far = __builtin_mul_overflow(sizes[0], idx[1], &sample) ||
                     __builtin_add_overflow(sample, idx[0], &sample) ||
                     __builtin_mul_overflow(sample, std::uint64_t{n}, &sample);
    for (std::size_t o = 0; o < n; ++o) {
      std::uint32_t raw = 0;
      if (!far && !__builtin_mul_overflow(sample + o, std::uint64_t{b}, &bit)) raw = read_bits(data, bit, b);
      // Samples are scaled to 0..1 before weighting, so Decode can be applied once to the finished
      // blend.
      acc[o] += static_cast<float>(raw) / max_sample * weight;
    }
  }
  Outputs out(n);
  for (std::size_t o = 0; o < n; ++o) {
    // A Decode array with fewer pairs than there are outputs leaves the remaining ones at 0 to 1.
    float lo = 0;
    float hi = 1;
    if (o < decode_pairs.size()) {
      lo = static_cast<float>(decode_pairs[o].first);
      hi = static_cast<float>(decode_pairs[o].second);
    }
    out[o] = lo + acc[o] * (hi - lo);
  }
  return out;
}

Outputs narrow(const std::vector<double>& values) {
  Outputs out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(static_cast<float>(v));
  return out;
}

// Type 4 programs are called with doubles and return doubles; widen and narrow convert at that
// border.
std::vector<double> widen(std::span<const float> values) { return {values.begin(), values.end()}; }

// Works in two cached steps, the decoded program text and then the parsed program, so a stable
// function is parsed once and merely run for further points.
std::optional<Outputs> shading_type4(ShadingRun& run, const Function& fn, const PdfDictionary& d,
                                     std::span<const float> inputs) {
  // Declared at this level because program_text may refer into it until the end of the function.
  std::optional<PdfResult<std::string>> data_scratch;
  const PdfResult<std::string>& program_text = *cached_data(run.doc, fn, run.cache, data_scratch);
  if (!program_text.ok()) return std::nullopt;
  std::optional<PdfResult<Type4Program>> program_scratch;
  const PdfResult<Type4Program>* program = nullptr;
  if (run.cache && fn.stable) {
    ShadingFunctionCache::Tables& t = run.cache->tables();
    if (auto it = t.programs.find(fn.object); it != t.programs.end()) {
      program = &it->second;
    } else if (t.size() < kMaxCachedFunctions) {
      program = &t.programs.emplace(fn.object, parse_type4_function(*program_text)).first->second;
    }
  }
  // Reached without a cache, for an unstable object or with the budget spent: the program is
  // parsed for this call alone.
  if (!program) program = &program_scratch.emplace(parse_type4_function(*program_text));
  if (!program->ok()) return std::nullopt;
  const std::vector<double> in = widen(inputs);
  PdfResult<std::vector<double>> out =
      call_type4_program(**program, in, pairs_of(d, "Domain"), pairs_of(d, "Range"));
  if (!out.ok()) return std::nullopt;
  return narrow(*out);
}

// Central step of the shading family: spends one evaluation, then handles an array of functions or
// dispatches on FunctionType. Any failure further down makes the whole result empty, with no
// partial colours.
std::optional<Outputs> shading_eval(ShadingRun& run, const Function& fn, std::span<const float> inputs,
                                    std::optional<std::string_view> samples, std::uint32_t depth) {
  if (depth > kMaxFunctionDepth || ++run.evaluations > kMaxFunctionEvaluations) return std::nullopt;
  // Each element receives the same inputs, and the outputs are joined in array order. Three
  // one-output functions so give a three-component colour.
  if (const PdfArray* elements = fn.object->as_array()) {
    Outputs out;
    for (const PdfObject& element : *elements) {
      const std::optional<Function> sub = resolve_cached(run.doc, element, fn.stable, run.cache);
      if (!sub) return std::nullopt;
      std::optional<Outputs> part = shading_eval(run, *sub, inputs, std::nullopt, depth + 1);
      // The limit is on the joined length, so many small parts cannot exceed it together.
      if (!part || out.size() + part->size() > kMaxFunctionOutputs) return std::nullopt;
      out.insert(out.end(), part->begin(), part->end());
    }
    return out;
  }
  const PdfDictionary* d = fn.object->dict_view();
  if (!d || d->empty()) return std::nullopt;
  const std::optional<std::int64_t> type = integer_entry(*d, "FunctionType");
  if (!type) return std::nullopt;
  switch (*type) {
    case 0: {
      std::optional<PdfResult<std::string>> scratch;
      std::string_view data;
      // Samples the caller has already decoded are taken as they are, and neither the cache nor
      // the stream is consulted.
      if (samples) {
        data = *samples;
      } else {
        const PdfResult<std::string>& decoded = *cached_data(run.doc, fn, run.cache, scratch);
        if (!decoded.ok()) return std::nullopt;
        data = *decoded;
      }
      bool short_data = false;
      std::optional<Outputs> out = shading_sampled(*d, inputs, data, short_data);
      if (short_data) note_short_samples(run, fn, data.size());
      return out;
    }
    case 2: return shading_exponential(*d, inputs);
    case 3: return shading_stitching(run, fn, *d, inputs, depth);
    case 4: return shading_type4(run, fn, *d, inputs);
    default: return std::nullopt;
  }
}

// ---- tint family ----

std::optional<Outputs> tint_eval(PdfDocument& doc, const Function& fn, std::span<const float> inputs,
                                 std::uint32_t depth);

// Differs from shading_exponential in its defaults and its power: x goes to pow with its sign, and
// a missing C1 element is 1 instead of 0.
std::optional<Outputs> tint_exponential(const PdfDictionary& d, float x) {
  const std::optional<std::vector<double>> c0 = number_list(d, "C0");
  const std::optional<std::vector<double>> c1 = number_list(d, "C1");
  float n = 1;
  // An N that is not a number leaves the exponent at 1.
  if (const PdfObject* v = d.get("N"); v && v->number()) n = static_cast<float>(*v->number());
  std::size_t count = 1;
  // One output when both lists are absent, otherwise as many as the longer list has. C0 [0 0 0]
  // without C1 at x 0.25 and N 1 gives 0.25 three times.
  if (c0 || c1) count = std::max(c0 ? c0->size() : 0, c1 ? c1->size() : 0);
  if (count > kMaxFunctionOutputs) return std::nullopt;
  const float e = n == 1.0f ? x : std::pow(x, n);
  Outputs out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float a = c0 && i < c0->size() ? static_cast<float>((*c0)[i]) : 0.0f;
    const float b = c1 && i < c1->size() ? static_cast<float>((*c1)[i]) : 1.0f;
    out[i] = a + e * (b - a);
  }
  return out;
}

// Same selection and mapping as shading_stitching, but computed in doubles, and stricter: an
// unusable Domain or an index past the last function gives nothing.
std::optional<Outputs> tint_stitching(PdfDocument& doc, const PdfDictionary& d, float input, std::uint32_t depth) {
  const PdfObject* fv = d.get("Functions");
  const PdfArray* functions = fv ? fv->as_array() : nullptr;
  if (!functions || functions->empty()) return std::nullopt;
  const std::vector<Type4Bounds> domain = pairs_of(d, "Domain");
  if (domain.empty()) return std::nullopt;
  const double d0 = domain[0].first;
  const double d1 = domain[0].second;
  // The negated comparison is there for ordering alone, as NaN and infinities are caught by
  // isfinite. A reversed Domain is refused, whereas the shading family accepts it.
  if (!std::isfinite(d0) || !std::isfinite(d1) || !(d0 <= d1)) return std::nullopt;
  const std::vector<double> bounds = numbers_or_empty(d, "Bounds");
  const std::vector<Type4Bounds> encode = pairs_of(d, "Encode");
  // fmax ignores a NaN input, which so lands on d0.
  const double y = std::fmin(d1, std::fmax(d0, static_cast<double>(input)));
  std::size_t k = 0;
  while (k < bounds.size() && y >= bounds[k]) ++k;
  // Happens when there are as many bounds as functions or more, and y lies beyond the last
  // interval that has a function.
  if (k >= functions->size()) return std::nullopt;
  const double low = k == 0 ? d0 : bounds[k - 1];
  const double high = k < bounds.size() ? bounds[k] : d1;
  const Type4Bounds e = k < encode.size() ? encode[k] : Type4Bounds{0.0, 1.0};
  const double t =
      std::fabs(high - low) <= kF64Epsilon ? e.first : e.first + (e.second - e.first) * (y - low) / (high - low);
  // Loaded anew on each call, since this path has no cache; `sub` owns the object until the
  // evaluation returns.
  const std::optional<Function> sub = resolve_function(doc, (*functions)[k]);
  if (!sub) return std::nullopt;
  // Narrowed only after the mapping, because tint functions take their inputs as floats.
  const float one[1] = {static_cast<float>(t)};
  return tint_eval(doc, *sub, one, depth + 1);
}

// Up to eight inputs, each with two corners: 256 corners at most.
constexpr std::size_t kMaxTintInputs = 8;

// Multilinear blend over up to eight inputs, in doubles. It handles 8-bit and 16-bit samples on
// the default Encode and Decode and gives nothing for other layouts. The dictionary is checked in
// full before the stream is decoded.
std::optional<Outputs> tint_sampled(PdfDocument& doc, const Function& fn, const PdfDictionary& d,
                                    std::span<const float> inputs, ShadingFunctionCache* cache = nullptr) {
  if (!fn.object->as_stream()) return std::nullopt;
  const PdfObject* size_value = d.get("Size");
  const PdfArray* size_array = size_value ? size_value->as_array() : nullptr;
  if (!size_array || size_array->size() != inputs.size() || inputs.size() > kMaxTintInputs) return std::nullopt;
  std::vector<std::uint64_t> sizes;
  for (const PdfObject& e : *size_array) {
    // Reals are accepted and rounded down, so 4.0 counts as 4. Anything below 1, or no number at
    // all, comes out as 0 and is refused.
    const std::uint64_t s = floor_index(number_of(&e));
    if (s == 0) return std::nullopt;
    sizes.push_back(s);
  }
  std::uint64_t bytes_per_sample = 1;
  // An absent BitsPerSample means 8; a present one must be 8 or 16, so that samples start on byte
  // boundaries.
  if (const std::optional<std::int64_t> bits = integer_entry(d, "BitsPerSample")) {
    if (*bits != 8 && *bits != 16) return std::nullopt;
    bytes_per_sample = *bits == 16 ? 2 : 1;
  }
  // Their mere presence refuses the function, since the mapping below assumes the whole grid for
  // the inputs and Range for the outputs.
  if (d.contains("Encode") || d.contains("Decode")) return std::nullopt;
  const std::vector<Type4Bounds> range = pairs_of(d, "Range");
  if (range.empty() || range.size() > kMaxFunctionOutputs) return std::nullopt;
  std::vector<Type4Bounds> domain = pairs_of(d, "Domain");
  // Only the one-input case has a default Domain. With several inputs a missing Domain fails the
  // count check that follows.
  if (domain.empty() && inputs.size() == 1) domain.emplace_back(0.0, 1.0);
  if (domain.size() != inputs.size()) return std::nullopt;
  for (const Type4Bounds& p : domain)
    if (!std::isfinite(p.first) || !std::isfinite(p.second) || !(p.first <= p.second)) return std::nullopt;

  std::optional<PdfResult<std::string>> data_scratch;
  const PdfResult<std::string>& decoded = *cached_data(doc, fn, cache, data_scratch);
  if (!decoded.ok()) return std::nullopt;
  const std::string_view data = *decoded;
  const std::size_t n = range.size();
  // Table size in bytes. This check is what allows the loops below to index the data without
  // further tests.
  std::uint64_t needed = n * bytes_per_sample;
  for (const std::uint64_t s : sizes)
    if (__builtin_mul_overflow(needed, s, &needed)) return std::nullopt;
  if (needed > data.size()) {
    doc.damage().record(Damage(DamageKind::kFunctionRefused, DamageSeverity::kLost)
                            .on_object(fn.ref)
                            .because(fmt::format("sampled function needs {} bytes of samples, its stream holds {}",
                                                 needed, data.size())));
    return std::nullopt;
  }

  const std::size_t m = inputs.size();
  std::uint64_t lower[kMaxTintInputs] = {};
  std::uint64_t upper[kMaxTintInputs] = {};
  double fraction[kMaxTintInputs] = {};
  std::uint64_t stride[kMaxTintInputs] = {};
  for (std::size_t j = 0; j < m; ++j) {
    const auto [lo, hi] = domain[j];
    // Clamped by comparisons, so a NaN input stays NaN: it reads the first sample's neighbourhood
    // and gives NaN weights.
    double x = inputs[j];
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    // A Domain without width maps to the first sample instead of dividing by zero.
    const double e = hi - lo <= kF64Epsilon ? 0.0 : static_cast<double>(sizes[j] - 1) * (x - lo) / (hi - lo);
    // Rounding in the conversion of a huge size to double could give an index one too far, hence
    // the limit.
    lower[j] = std::min(floor_index(e), sizes[j] - 1);
    upper[j] = std::min(lower[j] + 1, sizes[j] - 1);
    fraction[j] = e - static_cast<double>(lower[j]);
    // Bounded by the product checked above.
    stride[j] = j == 0 ? 1 : stride[j - 1] * sizes[j - 1];
  }

  // The largest raw value of a sample, so that the raw values cover Range from end to end.
  const double scale = bytes_per_sample == 2 ? 65535.0 : 255.0;
  std::vector<double> acc(n, 0.0);
  for (std::uint32_t corner = 0; corner < (1u << m); ++corner) {
    double weight = 1;
    std::uint64_t sample = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const bool up = (corner >> j) & 1u;
      // The strides turn the indices into one sample number with the first input varying fastest.
      // Size [4 3] has strides 1 and 4, so indices 2 and 1 give 2 + 1 * 4 = 6.
      sample += (up ? upper[j] : lower[j]) * stride[j];
      weight *= up ? fraction[j] : 1.0 - fraction[j];
    }
    if (weight == 0.0) continue;
    for (std::size_t o = 0; o < n; ++o) {
      // Outputs of one sample are adjacent. With 4 outputs at 8 bits, output 1 of sample 2 is byte
      // 1 + 2 * 4 = 9.
      const std::uint64_t pos = (o + sample * n) * bytes_per_sample;
      std::uint32_t raw = static_cast<unsigned char>(data[pos]);
      // 16-bit samples have their high byte first.
      if (bytes_per_sample == 2) raw = (raw << 8) | static_cast<unsigned char>(data[pos + 1]);
      const double mapped = range[o].first + (range[o].second - range[o].first) * static_cast<double>(raw) / scale;
      acc[o] += mapped * weight;
    }
  }
  return narrow(acc);
}

// Not a Stream: the inputs pass through unchanged.
PdfResult<Outputs> tint_type4(PdfDocument& doc, const Function& fn, const PdfDictionary& d,
                              std::span<const float> inputs, ShadingFunctionCache* cache = nullptr) {
  // Tested before anything is decoded, so the outcome is a success with as many values as there
  // were inputs.
  if (!fn.object->as_stream()) return Outputs(inputs.begin(), inputs.end());
  const std::vector<double> in = widen(inputs);
  if (cache && fn.stable) {
    // Parsed once: the same errors as below, from the same program.
    std::optional<PdfResult<std::string>> data_scratch;
    const PdfResult<std::string>& text = *cached_data(doc, fn, cache, data_scratch);
    if (!text.ok()) return text.error();
    ShadingFunctionCache::Tables& t = cache->tables();
    auto it = t.programs.find(fn.object);
    // With the budget spent nothing is inserted and `it` stays at the end; the code after this
    // block then decodes and runs the program without the cache.
    if (it == t.programs.end() && t.size() < kMaxCachedFunctions)
      it = t.programs.emplace(fn.object, parse_type4_function(*text)).first;
    if (it != t.programs.end()) {
      if (!it->second.ok()) return it->second.error();
      NURVI_PDF_ASSIGN_OR_RETURN(const std::vector<double> out,
                                 call_type4_program(*it->second, in, pairs_of(d, "Domain"), pairs_of(d, "Range")));
      return narrow(out);
    }
  }
  NURVI_PDF_ASSIGN_OR_RETURN(const std::string program, function_data(doc, fn));
  NURVI_PDF_ASSIGN_OR_RETURN(const std::vector<double> out,
                             call_type4_function(program, in, pairs_of(d, "Domain"), pairs_of(d, "Range")));
  return narrow(out);
}

// The dictionary and FunctionType (0 to 4) of a tint function; nothing for
// anything else.
std::optional<std::pair<const PdfDictionary*, std::int64_t>> tint_kind(const Function& fn) {
  const PdfDictionary* d = fn.object->dict_view();
  if (!d || d->empty()) return std::nullopt;
  const std::optional<std::int64_t> type = integer_entry(*d, "FunctionType");
  if (!type || *type > 4) return std::nullopt;
  return std::pair{d, *type};
}

// Entry for nested tint functions and for callers without a cache. It flattens the error of a Type
// 4 function to an empty result, which eval_tint_transform passes on instead.
std::optional<Outputs> tint_eval(PdfDocument& doc, const Function& fn, std::span<const float> inputs,
                                 std::uint32_t depth) {
  if (depth > kMaxFunctionDepth) return std::nullopt;
  const auto kind = tint_kind(fn);
  if (!kind) return std::nullopt;
  const PdfDictionary& d = *kind->first;
  switch (kind->second) {
    case 0: return tint_sampled(doc, fn, d, inputs);
    case 2: return inputs.empty() ? std::nullopt : tint_exponential(d, inputs[0]);
    case 3: return inputs.empty() ? std::nullopt : tint_stitching(doc, d, inputs[0], depth);
    case 4: {
      PdfResult<Outputs> out = tint_type4(doc, fn, d, inputs);
      if (!out.ok()) return std::nullopt;
      return std::move(out).value();
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<float>> eval_shading_function(const PdfObject& function, PdfDocument& doc,
                                                        std::span<const float> inputs,
                                                        std::optional<std::string_view> decoded_samples,
                                                        ShadingFunctionCache* cache) {
  // The caller's object outlives the cache, so it is stable itself.
  const std::optional<Function> fn = resolve_cached(doc, function, true, cache);
  if (!fn) return std::nullopt;
  // A fresh run for each call, so the evaluation limit applies to one point and not to a whole
  // shading.
  ShadingRun run{doc, cache};
  return shading_eval(run, *fn, inputs, decoded_samples, 0);
}

// Turns function inputs into a colour: evaluate, then convert. It has no way to report failure and
// always returns some colour.
ShadingRgba shading_color_at(const ShadingFunctionSource& source, std::span<const float> inputs) {
  std::optional<Outputs> components;
  if (source.function && source.document)
    components =
        eval_shading_function(*source.function, *source.document, inputs, source.decoded_samples, source.cache);
  // Without a function, or when it fails, the inputs themselves go to the converter as colour
  // components.
  const std::span<const float> values = components ? std::span<const float>(*components) : inputs;
  std::optional<ShadingRgba> rgba;
  if (source.converter) rgba = source.converter(values);
  // Used when there is no converter or it yields no colour.
  return rgba ? *rgba : ShadingRgba{0, 0, 0, 1};
}

// Has three outcomes: values, an empty result for a transform it cannot evaluate, and an error,
// which comes from a Type 4 function's data or program.
PdfResult<std::optional<std::vector<float>>> eval_tint_transform(const PdfObject& transform,
                                                                 std::span<const float> components,
                                                                 PdfDocument& doc, ShadingFunctionCache* cache) {
  using Result = std::optional<std::vector<float>>;
  const std::optional<Function> fn = resolve_cached(doc, transform, true, cache);
  if (!fn) return Result();
  const auto kind = tint_kind(*fn);
  if (!kind) return Result();
  switch (kind->second) {
    case 2: return components.empty() ? Result() : tint_exponential(*kind->first, components[0]);
    case 4: {
      NURVI_PDF_ASSIGN_OR_RETURN(Outputs out, tint_type4(doc, *fn, *kind->first, components, cache));
      return Result(std::move(out));
    }
    case 0: return tint_sampled(doc, *fn, *kind->first, components, cache);
    // tint_eval takes no cache, so the sub-functions of a stitching transform are loaded and
    // decoded for each call.
    case 3: return tint_eval(doc, *fn, components, 0);
    default: return Result();
  }
}

// The cacheless entry. `depth` is where the count starts, so a caller already inside nested
// functions can keep the limit on the total nesting.
std::optional<std::vector<float>> eval_tint_function(const PdfObject& function, PdfDocument& doc,
                                                     std::span<const float> inputs, std::uint32_t depth) {
  const std::optional<Function> fn = resolve_function(doc, function);
  if (!fn) return std::nullopt;
  return tint_eval(doc, *fn, inputs, depth);
}

}  // namespace vostrel::pdf
