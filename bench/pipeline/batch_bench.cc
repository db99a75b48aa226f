// Documents per second of a whole batch run (walk, workers, writer, JSONL
// shards) with 1, 2, 4 and 8 workers on the same tree, side by side in one
// run. The tree is generated: Markdown, text and HTML documents of a few
// kilobytes, with every tenth file a copy of another so that the disk-cache
// variant has hits. VOSTREL_BATCH_BENCH_INPUT names another tree instead (a
// copy of /usr/share/doc, say). The summary each run writes goes to
// /dev/null. The shards and the cache go to a directory on /dev/shm when it
// exists (VOSTREL_BATCH_BENCH_OUTPUT names another), so that the fixed cost
// of the final shard fsyncs on a busy disk does not hide how the workers
// scale. Peak memory against the budget is measured by compare_batch.sh
// with /usr/bin/time, not here.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extractor/registry.h"
#include "output/jsonl_sink.h"
#include "pipeline/disk_cache.h"
#include "pipeline/run_batch.h"
#include "platform/files.h"
#include "util/gcc_diagnostics.h"

namespace {

namespace fs = std::filesystem;
using namespace vostrel;

constexpr int kGeneratedDocuments = 3000;
constexpr int kCopyEvery = 10;
// Room for 18 workers at the default per-document output limit, so that the
// budget never cuts the pool below the 8 measured here.
constexpr uint64_t kBenchBudgetBytes = 8ull << 30;
constexpr uint64_t kCacheBytes = 4ull << 30;

fs::path g_work_dir;
fs::path g_output_dir;

fs::path make_dir_in(const fs::path& parent) {
  auto made = platform::make_unique_directory(parent, "vostrel-batch-bench-");
  if (!made.ok()) std::abort();
  return *made;
}

const fs::path& work_dir() {
  if (g_work_dir.empty()) g_work_dir = make_dir_in(fs::temp_directory_path());
  return g_work_dir;
}

const fs::path& output_dir() {
  if (g_output_dir.empty()) {
    if (const char* given = std::getenv("VOSTREL_BATCH_BENCH_OUTPUT")) {
      g_output_dir = make_dir_in(given);
    } else {
      std::error_code ec;
      g_output_dir = fs::is_directory("/dev/shm", ec) ? make_dir_in("/dev/shm") : work_dir();
    }
  }
  return g_output_dir;
}

void write_document(const fs::path& path, int i) {
  std::ofstream out(path);
  const std::string ext = path.extension().string();
  if (ext == ".html") {
    out << "<html><head><title>Page " << i << "</title></head><body><h1>Page " << i << "</h1>\n";
    for (int p = 0; p < 12; ++p) {
      out << "<h2>Section " << p << "</h2><p>The batch reads paragraph " << p << " of page " << i
          << ", <b>cuts</b> it into chunks and writes every purpose.</p><ul><li>one</li><li>two</li></ul>\n";
    }
    out << "</body></html>\n";
  } else if (ext == ".md") {
    out << "# Document " << i << "\n\n";
    for (int p = 0; p < 12; ++p) {
      out << "## Part " << p << "\n\nThe batch reads this paragraph " << p << " of document " << i
          << ", cuts it into chunks and writes every purpose.\n\n- item one\n- item two\n\n";
    }
  } else {
    for (int p = 0; p < 30; ++p) {
      out << "Line " << p << " of note " << i << ": plain text that the batch copies as it stands.\n";
    }
  }
}

const std::string& input_tree() {
  static const std::string tree = [] {
    if (const char* given = std::getenv("VOSTREL_BATCH_BENCH_INPUT")) return std::string(given);
    static constexpr const char* kExtensions[] = {".md", ".txt", ".html"};
    const fs::path in = work_dir() / "in";
    VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
    for (int i = 0; i < kGeneratedDocuments; ++i) {
      const fs::path dir = in / ("d" + std::to_string(i % 20));
      fs::create_directories(dir);
      const fs::path path = dir / ("doc" + std::to_string(i) + kExtensions[i % 3]);
      if (i % kCopyEvery == kCopyEvery - 1) {
        // Same content and extension as document i - 3, under another name.
        const fs::path original = in / ("d" + std::to_string((i - 3) % 20)) /
                                  ("doc" + std::to_string(i - 3) + kExtensions[i % 3]);
        fs::copy_file(original, path);
      } else {
        write_document(path, i);
      }
    }
    VOSTREL_GCC12_FALSE_WARNING_END
    return in.string();
  }();
  return tree;
}

// Standard error to /dev/null while alive.
struct QuietStderr {
  int saved = ::dup(STDERR_FILENO);
  QuietStderr() {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStderr() {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
};

// One whole batch per iteration; range(0) workers, range(1) 1 with a disk
// cache beside the output, 0 without.
void BM_BatchRun(benchmark::State& state) {
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  const std::string input = input_tree();
  uint64_t documents = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BatchSettings settings;
    settings.workers = static_cast<uint64_t>(state.range(0));
    settings.memory_budget_bytes = kBenchBudgetBytes;
    const std::string tag = std::to_string(state.range(0)) + "-" + std::to_string(state.range(1)) + "-" +
                            std::to_string(round++);
    const fs::path out = output_dir() / ("out-" + tag);
    fs::create_directories(out);
    auto sink = output::open_shard_writer(out, 100000, {true, true, true, true}, nullptr);
    if (!sink.ok()) {
      state.SkipWithError("cannot open the output");
      return;
    }
    if (state.range(1) != 0) {
      auto cache = open_disk_cache(output_dir() / ("cache-" + tag), kCacheBytes, false, settings.max_output_bytes);
      if (!cache.ok()) {
        state.SkipWithError("cannot open the disk cache");
        return;
      }
      settings.cache = *cache;
    }
    BatchInput batch_input{input, std::make_shared<std::atomic<bool>>(false), DiscoveryOptions{}};
    state.ResumeTiming();
    Result<BatchReport> report = [&] {
      QuietStderr quiet;
      return run_batch(settings, batch_input, registry, **sink);
    }();
    state.PauseTiming();
    if (!report.ok()) {
      state.SkipWithError(report.error().message().c_str());
      return;
    }
    documents += report->files_discovered;
    if (report->cache) state.counters["cache_hits"] = static_cast<double>(report->cache->hits);
    sink->reset();
    if (settings.cache) {
      remove_cache_run_dir(*settings.cache);
      fs::remove_all(settings.cache->root());
    }
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(documents));
  state.counters["workers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BatchRun)
    ->ArgNames({"workers", "cache"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_output_dir.empty() && g_output_dir != g_work_dir) fs::remove_all(g_output_dir);
  if (!g_work_dir.empty()) fs::remove_all(g_work_dir);
  return 0;
}
