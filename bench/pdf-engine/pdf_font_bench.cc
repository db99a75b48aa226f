// Font program readers on installed fonts: the TrueType cmap of a full CJK
// font (Noto Sans CJK, font 0 of its collection, rebuilt as a single font
// with assemble_sfnt) and of DejaVu Sans; the built-in encoding and glyph
// map of a small CFF subset.
//   build/bench/pdf-engine/pdf_font_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "pdf_engine/cff.h"
#include "pdf_engine/sfnt.h"

namespace pdf = vostrel::pdf;

namespace {

// A file that cannot be opened gives an empty vector rather than an error; the callers test for
// that and skip the benchmark.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, most significant first: 00 01 00 00 gives 65536. There is no bounds check, so
// the caller must make sure that at + 3 is inside the buffer. Widening before the shift keeps a
// first byte of 0x80 or more out of the sign bit of an int.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Font 0 of a collection as a single sfnt file; empty when unreadable.
std::vector<std::uint8_t> first_font_of(const std::vector<std::uint8_t>& ttc) {
  if (ttc.size() < 16 || be32(ttc, 0) != pdf::sfnt_tag("ttcf")) return {};
  // The collection header is a tag, a version and a font count of 4 bytes each, so the offset of
  // font 0 is at byte 12; this is why at least 16 bytes are required above.
  const std::uint32_t at = be32(ttc, 12);
  if (at + 12 > ttc.size()) return {};
  const std::size_t count = (std::size_t{ttc[at + 4]} << 8) | ttc[at + 5];
  std::vector<pdf::SfntTable> tables;
  // Table records are 16 bytes each and follow a 12-byte header, so record i ends at at + 28 + 16
  // * i. A directory that is cut short ends the loop with the tables read so far.
  for (std::size_t i = 0; i < count && at + 28 + 16 * i <= ttc.size(); ++i) {
    const std::size_t rec = at + 12 + 16 * i;
    const std::uint32_t offset = be32(ttc, rec + 8);
    const std::uint32_t length = be32(ttc, rec + 12);
    // Table offsets in a collection count from the start of the file, not of the font, so `at` is
    // not added. Adding as size_t keeps the sum from wrapping at 32 bits.
    if (std::size_t{offset} + length > ttc.size()) return {};
    pdf::SfntTable t;
    t.tag = be32(ttc, rec);
    t.checksum = be32(ttc, rec + 4);
    t.data.assign(ttc.begin() + offset, ttc.begin() + offset + length);
    tables.push_back(std::move(t));
  }
  return pdf::assemble_sfnt(be32(ttc, at), std::move(tables));
}

void run_cmap(benchmark::State& state, const std::vector<std::uint8_t>& font) {
  if (font.empty()) {
    state.SkipWithError("font not installed");
    return;
  }
  std::size_t mappings = 0;
  for (auto _ : state) {
    auto cmap = pdf::parse_truetype_cmap(font);
    if (!cmap.ok()) {
      state.SkipWithError(cmap.error().text().c_str());
      return;
    }
    mappings = cmap->glyph_to_code.size();
    benchmark::DoNotOptimize(cmap);
  }
  state.counters["mappings"] = static_cast<double>(mappings);
  // The rate counts the size of the whole font, although only its character map is asked for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * font.size()));
}

void BM_TrueTypeCmapCjk(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the font is read and rebuilt only once.
  static const auto font = first_font_of(read_file("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
  run_cmap(state, font);
}
BENCHMARK(BM_TrueTypeCmapCjk)->Unit(benchmark::kMillisecond);

void BM_TrueTypeCmapDejaVu(benchmark::State& state) {
  static const auto font = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  run_cmap(state, font);
}
BENCHMARK(BM_TrueTypeCmapDejaVu)->Unit(benchmark::kMillisecond);

// Answers every glyph name with its length, so "space" becomes 5. It never reports an unknown
// name, and the timing stays free of a real name lookup.
std::optional<char32_t> any_name(std::string_view name) { return static_cast<char32_t>(name.size()); }

void BM_CffBuiltinEncodingAndGids(benchmark::State& state) {
  static const auto cff = read_file(VOSTREL_SOURCE_DIR "/tests/fixtures/pdf-engine/fonts/nimbus-roman-type1c.cff");
  if (cff.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(pdf::parse_cff_builtin_encoding(cff, any_name));
    benchmark::DoNotOptimize(pdf::cff_standard_code_to_gid(cff, nullptr));
  }
}
BENCHMARK(BM_CffBuiltinEncodingAndGids)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
