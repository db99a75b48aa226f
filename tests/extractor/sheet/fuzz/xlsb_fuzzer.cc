// XLSB workbooks: ZIP packages as they come; anything else is BIFF12 records
// placed into a fixed package, as the sheet, the workbook, the shared
// strings or the styles part (chosen by the first byte), then the preflight,
// the reader and the rendering.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/zip_builder.h"
#include "extractor/sheet/fuzz/fuzz_workbook.h"

namespace {

// Types from 0x80 up take two bytes, low seven bits first: 131 becomes 0x83, 0x01. The size is a
// single byte, so a payload must stay below 128 bytes; the longest one here is 26.
std::string record(uint32_t type, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>((type & 0x7F) | (type >= 0x80 ? 0x80 : 0)));
  if (type >= 0x80) out.push_back(static_cast<char>(type >> 7));
  out.push_back(static_cast<char>(payload.size()));
  return out + payload;
}

// Writes the length as four little-endian bytes, then UTF-16LE: S becomes 01 00 00 00 53 00. This
// holds for ASCII text shorter than 256 characters.
std::string wide(const std::string& ascii) {
  std::string out(1, static_cast<char>(ascii.size()));
  out.append(3, '\0');
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    vostrel::sheet::fuzz_workbook(input);
    return 0;
  }
  const int slot = size > 0 ? data[0] % 4 : 0;
  const std::string body = size > 0 ? input.substr(1) : input;
  std::string workbook = record(131, "") + record(156, std::string(8, '\0') + wide("rId1") + wide("S")) + record(132, "");
  // The bytes between records 145 and 146 are one record spelled out: type 0, size 12 and twelve
  // zero bytes.
  std::string sheet = record(129, "") + record(145, "") + std::string(1, '\0') + std::string(1, '\x0C') +
                      std::string(12, '\0') + record(146, "") + record(130, "");
  std::string strings = record(159, std::string(8, '\0')) + record(19, std::string(1, '\0') + wide("s"));
  std::string styles;
  switch (slot) {
    // The body lands between the start and the end of the sheet data; if it stops inside a record,
    // that record can swallow the closing one.
    case 0: sheet = record(129, "") + record(145, "") + body + record(146, ""); break;
    case 1: workbook = body; break;
    case 2: strings = body; break;
    default: styles = body; break;
  }
  std::vector<vostrel::testing::ZipBuildEntry> entries;
  auto add = [&](const char* name, std::string bytes) {
    vostrel::testing::ZipBuildEntry e;
    e.name = name;
    e.data = std::move(bytes);
    // Stored without compression, so the part holds the input's bytes as they are.
    e.method = 0;
    entries.push_back(std::move(e));
  };
  add("xl/workbook.bin", workbook);
  add("xl/_rels/workbook.bin.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.bin\"/>"
      "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.bin\"/>"
      "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"styles.bin\"/></Relationships>");
  add("xl/worksheets/sheet1.bin", sheet);
  add("xl/sharedStrings.bin", strings);
  // Styles exist only in slot 3 with a non-empty body; otherwise rId3 points to an absent part.
  if (!styles.empty()) add("xl/styles.bin", styles);
  vostrel::sheet::fuzz_workbook(vostrel::testing::build_zip(entries));
  return 0;
}
