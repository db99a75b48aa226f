#pragma once
// PDF functions (FunctionType 0 sampled, 2 exponential, 3 stitching, 4
// PostScript calculator) in the two evaluator families of the renderer:
//
// - the shading family (function-based and mesh shadings): a function or an
//   array of functions, sampled functions of one or two inputs at 1 to 32
//   bits a sample, arithmetic in 32-bit floats;
// - the tint family (Separation and DeviceN tint transforms): sampled
//   functions of up to eight inputs at 8 or 16 bits, sampled and stitching
//   arithmetic in 64-bit floats.
//
// Nothing is compiled: every call reads the dictionary again and, unless a
// shading passes its ShadingFunctionCache, decodes stream data again and
// parses a Type 4 program again. A function
// that cannot be evaluated gives no result, and the caller picks its
// fallback; only a failing Type 4 tint transform returns an error. Domain
// and Range clip only Type 4 programs and the inputs of sampled and
// stitching functions, as each evaluator states. NaN inputs are not
// rejected and travel to NaN outputs.
//
// A function object may be given as a Reference: it is loaded, and its
// stream data is then decrypted with that object's key. A stream given
// directly is decrypted only when the document is not encrypted (there is
// no key to use), so callers of encrypted documents pass the Reference.
//
// Functions keep no state; they only read the document, from any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// Nesting (array elements, stitching sub-functions) deeper than this gives
// no result, so a function that names itself ends after a few loads.
inline constexpr std::uint32_t kMaxFunctionDepth = 3;
// Function evaluations one shading evaluation may run. A function array
// names one function per colour component (at most 32 in a DeviceN space),
// each at most four levels deep; arrays of arrays of arrays are a crafted
// fan-out that would otherwise run millions of functions for one pixel.
inline constexpr std::uint32_t kMaxFunctionEvaluations = 256;
// Outputs of one function. A colour space has at most 32 components and a
// Type 4 program leaves at most 256 values, so a longer list (a C0 of a
// million numbers, concatenated arrays) is crafted and gives no result.
inline constexpr std::size_t kMaxFunctionOutputs = 256;

// ---- shading family ----

// What one shading has read of its functions: loaded sub-functions,
// decoded stream data and parsed Type 4 programs, so that a function
// evaluated at every vertex or grid point is loaded, decoded and parsed
// once. Results are the same as without it. Entries refer to the function
// objects they were read from: a cache serves one shading of one document
// (the objects handed in must outlive it) and one thread. At most
// kMaxCachedFunctions objects are kept; further ones are read per call.
inline constexpr std::size_t kMaxCachedFunctions = 64;
class ShadingFunctionCache {
 public:
  ShadingFunctionCache();
  ~ShadingFunctionCache();
  ShadingFunctionCache(const ShadingFunctionCache&) = delete;
  ShadingFunctionCache& operator=(const ShadingFunctionCache&) = delete;

  struct Tables;
  Tables& tables() { return *tables_; }

 private:
  std::unique_ptr<Tables> tables_;
};

// Evaluates a Dictionary or Stream function, or an Array of them (each
// element evaluated on the same inputs, outputs concatenated in order).
// `decoded_samples`, when given, is the already decoded data of a top-level
// sampled function and is used instead of decoding its stream; array
// elements and sub-functions never see it. No result for anything that
// cannot be evaluated (see the header comment). A sampled function whose
// data is too short for its /Size is a function_refused entry on the
// document's damage list (once per cache), beside a trace event on
// "nurvi_native_pdf::rendering::mesh_shading".
// With a `cache`, `function` must stay alive and unchanged as long as the
// cache is used.
std::optional<std::vector<float>> eval_shading_function(const PdfObject& function, PdfDocument& doc,
                                                        std::span<const float> inputs,
                                                        std::optional<std::string_view> decoded_samples = std::nullopt,
                                                        ShadingFunctionCache* cache = nullptr);

// R, G, B, A in 0..1 as the converter gives them.
using ShadingRgba = std::array<float, 4>;
// Maps colour components to a colour, or to nothing when it cannot.
using ShadingColorConverter = std::function<std::optional<ShadingRgba>(std::span<const float> components)>;

// What a shading hands to shading_color_at. The pointers are borrowed for
// the call; `function` null means the shading has no Function.
struct ShadingFunctionSource {
  const PdfObject* function = nullptr;
  PdfDocument* document = nullptr;
  std::optional<std::string_view> decoded_samples;
  ShadingColorConverter converter;
  // Optional; borrowed like `function`.
  ShadingFunctionCache* cache = nullptr;
};

// The colour of one point: the function's outputs, or the inputs
// themselves when there is no function (or document) or it gives no result,
// through the converter; opaque black (0, 0, 0, 1) when the converter gives
// nothing or is empty.
ShadingRgba shading_color_at(const ShadingFunctionSource& source, std::span<const float> inputs);

// ---- tint family ----

// A Separation or DeviceN tint transform on the colour components: the
// outputs, no result, or the error of a failing Type 4 program (its parse
// error as InvalidPdf, its run-time error as Type4RuntimeError, or the
// decoding error of its stream). The document is used to load sub-functions.
// A `cache` (under the shading cache's rules: `transform` stays alive and
// unchanged while it is used) keeps a sampled or Type 4 transform's data and
// program, for callers that convert many colours of one space; the results
// are the same.
PdfResult<std::optional<std::vector<float>>> eval_tint_transform(const PdfObject& transform,
                                                                 std::span<const float> components,
                                                                 PdfDocument& doc,
                                                                 ShadingFunctionCache* cache = nullptr);

// A tint function at nesting `depth`: the outputs or no result; a Type 4
// error is dropped.
std::optional<std::vector<float>> eval_tint_function(const PdfObject& function, PdfDocument& doc,
                                                     std::span<const float> inputs, std::uint32_t depth = 0);

}  // namespace vostrel::pdf
