// Discovery throughput: walk_inputs over a document tree (VOSTREL_BENCH_TREE,
// default /usr/share/doc) and over the same tree as one ZIP and one .tar.gz,
// made with zip and tar at start-up. Every member is read and handed to a
// sink that drops it, so the figures are the input thread's own cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "vfs/input_walk.h"

namespace {

namespace fs = std::filesystem;

struct Inputs {
  std::string tree;
  std::string zip;
  std::string tgz;
  fs::path scratch;  // removed at exit: it holds a copy of the whole tree
  bool ok = false;
  ~Inputs() {
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
  }
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    const char* env = std::getenv("VOSTREL_BENCH_TREE");
    i.tree = env ? env : "/usr/share/doc";
    auto dir = vostrel::platform::make_unique_directory(fs::temp_directory_path(), "vostrel-vfs-bench-");
    if (!dir.ok() || !fs::is_directory(i.tree)) return i;
    i.scratch = *dir;
    // A copy without links, so the walk, zip and tar all see the same files.
    const std::string copy = (*dir / "tree").string();
    i.zip = (*dir / "tree.zip").string();
    i.tgz = (*dir / "tree.tar.gz").string();
    const std::string cmd = "cp -a '" + i.tree + "' '" + copy + "' && find '" + copy + "' -type l -delete && cd '" +
                            dir->string() + "' && zip -qr tree.zip tree && tar czf tree.tar.gz tree";
    i.tree = copy;
    i.ok = std::system(cmd.c_str()) == 0;
    return i;
  }();
  return in;
}

void walk(benchmark::State& state, const std::string& path) {
  if (!inputs().ok) {
    state.SkipWithError("no input tree, or zip/tar missing");
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto budget = vostrel::make_memory_budget(stop, 1ull << 30);
  uint64_t bytes = 0, entries = 0;
  for (auto _ : state) {
    vostrel::walk_inputs(path, vostrel::DiscoveryOptions{}, stop, budget, 64ull << 20,
                         [&](vostrel::InputEntry e, std::optional<vostrel::ByteReservation>, std::span<const uint64_t>) {
                           bytes += e.bytes.size();
                           ++entries;
                           return true;
                         });
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["entries"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void BM_WalkTree(benchmark::State& state) { walk(state, inputs().tree); }
void BM_WalkZip(benchmark::State& state) { walk(state, inputs().zip); }
void BM_WalkTarGz(benchmark::State& state) { walk(state, inputs().tgz); }

BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkZip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkTarGz)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
