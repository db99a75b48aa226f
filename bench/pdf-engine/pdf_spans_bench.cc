// extract_text_spans per page of one PDF (fonts loaded and content decoded
// beforehand, so the time is the span pipeline's), the page words built from
// each page's finished spans (reading order, characters, words), and merging
// alone on a page of 20,000 number spans.
//   VOSTREL_BENCH_SPANS_PDF=file.pdf build/bench/pdf-engine/pdf_spans_bench
// bench/pdf-engine/compare_spans_fitz.sh runs it on a 500-page pdflatex
// book, a 300-page LibreOffice document and a 20,000-number page beside
// PyMuPDF's rawdict extraction of the same files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "pdf_engine/document.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/page_words.h"
#include "pdf_engine/span_extraction.h"
#include "pdf_engine/span_merge.h"

namespace pdf = vostrel::pdf;

namespace {

using vostrel::bench::read_file;

struct PreparedPage {
  std::uint64_t index = 0;
  std::optional<pdf::PdfObject> resources;
  std::unordered_map<std::string, pdf::FontHandle> fonts;
  std::string content;
};

// The file VOSTREL_BENCH_SPANS_PDF names, opened; null with the benchmark
// skipped when it is unset or does not open.
std::unique_ptr<pdf::PdfDocument> open_bench_pdf(benchmark::State& state) {
  const char* path = std::getenv("VOSTREL_BENCH_SPANS_PDF");
  if (!path) {
    state.SkipWithError("set VOSTREL_BENCH_SPANS_PDF to a PDF file");
    return nullptr;
  }
  auto doc = pdf::from_bytes(read_file(path));
  if (!doc.ok()) {
    state.SkipWithError("the file does not open");
    return nullptr;
  }
  return std::move(*doc);
}

// The pages, the items counted over them, and the time per page.
void set_page_counters(benchmark::State& state, std::size_t pages, const char* item, std::size_t items) {
  state.counters["pages"] = static_cast<double>(pages);
  state.counters[item] = static_cast<double>(items);
  state.counters["ms_per_page"] =
      benchmark::Counter(static_cast<double>(pages) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ExtractTextSpansPerPage(benchmark::State& state) {
  std::unique_ptr<pdf::PdfDocument> doc = open_bench_pdf(state);
  if (!doc) return;
  pdf::PdfDocument& d = *doc;
  const auto count = pdf::count_pages(d);
  std::vector<PreparedPage> pages;
  for (std::uint64_t i = 0; count.ok() && i < *count; ++i) {
    auto page = pdf::get_page(d, i);
    if (!page.ok() || !page->dict_view()) continue;
    PreparedPage p;
    p.index = i;
    if (const pdf::PdfObject* res = page->dict_view()->get("Resources")) {
      p.resources = *res;
      (void)pdf::load_font_resource(d, *res, p.fonts);
    }
    auto content = pdf::decode_page_content(d, *page, i);
    if (content.ok()) p.content = std::move(content).value();
    pages.push_back(std::move(p));
  }
  std::size_t spans = 0;
  for (auto _ : state) {
    spans = 0;
    for (const PreparedPage& p : pages) {
      pdf::TextExtractionState st;
      st.document = &d;
      st.resources = p.resources;
      st.fonts = p.fonts;
      st.content_sources.front() = pdf::PageStream{p.index};
      auto out = pdf::extract_text_spans(st, p.content);
      if (out.ok()) spans += out->size();
    }
  }
  set_page_counters(state, pages.size(), "spans", spans);
}
BENCHMARK(BM_ExtractTextSpansPerPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// page_words_from_spans per page, the spans extracted beforehand and copied
// in outside the timing.
void BM_PageWordsPerPage(benchmark::State& state) {
  std::unique_ptr<pdf::PdfDocument> doc = open_bench_pdf(state);
  if (!doc) return;
  pdf::PdfDocument& d = *doc;
  const auto count = pdf::count_pages(d);
  std::vector<std::pair<std::uint64_t, std::vector<pdf::TextSpan>>> pages;
  for (std::uint64_t i = 0; count.ok() && i < *count; ++i)
    if (auto spans = pdf::extract_page_spans_unmarked(d, i); spans.ok()) pages.emplace_back(i, std::move(*spans));
  std::size_t words = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copies = pages;
    state.ResumeTiming();
    words = 0;
    for (auto& [index, spans] : copies) words += pdf::page_words_from_spans(d, index, std::move(spans)).words.size();
  }
  set_page_counters(state, pages.size(), "words", words);
}
BENCHMARK(BM_PageWordsPerPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// 400 lines of 50 numbers in 2pt Helvetica, each its own span, in reading
// order: a dense table of numbers that never touch.
std::vector<pdf::TextSpan> number_spans() {
  std::vector<pdf::TextSpan> spans;
  pdf::FontHandle font = [] {
    pdf::PdfFont f;
    f.subtype = "Type1";
    f.base_font = "Helvetica";
    f.first_char = 32;
    f.widths = std::vector<float>(95, 556);
    return pdf::new_font_handle(std::move(f));
  }();
  for (int row = 0; row < 400; ++row)
    for (int col = 0; col < 50; ++col) {
      pdf::TextSpan s;
      s.text = std::to_string(row * 50 + col);
      s.font_name = "F1";
      s.font_size = 2;
      s.bbox = pdf::Rect{10.0f + 11.5f * static_cast<float>(col), 820.0f - 2.0f * static_cast<float>(row),
                         1.112f * static_cast<float>(s.text.size()), 2};
      s.shown_font = font;
      spans.push_back(std::move(s));
    }
  return spans;
}

void BM_MergeNumberSpans(benchmark::State& state) {
  const std::vector<pdf::TextSpan> spans = number_spans();
  std::size_t out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pdf::TextExtractionState st;
    st.spans = spans;
    state.ResumeTiming();
    pdf::merge_adjacent_spans(st);
    out = st.spans.size();
  }
  state.counters["spans_in"] = static_cast<double>(spans.size());
  state.counters["spans_out"] = static_cast<double>(out);
}
BENCHMARK(BM_MergeNumberSpans)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
