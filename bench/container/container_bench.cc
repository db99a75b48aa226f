// Container reader throughput.
//   ZipEntryDeflate: decompression of one deflate entry (compare with
//     `unzip -p` on the same archive: bench/container/compare_unzip.sh).
//   XmlSheetEvents: events of a large worksheet XML, in memory and streamed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "container/xml/reader.h"
#include "container/zip/archive.h"
#include "container/zip_builder.h"  // tests/container: the test archive writer

namespace {

// The fixed seed makes mt19937 yield the same text on each run, so results from different runs can
// be compared. Drawing from nine short words gives repetitive text that deflate can shrink.
std::string sample_text(size_t size) {
  std::mt19937 rng(42);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "sheet", "cell", "value", "row", "\n"};
  std::string s;
  while (s.size() < size) {
    s += words[rng() % 9];
    s += ' ';
  }
  // The loop stops once the text has reached or passed the size, so this cuts it to exactly the
  // requested length, perhaps in the middle of a word.
  s.resize(size);
  return s;
}

std::string sheet_xml(size_t rows) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (size_t r = 1; r <= rows; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\" spans=\"1:8\">";
    for (int c = 0; c < 8; ++c) {
      std::string ref(1, static_cast<char>('A' + c));
      ref += std::to_string(r);
      // Columns with c = 0, 3 and 6 (A, D and G) become shared-string cells, the other five styled
      // numbers. Row 2, column D holds 2 * 7 + 3 = 17.
      if (c % 3 == 0) {
        s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r * 7 + c) + "</v></c>";
      } else {
        // std::to_string prints a double with six decimals, so B1 holds 1 * 3.25 + 1 as
        // "4.250000".
        s += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(r * 3.25 + c) + "</v></c>";
      }
    }
    s += "</row>";
  }
  return s + "</sheetData></worksheet>";
}

void ZipEntryDeflate(benchmark::State& state) {
  const std::string data = sample_text(64u << 20);
  const std::string zip = vostrel::testing::build_zip({{.name = "a.txt", .data = data}});
  auto archive = vostrel::zip::Archive::open_memory({reinterpret_cast<const uint8_t*>(zip.data()), zip.size()});
  std::vector<uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    // A new reader per iteration starts again at the beginning of the entry; the last one has been
    // read to its end.
    auto reader = archive->open_entry(0);
    uint64_t total = 0;
    for (;;) {
      auto got = (*reader)->read(buf);
      if (!got.ok() || *got == 0) break;
      total += *got;
    }
    benchmark::DoNotOptimize(total);
  }
  // The rate counts decompressed bytes, 64 MiB per iteration, and not the size of the archive.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(ZipEntryDeflate)->Unit(benchmark::kMillisecond);

// The same entry read whole within a budget, as the package readers read
// their parts: decoded at once when the declared size fits.
void ZipEntryDeflateWhole(benchmark::State& state) {
  const std::string data = sample_text(64u << 20);
  const std::string zip = vostrel::testing::build_zip({{.name = "a.txt", .data = data}});
  auto archive = vostrel::zip::Archive::open_memory({reinterpret_cast<const uint8_t*>(zip.data()), zip.size()});
  for (auto _ : state) {
    auto reader = archive->open_entry(0);
    // The budget of 256 MiB is four times the entry's 64 MiB, so the limit doesn't cut the read
    // short.
    auto text = vostrel::zip::read_to_string(**reader, uint64_t{256} << 20);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(ZipEntryDeflateWhole)->Unit(benchmark::kMillisecond);

void XmlSheetEvents(benchmark::State& state) {
  const std::string xml = sheet_xml(200000);
  const bool streamed = state.range(0) != 0;
  // Hands out the string piece by piece, as much as the caller's buffer holds. With 10 bytes left
  // and a buffer of 64 it returns 10, and then 0 on the next call, which marks the end. It keeps a
  // reference, so the string must outlive it.
  class Stream final : public vostrel::ByteStream {
   public:
    explicit Stream(const std::string& s) : s_(s) {}
    vostrel::Result<size_t> read(std::span<char> out) override {
      size_t n = std::min(out.size(), s_.size() - at_);
      std::memcpy(out.data(), s_.data() + at_, n);
      at_ += n;
      return n;
    }
    const std::string& s_;
    size_t at_ = 0;
  };
  uint64_t events = 0;
  for (auto _ : state) {
    // at_ stands at the end after a full pass, so each iteration needs its own stream.
    Stream stream(xml);
    auto reader = streamed ? vostrel::xml::Reader(stream) : vostrel::xml::Reader(xml);
    for (;;) {
      auto e = reader.next();
      if (!e.ok() || e->kind == vostrel::xml::EventKind::kEof) break;
      ++events;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  // kIsRate divides by the measured time of the whole run, which is why events adds up over all
  // iterations and isn't reset.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(XmlSheetEvents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
