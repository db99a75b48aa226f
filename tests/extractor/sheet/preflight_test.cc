// The package preflight's scans and driver: shared-string size tables,
// worksheet areas, the ODS content estimate, and hostile packages refused
// quickly and with flat memory.

#include <gtest/gtest.h>

#include "extractor/sheet/child_cost.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/preflight.h"
#include "extractor/sheet/preflight_scans.h"
#include "extractor/sheet/sheet_builders.h"
#include "extractor/sheet/sheet_extractor.h"

namespace vostrel::sheet {
namespace {

using testing::biff12;
using testing::bin_cell;
using testing::bin_row;
using testing::le32;
using testing::zip_of;

// Runs `scan` over `data` as the only, deflated member of a ZIP, through the
// masking input the driver uses.
template <class F>
auto scan_member(const std::string& data, F scan) {
  const std::string zip = zip_of({{"part.xml", data}});
  const SheetArchive archive = open_sheet_archive(zip);
  EXPECT_NE(archive, nullptr);
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, size_t{0});
  zip::EntryInput entry_input(*entry);
  NonAsciiMasked input(entry_input);
  return scan(input);
}
template <class F>
auto scan_binary(const std::string& data, F scan) {
  const std::string zip = zip_of({{"part.bin", data}});
  const SheetArchive archive = open_sheet_archive(zip);
  std::unique_ptr<zip::EntryReader> entry = open_sheet_entry(*archive, size_t{0});
  EntryByteStream input(*entry);
  return scan(input);
}

std::optional<std::vector<uint32_t>> strings_xml(const std::string& sst_attributes, const std::string& items) {
  return scan_member("<sst " + sst_attributes + ">" + items + "</sst>",
                     [](ByteStream& in) { return scan_shared_strings_xml(in); });
}

TEST(SharedStringScan, DeclaredCounts) {
  struct Case {
    const char* attributes;
    bool passes;
  } cases[] = {
      {"uniqueCount=\"11184810\"", true},
      {"uniqueCount=\"11184811\"", false},
      {"uniqueCount=\"99999999999999999999999\"", false},  // saturates
      {"uniqueCount=99999999", true},                        // unquoted: absent
      {"uniqueCount=\"\"", true},                            // no digits: 0
      {"uniqueCount = '20000000'", false},
      {"uniqueCount=\"10\" xuniqueCount=\"20000000\"", false},  // the larger occurrence counts
      {"count=\"20000000\"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings_xml(c.attributes, "<si><t>a</t></si>").has_value(), c.passes) << c.attributes;
  }
  EXPECT_EQ(max_unique_count("uniqueCount=\"12x\" uniqueCount='7'"), 12u);
  EXPECT_EQ(parse_unique_count_value("uniqueCount\t=\n\"42", 11), 42u);
  EXPECT_FALSE(parse_unique_count_value("uniqueCount \"42\"", 11).has_value());
}

TEST(SharedStringScan, ItemSizes) {
  auto sizes = strings_xml("",
                           "<si><t>a&amp;b</t></si>"                              // 1 + 4 + 1
                           "<si><t><![CDATA[hidden]]></t></si>"                   // CDATA is not counted
                           "<si><r><t>ab</t></r><rPh><t>cd</t></rPh></si>"       // every text counts
                           "<si><t>\xED\x95\x9C</t></si>"                         // a Korean syllable: 3 bytes
                           "</si>"                                                 // stray end: 0
                           "<si/>");                                               // empty: 0
  ASSERT_TRUE(sizes);
  EXPECT_EQ(*sizes, (std::vector<uint32_t>{6, 0, 4, 3, 0, 0}));
  // Prefixed names are matched by their local part.
  sizes = scan_member("<x:sst><x:si><x:t>abc</x:t></x:si></x:sst>",
                      [](ByteStream& in) { return scan_shared_strings_xml(in); });
  EXPECT_EQ(*sizes, std::vector<uint32_t>{3});
}

TEST(SharedStringScan, MalformedXmlKeepsWhatWasCounted) {
  auto sizes = strings_xml("", "<si><t>abc</t></si><si <<< ><si><t>de</t></si>");
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->front(), 3u);
}

std::string sst_item(uint32_t n) {
  std::string d(1, '\0');
  le32(d, n);
  return biff12(19, d);
}

TEST(SharedStringScan, BinaryItemsAndBudget) {
  auto run = [](const std::string& data) {
    return scan_binary(data, [](EntryByteStream& in) { return scan_shared_strings_bin(in); });
  };
  auto sizes = run(sst_item(2) + biff12(20, "x") + sst_item(5));
  EXPECT_EQ(*sizes, (std::vector<uint32_t>{6, 15}));
  // 24 + 3 × 89478477 = 268435455 fits; one more unit passes the budget.
  EXPECT_TRUE(run(sst_item(89478477)).has_value());
  EXPECT_FALSE(run(sst_item(89478478)).has_value());
  // A part cut inside a record keeps the items before it.
  std::string cut = sst_item(1) + sst_item(2);
  cut.resize(cut.size() - 2);
  EXPECT_EQ(*run(cut), std::vector<uint32_t>{3});
}

TEST(SharedStringScan, MergeTakesTheLargerEntry) {
  StringSizeTable table;
  merge_size_table(table, {5, 1});
  merge_size_table(table, {2, 9, 4});
  EXPECT_EQ(table, (StringSizeTable{5, 9, 4}));
}

TEST(PreflightReaders, NamesAndRecords) {
  EXPECT_EQ(normalize_entry_name("XL\\SharedStrings.XML"), "xl/sharedstrings.xml");
  EXPECT_EQ(normalize_entry_name("\xC3\x84.XML"), "\xC3\x84.xml");
  // A record whose payload is shorter than the head keeps the earlier bytes.
  std::string data = biff12(7, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12)) + biff12(7, "\xAA\xBB");
  scan_binary(data, [](EntryByteStream& in) {
    Biff12Head r;
    EXPECT_TRUE(read_biff12_record(in, r));
    EXPECT_TRUE(read_biff12_record(in, r));
    EXPECT_EQ(r.head[0], 0xAA);
    EXPECT_EQ(r.head[2], 0x03);
    EXPECT_EQ(r.head[11], 0x0C);
    EXPECT_FALSE(read_biff12_record(in, r));
    return 0;
  });
  // A stream that ends inside a payload gives no record.
  std::string cut = biff12(300, std::string(20, 'x'));
  cut.resize(10);
  scan_binary(cut, [](EntryByteStream& in) {
    Biff12Head r;
    EXPECT_FALSE(read_biff12_record(in, r));
    return 0;
  });
}

