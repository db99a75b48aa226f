// Throughput of the spreadsheet back-end: the whole text extraction
// (preflight, reader, rendering) of each workbook named in
// VOSTREL_SHEET_FILES (separated by ':'), else of the spreadsheet fixtures;
// and, built in process, a 100,000-row XLSX sheet and its parts measured
// alone (the package preflight, the reader, the rendering).
// compare_sheet.sh runs this beside xlsx2csv and catdoc's xls2csv.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "container/zip_builder.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/preflight.h"
#include "extractor/sheet/preflight_io.h"
#include "extractor/sheet/render.h"
#include "extractor/sheet/sheet_extractor.h"
#include "extractor/sheet/workbook.h"

namespace {

// The name is the file name without its folder. It labels the result and is passed to the
// extractor with the bytes.
struct Named {
  std::string name;
  std::string bytes;
};

// Reads the workbooks on the first call and keeps them. Later benchmarks use an index into this
// list, so its order and size must stay the same for the whole process.
const std::vector<Named>& files() {
  static const std::vector<Named> out = [] {
    std::vector<std::string> paths;
    // The variable replaces the fixtures and doesn't add to them. Empty names in the list are
    // skipped.
    if (const char* list = std::getenv("VOSTREL_SHEET_FILES")) {
      std::stringstream s(list);
      for (std::string p; std::getline(s, p, ':');)
        if (!p.empty()) paths.push_back(p);
    } else {
      const std::filesystem::path dir = std::filesystem::path(VOSTREL_SOURCE_DIR) / "tests/fixtures/extractor/sheet";
      // Looks at the top level of the folder only and leaves out the Python scripts there.
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".py") paths.push_back(e.path().string());
    }
    std::vector<Named> loaded;
    for (const std::string& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      loaded.push_back({std::filesystem::path(p).filename().string(), s.str()});
    }
    return loaded;
  }();
  return out;
}

