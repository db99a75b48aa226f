// HTML-to-text throughput of the HTML back-end (parse, plain text and
// Markdown) over real pages. Pages: the files named in VOSTREL_HTML_PAGES
// (separated by ':'), else the HTML manuals found under /usr/share/doc.
// compare_html.sh runs this beside pandoc and html2text on the same pages.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extractor/html_extractor.h"

namespace {

std::vector<std::string> page_paths() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("VOSTREL_HTML_PAGES")) {
    std::stringstream list(env);
    for (std::string p; std::getline(list, p, ':');)
      if (!p.empty()) out.push_back(p);
    return out;
  }
  for (const char* p : {"/usr/share/doc/bzip2/manual.html", "/usr/share/doc/gcc-12/NEWS.html",
                        "/usr/share/doc/bc/bc.html", "/usr/share/doc/fontconfig/fontconfig-user.html"})
    if (std::filesystem::is_regular_file(p)) out.push_back(p);
  return out;
}

const std::vector<std::string>& pages() {
  static const std::vector<std::string> loaded = [] {
    std::vector<std::string> out;
    for (const std::string& p : page_paths()) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }();
  return loaded;
}

void BM_HtmlToText(benchmark::State& state) {
  const auto& all = pages();
  if (all.empty()) {
    state.SkipWithError("no HTML pages found");
    return;
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& page : all) {
      auto r = vostrel::extractor::extract_html(page, true);
      benchmark::DoNotOptimize(r);
      bytes += page.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["pages"] = static_cast<double>(all.size());
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
