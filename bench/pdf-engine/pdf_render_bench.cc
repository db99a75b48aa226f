// Page rendering at a 1280-pixel long side, PNG output, over every page of
// the PDF named by VOSTREL_RENDER_BENCH_PDF (make_render_bench_pdf.py writes
// the usual one; compare_render.sh runs this beside pdftoppm and mutool),
// and the build of the installed-font catalogue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pdf_engine/document.h"
#include "pdf_engine/page_geometry.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/system_fonts.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr double kLongSide = 1280;

void BM_RenderPages(benchmark::State& state) {
  const char* path = std::getenv("VOSTREL_RENDER_BENCH_PDF");
  if (path == nullptr) {
    state.SkipWithError("set VOSTREL_RENDER_BENCH_PDF to a PDF (bench/pdf-engine/make_render_bench_pdf.py)");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto doc = pdf::from_bytes(bytes.str());
  if (!doc.ok()) {
    state.SkipWithError("the PDF does not open");
    return;
  }
  auto count = pdf::count_pages(**doc);
  if (!count.ok() || *count == 0) {
    state.SkipWithError("the PDF has no pages");
    return;
  }
  std::uint64_t pages = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto page = pdf::load_page(**doc, i);
      if (!page.ok() || (*page)->object.dict_view() == nullptr) continue;
      const pdf::RenderGeometry g = pdf::render_geometry(**page);
      pdf::RenderOptions options;
      options.fixed_scale = static_cast<float>(kLongSide / std::max(1.0, std::max(g.media_box.width(), g.media_box.height())));
      options.background = std::array<float, 4>{1, 1, 1, 1};
      pdf::PageRenderer renderer(options);
      auto out = pdf::render_page(renderer, i, **doc);
      benchmark::DoNotOptimize(out);
      ++pages;
    }
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_RenderPages)->Unit(benchmark::kMillisecond)->Iterations(1);

// The installed-font catalogue from the configured folders, as the first
// text page of a process builds it (compare with `fc-list : family file index`).
void BM_BuildFontDatabase(benchmark::State& state) {
  const auto dirs = pdf::configured_font_dirs();
  std::size_t faces = 0;
  for (auto _ : state) faces = pdf::build_font_database(dirs).faces.size();
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_BuildFontDatabase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
