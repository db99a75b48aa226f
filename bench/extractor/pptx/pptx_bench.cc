// Throughput of the PPTX back-end on a generated 500-slide deck: the
// structured reading (slides per second) and the plain reading. With
// VOSTREL_PPTX_DECKS=a.pptx:b.pptx the same readings run over those files.
// `pptx_bench --write-deck FILE` writes the generated deck and exits, for
// the side-by-side comparison in compare_soffice.sh.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "extractor/pptx/pptx_builder.h"
#include "extractor/pptx/pptx_extractor.h"

namespace {

using vostrel::testing::Box;

// Sets the size of the deck and is also passed on as the slide count behind the rates. The
// "generated500" in the benchmark names is plain text and has to be changed along with it.
constexpr int kSlides = 500;

// Two layouts used in runs of ten slides; each slide a title, a subtitle,
// two boxes side by side, a group, a 3 x 3 table with a merge, and notes.
std::string generated_deck() {
  namespace t = vostrel::testing;
  t::DeckSpec deck;
  deck.theme = t::default_theme();
  deck.layouts = {t::LayoutSpec{"Title and Content", t::sp(Box{457200, 274638, 8229600, 1143000}, "", "type=\"title\"")},
                  t::LayoutSpec{"Two Content", t::sp(Box{457200, 274638, 8229600, 1143000}, "", "type=\"title\"")}};
  for (int i = 0; i < kSlides; ++i) {
    const std::string n = std::to_string(i + 1);
    t::SlideSpec s;
    // Integer division gives runs of ten: slides with i from 0 to 9 use layout 1, 10 to 19 layout
    // 2, 20 to 29 layout 1 again.
    s.layout = (i / 10) % 2 + 1;
    // The title is given no box, while both layouts give theirs one. The right-hand text box (x
    // 5000000) comes before the left-hand one (x 457200), so shape order and left-to-right order
    // differ. The group's two boxes have equal extents, so its children are shifted but not
    // scaled: "South" at x 2000000 lands at 457200 + 2000000 = 2457200. The table's first row
    // still has three cells, the second one being covered by the merge.
    s.shapes = t::sp(std::nullopt, t::text_body({"Quarterly results " + n}, 4000), "type=\"title\"") +
               t::sp(Box{457200, 1500000, 8229600, 600000}, t::text_body({"Region overview " + n}), "type=\"subTitle\" idx=\"1\"") +
               t::text_box(Box{5000000, 2300000, 3000000, 1000000}, "Revenue grew in every region during quarter " + n) +
               t::text_box(Box{457200, 2350000, 3000000, 1000000}, "Costs stayed flat while volume rose " + n) +
               t::group(Box{457200, 3500000, 4000000, 800000}, Box{0, 0, 4000000, 800000},
                        t::text_box(Box{0, 0, 1900000, 800000}, "North " + n) +
                            t::text_box(Box{2000000, 0, 1900000, 800000}, "South " + n)) +
               t::table_frame(Box{457200, 4500000, 8229600, 1200000},
                              {t::cell("Region", "gridSpan=\"2\"") + t::cell("", "hMerge=\"1\"") + t::cell("Total"),
                               t::cell("North") + t::cell("12") + t::cell("24"),
                               t::cell("South") + t::cell("9") + t::cell("18")});
    s.notes = t::sp(Box{}, t::text_body({"Mention the regional split on slide " + n, "Keep it short."}),
                    "type=\"body\" idx=\"1\"");
    deck.slides.push_back(std::move(s));
  }
  return t::build_deck(deck);
}

// Generated once. The registered benchmarks keep the address of this string, which stays valid
// because it is static.
const std::string& deck() {
  static const std::string bytes = generated_deck();
  return bytes;
}

// The bytes come as a pointer because the arguments are stored at registration and used later,
// when the benchmarks run. The string must live until then.
void BM_StructuredDeck(benchmark::State& state, const std::string* bytes, int64_t slides) {
  const vostrel::pptx::PptxExtractor backend;
  const vostrel::ExtractOptions options;
  for (auto _ : state) {
    auto doc = backend.extract_structured(*bytes, "deck.pptx", options);
    // A diagnostic counts as a failure too, so a reading that succeeds but reports problems is not
    // accepted as a result.
    if (!doc.ok() || !doc->diagnostics.empty()) state.SkipWithError("structured reading failed");
    benchmark::DoNotOptimize(doc);
  }
  // The slide count of one deck is multiplied by the iterations and divided by the time, so the
  // counter reads as slides per second.
  state.counters["slides"] = benchmark::Counter(static_cast<double>(slides), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}

void BM_PlainDeck(benchmark::State& state, const std::string* bytes, int64_t slides) {
  const vostrel::pptx::PptxExtractor backend;
  for (auto _ : state) {
    auto text = backend.extract(*bytes, "deck.pptx");
    if (!text.ok()) state.SkipWithError("plain reading failed");
    benchmark::DoNotOptimize(text);
  }
  state.counters["slides"] = benchmark::Counter(static_cast<double>(slides), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}

// Benchmarks hold pointers to these strings, so the vector must not grow once the first of them is
// registered.
std::vector<std::string> extra_decks;

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments; the process ends without running a
  // benchmark.
  if (argc == 3 && std::strcmp(argv[1], "--write-deck") == 0) {
    std::ofstream(argv[2], std::ios::binary) << deck();
    return 0;
  }
  benchmark::RegisterBenchmark("BM_StructuredDeck/generated500", BM_StructuredDeck, &deck(), kSlides);
  benchmark::RegisterBenchmark("BM_PlainDeck/generated500", BM_PlainDeck, &deck(), kSlides);
  if (const char* list = std::getenv("VOSTREL_PPTX_DECKS")) {
    std::stringstream names(list);
    std::string name;
    // The first pass over the list only loads files. Registering here as well would leave dangling
    // pointers when a later emplace_back moves the strings.
    while (std::getline(names, name, ':')) {
      std::ifstream in(name, std::ios::binary);
      extra_decks.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The second pass splits the same list in the same way, so i matches the position in
    // extra_decks. An empty name between two colons is kept in both passes and doesn't shift the
    // rest.
    names = std::stringstream(list);
    for (size_t i = 0; std::getline(names, name, ':'); ++i) {
      // One untimed reading finds the slide count for the rate. If it fails, the count is 0 and
      // the benchmarks are still registered.
      auto doc = vostrel::pptx::PptxExtractor().extract_structured(extra_decks[i], name, {});
      const int64_t slides = doc.ok() ? static_cast<int64_t>(doc->units.size()) : 0;
      benchmark::RegisterBenchmark(("BM_StructuredDeck/" + name).c_str(), BM_StructuredDeck, &extra_decks[i], slides);
      benchmark::RegisterBenchmark(("BM_PlainDeck/" + name).c_str(), BM_PlainDeck, &extra_decks[i], slides);
    }
  }
  // Runs after the registrations above, which must all be in place before RunSpecifiedBenchmarks
  // selects what to run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