// 100,000 rows of five cells: a shared string, an inline string, an
// integer, a fraction and a date.
const std::string& generated_xlsx() {
  // The workbook is built once, and the benchmarks that use it fetch it before their timed loops,
  // so neither the XML building nor the compression is measured.
  static const std::string out = [] {
    const char* ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string sheet = std::string("<?xml version=\"1.0\"?><worksheet ") + ns + "><sheetData>";
    std::string strings = std::string("<?xml version=\"1.0\"?><sst ") + ns + ">";
    // Strings 0 to 999, the range that r % 1000 in column A can point to.
    for (int i = 0; i < 1000; ++i) strings += "<si><t>category " + std::to_string(i) + "</t></si>";
    strings += "</sst>";
    for (int r = 1; r <= 100000; ++r) {
      const std::string n = std::to_string(r);
      // Row 1234 gets shared string 234 ("category 234"), the inline string "item 1234", the
      // integer 1234, the fraction 1234.25 and the date serial 40000 + 1234 = 41234. The serials
      // repeat after 5,000 rows.
      sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 1000) + "</v></c><c r=\"B" +
               n + "\" t=\"inlineStr\"><is><t>item " + n + "</t></is></c><c r=\"C" + n + "\"><v>" + n + "</v></c><c r=\"D" +
               n + "\"><v>" + std::to_string(r) + ".25</v></c><c r=\"E" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r % 5000) +
               "</v></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    std::vector<vostrel::testing::ZipBuildEntry> entries;
    // Takes the data by value and moves it into the entry, so the lvalues passed below are copied
    // once and the literals only converted.
    auto add = [&](const char* name, std::string data) {
      vostrel::testing::ZipBuildEntry e;
      e.name = name;
      e.data = std::move(data);
      entries.push_back(std::move(e));
    };
    // "Data" is the name read_range asks for below, and rId1 must match the worksheet's
    // relationship in the next part.
    add("xl/workbook.xml", std::string("<workbook ") + ns + "><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    // Targets are relative to xl/, the folder of the workbook part: "worksheets/sheet1.xml" stands
    // for the entry "xl/worksheets/sheet1.xml".
    add("xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "</Relationships>");
    // Cell formats are numbered from 0, so s="1" in column E selects the second one. Its numFmtId
    // 14 is a built-in date format, which makes the serial numbers dates.
    add("xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>");
    add("xl/sharedStrings.xml", strings);
    add("xl/worksheets/sheet1.xml", sheet);
    return vostrel::testing::build_zip(entries);
  }();
  return out;
}

void BM_SheetText(benchmark::State& state) {
  // The benchmark's argument is a position in files().
  const Named& f = files()[static_cast<size_t>(state.range(0))];
  state.SetLabel(f.name);
  for (auto _ : state) {
    auto r = vostrel::sheet::extract_sheet_text(f.bytes, f.name);
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
// The range is worked out during static initialisation, before main, so the files are loaded at
// that point. Both ends are included: 12 files give the arguments 0 to 11.
BENCHMARK(BM_SheetText)->DenseRange(0, static_cast<int>(files().size()) - 1)->Unit(benchmark::kMillisecond);

void BM_Generated100kRows(benchmark::State& state) {
  const std::string& bytes = generated_xlsx();
  for (auto _ : state) {
    auto r = vostrel::sheet::extract_sheet_text(bytes, "generated.xlsx");
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  // The factor must equal the number of rows in generated_xlsx. Five iterations in 2 seconds give
  // 500,000 / 2 = 250,000 rows per second.
  state.counters["rows/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Generated100kRows)->Unit(benchmark::kMillisecond);

void BM_Generated100kPreflight(benchmark::State& state) {
  const std::string& bytes = generated_xlsx();
  for (auto _ : state) benchmark::DoNotOptimize(vostrel::sheet::preflight_sheet_package(bytes));
}
BENCHMARK(BM_Generated100kPreflight)->Unit(benchmark::kMillisecond);

// The floor under both: inflating the sheet part and reading its XML events.
void BM_Generated100kEventsOnly(benchmark::State& state) {
  const std::string& bytes = generated_xlsx();
  // Opened once, outside the loop, so reading the archive's directory isn't part of the floor;
  // opening the entry is.
  auto archive = vostrel::sheet::open_sheet_archive(bytes);
  for (auto _ : state) {
    auto entry = vostrel::sheet::open_sheet_entry(*archive, std::string_view("xl/worksheets/sheet1.xml"));
    // The inputs are stacked: the scanner reads from the mask, the mask from the entry input, and
    // that from the entry. Each layer must stay alive until the scan is over.
    vostrel::zip::EntryInput entry_input(*entry);
    vostrel::sheet::NonAsciiMasked input(entry_input);
    size_t events = 0;
    // The comma expression counts the event and then returns true for each one, so the callback
    // does next to no work of its own.
    vostrel::sheet::scan_xml_events(input, [&](const vostrel::xml::Event&) { return ++events, true; });
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_Generated100kEventsOnly)->Unit(benchmark::kMillisecond);

void BM_Generated100kReader(benchmark::State& state) {
  const std::string& bytes = generated_xlsx();
  for (auto _ : state) {
    // The workbook is opened again in each iteration, so the time covers opening it as well as
    // reading the sheet's cells.
    auto wb = vostrel::sheet::Workbook::open(bytes);
    auto range = wb->read_range("Data");
    benchmark::DoNotOptimize(range);
  }
}
BENCHMARK(BM_Generated100kReader)->Unit(benchmark::kMillisecond);

void BM_Generated100kRender(benchmark::State& state) {
  // Opening and reading are done once before the loop, which leaves only the rendering in the
  // measured time.
  auto wb = vostrel::sheet::Workbook::open(generated_xlsx());
  auto range = wb->read_range("Data");
  for (auto _ : state) {
    // New strings in each iteration, so output doesn't build up from one pass to the next; their
    // growth is part of the time.
    std::string plain, md;
    benchmark::DoNotOptimize(vostrel::sheet::render_sheet("Data", *range, plain, md));
  }
}
BENCHMARK(BM_Generated100kRender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
