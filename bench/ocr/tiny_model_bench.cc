// Images per second through the real model runtime with the tiny test
// models: a smoke figure of the adapter's overhead (decoding and scaling the
// picture, a decoder context per image, image encoding, the prompt and the
// greedy loop), not of real recognition. The argument is the output byte
// limit; 4096 bytes lets the loop run to its 4096-token limit. The engine
// takes up to four compute threads, which spin at a barrier after every
// operation: on a loaded machine run it under `taskset -c N` (one thread)
// for a figure of the adapter rather than of the scheduler.
#include <benchmark/benchmark.h>

#include "fake_backend.h"
#include "ocr/prepare.h"
#include "ocr/recognise.h"
#include "pdf_engine/png_encode.h"
#include "tiny_gguf.h"

namespace vostrel::ocr {
namespace {

void BM_TinyModelImage(benchmark::State& state) {
  testing::ScratchDir dir;
  const std::string text = testing::tiny_text_model();
  const std::string image = testing::tiny_projector();
  const ModelTable table = testing::table_for(text, image);
  dir.write(table[0].name, text);
  dir.write(table[1].name, image);
  ExtractOptions options;
  options.ocr.ocr = true;
  options.ocr.ocr_models = dir.path().string();
  options.limits.max_output_bytes = static_cast<uint64_t>(state.range(0));
  OcrPrepareEnv env;
  env.table = &table;
  auto runtime = prepare_ocr_engine_in(options, env);
  if (!runtime.ok() || *runtime == nullptr) {
    state.SkipWithError("the tiny models do not load");
    return;
  }
  std::vector<uint8_t> px(640 * 480 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 31 % 251);
  auto png = pdf::encode_png(px, 640, 480, pdf::PngColor::kRgba);
  if (!png.ok()) {
    state.SkipWithError("no PNG");
    return;
  }
  uint64_t tokens = 0;
  for (auto _ : state) {
    const OcrResult r = ocr_image(**runtime, *png, 0, options);
    tokens += r.output_tokens.value_or(0);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["tokens_per_image"] =
      static_cast<double>(tokens) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TinyModelImage)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vostrel::ocr

BENCHMARK_MAIN();
