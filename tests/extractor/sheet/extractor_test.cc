// The spreadsheet back-end's slots: formats, texts, errors and the
// structured document.

#include <gtest/gtest.h>

#include "extractor/sheet/child_cost.h"
#include "extractor/sheet/sheet_builders.h"
#include "extractor/sheet/sheet_extractor.h"

namespace vostrel::sheet {
namespace {

using namespace testing;

std::string two_sheet_book() {
  XlsxBook book;
  book.sheets = {{"One", "<row><c t=\"inlineStr\"><is><t>first</t></is></c></row>"},
                 {"Blank", ""},
                 {"Two", "<row><c><v>2</v></c><c><v>3</v></c></row>"}};
  return xlsx_package(book);
}

// Matching is exact: another letter case, a trailing space and the empty string are refused, and
// so is xlsm although it is an Excel format too.
TEST(SheetExtractor, SupportsExactlyTheFourFormats) {
  const SheetExtractor backend;
  for (const char* f : {"xlsx", "xlsb", "xls", "ods"}) EXPECT_TRUE(backend.supports(f)) << f;
  for (const char* f : {"XLSX", "xlsm", "csv", "", "xls "}) EXPECT_FALSE(backend.supports(f)) << f;
  EXPECT_EQ(backend.name(), "SheetExtractor");
  EXPECT_FALSE(backend.version_tag().has_value());
}

TEST(SheetExtractor, BothTextSlotsGiveBothTexts) {
  const SheetExtractor backend;
  const std::string book = two_sheet_book();
  auto a = backend.extract(book, "b.xlsx");
  auto b = backend.extract_plain(book, "b.xlsx");
  ASSERT_TRUE(a.ok() && b.ok());
  // Cells of a row are joined by a tab and rows by a newline, with none at the end. Nothing marks
  // where one sheet stops, and the blank sheet leaves no empty line.
  EXPECT_EQ(a->text, "first\n2\t3");
  // The first row becomes the table header, so the separator row follows it. Each table ends in
  // its own newline and two more join the sheets, hence three in a row before the second heading.
  EXPECT_EQ(a->markdown, "## One\n| first |\n| --- |\n\n\n## Two\n| 2 | 3 |\n| --- | --- |\n");
  EXPECT_EQ(b->markdown, a->markdown);
  EXPECT_EQ(b->text, a->text);
}

TEST(SheetExtractor, StructuredSlotWrapsTheTexts) {
  const SheetExtractor backend;
  const std::string book = two_sheet_book();
  auto doc = backend.extract_structured(book, "dir/b.xlsx.xlsx", ExtractOptions{});
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->units.size(), 1u);
  EXPECT_EQ(doc->units[0].id, "document-1");
  EXPECT_EQ(doc->units[0].kind, "document");
  ASSERT_EQ(doc->units[0].blocks.size(), 1u);
  EXPECT_EQ(doc->units[0].blocks[0].kind, "paragraph");
  EXPECT_EQ(doc->units[0].blocks[0].text, "first\n2\t3");
  EXPECT_EQ(doc->capabilities, (std::vector<std::string>{"text", "markdown"}));
  EXPECT_FALSE(doc->metadata.has_value());
  // A budget one byte below 3 × text + 2 × Markdown fails, though extract succeeds.
  auto texts = backend.extract(book, "b.xlsx");
  // The text is 9 bytes and the Markdown 58, so need is 3 × 9 + 2 × 58 = 143: a limit of 142 is
  // refused and 143 passes, which makes the limit itself an allowed size.
  const uint64_t need = 3 * texts->text.size() + 2 * texts->markdown.size();
  ExtractOptions tight;
  tight.limits.max_output_bytes = need - 1;
  auto refused = backend.extract_structured(book, "b.xlsx", tight);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
  tight.limits.max_output_bytes = need;
  EXPECT_TRUE(backend.extract_structured(book, "b.xlsx", tight).ok());
}

TEST(SheetExtractor, AWorkbookOfEmptySheetsGivesEmptyTexts) {
  XlsxBook book;
  // Sheet B has a cell at B4 with a style but no value. Formatting alone does not count as
  // content, so B is dropped just as A is, without a heading.
  book.sheets = {{"A", ""}, {"B", "<row r=\"4\"><c r=\"B4\" s=\"1\"/></row>"}};
  auto r = extract_sheet_text(xlsx_package(book), "e.xlsx");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(r->markdown, "");
}

TEST(SheetExtractor, OpenFailuresNameTheFile) {
  struct Case {
    std::string bytes;
    const char* name;
    const char* detail;
  } cases[] = {
      {"", "book.xls", "xlsx open (book.xls): Cannot detect file format"},
      {"short", "a/b/book.xls.xls", "xlsx open (book.xls.xls): Cannot detect file format"},
      {std::string(600, 'z'), "dir/", "xlsx open (dir): Cannot detect file format"},
      {"PK\x03\x04 not really", "..", "xlsx open (..): Cannot detect file format"},
      {zip_of({{"word/document.xml", "<w:document/>"}}), "x.docx/.", "xlsx open (x.docx): Cannot detect file format"},
  };
  // extract_sheet_text reports the last path component as it stands, so book.xls.xls keeps both
  // endings; the class's slots strip one, as the next test shows. The message starts with "xlsx
  // open" whatever the ending is.
  for (const Case& c : cases) {
    auto r = extract_sheet_text(c.bytes, c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), DocumentError::Kind::kNativeParserError);
    EXPECT_EQ(r.error().detail(), c.detail);
  }
  // An OOXML workbook encrypted into a compound file passes the preflight
  // (there is no workbook stream) and opens as nothing.
  CfbBuilder encrypted;
  encrypted.add_stream("EncryptionInfo", std::string(300, 'i'));
  encrypted.add_stream("EncryptedPackage", std::string(6000, 'e'));
  // Encryption has no error of its own here: the detail reads like that of unrecognised bytes, so
  // a caller cannot tell the two apart by it.
  auto r = extract_sheet_text(encrypted.build(), "secret.xlsx");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "xlsx open (secret.xlsx): Cannot detect file format");
}

