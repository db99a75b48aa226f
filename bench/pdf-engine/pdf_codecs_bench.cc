// The image codecs on full pages: a 600 dpi A4 Group 4 page, the same page
// as a JBIG2 MMR region, a symbol-coded JBIG2 page with globals, and a 300
// dpi A4 RGB JPEG 2000 page. The inputs are files made by
// codecs_bench.sh, read from $PDF_CODECS_BENCH_DIR; run one benchmark per
// process there so each reports its own peak RSS.
//   PDF_CODECS_BENCH_DIR=DIR build/bench/pdf-engine/pdf_codecs_bench --benchmark_filter=G4

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_engine/image_codecs.h"

namespace pdf = vostrel::pdf;

namespace {

// Times the image decoders on whole pages held in memory. Each case reads its input before the
// loop, decodes the same bytes in every iteration, gives up at the first failed decode, and
// otherwise ends by recording the peak memory of the process. A missing directory variable or file
// marks the state as skipped and yields an empty string, on which the cases return early.
std::string input(benchmark::State& state, const char* name) {
  const char* dir = std::getenv("PDF_CODECS_BENCH_DIR");
  if (dir == nullptr) {
    state.SkipWithError("PDF_CODECS_BENCH_DIR is not set (see codecs_bench.sh)");
    return {};
  }
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  if (!in) {
    state.SkipWithError((std::string("missing input ") + name).c_str());
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void report_rss(benchmark::State& state) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in KiB, hence one division to get MiB. It is a high-water mark for the
  // life of the process and does not fall between cases.
  state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_G4Page600dpi(benchmark::State& state) {
  const std::string data = input(state, "page_g4.bin");
  if (data.empty()) return;
  pdf::CcittParams p;
  // A negative K selects Group 4, pure two-dimensional coding.
  p.k = -1;
  p.columns = 4960;
  p.rows = 7016;
  for (auto _ : state) {
    auto img = pdf::decode_ccitt(data, p);
    // A page that decoded with damage or substituted content is refused as well, since its time
    // would not stand for a full decode.
    if (!img || img->damaged || img->substituted) {
      state.SkipWithError("G4 page did not decode cleanly");
      return;
    }
    // The expansion of the packed bits is part of the measured time: 4960 x 7016 is about 34.8
    // million pixels.
    auto gray = pdf::expand_ccitt_to_grayscale(img->packed, 4960, 7016);
    benchmark::DoNotOptimize(gray.data());
  }
  report_rss(state);
}
BENCHMARK(BM_G4Page600dpi)->Unit(benchmark::kMillisecond);

void jbig2_page(benchmark::State& state, const char* file, const char* globals_file, std::uint32_t w,
                std::uint32_t h) {
  const std::string data = input(state, file);
  // No globals file means empty globals. If a named one is missing, input has already marked the
  // state as skipped, and the loop below then runs no iteration.
  const std::string globals = globals_file != nullptr ? input(state, globals_file) : std::string();
  if (data.empty()) return;
  for (auto _ : state) {
    auto img = pdf::decode_jbig2(data, globals, w, h);
    if (!img) {
      state.SkipWithError(img.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->width);
  }
  report_rss(state);
}
void BM_Jbig2MmrPage600dpi(benchmark::State& state) { jbig2_page(state, "page_jbig2_mmr.bin", nullptr, 4960, 7016); }
BENCHMARK(BM_Jbig2MmrPage600dpi)->Unit(benchmark::kMillisecond);
void BM_Jbig2SymbolPage(benchmark::State& state) {
  jbig2_page(state, "jbig2_pdfminer.bin", "jbig2_pdfminer_globals.bin", 3296, 2551);
}
BENCHMARK(BM_Jbig2SymbolPage)->Unit(benchmark::kMillisecond);

void BM_JpxRgbPage300dpi(benchmark::State& state) {
  const std::string data = input(state, "page_rgb.jp2");
  if (data.empty()) return;
  // Stands in for the PDF image dictionary: the decoder is told the colour space and size, here A4
  // at 300 dpi, along with the data.
  pdf::JpxDictionary dict;
  dict.color_space.kind = pdf::ColorSpaceKind::kDeviceRgb;
  dict.width = 2480;
  dict.height = 3508;
  for (auto _ : state) {
    auto img = pdf::decode_jpx(data, dict);
    if (!img) {
      state.SkipWithError(img.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->width);
  }
  report_rss(state);
}
BENCHMARK(BM_JpxRgbPage300dpi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
