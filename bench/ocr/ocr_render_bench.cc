// Render-mode OCR preparation per page: each page rendered with its long
// side at 1280 pixels, added as an asset, decoded, flattened and handed to a
// recogniser that answers at once (the scripted backend). The PDF comes from
// VOSTREL_OCR_BENCH_PDF (bench/ocr/compare_render_prep.sh makes a 50-page
// scan); real_time covers the whole document, so divide by the page count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_backend.h"
#include "ocr/document_ocr.h"
#include "pdf_engine/document.h"
#include "pdf_engine/xref.h"

namespace vostrel::ocr {
namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_RenderModePreparation(benchmark::State& state) {
  const char* path = std::getenv("VOSTREL_OCR_BENCH_PDF");
  if (path == nullptr) {
    state.SkipWithError("set VOSTREL_OCR_BENCH_PDF to a scanned PDF");
    return;
  }
  const std::string bytes = read_all(path);
  auto opened = pdf::from_bytes(bytes);
  if (!opened.ok()) {
    state.SkipWithError("the PDF does not open");
    return;
  }
  auto refs = pdf::get_page_refs(**opened);
  const size_t pages = refs.ok() ? refs->size() : 0;
  testing::ScratchDir dir;
  testing::FakeBackend backend{testing::FakeScript{}};
  ExtractOptions options;
  options.ocr.ocr_pdf_render = true;
  options.limits.max_asset_bytes = 1ull << 30;
  auto runtime = testing::fake_runtime(backend, options, dir);
  if (!runtime) {
    state.SkipWithError("no runtime");
    return;
  }
  for (auto _ : state) {
    Document doc;
    doc.format = "pdf";
    for (size_t i = 1; i <= pages; ++i) {
      Unit u;
      u.id = "page-" + std::to_string(i);
      u.kind = "page";
      u.index = i;
      doc.units.push_back(std::move(u));
    }
    run_document_ocr(*runtime, doc, bytes, options);
    if (doc.assets.size() != pages) state.SkipWithError("a page was not rendered");
    benchmark::DoNotOptimize(doc);
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_RenderModePreparation)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vostrel::ocr

BENCHMARK_MAIN();