// The slots get the driver's virtual name "{path}.{format}" and name the file.
TEST(SheetExtractor, SlotsNameTheInputNotTheVirtualName) {
  const SheetExtractor backend;
  // One trailing supported format is removed: bad.xlsx.xls becomes bad.xlsx and keeps its inner
  // ending, book.ods becomes book, and notes.txt stays whole because txt is no format of this
  // back-end.
  const std::pair<const char*, const char*> cases[] = {
      {"in/bad.xlsx.xlsx", "xlsx open (bad.xlsx): Cannot detect file format"},
      {"in/bad.xlsx.xls", "xlsx open (bad.xlsx): Cannot detect file format"},
      {"in/book.ods", "xlsx open (book): Cannot detect file format"},
      {"in/notes.txt", "xlsx open (notes.txt): Cannot detect file format"},
  };
  for (const auto& [name, detail] : cases) {
    auto text = backend.extract("short", name);
    ASSERT_FALSE(text.ok()) << name;
    EXPECT_EQ(text.error().detail(), detail);
    auto plain = backend.extract_plain("short", name);
    ASSERT_FALSE(plain.ok()) << name;
    EXPECT_EQ(plain.error().detail(), detail);
    auto doc = backend.extract_structured("short", name, ExtractOptions{});
    ASSERT_FALSE(doc.ok()) << name;
    EXPECT_EQ(doc.error().detail(), detail);
  }
}

TEST(SheetExtractor, FinalNameComponent) {
  // Trailing slashes and a final dot component are skipped, so a/b/ gives b and a/. gives a. Where
  // no ordinary last component exists, as for /, .., a/.. and the empty string, the whole input
  // comes back.
  const std::pair<const char*, const char*> cases[] = {
      {"book.xls", "book.xls"}, {"a/b/c.ods", "c.ods"}, {"a/b/", "b"},   {"a/.", "a"},
      {"/", "/"},               {"..", ".."},           {"a/..", "a/.."}, {"", ""},
  };
  for (const auto& [name, last] : cases) EXPECT_EQ(final_name_component(name), last) << name;
}

TEST(SheetExtractor, SheetsSharingANameShowTheFirstOnesCells) {
  auto table = [&](const char* name, const char* rows) {
    return std::string("<table:table table:name=\"") + name + "\">" + rows + "</table:table>";
  };
  // This holds three rows: a, an empty one and 1. The empty row stays in the Markdown table as a
  // row with a blank cell but is left out of the plain text.
  const std::string two_rows = "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a</text:p>"
                               "</table:table-cell></table:table-row><table:table-row/><table:table-row>"
                               "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  const std::string one = "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"2\"/></table:table-row>";
  const std::string other = "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"3\"/></table:table-row>";
  // The second x and the second y hold 3, yet 3 is nowhere in the expected output: the first table
  // of that name is shown again in the later sheet's place. The empty e tables add nothing, not
  // even a separator.
  auto r = extract_sheet_text(ods_package(table("x", two_rows.c_str()) + table("e", "") + table("y", one.c_str()) +
                                          table("x", other.c_str()) + table("e", "") + table("y", other.c_str())),
                              "d.ods");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const std::string x = "## x\n| a |\n| --- |\n|  |\n| 1 |\n", y = "## y\n| 2 |\n| --- |\n";
  EXPECT_EQ(r->markdown, x + "\n\n" + y + "\n\n" + x + "\n\n" + y);
  EXPECT_EQ(r->text, "a\n1\n2\na\n1\n2");

  // The budget holds for the copies as for the first rendering: a one-row
  // sheet's separator row is not counted at its check.
  const std::string wide_row = "<table:table-row><table:table-cell table:number-columns-repeated=\"1000\" "
                               "office:value-type=\"string\"><text:p>" + std::string(100, 'w') +
                               "</text:p></table:table-cell></table:table-row>";
  std::string body;
  // Only the first w has cells; the other 1,999 show its row again. One copy is about 109 KB of
  // Markdown and 101 KB of text, so a check on the first rendering alone would let through roughly
  // 420 MB.
  for (int i = 0; i < 2000; ++i) body += table("w", i == 0 ? wide_row.c_str() : "");
  auto over = extract_sheet_text(ods_package(body), "w.ods");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
}