TEST(PreflightReaders, OneWalkAnswersAsAWalkPerKey) {
  std::string many = "<c";
  for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i) + "=\"1\"";
  const std::string tags[] = {
      "<c r=\"A1\" t=\"s\"/>", "<c t=\"s\" r=\"A1\" r=\"B2\">", "<c s=\"1\" s=\"2\" r=\"A1\">",
      "<c r=\"A1\"t=\"s\">", "<c bad r=\"A1\">", "<c r='A1' t=\"n\">", "<c x=\"1\" r=\"Z9\" t=\"s\"/>",
      "<c r=\"A1\" t=\"unterminated>", "<c>", many + " r=\"Q7\" t=\"s\"/>", many + " a3=\"2\" r=\"Q7\"/>",
  };
  for (const std::string& tag : tags) {
    xml::Reader reader(tag);
    auto e = reader.next();
    if (!e.ok()) continue;
    static constexpr std::string_view kKeys[] = {"r", "t"};
    std::optional<std::string_view> found[2];
    find_attributes_until_error(*e, kKeys, found);
    EXPECT_EQ(found[0], find_attribute_until_error(*e, "r")) << tag;
    EXPECT_EQ(found[1], find_attribute_until_error(*e, "t")) << tag;
  }
}

// A whole walk says a tag is clean exactly when the unchecked walk (which
// takes each key's last value) meets the same values as the checked one.
TEST(PreflightReaders, WholeWalkTellsACleanTag) {
  std::string many = "<c";
  for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i) + "=\"1\"";
  const struct {
    std::string tag;
    bool clean;
  } cases[] = {
      {"<c r=\"A1\" t=\"s\" s=\"2\"/>", true}, {"<c s=\"1\" r='A1' x=\"a > b\">", true},
      {"<c>", true}, {"<c  r = \"B2\"\t/>", true}, {"<c r=\"A1\" t=\"s\" s=\"2\" r=\"B2\">", false},
      {"<c r=\"A1\" t=\"s\" s=\"1\" s=\"2\">", false}, {"<c r=\"A1\"t=\"s\">", false},
      {"<c bad r=\"A1\">", false}, {"<c r=\"A1\" =\"x\" s=\"3\">", false},
      {many + " r=\"Q7\"/>", false},
      {"<c r=\"" + std::string(40, 'A') + "1\" t=\"s\"/>", true},
  };
  for (const auto& c : cases) {
    xml::Reader reader(c.tag);
    auto e = reader.next();
    ASSERT_TRUE(e.ok()) << c.tag;
    static constexpr std::string_view kKeys[] = {"r", "t", "s"};
    std::optional<std::string_view> whole[3], first[3];
    EXPECT_EQ(find_attributes_until_error(*e, kKeys, whole, true), c.clean) << c.tag;
    find_attributes_until_error(*e, kKeys, first);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(whole[k], first[k]) << c.tag << k;
    if (!c.clean) continue;
    std::optional<std::string_view> last[3];
    xml::AttributeIterator it = e->attributes(false);
    while (auto item = it.next()) {
      ASSERT_TRUE(item->ok()) << c.tag;
      for (size_t k = 0; k < 3; ++k) {
        if ((*item)->key == kKeys[k]) last[k] = (*item)->value;
      }
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(last[k], whole[k]) << c.tag << k;
  }
}

