// Content-stream throughput by route (MB/s): the stream parser, the text
// dispatcher, the path reader, image discovery and the large-stream planner,
// on a generated 20 MB path-heavy page, a generated text-heavy page in
// the style of a typeset book, a page of one 4 MB TJ array and a page of
// graphics lines whose dash arrays never close (the scanner's retries).
//   build/bench/pdf-engine/pdf_content_bench --benchmark_min_time=1
// With --content-dir=DIR (repeatable) the routes also run over the decoded
// page contents in DIR, one file a page, as Content/<DIR name>/<route>;
// bench/pdf-engine/content_vs_trace.py writes such directories.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_engine/content_parser.h"
#include "pdf_engine/large_stream.h"
#include "pdf_engine/text_scan.h"

namespace pdf = vostrel::pdf;

namespace {

// Times five ways of reading a PDF content stream over generated pages and, on request, over page
// files from disk. The page generators build their text once in a static on first use, so
// generation stays out of the timed loops and repeated calls of a case cost nothing extra. Small
// wrapper functions give the five routes one signature, which lets the fixed cases and the
// directory cases share them. The fixed cases are registered by macros; main registers the
// directory cases before it starts the library.
const std::string& path_page() {
  static const std::string s = [] {
    std::string out = "q 0.5 0 0 0.5 10 10 cm 0.2 0.4 0.6 rg 1.5 w\n";
    int i = 0;
    while (out.size() < 20u * 1024 * 1024) {
      out += std::to_string(i % 600) + ".25 " + std::to_string(i % 800) + ".5 m ";
      out += std::to_string(i % 600 + 3) + " " + std::to_string(i % 800 + 4) + " l ";
      out += "10.5 20.25 30 40.75 50 60.125 c h f\n";
      if (i % 500 == 0) out += "BT /F1 9 Tf 72 " + std::to_string(i % 700) + " Td (Label) Tj ET\n";
      ++i;
    }
    return out + "Q";
  }();
  return s;
}

const std::string& text_page() {
  static const std::string s = [] {
    std::string out;
    while (out.size() < 5u * 1024 * 1024) {
      // Words are split into short strings with kerning numbers between them, so one TJ array
      // carries many small operands. The second line changes font, and a stroked rule outside the
      // text object gives the text route something to pass over.
      out += "BT /F27 9.9626 Tf 91.925 759.927 Td [(The)-333(quic)28(k)-334(bro)28(wn)-333(fo)28(x)]TJ ";
      out += "0 -11.955 Td [(jumps)-333(o)28(v)28(er)-334(the)-333(lazy)-333(dog.)]TJ /F8 9.9626 Tf (1) Tj ET\n";
      out += "q 0.4 w 0 0 m 100 0 l S Q\n";
    }
    return out;
  }();
  return s;
}

const std::string& long_array_page() {
  // A single operator owns nearly the whole page: at 17 bytes a round, the array holds about
  // 246,700 strings before its closing bracket.
  static const std::string s = [] {
    std::string out = "BT /F1 10 Tf 72 700 Td [";
    while (out.size() < 4u * 1024 * 1024) out += "(abcdefg ) -12.5 ";
    return out + "] TJ ET";
  }();
  return s;
}

const std::string& unclosed_array_page() {
  static const std::string s = [] {
    std::string out;
    // A line is 40 bytes, so the page has about 26,200 opening brackets and no closing one. A
    // reader that searched to the end of the page for each would take quadratic time, which is why
    // this page is kept at 1 MiB.
    for (int i = 0; out.size() < 1024u * 1024; ++i)
      out += "[3 " + std::to_string(i % 7) + " 0 d 0 0 m 10 10 l S 1 0 0 1 0 5 cm\n";
    return out;
  }();
  return s;
}

class Discard final : public pdf::TextOperationHandler {
 public:
  // Keeps the operator observable to the optimiser and returns a default status, so the figure is
  // that of the dispatcher and not of a consumer.
  pdf::PdfStatus handle_text_operator(pdf::Operator& op) override {
    benchmark::DoNotOptimize(op);
    return {};
  }
};

template <class F>
void run(benchmark::State& state, const std::string& in, F&& f) {
  for (auto _ : state) f(in);
  // An iteration reads the page once, so the total is iterations times page size; the casts keep
  // the product in signed 64-bit arithmetic.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

// These wrappers all take a string and return nothing, so they fit both the template above and the
// function-pointer table in register_content_dir.
void parse_full(const std::string& s) { benchmark::DoNotOptimize(pdf::parse_content_stream(s)); }
void dispatch_text(const std::string& s) {
  Discard d;
  benchmark::DoNotOptimize(pdf::dispatch_text_operations(s, d));
}
void parse_paths(const std::string& s) { benchmark::DoNotOptimize(pdf::parse_content_operations(s)); }
void find_images(const std::string& s) { benchmark::DoNotOptimize(pdf::tokenize_content_stream(s)); }
void plan_stream(const std::string& s) { benchmark::DoNotOptimize(pdf::plan_large_content_stream(s)); }

void full(benchmark::State& st, const std::string& in) { run(st, in, parse_full); }
void text(benchmark::State& st, const std::string& in) { run(st, in, dispatch_text); }
void paths(benchmark::State& st, const std::string& in) { run(st, in, parse_paths); }
void images(benchmark::State& st, const std::string& in) { run(st, in, find_images); }
void plan(benchmark::State& st, const std::string& in) { run(st, in, plan_stream); }

// Every file of `dir` in name order: one page's decoded content each.
std::vector<std::string> read_pages(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory order is unspecified, so sorting makes runs comparable. The order is by characters:
  // page10 comes before page2 unless the numbers are padded.
  std::sort(files.begin(), files.end());
  std::vector<std::string> pages;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return pages;
}

void register_content_dir(const std::filesystem::path& dir) {
  // The benchmarks run long after this function has returned, so the lambdas share ownership of
  // the pages; the five routes use one copy.
  auto pages = std::make_shared<const std::vector<std::string>>(read_pages(dir));
  std::int64_t bytes = 0;
  for (const auto& p : *pages) bytes += static_cast<std::int64_t>(p.size());
  const struct {
    const char* name;
    void (*fn)(const std::string&);
  } routes[] = {{"full", parse_full}, {"text", dispatch_text}, {"paths", parse_paths}, {"images", find_images},
                {"plan", plan_stream}};
  for (const auto& r : routes) {
    // A directory /tmp/book gives Content/book/full, Content/book/text and so on, which
    // --benchmark_filter can select.
    const std::string name = "Content/" + dir.filename().string() + "/" + r.name;
    // The function pointer is copied into the lambda because the routes table is a local that is
    // gone by the time the benchmark runs.
    benchmark::RegisterBenchmark(name.c_str(), [pages, bytes, fn = r.fn](benchmark::State& st) {
      // One iteration covers all pages of the directory, which matches the byte sum taken above.
      for (auto _ : st)
        for (const auto& p : *pages) fn(p);
      st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * bytes);
    })->Unit(benchmark::kMillisecond);
  }
}

// The page is built when a case is first called, so a filtered run pays just for the pages it
// uses.
void BM_PathPageFull(benchmark::State& s) { full(s, path_page()); }
void BM_PathPageText(benchmark::State& s) { text(s, path_page()); }
void BM_PathPagePaths(benchmark::State& s) { paths(s, path_page()); }
void BM_PathPageImages(benchmark::State& s) { images(s, path_page()); }
void BM_PathPagePlan(benchmark::State& s) { plan(s, path_page()); }
void BM_TextPageFull(benchmark::State& s) { full(s, text_page()); }
void BM_TextPageText(benchmark::State& s) { text(s, text_page()); }
void BM_TextPagePaths(benchmark::State& s) { paths(s, text_page()); }
void BM_TextPageImages(benchmark::State& s) { images(s, text_page()); }
void BM_LongArrayPageText(benchmark::State& s) { text(s, long_array_page()); }
void BM_UnclosedArrayPageText(benchmark::State& s) { text(s, unclosed_array_page()); }
void BM_UnclosedArrayPageImages(benchmark::State& s) { images(s, unclosed_array_page()); }

}  // namespace

BENCHMARK(BM_PathPageFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathPageText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathPagePaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathPageImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathPagePlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPageFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPageText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPagePaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPageImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongArrayPageText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedArrayPageText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedArrayPageImages)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  // The library does not know this flag and would report it as unrecognised, so it is taken out of
  // the arguments before Initialize sees them.
  constexpr const char* kFlag = "--content-dir=";
  std::vector<char*> rest;
  // Starts at 0 so that the program name stays first in the remaining arguments, where Initialize
  // expects it.
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
      // The path is what follows the 14 characters of the flag. The files are read right here,
      // even if a filter later leaves these cases out.
      register_content_dir(argv[i] + std::strlen(kFlag));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  // Removes the flags the library recognises and lowers n to match; whatever is left besides the
  // program name makes the next check end the program with status 1.
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
