// Engine throughput: lexer and parser over content-like input, opening
// plus page access on large page trees, and FlateDecode of content streams
// (one of 4 MiB, and 2,000 of 2 KiB): whole, cut (zlib's pass and its
// partial output) and measured under a ceiling (count, then decode).
//   build-pdf/bench/pdf-engine/pdf_engine_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include "pdf_builder.h"
#include "pdf_engine/bounded_decode.h"
#include "pdf_engine/document.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/parser.h"

namespace pdf = vostrel::pdf;

namespace {

// About 50 MB of content-stream-like text: operands, names, strings, arrays.
const std::string& content_input() {
  // Built on the first call and kept for the rest of the process; the lexer, parser and Flate
  // benchmarks all read this one string, so it must stay unmodified.
  static const std::string s = [] {
    std::string out;
    // The loop stops at the first size of at least 50 MiB and overshoots by less than one chunk,
    // so the 2 MiB of slack means the string never reallocates while it grows.
    out.reserve(52 * 1024 * 1024);
    const std::string chunk =
        "BT /F1 12 Tf 72 712.5 Td [(Hello) -250 (World)] TJ 0.5 0 0 rg (a\\(b\\)) Tj "
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >> 1 0 0 1 10 20 cm ET\n";
    while (out.size() < 50 * 1024 * 1024) out += chunk;
    return out;
  }();
  return s;
}

// Cuts `count` slices of `size` bytes out of the shared text and compresses each one. Slice i
// starts at (i * 97) % 4096, so stream 1 starts at 97 and stream 43 at 4171 - 4096 = 75. A start
// is at most 4095, which keeps even a 4 MiB slice well inside the 50 MiB input.
std::vector<std::string> flate_streams(size_t size, size_t count) {
  std::vector<std::string> streams;
  for (size_t i = 0; i < count; ++i) {
    std::string text = content_input().substr(i * 97 % 4096, size);
    // The input repeats one chunk, so two different starts can still cut identical text. The index
    // at the end keeps all the texts distinct and makes each a few bytes longer than `size`.
    text += std::to_string(i);
    streams.push_back(pdf::testing::zlib_compress(text));
  }
  return streams;
}

// Decodes every stream once an iteration; the bytes are what came out.
void decode_each(benchmark::State& state, const std::vector<std::string>& streams) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& z : streams) {
      auto out = pdf::decode_flate(z, 268435456);
      // A failed decode adds nothing and does not stop the run, so failures show up only as a
      // lower byte rate.
      bytes += out.ok() ? out->size() : 0;
      benchmark::DoNotOptimize(out);
    }
  }
  // `bytes` already adds up over all iterations, so it is not multiplied by the iteration count as
  // in the lexer and parser benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_FlateDecode(benchmark::State& state) {
  const std::vector<std::string> streams =
      flate_streams(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  decode_each(state, streams);
}
// The two cases decode nearly the same amount, 4,194,304 bytes in one stream against 2048 * 2000 =
// 4,096,000 in many, so the gap between them is mostly the cost per stream.
BENCHMARK(BM_FlateDecode)->Args({4 << 20, 1})->Args({2048, 2000})->Unit(benchmark::kMillisecond);