SheetAreaEstimate xml_area(const std::string& sheet_data, const StringSizeTable& table = {}) {
  return scan_member("<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>",
                     [&](ByteStream& in) { return estimate_xml_sheet(in, table); });
}

TEST(SheetAreaScan, XmlAreas) {
  struct Case {
    const char* cells;
    uint64_t area;
    bool over;
  } cases[] = {
      {"<row r=\"1\"><c r=\"A1\"/></row><row r=\"1048576\"><c r=\"XFD1048576\"/></row>", 17179869184ull, true},
      {"<c r=\"A1\"/><c r=\"C4000000\"/>", 12000000, true},
      {"<c r=\"A1\"/><c r=\"B4194304\"/>", 8388608, false},
      {"<row><c/></row><row><c/></row><row><c/></row>", 3, false},  // rows 1-3 from column 1
      {"<c r=\"aa10\"/><c r=\"A1\"/>", 270, false},                 // column 27, row 10
      {"<row r=\"5\"><c r=\"$A$1\"/><c r=\"A\"/><c r=\"10\"/><c r=\"A1B\"/></row>", 4, false},
      {"<row r=\"5\"><c bad r=\"Z9\"/></row>", 1, false},  // a malformed attribute first: r counts as absent
      {"", 0, false},
  };
  for (const Case& c : cases) {
    const SheetAreaEstimate e = xml_area(c.cells);
    EXPECT_EQ(e.area, c.area) << c.cells;
    EXPECT_EQ(e.over_limit(), c.over) << c.cells;
  }
  EXPECT_TRUE(xml_area("<c r=\"A1\"/><c r=\"A18446744073709551615\"/>").over_limit());  // the product overflows
}

TEST(SheetAreaScan, XmlStringReferences) {
  const StringSizeTable table{10, 20, 30, 40};
  EXPECT_EQ(xml_area("<c r=\"A1\" t=\"s\"><v> 3 </v></c><c t=\"s\"><v>3</v></c>", table).string_bytes, 80u);
  EXPECT_EQ(xml_area("<c t=\"s\"><v>3</v></c>", {1, 2, 3}).string_bytes, 0u);
  EXPECT_EQ(xml_area("<c t=\"str\"><v>3</v></c><c><v>1</v></c>", table).string_bytes, 0u);
  // Any part with row and c elements is measured, a drawing as much as a sheet.
  EXPECT_EQ(xml_area("<xdr:row><xdr:c r=\"B2\"/></xdr:row>").area, 1u);
}

SheetAreaEstimate bin_area(const std::string& records, const StringSizeTable& table = {}) {
  return scan_binary(records, [&](EntryByteStream& in) { return estimate_bin_sheet(in, table); });
}

std::string isst(uint32_t col, uint32_t index) {
  std::string d = bin_cell(col);
  le32(d, index);
  return biff12(7, d);
}

