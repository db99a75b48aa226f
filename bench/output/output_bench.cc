// Documents per second through `extract`'s work for small Markdown files:
// read, extract, build the targets and write the result, into the document
// layout and into JSONL shards (one set per document as extract writes it,
// and large sets as a batch writes them). Each case runs with and without
// forcing files to disk, so the fsync cost shows as the difference; the
// writer-only cases show what the writing costs without the extraction.
//
// The output goes below $VOSTREL_BENCH_DIR (default: the temporary directory),
// so fsync costs are those of that file system.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/extract_single.h"
#include "engine/driver.h"
#include "extractor/registry.h"
#include "output/document_folder.h"
#include "output/file_system.h"
#include "output/jsonl_sink.h"
#include "platform/files.h"
#include "targets/target_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace vostrel;

// The real file system without its two flushes to disk.
class NoSyncFileSystem final : public output::FileSystem {
 public:
  using P = fs::path;
  output::SysResult<int> create_new(const P& p) override { return real().create_new(p); }
  output::SysResult<int> open_read(const P& p) override { return real().open_read(p); }
  output::SysResult<void> write_all(int fd, std::string_view b) override { return real().write_all(fd, b); }
  output::SysResult<size_t> read(int fd, char* b, size_t n) override { return real().read(fd, b, n); }
  output::SysResult<void> sync(int) override { return {}; }
  output::SysResult<void> close(int fd) override { return real().close(fd); }
  output::SysResult<void> sync_directory(const P&) override { return {}; }
  output::SysResult<void> sync_file_system(const P&) override { return {}; }
  output::SysResult<void> make_directory(const P& p) override { return real().make_directory(p); }
  output::SysResult<void> remove_file(const P& p) override { return real().remove_file(p); }
  output::SysResult<void> remove_directory(const P& p) override { return real().remove_directory(p); }
  output::SysResult<void> hard_link(const P& a, const P& b) override { return real().hard_link(a, b); }
  output::SysResult<void> rename_replace(const P& a, const P& b) override { return real().rename_replace(a, b); }
  output::SysResult<void> rename_no_replace(const P& a, const P& b) override {
    return real().rename_no_replace(a, b);
  }
  output::SysResult<struct stat> stat(const P& p) override { return real().stat(p); }
  output::SysResult<struct stat> lstat(const P& p) override { return real().lstat(p); }
  Result<std::vector<std::string>, output::ListError> list_directory(const P& p) override {
    return real().list_directory(p);
  }

 private:
  static output::FileSystem& real() { return output::real_file_system(); }
};

output::FileSystem& file_system(bool sync) {
  static NoSyncFileSystem no_sync;
  return sync ? output::real_file_system() : no_sync;
}

// 64 Markdown files of about 1.5 KB, written once.
struct Corpus {
  fs::path root;
  std::vector<std::string> files;
  engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  ExtractOptions options;
  TargetOptions targets;

  Corpus() {
    const char* base = std::getenv("VOSTREL_BENCH_DIR");
    root = platform::make_unique_directory(base ? fs::path(base) : fs::temp_directory_path(), "vostrel-bench-")
               .value();
    fs::create_directory(root / "in");
    for (int i = 0; i < 64; ++i) {
      std::string md = "# Note " + std::to_string(i) + "\n\n";
      for (int p = 0; p < 6; ++p) {
        md += "## Part " + std::to_string(p) + "\n\nSome *notes* with a [link](https://example.org/" +
              std::to_string(p) + ") and `code`, long enough to make a few chunks of text.\n\n- item\n- item\n\n";
      }
      const fs::path f = root / "in" / ("note" + std::to_string(i) + ".md");
      std::ofstream(f, std::ios::binary) << md;
      files.push_back(f.string());
    }
  }
  ~Corpus() { (void)output::remove_tree(root); }

  TargetRecord extract(size_t i) const {
    const cli::ExtractContext ctx{registry, options, nullptr};
    auto outcome = cli::extract_single_document(ctx, files[i % files.size()], targets);
    return std::move(std::get<DocumentDone>(*outcome).record);
  }
  // A fresh, empty output directory for one benchmark run.
  fs::path fresh_output() const {
    static int run = 0;
    const fs::path out = root / ("out" + std::to_string(run++));
    fs::create_directory(out);
    return out;
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

void ExtractIntoDocumentFolders(benchmark::State& state) {
  const Corpus& c = corpus();
  output::FileSystem& fs = file_system(state.range(0) != 0);
  const fs::path out = c.fresh_output();
  size_t n = 0;
  for (auto _ : state) {
    const TargetRecord record = c.extract(n);
    auto written = output::write_document_folder(out / std::to_string(n++), output::folder_view_of(record), fs);
    if (!written.ok()) state.SkipWithError(written.error().to_string().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  (void)output::remove_tree(out);  // after the timed loop
}
BENCHMARK(ExtractIntoDocumentFolders)->ArgName("fsync")->Arg(1)->Arg(0)->UseRealTime();

// shard size 1: one shard set per document, as `extract --layout jsonl` writes it.
void ExtractIntoJsonl(benchmark::State& state) {
  const Corpus& c = corpus();
  output::FileSystem& fs = file_system(state.range(0) != 0);
  const uint64_t shard_size = static_cast<uint64_t>(state.range(1));
  const fs::path out = c.fresh_output();
  auto sink = output::open_shard_writer(out, shard_size, {true, true, true, true}, nullptr, fs).value();
  size_t n = 0;
  for (auto _ : state) {
    auto written = sink->write_record(c.extract(n++), std::nullopt);
    if (written.ok() && shard_size == 1) written = sink->publish_shards();
    if (!written.ok()) state.SkipWithError(written.error().to_string().c_str());
  }
  if (auto done = sink->finish(); !done.ok()) state.SkipWithError(done.error().to_string().c_str());
  state.SetItemsProcessed(static_cast<int64_t>(n));
  sink.reset();
  (void)output::remove_tree(out);
}
BENCHMARK(ExtractIntoJsonl)->ArgNames({"fsync", "shard_size"})->Args({1, 1})->Args({0, 1})->Args({1, 1000})
    ->Args({0, 1000})->UseRealTime();

// The writers alone, over records extracted beforehand.
void WriteDocumentFolders(benchmark::State& state) {
  const Corpus& c = corpus();
  static const std::vector<TargetRecord> records = [&] {
    std::vector<TargetRecord> r;
    for (size_t i = 0; i < c.files.size(); ++i) r.push_back(c.extract(i));
    return r;
  }();
  output::FileSystem& fs = file_system(state.range(0) != 0);
  const fs::path out = c.fresh_output();
  size_t n = 0;
  for (auto _ : state) {
    const TargetRecord& record = records[n % records.size()];
    auto written = output::write_document_folder(out / std::to_string(n++), output::folder_view_of(record), fs);
    if (!written.ok()) state.SkipWithError(written.error().to_string().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  (void)output::remove_tree(out);  // after the timed loop
}
BENCHMARK(WriteDocumentFolders)->ArgName("fsync")->Arg(1)->Arg(0)->UseRealTime();

void ExtractOnly(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.extract(n++));
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(ExtractOnly)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
