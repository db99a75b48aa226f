// Form-field widgets read as page text, on a constructed page of text
// fields whose stored appearances draw their values through a form font
// with /Differences: drawn as the value ("4"), or formatted ("4.00"), which
// interprets each appearance with its font. Each iteration opens the file
// anew, so the document's object and font caches start empty.
//   build/bench/pdf-engine/pdf_form_fields_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "pdf_builder.h"
#include "pdf_engine/document.h"
#include "pdf_engine/page_text_passes.h"

namespace pdf = vostrel::pdf;

namespace {

// `fields` text fields in a column; `formatted` appearances draw
// "<value>.00" instead of the value itself.
std::string form_page(int fields, bool formatted) {
  // Objects 1 to 5 are fixed. Field i takes two numbers, 10 + 2 * i for the widget and the next
  // one for its appearance, so 60 fields fill 10 to 129 without a clash.
  pdf::testing::PdfBuilder b;
  std::string annots;
  for (int i = 0; i < fields; ++i) annots += std::to_string(10 + 2 * i) + " 0 R ";
  // The same references serve as /Fields here and as /Annots on the page, because each object is
  // both the form field and its widget.
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + annots + "] /DA (/Helv 0 Tf 0 g) >> >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
  b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /Helv /Encoding 5 0 R >>");
  // A number sets the code for the next name and later names count up from it: 24 is breve, 25
  // caron, and so on to tilde at 31. The digits (48 to 57) and the period (46) are not remapped,
  // so the drawn values keep their usual codes.
  b.obj(5,
        "<< /Type /Encoding /Differences [24 /breve /caron /circumflex /dotaccent /hungarumlaut /ogonek /ring "
        "/tilde 39 /quotesingle 96 /grave 128 /bullet /dagger /daggerdbl /ellipsis /emdash /endash /florin "
        "/fraction /guilsinglleft /guilsinglright /minus /perthousand /quotedblbase /quotedblleft /quotedblright "
        "/quoteleft /quoteright /quotesinglbase /trademark /fi /fl /Lslash /OE /Scaron /Ydieresis /Zcaron "
        "/dotlessi /lslash /oe /scaron /zcaron 160 /Euro 164 /currency 166 /brokenbar 168 /dieresis /copyright "
        "/ordfeminine 172 /logicalnot /.notdef /registered /macron /degree /plusminus /twosuperior /threesuperior "
        "/acute /mu 183 /periodcentered /cedilla /onesuperior /ordmasculine 188 /onequarter /onehalf "
        "/threequarters 192 /Agrave /Aacute /Acircumflex /Atilde /Adieresis /Aring /AE /Ccedilla] >>");
  for (int i = 0; i < fields; ++i) {
    const int n = 10 + 2 * i;
    const std::string value = std::to_string(i + 1);
    const std::string drawn = formatted ? value + ".00" : value;
    const std::string content = "/Tx BMC q 1 1 148 20 re W n BT /Helv 12 Tf 0 g 2 6.548 Td (" + drawn + ") Tj ET Q EMC";
    // Rows run from 740 down to 50 in steps of 30, and field 24 starts at 740 again. With 60
    // fields, two or three widgets therefore share each rectangle; with 6 there is no overlap.
    const int y = 740 - 30 * (i % 24);
    // The rectangle is 150 wide and 22 high, the same as the appearance's /BBox, so the appearance
    // is placed without scaling.
    b.obj(n, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(i) + ") /V (" + value +
                 ") /DA (/Helv 12 Tf 0 g) /F 4 /P 3 0 R /Rect [140 " + std::to_string(y) + " 290 " +
                 std::to_string(y + 22) + "] /AP << /N " + std::to_string(n + 1) + " 0 R >> >>");
    b.obj(n + 1, "<< /Type /XObject /Subtype /Form /BBox [0 0 150 22] /Resources << /Font << /Helv 4 0 R >> >> "
                 "/Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return b.finish();
}

void run(benchmark::State& state, bool formatted) {
  const int fields = static_cast<int>(state.range(0));
  const std::string bytes = form_page(fields, formatted);
  for (auto _ : state) {
    auto doc = pdf::from_bytes(bytes);
    if (!doc.ok()) {
      state.SkipWithError("the constructed page did not open");
      return;
    }
    auto spans = pdf::form_field_spans(**doc, 0);
    // Exactly one span per field is expected. This checks the number only, not the text, and a
    // mismatch ends the run so that no time is reported for incomplete work.
    if (spans.size() != static_cast<std::size_t>(fields)) {
      state.SkipWithError("a field was not read");
      return;
    }
    benchmark::DoNotOptimize(spans.data());
  }
  // Counting fields as items gives a rate per field, which makes the runs with 6 and 60 fields
  // comparable even though both include opening the file.
  state.SetItemsProcessed(state.iterations() * fields);
}

void BM_FormFieldsDrawnAsValue(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_FormFieldsDrawnAsValue)->Arg(6)->Arg(60);

void BM_FormFieldsDrawnFormatted(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_FormFieldsDrawnFormatted)->Arg(6)->Arg(60);

}  // namespace

BENCHMARK_MAIN();