// Cut streams miss the whole decode: zlib's loop gives the partial output.
void BM_FlateDecodeCut(benchmark::State& state) {
  std::vector<std::string> streams =
      flate_streams(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  // A zlib stream ends with a 4-byte Adler-32 checksum, so dropping 6 bytes removes the checksum
  // and the last 2 bytes of compressed data as well.
  for (std::string& z : streams) z.resize(z.size() - 6);
  decode_each(state, streams);
}
BENCHMARK(BM_FlateDecodeCut)->Args({4 << 20, 1})->Args({2048, 2000})->Unit(benchmark::kMillisecond);

// range(2): 0 counts only, 1 keeps the first 1 KiB, 2 keeps everything.
void BM_FlateWithinCeiling(benchmark::State& state) {
  const std::vector<std::string> streams =
      flate_streams(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  const pdf::KeepBytes keep = state.range(2) == 0   ? pdf::KeepBytes::none()
                              : state.range(2) == 1 ? pdf::KeepBytes::first(1024)
                                                    : pdf::KeepBytes::all();
  // Made once outside the timed loop. The decode takes it by pointer, so it has to outlive every
  // iteration.
  const pdf::PdfObject filter = pdf::PdfObject::name("FlateDecode");
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& z : streams) {
      pdf::BoundedDecode d = pdf::decode_within(z, &filter, nullptr, 268435456, keep);
      // The rate is based on the length the decode reports, not on how many bytes were kept,
      // because the first mode keeps none.
      bytes += d.length;
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FlateWithinCeiling)
    ->Args({4 << 20, 1, 0})
    ->Args({4 << 20, 1, 1})
    ->Args({4 << 20, 1, 2})
    ->Args({2048, 2000, 2})
    ->Unit(benchmark::kMillisecond);

// Walks the whole input once per iteration. A successful read moves `rest` to just after the
// token; a failed one means either an operator or the end of the input.
void BM_Lexer(benchmark::State& state) {
  const std::string& in = content_input();
  for (auto _ : state) {
    // Only the view shrinks as tokens are consumed; the shared string is neither copied nor
    // changed.
    std::string_view rest = in;
    std::size_t tokens = 0;
    for (;;) {
      auto t = pdf::read_token(rest);
      const auto* p = pdf::parsed_ok(t);
      if (!p) {
        // Operators are not tokens of the object lexer; step over them.
        rest = pdf::skip_ws_and_comments(rest);
        // This is the only way out of the loop: no token could be read and nothing but blanks or
        // comments was left.
        if (rest.empty()) break;
        std::size_t k = 0;
        while (k < rest.size() && rest[k] != ' ' && rest[k] != '\n') ++k;
        // With "Tf 72" in front, k stops at 2 and " 72" is left for the next read. Progress
        // depends on the blanks having been skipped first, since a leading space would leave k at
        // 0.
        rest.remove_prefix(k);
        continue;
      }
      ++tokens;
      rest = p->rest;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Lexer)->Unit(benchmark::kMillisecond);

// Same walk as the lexer benchmark, but a whole array or dictionary counts as one object, so the
// count is lower than the token count for the same text.
void BM_Parser(benchmark::State& state) {
  const std::string& in = content_input();
  for (auto _ : state) {
    std::string_view rest = in;
    std::size_t objects = 0;
    while (!rest.empty()) {
      auto o = pdf::parse_object(rest);
      if (const auto* p = pdf::parsed_ok(o)) {
        ++objects;
        rest = p->rest;
        continue;
      }
      rest = pdf::skip_ws_and_comments(rest);
      if (rest.empty()) break;
      std::size_t k = 0;
      while (k < rest.size() && rest[k] != ' ' && rest[k] != '\n') ++k;
      // Dropping at least one byte guarantees that the loop ends, whatever character the parser
      // stopped on.
      rest.remove_prefix(std::max<std::size_t>(k, 1));
    }
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Parser)->Unit(benchmark::kMillisecond);

// The file is generated before timing starts, while opening, counting and fetching every page by
// its zero-based index are all timed.
void BM_OpenCountAllPages(benchmark::State& state) {
  const std::string file = pdf::testing::make_page_tree_pdf(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = pdf::from_bytes(file);
    const std::uint64_t n = *pdf::count_pages(**doc);
    for (std::uint64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(pdf::get_page(**doc, i));
  }
}
BENCHMARK(BM_OpenCountAllPages)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A broken tree: /Pages points at a missing object, so every page comes from
// the heuristic scan.
void BM_BrokenTree(benchmark::State& state) {
  pdf::testing::PdfBuilder b;
  const int pages = static_cast<int>(state.range(0));
  b.obj(1, "<< /Type /Catalog /Pages 999999 0 R >>");
  // Pages take the numbers 2 to pages + 1, so 5000 pages end at 5001 and 999999 stays unused. No
  // page has a /Parent and no other object refers to one.
  for (int i = 0; i < pages; ++i) b.obj(2 + i, "<< /Type /Page /MediaBox [0 0 612 792] >>");
  const std::string file = b.finish();
  for (auto _ : state) {
    auto doc = pdf::from_bytes(file);
    const std::uint64_t n = *pdf::count_pages(**doc);
    for (std::uint64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(pdf::get_page(**doc, i));
    // Shows how many pages were found, to be compared with the 5000 that were written.
    state.counters["pages"] = static_cast<double>(n);
  }
}
BENCHMARK(BM_BrokenTree)->Arg(5000)->Unit(benchmark::kMillisecond);

// The document is opened once outside the loop, so each iteration after the first asks for an
// object that was already loaded. Object 3 holds 200 entries, /K0 to /K199; nothing in the page
// tree points at it, and it is loaded directly by number.
void BM_CacheHitLargeDictionary(benchmark::State& state) {
  std::string dict = "<<";
  for (int i = 0; i < 200; ++i) dict += " /K" + std::to_string(i) + " " + std::to_string(i);
  dict += " >>";
  pdf::testing::PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>").obj(2, "<< /Type /Pages /Kids [] /Count 0 >>").obj(3, dict);
  auto doc = pdf::from_bytes(b.finish());
  for (auto _ : state) benchmark::DoNotOptimize(pdf::load_object(**doc, 3, 0));
}
BENCHMARK(BM_CacheHitLargeDictionary);

// Reconstruction of a 64 MiB file whose cross-reference data is gone.
void BM_ReconstructXref(benchmark::State& state) {
  static const std::string file = [] {
    std::string f = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    f += "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
    // Objects 1 and 2 are written by hand above, so the generated ones continue from 3.
    std::uint32_t n = 3;
    const std::string content(400, 'x');
    while (f.size() < 64u * 1024 * 1024) {
      // /Length covers only the 400 x characters. The text after them, "12 0 objects", begins like
      // an object header but runs on into a longer word, and it appears in every stream for the
      // scan to deal with.
      f += std::to_string(n++) + " 0 obj << /Length 400 /Filter /None >>\nstream\n" + content +
           " 12 0 objects 1 2 3 4\nendstream\nendobj\n";
    }
    f += "trailer << /Root 1 0 R >>\n";
    return f;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::reconstruct_xref(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReconstructXref)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