// The meter fed as the spreadsheet reader feeds it: the part's own bytes,
// read with end-name checks, finished only when the reader reaches the end.
// With `one_walk` a clean c tag goes through take_cell with the values of
// the reader's whole walk, any other tag with its local name.
XmlSheetMeter metered(const std::string& part, const StringSizeTable& table, bool one_walk = false) {
  XmlSheetMeter meter(table);
  xml::Reader reader(part);
  for (;;) {
    auto e = reader.next();
    if (!e.ok()) return meter;
    bool taken;
    if (one_walk) {
      const bool tag = e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty ||
                       e->kind == xml::EventKind::kEnd;
      const std::string_view local = tag ? xml::local_name(e->name()) : std::string_view();
      static constexpr std::string_view kKeys[] = {"r", "t", "s"};
      std::optional<std::string_view> found[3];
      const bool clean = tag && e->kind != xml::EventKind::kEnd && local == "c" &&
                         find_attributes_until_error(*e, kKeys, found, true);
      taken = clean ? meter.take_cell(*e, found[0], found[1]) : meter.take(*e, local);
    } else {
      taken = meter.take(*e);
    }
    if (!taken) return meter;
    if (e->kind == xml::EventKind::kEof) break;
  }
  meter.finish();
  return meter;
}

TEST(SheetAreaMeter, ExactWhereTheMaskedScanReadsTheSameEvents) {
  const StringSizeTable table{10, 20, 30, 40};
  struct Case {
    std::string cells;
    bool exact;
  } cases[] = {
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row><row r=\"9\"><c r=\"C9\"/></row>", true},
      {"<row><c/></row><row><c t=\"s\"><v> 1 </v></c><c/></row>", true},
      {"<row r=\"5\"><c bad r=\"Z9\"/><c r=\"$A$1\"/></row>", true},
      // Non-ASCII text and attribute values elsewhere read alike masked.
      {"<row><c t=\"inlineStr\"><is><t>\xED\x95\x9C\xEA\xB5\xAD</t></is></c></row>", true},
      {"<sheetPr codeName=\"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\"/><c r=\"B2\"/><!-- \xC3\xA9> -->", true},
      {"<row><c r=\"A1\"><v>1</v></c></row><c r=\"B4194304\"/>", true},  // at the limit
      // Masked, "\xC3\xA9>" ends the instruction early and the cell after it counts.
      {"<c r=\"A1\"/><?pi \xC3\xA9><c r=\"XFD1048576\"/>?>", false},
      // Masked, "<\xC3..." opens an instruction.
      {"<c r=\"A1\"/><\xC3\xA9 a=\"?>\"/><c r=\"B2\"/>", false},
      // Masked, the two keys are one key twice, and the walk stops before r.
      {"<c \xC3\xA9=\"1\" \xC3\xA8=\"2\" r=\"C3\"/>", false},
      // The reader stops at a mismatched end tag; the masked scan reads on.
      {"<row><c r=\"A1\"></row><c r=\"XFD1048576\"/>", false},
  };
  for (const Case& c : cases) {
    const std::string part = "<?xml version=\"1.0\"?><worksheet><sheetData>" + c.cells + "</sheetData></worksheet>";
    const SheetAreaEstimate masked = scan_member(part, [&](ByteStream& in) { return estimate_xml_sheet(in, table); });
    for (bool one_walk : {false, true}) {
      const XmlSheetMeter meter = metered(part, table, one_walk);
      EXPECT_EQ(meter.exact(), c.exact) << c.cells << one_walk;
      if (!meter.exact()) continue;
      EXPECT_EQ(meter.result().area, masked.area) << c.cells << one_walk;
      EXPECT_EQ(meter.result().area_overflow, masked.area_overflow) << c.cells << one_walk;
      EXPECT_EQ(meter.result().string_bytes, masked.string_bytes) << c.cells << one_walk;
      EXPECT_EQ(meter.result().over_limit(), masked.over_limit()) << c.cells << one_walk;
    }
  }
}

