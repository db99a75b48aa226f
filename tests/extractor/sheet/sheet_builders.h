/*
 * Builds spreadsheet files in memory as byte strings, so that a test can shape the records or XML
 * of a sheet itself. Little-endian writers append numbers to a string, record helpers put a type
 * and a length in front of such payloads, and the stream and package functions join the results
 * and hand them to CfbBuilder or build_zip. Order in the output is the order of concatenation.
 * Counts, indexes and markup go in as given, unescaped and unchecked, which lets a test declare
 * sizes or references its content does not back up.
 */
#pragma once
// Small workbooks built by hand for the spreadsheet tests: BIFF8 streams in
// compound files, XLSX, XLSB and ODS packages, including shapes no
// application writes (hostile counts, repeats and chains).

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "container/zip_builder.h"
#include "engine/cfb_builder.h"

namespace vostrel::testing {

// Keeps the low 16 bits and drops the rest without notice: 0x12345 is written as 45 23.
inline void le16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
inline void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}
// The bits are copied with memcpy because reading a double through an integer pointer is
// undefined. The low word goes first, so 1.0 ends in F0 3F.
inline void le64f(std::string& s, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  le32(s, static_cast<uint32_t>(bits));
  le32(s, static_cast<uint32_t>(bits >> 32));
}