// Package parts of an XLSX workbook whose sheets (name, relationship id)
// use the relationships given.
std::vector<std::pair<std::string, std::string>> shared_part_book(
    const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& relationships,
    const std::string& sheet_data) {
  std::string workbook = std::string("<workbook ") + kSheetNs + "><sheets>";
  for (const auto& [name, id] : sheets) workbook += "<sheet name=\"" + name + "\" r:id=\"" + id + "\"/>";
  workbook += "</sheets></workbook>";
  return {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", "<Relationships>" + relationships + "</Relationships>"},
          {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"}};
}

// This is a fragment, not a whole element: it starts inside the Type value and ends by closing the
// element, so the caller must first write the Relationship tag up to the opening quote of Type.
const std::string kWorksheetRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>";

TEST(SheetExtractor, SheetsReadFromOnePartShowItUnderTheirOwnNames) {
  // The part is shared in two ways: A and C use the same id r1, while B reaches it through r2.
  // Chart points there too, but its relationship type is chartsheet, so it is left out although
  // the part has cells.
  const std::string rels = "<Relationship Id=\"r1\" Type=\"" + kWorksheetRel + "<Relationship Id=\"r2\" Type=\"" +
                           kWorksheetRel +
                           "<Relationship Id=\"r3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/chartsheet\" Target=\"worksheets/sheet1.xml\"/>";
  auto r = extract_sheet_text(
      zip_of(shared_part_book({{"A", "r1"}, {"Chart", "r3"}, {"B", "r2"}, {"C", "r1"}}, rels,
                              "<row><c><v>5</v></c><c t=\"inlineStr\"><is><t>x|y</t></is></c></row>")),
      "p.xlsx");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  auto table = [](const char* name) { return std::string("## ") + name + "\n| 5 | x\\|y |\n| --- | --- |\n"; };
  EXPECT_EQ(r->markdown, table("A") + "\n\n" + table("B") + "\n\n" + table("C"));
  EXPECT_EQ(r->text, "5\tx|y\n5\tx|y\n5\tx|y");
}

TEST(SheetExtractor, AListRepeatingOneNameCostsItsOutput) {
  // 20,000 tables named x in 7 KB: each used to make the reader parse the
  // whole content part again.
  std::string tables;
  for (int i = 0; i < 20000; ++i) {
    tables += "<table:table table:name=\"x\"><table:table-row><table:table-cell/></table:table-row></table:table>";
  }
  const std::string ods = ods_package(tables);
  // 5,000 sheets named S over one part of 2 MB that holds no values.
  XlsxBook book;
  std::string junk;
  for (int i = 0; i < 200000; ++i) junk += "<row/>";
  // Only the first S gets the rows; the others have no data. Reading each sheet by its name would
  // still lead back to the first one and its long part 5,000 times.
  for (int i = 0; i < 5000; ++i) book.sheets.emplace_back("S", i == 0 ? junk : "");
  const std::string xlsx = xlsx_package(book);
  // 20,000 sheets of their own names over that part.
  std::vector<std::pair<std::string, std::string>> many;
  // The names all differ but share the id r1, so remembering results by sheet name does not help
  // here; the repeat shows only in the part.
  for (int i = 0; i < 20000; ++i) many.emplace_back(std::string("S").append(std::to_string(i)), "r1");
  const std::string one_part =
      zip_of(shared_part_book(many, "<Relationship Id=\"r1\" Type=\"" + kWorksheetRel, junk));
  // 20,000 sheets of their own parts, each named in capitals in the
  // relationships and stored in lower case: found without a walk of the
  // directory per sheet.
  std::vector<std::pair<std::string, std::string>> parts;
  std::string workbook = std::string("<workbook ") + kSheetNs + "><sheets>", rels;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    // Sheet S0 has id r0, whose target WORKSHEETS/SHEET0.XML must be matched to the stored
    // xl/worksheets/sheet0.xml, so both the base folder and the letter case need resolving.
    workbook += "<sheet name=\"S" + n + "\" r:id=\"r" + n + "\"/>";
    rels += "<Relationship Id=\"r" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"WORKSHEETS/SHEET" + n + ".XML\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", "<worksheet/>");
  }
  parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
  const std::string folded_names = zip_of(parts);
  for (const std::string* bytes : {&ods, &xlsx, &one_part, &folded_names}) {
    // The packages are built outside the callback, so the child does just the extraction. None of
    // them holds a value, so success means an ok result with both texts empty, reported as exit
    // code 0.
    const ChildCost cost = run_in_child([&] {
      auto r = extract_sheet_text(*bytes, "t");
      return r.ok() && r->text.empty() && r->markdown.empty();
    });
    EXPECT_EQ(cost.exit_code, 0);
    // Well clear of the minutes that a pass over the workbook per repeat took.
    EXPECT_LT(cost.seconds, 10 * kHostileSeconds) << (bytes == &ods ? "ODS" : bytes == &xlsx ? "XLSX" : bytes == &one_part ? "one part" : "folded names");
  }
}

}  // namespace
}  // namespace vostrel::sheet