TEST(SheetAreaMeter, StopsAtTheFirstCellPastTheLimit) {
  const StringSizeTable no_strings;
  XmlSheetMeter meter(no_strings);
  xml::Reader reader("<c r=\"A1\"/><c r=\"B4194304\"/><c r=\"A4194305\"/><c r=\"A1\"/>");
  std::vector<bool> taken;
  for (auto e = reader.next(); e.ok() && e->kind != xml::EventKind::kEof; e = reader.next()) taken.push_back(meter.take(*e));
  EXPECT_EQ(taken, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(meter.exact());  // never finished
}

TEST(SheetAreaScan, BinaryAreas) {
  // Cells before the sheet data are not counted.
  EXPECT_EQ(bin_area(biff12(5, bin_cell(100) + std::string(8, '\0'))).area, 0u);
  // A row header past 1,048,576 is ignored; its cells stay on the previous row.
  SheetAreaEstimate e = bin_area(biff12(145, "") + bin_row(3) + biff12(2, bin_cell(0) + std::string(4, '\0')) +
                                 bin_row(2000000) + biff12(2, bin_cell(1) + std::string(4, '\0')));
  EXPECT_EQ(e.area, 2u);
  // Index 5 against a table of 5 entries adds nothing; index 4 adds its size.
  e = bin_area(biff12(145, "") + isst(0, 5) + isst(1, 4), {1, 1, 1, 1, 7});
  EXPECT_EQ(e.string_bytes, 7u);
  // Blank (1) and formula error (11) cells are not measured.
  e = bin_area(biff12(145, "") + biff12(1, bin_cell(9)) + biff12(11, bin_cell(20) + "\x07") + biff12(4, bin_cell(2) + "\x01"));
  EXPECT_EQ(e.area, 1u);
}

uint64_t ods(const std::string& tables) {
  return scan_member("<office:spreadsheet>" + tables + "</office:spreadsheet>",
                     [](ByteStream& in) { return estimate_ods_content(in); });
}

const char* kValue = "<table:table-cell office:value-type=\"float\" office:value=\"1\"/>";

TEST(OdsEstimate, CostsOfCellsAndTables) {
  const std::string big_row =
      "<table:table-row table:number-rows-repeated=\"10000\"><table:table-cell "
      "table:number-columns-repeated=\"10000\" office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  struct Case {
    std::string tables;
    uint64_t estimate;
  } cases[] = {
      // No name, no cost.
      {"<table:table>" + big_row + "</table:table>", 0},
      // A trailing empty run adds nothing; followed by a cell it counts.
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell "
       "table:number-columns-repeated=\"16000\"/></table:table-row></table:table>",
       0},
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell table:number-columns-repeated=\"16000\"/>" +
           std::string(kValue) + "</table:table-row></table:table>",
       16001 * 56 + 32 + 32},
      // A 10-byte string value in a row of repeat 1: cells 1, text 20 and 10.
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell office:value-type=\"string\" "
       "office:string-value=\"0123456789\"/></table:table-row></table:table>",
       56 + 32 + 20 + (10 + 32)},
      // Text measured from two paragraphs: ab, then a space and c: 5 bytes.
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell office:value-type=\"string\">"
       "<text:p>ab</text:p><text:p><text:s/>c</text:p></table:table-cell></table:table-row></table:table>",
       56 + 32 + 10 + (5 + 32)},
      // An empty-element string cell is priced at once with no text.
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell office:value-type=\"string\"/>"
       "</table:table-row></table:table>",
       56 + 32 + 32},
      // A cell starting at column 16,384 is not counted.
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/>" +
           std::string(kValue) + "</table:table-row></table:table>",
       16384 * 56},
      // Repeat numbers: trimmed; invalid ones count 1; 0 makes the cell empty.
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell table:number-columns-repeated=\" 3 \" "
       "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>",
       3 * 56 + 3 * 32 + 3 * 32},
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell table:number-columns-repeated=\"3x\" "
       "office:value-type=\"float\" office:value=\"1\"/><table:table-cell table:number-columns-repeated=\"-3\" "
       "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>",
       2 * 56 + 2 * 32 + 2 * 32},
      {"<table:table table:name=\"T\"><table:table-row><table:table-cell table:number-columns-repeated=\"0\" "
       "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>",
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(ods(c.tables), c.estimate) << c.tables;
  // 10,000 × 10,000 positions price their box at 100,000,000 × 32 and fail.
  EXPECT_GT(ods("<table:table table:name=\"T\">" + big_row + "</table:table>"), kSheetByteBudget);
}

TEST(OdsEstimate, RowIndexesStopAtTheGrid) {
  // The first row takes every row index: a later value row has a repeat of 0.
  const uint64_t e = ods(
      "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell/>"
      "</table:table-row><table:table-row>" +
      std::string(kValue) + "</table:table-row></table:table>");
  // cells 1, box: elements 2..2, rows 1048576..1048576 → 1 × 1; text 0.
  EXPECT_EQ(e, 56u + 32u + 32u);
}

std::string package_with_sheet(const std::string& sheet_data) {
  testing::XlsxBook book;
  book.sheets = {{"S", sheet_data}};
  return testing::xlsx_package(book);
}