// One BIFF record: type, length, data.
inline std::string biff(uint16_t type, const std::string& data) {
  // The length field has 16 bits, so data must stay below 65,536 bytes; callers cut longer tables
  // into continuation records themselves.
  std::string out;
  le16(out, type);
  le16(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

// An XLUnicodeString with 8-bit characters (ASCII text).
inline std::string biff_string(const std::string& text) {
  // The zero flags byte means one byte per character, which is why the byte count can serve as the
  // character count: "ab" becomes 02 00 00 61 62.
  std::string out;
  le16(out, static_cast<uint32_t>(text.size()));
  out.push_back(0);
  return out + text;
}

// Always 20 bytes, a 4-byte header and 16 of data. Tests use bof(5).size() as the offset of the
// first record after it.
inline std::string bof(uint16_t kind) {
  std::string d;
  le16(d, 0x0600);
  le16(d, kind);
  d.append(12, '\0');
  return biff(0x0809, d);
}
inline std::string eof() { return biff(0x000A, ""); }

// The six bytes that the cell records below start with. No XF records are written by default, so
// ixfe refers to one only if the caller supplies them in the globals.
inline std::string cell_head(uint16_t row, uint16_t col, uint16_t ixfe = 15) {
  std::string d;
  le16(d, row);
  le16(d, col);
  le16(d, ixfe);
  return d;
}
// Takes 18 bytes in the stream, 4 of header and 14 of data; tests that cut a stream at a byte
// count depend on this.
inline std::string number_record(uint16_t row, uint16_t col, double v, uint16_t ixfe = 15) {
  std::string d = cell_head(row, col, ixfe);
  le64f(d, v);
  return biff(0x0203, d);
}
// The index counts from 0 and may lie past the table, as when a test asks for string 1 of a table
// holding one.
inline std::string label_sst(uint16_t row, uint16_t col, uint32_t index) {
  std::string d = cell_head(row, col);
  le32(d, index);
  return biff(0x00FD, d);
}
inline std::string label_record(uint16_t row, uint16_t col, const std::string& text) {
  return biff(0x0204, cell_head(row, col) + biff_string(text));
}
// Both ends are exclusive: (0, 1048576, 0, 16) declares 16,777,216 cells without a single cell
// record. Inverted ranges are written as they are.
inline std::string dimension_record(uint32_t first_row, uint32_t row_after, uint16_t first_col, uint16_t col_after) {
  std::string d;
  le32(d, first_row);
  le32(d, row_after);
  le16(d, first_col);
  le16(d, col_after);
  le16(d, 0);
  return biff(0x0200, d);
}
// An SST whose strings are 8-bit; all in one record (callers keep it short).
inline std::string sst_record(const std::vector<std::string>& strings) {
  // The format's total of references comes first, then its number of distinct strings. Both get
  // the list's size, however many cells refer to it.
  std::string d;
  le32(d, static_cast<uint32_t>(strings.size()));
  le32(d, static_cast<uint32_t>(strings.size()));
  for (const auto& s : strings) d += biff_string(s);
  return biff(0x00FC, d);
}

// The name is stored with a one-byte length and 8-bit characters, so it must be ASCII of at most
// 255 characters.
struct XlsSheet {
  std::string name;
  std::string records;  // cell records between the sheet's BOF and EOF
  uint8_t visibility = 0;
};

// A BIFF8 workbook stream: BOF, `globals_extra` (formats, XF, SST, ...),
// one BoundSheet8 per sheet with its real position, EOF, then the sheets.
inline std::string xls_stream(const std::vector<XlsSheet>& sheets, const std::string& globals_extra = "") {
  // The size depends on the name alone, not on the position, so a call with position 0 can measure
  // the record before the position is known. For "S" it is 13 bytes.
  auto bound = [](uint32_t pos, const XlsSheet& s) {
    std::string d;
    le32(d, pos);
    d.push_back(static_cast<char>(s.visibility));
    d.push_back(0);
    d.push_back(static_cast<char>(s.name.size()));
    d.push_back(0);
    d += s.name;
    return biff(0x0085, d);
  };
  // Positions count from the start of the stream, yet they are stored ahead of the sheets, so the
  // globals are measured first. One sheet "S" without extras gives 20 + 4 + 13 = 37, the offset of
  // its BOF.
  size_t globals = bof(5).size() + globals_extra.size() + eof().size();
  for (const auto& s : sheets) globals += bound(0, s).size();
  std::string body;
  std::vector<uint32_t> positions;
  for (const auto& s : sheets) {
    // Taken before the sheet is appended, so it points at the sheet's BOF.
    positions.push_back(static_cast<uint32_t>(globals + body.size()));
    body += bof(0x10) + s.records + eof();
  }
  // Whatever is written ahead of the body must also be counted in `globals`, or every position is
  // off.
  std::string out = bof(5) + globals_extra;
  for (size_t i = 0; i < sheets.size(); ++i) out += bound(positions[i], sheets[i]);
  return out + eof() + body;
}

inline std::string xls_file(const std::string& stream, const std::string& name = "Workbook") {
  CfbBuilder cfb;
  cfb.add_stream(name, stream);
  return cfb.build();
}

// A deflated ZIP of (name, data) parts.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<ZipBuildEntry> entries;
  for (const auto& [name, data] : parts) {
    ZipBuildEntry e;
    e.name = name;
    e.data = data;
    entries.push_back(std::move(e));
  }
  return build_zip(entries);
}

// Goes inside an open root tag. The r prefix is needed for the r:id attributes of the sheet
// elements.
inline const char* kSheetNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// An XLSX package: sheets (name, sheetData content), optional shared
// strings (si elements) and styles.
struct XlsxBook {
  // Names land in an attribute and contents inside sheetData as raw XML, so special characters
  // must arrive escaped.
  std::vector<std::pair<std::string, std::string>> sheets;
  std::string shared_items;
  // Decides alone whether the shared strings part exists: items without it are ignored, and with
  // it an empty table can be written.
  bool has_shared = false;
  std::string sst_attributes;  // extra attributes of the sst element
  std::string styles;  // the whole styles part, when given
  bool date1904 = false;
  // Added as bare parts, with no relationship pointing to them.
  std::vector<std::pair<std::string, std::string>> extra;
};

inline std::string xlsx_package(const XlsxBook& book) {
  std::string workbook = std::string("<?xml version=\"1.0\"?><workbook ") + kSheetNs + ">";
  if (book.date1904) workbook += "<workbookPr date1904=\"1\"/>";
  workbook += "<sheets>";
  std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  // Reserved up front: g++ 12 at -O3 warns falsely about the first insert into an empty vector.
  parts.reserve(book.sheets.size() + book.extra.size() + 6);
  // The type list stays empty, so a part's role shows only in the relationships.
  parts.emplace_back("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
  parts.emplace_back("_rels/.rels",
                     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                     "Target=\"xl/workbook.xml\"/></Relationships>");
  // Workbook and relationships grow in step so that ids match: the first sheet gets rId1, sheetId
  // 1 and sheet1.xml. The ids rIdS and rIdT further down cannot collide with these numbered ones.
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    workbook += "<sheet name=\"" + book.sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" +
            std::to_string(i + 1) + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       std::string("<?xml version=\"1.0\"?><worksheet ") + kSheetNs + "><sheetData>" + book.sheets[i].second +
                           "</sheetData></worksheet>");
  }
  workbook += "</sheets></workbook>";
  if (book.has_shared) {
    rels += "<Relationship Id=\"rIdS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst ") + kSheetNs + " " + book.sst_attributes + ">" + book.shared_items + "</sst>");
  }
  if (!book.styles.empty()) {
    rels += "<Relationship Id=\"rIdT\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml", book.styles);
  }
  rels += "</Relationships>";
  // Written after the loop and the optional parts, once both texts are complete.
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  for (const auto& p : book.extra) parts.push_back(p);
  return zip_of(parts);
}

