// All font data of one PDF, read cold: for every font that any page names,
// its encoding, its ToUnicode CMap (parsed, the process cache empty at the
// start), its embedded program and, for composite fonts, the CID data.
//   VOSTREL_BENCH_FONTS_PDF=file.pdf build/bench/pdf-engine/pdf_font_data_bench
// bench/pdf-engine/compare_fonts.sh makes a 300-page CJK export and times
// pdffonts on the same file. One iteration: a second would hit the caches.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>

#include "bench_files.h"
#include "pdf_engine/cid_data.h"
#include "pdf_engine/cmap.h"
#include "pdf_engine/document.h"
#include "pdf_engine/embedded_program.h"
#include "pdf_engine/font_encoding.h"

namespace pdf = vostrel::pdf;

namespace {

using vostrel::bench::read_file;

// Follows a reference if there is one and returns the dictionary, or nothing when the pointer is
// null or the value has another type. The result is a copy because the resolved object is local to
// this function.
std::optional<pdf::PdfDictionary> dict_of(pdf::PdfDocument& d, const pdf::PdfObject* v) {
  if (!v) return std::nullopt;
  const pdf::PdfObject o = pdf::resolve_indirect_reference(d, *v);
  if (const auto* dict = o.dict_view()) return *dict;
  return std::nullopt;
}

// Sums over all fonts read, published as counters after the loop. They also make the parsed
// results count for something, and zeros show that a kind of data was not found.
struct Totals {
  std::size_t fonts = 0, mappings = 0, program_bytes = 0, widths = 0;
};

// Reads one font in the order encoding, ToUnicode, then program. Data that is absent or fails to
// load adds nothing to the totals, so one bad font does not end the run.
void read_font(pdf::PdfDocument& d, const pdf::PdfDictionary& font, Totals& t) {
  ++t.fonts;
  const pdf::PdfObject* st = font.get("Subtype");
  const bool type0 = st && st->is_name("Type0");
  const pdf::PdfObject* bf = font.get("BaseFont");
  const std::string base = bf && bf->as_name() ? *bf->as_name() : "Unknown";
  std::optional<pdf::PdfDictionary> cid_font;
  if (type0) {
    if (const pdf::PdfObject* df = font.get("DescendantFonts")) {
      const pdf::PdfObject arr = pdf::resolve_indirect_reference(d, *df);
      // Only the first descendant is used. If the array is missing or empty, or its first entry is
      // no dictionary, `cid_font` stays unset and the font takes the simple-font branch below.
      if (arr.as_array() && !arr.as_array()->empty()) cid_font = dict_of(d, arr.as_array()->get(0));
    }
  }
  auto enc = pdf::parse_font_encoding(font, d, base, std::nullopt, std::nullopt, false);
  benchmark::DoNotOptimize(enc);
  // Only an indirect ToUnicode is decoded, since a stream is always an indirect object; a
  // predefined name such as /Identity-H is passed over.
  if (const pdf::PdfObject* tu = font.get("ToUnicode"); tu && tu->as_reference()) {
    auto bytes = pdf::decode_stream(d, *tu->as_reference());
    if (bytes.ok()) {
      auto cmap = pdf::parse_tounicode_cmap(pdf::make_lazy_tounicode(std::move(bytes).value()));
      if (cmap) t.mappings += cmap->entry_count();
    }
  }
  // For a composite font the widths, the glyph map and the embedded program belong to the
  // descendant, so these calls take `cid_font`, while `base` still comes from the outer font.
  if (cid_font) {
    auto info = pdf::parse_cid_system_info(*cid_font, d);
    benchmark::DoNotOptimize(info);
    const pdf::PdfObject* cst = cid_font->get("Subtype");
    auto gid = pdf::parse_cid_to_gid_map(*cid_font, cst && cst->as_name() ? *cst->as_name() : "", base, d);
    benchmark::DoNotOptimize(gid);
    auto w = pdf::parse_cid_widths(pdf::resolve_cid_array_entry(*cid_font, "W", "resolve_cid_widths", d));
    if (w) t.widths += w->size();
    auto p = pdf::load_embedded_font_program(*cid_font, base, d);
    if (p.program) t.program_bytes += p.program->bytes.size();
  } else if (auto fd = dict_of(d, font.get("FontDescriptor"))) {
    auto p = pdf::load_simple_font_program(*fd, base, d);
    if (p.program) t.program_bytes += p.program->bytes.size();
  }
}

void BM_AllFontData(benchmark::State& state) {
  const char* path = std::getenv("VOSTREL_BENCH_FONTS_PDF");
  if (!path) {
    state.SkipWithError("set VOSTREL_BENCH_FONTS_PDF to a PDF file");
    return;
  }
  // Read before the loop, so disk time is not measured; opening the document is.
  const std::string bytes = read_file(path);
  Totals t;
  for (auto _ : state) {
    auto doc = pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("the file does not open");
      return;
    }
    pdf::PdfDocument& d = **doc;
    // A page count that fails is taken as zero, which leaves all counters at 0 instead of stopping
    // with an error.
    const std::uint64_t pages = pdf::count_pages(d).ok() ? *pdf::count_pages(d) : 0;
    std::set<pdf::ObjectRef> seen;
    for (std::uint64_t i = 0; i < pages; ++i) {
      auto page = pdf::get_page(d, i);
      if (!page.ok() || !page->dict_view()) continue;
      auto res = dict_of(d, page->dict_view()->get("Resources"));
      if (!res) continue;
      auto fonts = dict_of(d, res->get("Font"));
      if (!fonts) continue;
      for (const auto& [name, value] : *fonts) {
        if (const pdf::ObjectRef* r = value.as_reference()) {
          // A font shared by many pages is read once: if 300 pages name 12 0 R, the first insert
          // succeeds and the other 299 are skipped. A font written directly in the resources has
          // no reference to remember and is read each time it appears.
          if (!seen.insert(*r).second) continue;
        }
        if (auto f = dict_of(d, &value)) read_font(d, *f, t);
      }
    }
  }
  state.counters["fonts"] = static_cast<double>(t.fonts);
  state.counters["tounicode_entries"] = static_cast<double>(t.mappings);
  state.counters["program_bytes"] = static_cast<double>(t.program_bytes);
  state.counters["cid_widths"] = static_cast<double>(t.widths);
}
BENCHMARK(BM_AllFontData)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
