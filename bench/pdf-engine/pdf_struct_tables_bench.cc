// Tables of the structure tree on synthetic tagged content: the index of a
// 200-page tree (built once per document), and one page's table of R rows
// by 5 cells over its words. Cells find their words by id, so the cost of a
// cell does not grow with the page.
//   build/bench/pdf-engine/pdf_struct_tables_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf_engine/struct_tables.h"

namespace pdf = vostrel::pdf;

namespace {

constexpr std::uint32_t kColumns = 5;

pdf::StructChild element_child(pdf::StructElement e) {
  return pdf::StructChild{std::make_unique<pdf::StructElement>(std::move(e)), std::nullopt};
}

// A Table of `rows` TR elements of kColumns TD cells, cell k over marked
// content k of `page`.
pdf::StructElement table(std::uint32_t rows, std::uint32_t page) {
  pdf::StructElement t;
  t.struct_type = pdf::StructType::kTable;
  std::uint32_t mcid = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    pdf::StructElement tr;
    tr.struct_type = pdf::StructType::kTR;
    for (std::uint32_t c = 0; c < kColumns; ++c) {
      pdf::StructElement td;
      td.struct_type = pdf::StructType::kTD;
      td.children.push_back(pdf::StructChild{nullptr, pdf::MarkedContentRef{mcid++, page, {}}});
      tr.children.push_back(element_child(std::move(td)));
    }
    t.children.push_back(element_child(std::move(tr)));
  }
  return t;
}

// Two words per cell, in rows 12 units apart.
std::vector<pdf::TextSpan> spans(std::uint32_t rows) {
  std::vector<pdf::TextSpan> out;
  std::uint32_t mcid = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < kColumns; ++c, ++mcid) {
      for (int w = 0; w < 2; ++w) {
        pdf::TextSpan s;
        s.text = w == 0 ? "cell" : std::to_string(mcid);
        s.font_name = "Helvetica";
        s.bbox = {static_cast<float>(c * 100 + w * 30), 800.0f - static_cast<float>(r) * 12, 25,
                  10};
        s.font_size = 10;
        s.mcid = mcid;
        out.push_back(std::move(s));
      }
    }
  }
  return out;
}

void BM_StructTableIndex(benchmark::State& state) {
  constexpr std::uint32_t kPages = 200;
  auto tree = std::make_shared<pdf::StructTree>();
  pdf::StructElement doc;
  doc.struct_type = pdf::StructType::kDocument;
  for (std::uint32_t p = 0; p < kPages; ++p) doc.children.push_back(element_child(table(50, p)));
  tree->root_elements.push_back(std::move(doc));
  for (auto _ : state) {
    const pdf::StructTableIndex index = pdf::build_struct_table_index(tree);
    benchmark::DoNotOptimize(index.by_page.size());
  }
  state.counters["pages_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StructTableIndex)->Unit(benchmark::kMillisecond);

void BM_StructTableOfOnePage(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const pdf::StructElement t = table(rows, 0);
  const std::vector<pdf::TextSpan> page = spans(rows);
  for (auto _ : state) {
    const pdf::StructTableWords words = pdf::struct_table_word_blocks(page);
    std::optional<pdf::PdfTable> built = pdf::struct_table_from_element(t, words, page);
    benchmark::DoNotOptimize(built);
  }
  state.counters["cells_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * rows * kColumns, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StructTableOfOnePage)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