// An ODS package around the tables of `body` (table:table elements).
inline std::string ods_package(const std::string& body) {
  // The body may use only the prefixes declared here.
  const std::string content =
      "<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
      "<office:body><office:spreadsheet>" +
      body + "</office:spreadsheet></office:body></office:document-content>";
  // OpenDocument wants the mimetype entry first and uncompressed, hence the fixed order and method
  // 0.
  std::vector<ZipBuildEntry> entries(2);
  entries[0].name = "mimetype";
  entries[0].data = "application/vnd.oasis.opendocument.spreadsheet";
  entries[0].method = 0;
  entries[1].name = "content.xml";
  entries[1].data = content;
  return build_zip(entries);
}

// A BIFF12 record: varint type, varint size, payload.
inline std::string biff12(uint32_t type, const std::string& payload) {
  std::string out;
  // Types from 128 on take two bytes, low seven bits first with the high bit set: 156 becomes 9C
  // 01. Two bytes reach up to 16,383.
  if (type < 0x80) {
    out.push_back(static_cast<char>(type));
  } else {
    out.push_back(static_cast<char>((type & 0x7F) | 0x80));
    out.push_back(static_cast<char>(type >> 7));
  }
  uint32_t size = static_cast<uint32_t>(payload.size());
  // The loop runs at least once, so an empty payload still gets its size byte 0. A size of 300
  // becomes AC 02.
  do {
    uint8_t b = size & 0x7F;
    size >>= 7;
    if (size) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (size);
  return out + payload;
}
// A 32-bit character count, then UTF-16LE made by adding a zero byte to each character, which is
// right for ASCII only.
inline std::string wide(const std::string& ascii) {
  std::string out;
  le32(out, static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) {
    out.push_back(c);
    out.push_back(0);
  }
  return out;
}
// Just the start of a payload: the caller appends the value and wraps it with biff12. It holds no
// row, which comes from the preceding bin_row.
inline std::string bin_cell(uint32_t col, uint32_t style = 0) {
  std::string d;
  le32(d, col);
  le32(d, style);
  return d;
}
inline std::string bin_row(uint32_t row) {
  std::string d;
  le32(d, row);
  d.append(8, '\0');
  return biff12(0, d);
}

// An XLSB package with one sheet of BIFF12 sheet-data records.
inline std::string xlsb_package(const std::string& sheet_data, const std::vector<std::string>& shared = {},
                                const std::string& sheet_name = "Sheet1",
                                const std::string& sheet_path = "worksheets/sheet1.bin") {
  // The relationship id written here must match the worksheet's entry in workbook.bin.rels below.
  std::string bundle;
  le32(bundle, 0);
  le32(bundle, 1);
  bundle += wide("rId1") + wide(sheet_name);
  const std::string workbook = biff12(131, "") + biff12(156, bundle) + biff12(132, "");
  // The eight count bytes stay zero however many strings follow.
  std::string sst = biff12(159, std::string(8, '\0'));
  for (const auto& s : shared) sst += biff12(19, std::string(1, '\0') + wide(s));
  // Callers pass only row and cell records; the begin and end records of the sheet and its data
  // are added here.
  const std::string sheet = biff12(129, "") + biff12(145, "") + sheet_data + biff12(146, "") + biff12(130, "");
  // The sheet path is relative to xl/ and serves as both relationship target and part name, so the
  // two agree for any path given. The shared strings part is present even when the list is empty.
  return zip_of({
      {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.bin\"/></Relationships>"},
      {"xl/workbook.bin", workbook},
      {"xl/_rels/workbook.bin.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"" + sheet_path + "\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.bin\"/></Relationships>"},
      {"xl/" + sheet_path, sheet},
      {"xl/sharedStrings.bin", sst},
  });
}

}  // namespace vostrel::testing