TEST(PackagePreflight, PassesWhatItCannotRead) {
  EXPECT_TRUE(preflight_sheet_package("not a zip at all").ok());
  EXPECT_TRUE(preflight_sheet_package(zip_of({})).ok());
  std::string broken = package_with_sheet("<c r=\"A1\"/>");
  broken[broken.size() - 10] ^= 0x55;  // damages the end record
  EXPECT_TRUE(preflight_sheet_package(broken).ok());
  // Every part malformed, every limit kept: success.
  EXPECT_TRUE(preflight_sheet_package(zip_of({{"a.xml", "<<<"}, {"content.xml", "<table:table"}})).ok());
}

TEST(PackagePreflight, EntryNamesAreNormalised) {
  const std::string declared = "<sst uniqueCount=\"20000000\"/>";
  EXPECT_FALSE(preflight_sheet_package(zip_of({{"XL\\SharedStrings.XML", declared}})).ok());
  EXPECT_FALSE(preflight_sheet_package(zip_of({{"other/mysharedstrings.xml", declared}})).ok());
  EXPECT_TRUE(preflight_sheet_package(zip_of({{"sharedstrings.xm", declared}})).ok());
  // content.xml in a folder is an XML sheet, not the ODS content part.
  const std::string bomb =
      "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\">"
      "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"float\" office:value=\"1\"/>"
      "</table:table-row></table:table>";
  EXPECT_FALSE(preflight_sheet_package(zip_of({{"content.xml", bomb}})).ok());
  EXPECT_TRUE(preflight_sheet_package(zip_of({{"sub/content.xml", bomb}})).ok());
}

TEST(PackagePreflight, XmlAndBinaryTablesStaySeparate) {
  std::string huge_string(1, '\0');
  le32(huge_string, 89478477);  // 268,435,431 estimated bytes
  const std::string bin_strings = biff12(19, huge_string);
  const std::string xml_strings = "<sst><si><t>a</t></si></sst>";
  const std::string xml_sheet = "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
  const std::string bin_sheet = biff12(145, "") + isst(0, 0) + isst(1, 0);
  // The XML sheet prices its cells with the small XML table: passes.
  EXPECT_TRUE(preflight_sheet_package(zip_of({{"xl/sharedStrings.xml", xml_strings},
                                              {"xl/sharedStrings.bin", bin_strings},
                                              {"xl/worksheets/sheet1.xml", xml_sheet}}))
                  .ok());
  // The XLSB sheet uses the binary table: twice 268,435,431 bytes fails.
  EXPECT_FALSE(preflight_sheet_package(zip_of({{"xl/sharedStrings.xml", xml_strings},
                                               {"xl/sharedStrings.bin", bin_strings},
                                               {"xl/worksheets/sheet1.bin", bin_sheet}}))
                   .ok());
  // XLSB parts outside the sheet folders are not measured.
  EXPECT_TRUE(preflight_sheet_package(zip_of({{"xl/sharedStrings.bin", bin_strings}, {"xl/other/sheet1.bin", bin_sheet}})).ok());
}

TEST(PackagePreflight, EncryptedMembersAreSkipped) {
  std::vector<testing::ZipBuildEntry> entries(1);
  entries[0].name = "xl/sharedStrings.xml";
  entries[0].data = "<sst uniqueCount=\"20000000\"/>";
  entries[0].flags = 1;  // traditional encryption: no password, cannot be opened
  EXPECT_TRUE(preflight_sheet_package(testing::build_zip(entries)).ok());
}

