// XLSX and ODS packages, and the package preflight's scans: a ZIP package as
// it comes; anything else as the text of one XML part (the worksheet, the
// shared strings or the ODS content, chosen by the first byte) in a fixed
// package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/zip_builder.h"
#include "extractor/sheet/fuzz/fuzz_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    vostrel::sheet::fuzz_workbook(input);
    return 0;
  }
  const int slot = size > 0 ? data[0] % 3 : 0;
  const std::string body = size > 0 ? input.substr(1) : input;
  std::vector<vostrel::testing::ZipBuildEntry> entries;
  auto add = [&](const char* name, std::string bytes) {
    vostrel::testing::ZipBuildEntry e;
    e.name = name;
    e.data = std::move(bytes);
    e.method = 0;
    entries.push_back(std::move(e));
  };
  if (slot == 2) {
    add("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    add("content.xml", body);
  } else {
    add("xl/workbook.xml",
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>");
    add("xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    add("xl/worksheets/sheet1.xml", slot == 0 ? body : "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
    add("xl/sharedStrings.xml", slot == 1 ? body : "<sst><si><t>s</t></si></sst>");
  }
  vostrel::sheet::fuzz_workbook(vostrel::testing::build_zip(entries));
  return 0;
}
