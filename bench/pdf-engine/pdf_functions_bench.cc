// Evaluation speed of PDF functions by type and family (ns per
// evaluation). Functions are evaluated as the renderer does, with no
// compiled form: every call reads the dictionary again, and a Type 4
// function decodes and parses its program again unless a shading's
// ShadingFunctionCache is passed.
//   build/bench/pdf-engine/pdf_functions_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_engine/functions.h"
#include "pdf_engine/parser.h"
#include "pdf_engine/type4.h"

namespace pdf = vostrel::pdf;

namespace {

std::string table(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37) & 0xff));
  return s;
}

std::string stream_body(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const char* const kTintProgram = "{ dup 0.5 mul exch dup 0 mul exch dup 0.25 mul exch 1 mul }";

pdf::PdfDocument& doc() {
  static const std::unique_ptr<pdf::PdfDocument> d = [] {
    pdf::testing::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // 16 x 16 samples of RGB, 8 bits: a typical function-based shading table.
    b.obj(3, stream_body("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [16 16] /BitsPerSample 8",
                         table(16 * 16 * 3)));
    // A four-ink DeviceN tint table to RGB.
    b.obj(4, stream_body("/FunctionType 0 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Size [8 8 8 8]",
                         table(8 * 8 * 8 * 8 * 3)));
    b.obj(5, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1.5 >>");
    b.obj(6, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.6] /Encode [0 1 0 1 0 1] "
             "/Functions [5 0 R 5 0 R 5 0 R] >>");
    b.obj(7, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", kTintProgram));
    return std::move(pdf::from_bytes(b.finish())).value();
  }();
  return *d;
}

pdf::PdfObject ref(std::uint32_t n) { return pdf::PdfObject::reference({n, 0}); }

// Loads the function once, as a shading hands it in.
pdf::PdfObject loaded(std::uint32_t n) { return std::move(pdf::load_object(doc(), n, 0)).value(); }

void BM_ShadingSampled(benchmark::State& state) {
  const pdf::PdfObject f = loaded(3);
  const std::string samples = table(16 * 16 * 3);
  float u = 0;
  for (auto _ : state) {
    const float in[2] = {u, 1 - u};
    benchmark::DoNotOptimize(pdf::eval_shading_function(f, doc(), in, samples));
    u = u > 1 ? 0 : u + 0.001f;
  }
}
BENCHMARK(BM_ShadingSampled);

// Without predecoded samples the stream data is copied out at every call.
void BM_ShadingSampledDecoding(benchmark::State& state) {
  const pdf::PdfObject f = ref(3);
  float u = 0;
  for (auto _ : state) {
    const float in[2] = {u, 1 - u};
    benchmark::DoNotOptimize(pdf::eval_shading_function(f, doc(), in));
    u = u > 1 ? 0 : u + 0.001f;
  }
}
BENCHMARK(BM_ShadingSampledDecoding);

void BM_TintSampled4(benchmark::State& state) {
  const pdf::PdfObject f = ref(4);
  float u = 0;
  for (auto _ : state) {
    const float in[4] = {u, 1 - u, 0.3f, u / 2};
    benchmark::DoNotOptimize(pdf::eval_tint_function(f, doc(), in));
    u = u > 1 ? 0 : u + 0.001f;
  }
}
BENCHMARK(BM_TintSampled4);

// One input; the stitching function loads its sub-function through the
// document's object cache at each call.
template <bool kTint, std::uint32_t kObject>
void BM_OneInput(benchmark::State& state) {
  const pdf::PdfObject f = loaded(kObject);
  float u = 0;
  for (auto _ : state) {
    const float in[1] = {u};
    if constexpr (kTint) {
      benchmark::DoNotOptimize(pdf::eval_tint_function(f, doc(), in));
    } else {
      benchmark::DoNotOptimize(pdf::eval_shading_function(f, doc(), in));
    }
    u = u > 1 ? 0 : u + 0.001f;
  }
}
BENCHMARK(BM_OneInput<false, 5>)->Name("BM_ShadingExponential");
BENCHMARK(BM_OneInput<true, 5>)->Name("BM_TintExponential");
BENCHMARK(BM_OneInput<false, 6>)->Name("BM_ShadingStitching");
BENCHMARK(BM_OneInput<true, 6>)->Name("BM_TintStitching");

// Decoding and parsing included, as in a shading or tint evaluation.
void BM_Type4Function(benchmark::State& state) {
  const pdf::PdfObject f = ref(7);
  float u = 0;
  for (auto _ : state) {
    const float in[1] = {u};
    benchmark::DoNotOptimize(pdf::eval_tint_transform(f, in, doc()));
    u = u > 1 ? 0 : u + 0.001f;
  }
}
BENCHMARK(BM_Type4Function);

// A shading's evaluations of a Type 4 function and of a stitching function
// without and with the shading's cache (loaded once, parsed once).
template <bool kCached, std::uint32_t kObject>
void BM_ShadingCache(benchmark::State& state) {
  const pdf::PdfObject f = ref(kObject);
  pdf::ShadingFunctionCache cache;
  float u = 0;
  for (auto _ : state) {
    const float in[1] = {u};
    benchmark::DoNotOptimize(pdf::eval_shading_function(f, doc(), in, std::nullopt, kCached ? &cache : nullptr));
    u = u > 1 ? 0 : u + 0.001f;
  }
}
BENCHMARK(BM_ShadingCache<false, 7>)->Name("BM_ShadingType4Uncached");
BENCHMARK(BM_ShadingCache<true, 7>)->Name("BM_ShadingType4Cached");
BENCHMARK(BM_ShadingCache<false, 6>)->Name("BM_ShadingStitchingUncached");
BENCHMARK(BM_ShadingCache<true, 6>)->Name("BM_ShadingStitchingCached");

void BM_Type4ParseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pdf::parse_type4_function(kTintProgram));
}
BENCHMARK(BM_Type4ParseOnly);

void BM_Type4EvalOnly(benchmark::State& state) {
  const pdf::Type4Program program = std::move(pdf::parse_type4_function(kTintProgram)).value();
  double u = 0;
  for (auto _ : state) {
    const double in[1] = {u};
    benchmark::DoNotOptimize(pdf::eval_type4_function(program, in));
    u = u > 1 ? 0 : u + 0.001;
  }
}
BENCHMARK(BM_Type4EvalOnly);

}  // namespace

BENCHMARK_MAIN();