// Worksheets the reader parses are measured from its pass; the verdict is
// the whole preflight's whatever the reader meets first.
TEST(PackagePreflight, ReaderMeteredSheetsKeepThePreflightsVerdict) {
  const std::string far = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"4000000\"><c r=\"C4000000\"><v>2</v></c></row>";
  const std::string small = "<row><c><v>7</v></c></row>";
  const std::string damaged = "<row><c><v>7</v></c></x>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sheets;
    std::vector<std::pair<std::string, std::string>> extra;
    DocumentError::Kind kind;
    const char* detail;
  } cases[] = {
      {"a far cell in a read sheet", {{"A", small}, {"B", far}}, {}, DocumentError::Kind::kSizeLimitExceeded, ""},
      {"a damaged sheet before a far one", {{"A", damaged}, {"B", far}}, {}, DocumentError::Kind::kSizeLimitExceeded, ""},
      {"a damaged sheet alone", {{"A", small}, {"B", damaged}}, {}, DocumentError::Kind::kNativeParserError,
       "xlsx worksheet read failed"},
      {"a far cell the reader sees inside an instruction",
       {{"A", "<row><c r=\"A1\"><v>1</v></c></row><?pi \xC3\xA9><c r=\"XFD1048576\"/>?>"}}, {},
       DocumentError::Kind::kSizeLimitExceeded, ""},
      {"a far sheet listed under an earlier sheet's name", {{"A", small}, {"A", far}}, {},
       DocumentError::Kind::kSizeLimitExceeded, ""},
      {"a far part no sheet lists", {{"A", small}}, {{"xl/drawings/d.xml", "<xdr:row><xdr:c r=\"A1\"/><xdr:c r=\"C4000000\"/></xdr:row>"}},
       DocumentError::Kind::kSizeLimitExceeded, ""},
  };
  for (const Case& c : cases) {
    testing::XlsxBook book;
    book.sheets = c.sheets;
    book.extra = c.extra;
    const std::string package = testing::xlsx_package(book);
    EXPECT_EQ(preflight_sheet_package(package).ok(), c.kind != DocumentError::Kind::kSizeLimitExceeded) << c.what;
    auto r = extract_sheet_text(package, "book.xlsx");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what;
    if (c.kind == DocumentError::Kind::kNativeParserError) {
      EXPECT_EQ(r.error().detail(), c.detail) << c.what;
    }
  }
  // Without a far cell the texts come out as the reader reads them.
  testing::XlsxBook book;
  book.sheets = {{"A", small}, {"B", "<row><c t=\"inlineStr\"><is><t>\xED\x95\x9C</t></is></c></row>"}};
  auto r = extract_sheet_text(testing::xlsx_package(book), "book.xlsx");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "7\n\xED\x95\x9C");
}

TEST(PackagePreflight, HostilePackagesAreRefusedFastWithFlatMemory) {
  const std::string ods_bomb = testing::ods_package(
      "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\">"
      "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"float\" office:value=\"1\"/>"
      "</table:table-row></table:table>");
  testing::XlsxBook declared;
  declared.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}};
  declared.has_shared = true;
  declared.sst_attributes = "count=\"20000000\" uniqueCount=\"20000000\"";
  declared.shared_items = "<si><t>x</t></si>";
  const std::string declared_pkg = testing::xlsx_package(declared);
  // A compound file of 8 MiB whose DIFAT chain names its own sector: the
  // walk may take as many steps as the file has sectors, and no more.
  std::string looping = testing::xls_file(testing::xls_stream({{"S", testing::number_record(0, 0, 1)}}));
  looping.resize(8 << 20, '\0');
  for (int i = 0; i < 4; ++i) looping[68 + i] = i == 0 ? 1 : 0;
  for (int i = 0; i < 4; ++i) looping[512 + 512 + 508 + i] = i == 0 ? 1 : 0;
  struct Hostile {
    const char* what;
    std::string bytes;
    const char* error;
  } hostile[] = {
      {"A1:XFD1048576", package_with_sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\">"
                                           "<c r=\"XFD1048576\"><v>2</v></c></row>"),
       "size_limit_exceeded"},
      {"declared strings", declared_pkg, "size_limit_exceeded"},
      {"ODS repeated rows", ods_bomb, "size_limit_exceeded"},
      {"looping DIFAT chain", looping, "native_parser_error: xls_cfb_chain_cycle"},
  };
  for (const Hostile& h : hostile) {
    const testing::ChildCost cost = testing::run_in_child([&] {
      auto r = extract_sheet_text(h.bytes, "hostile.xlsx");
      return !r.ok() && r.error().to_string() == h.error;
    });
    EXPECT_EQ(cost.exit_code, 0) << h.what << ": not refused with " << h.error;
    EXPECT_LT(cost.seconds, testing::kHostileSeconds) << h.what;
    EXPECT_LT(cost.rss_growth_kib, 64 * 1024) << h.what;
  }
  // Just inside the area limit: A1 and B4194304 pass and render.
  const std::string inside = package_with_sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"4194304\">"
                                                "<c r=\"B4194304\"><v>2</v></c></row>");
  EXPECT_TRUE(preflight_sheet_package(inside).ok());
  auto text = extract_sheet_text(inside, "inside.xlsx");
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  EXPECT_EQ(text->text, "1\n2");
}

}  // namespace
}  // namespace vostrel::sheet
