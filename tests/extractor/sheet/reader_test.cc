// The spreadsheet reader: one workbook as LibreOffice writes it in each
// format, and hand-built workbooks for the cell kinds, strings, formats and
// damage that applications write rarely.

#include <gtest/gtest.h>

#include "extractor/sheet/child_cost.h"
#include "extractor/sheet/preflight.h"
#include "extractor/sheet/render.h"
#include "extractor/sheet/sheet_builders.h"
#include "extractor/sheet/sheet_extractor.h"
#include "extractor/sheet/workbook.h"
#include "support/testdata.h"

namespace vostrel::sheet {
namespace {

using namespace testing;

// Turns spreadsheet bytes into Markdown and plain text and compares the results with exact
// expected strings. Recorded fixtures go through extract_sheet_text, while hand-built inputs are
// assembled from the inside out: cell records or XML first, then a sheet, then a package around
// them. Failures are folded into the compared string by two small helpers, so a refusal is checked
// as exactly as a success. Where the sheet list, an empty range or the kind of a limit error
// matters, Workbook is opened directly instead. The tests of caps that go through
// extract_sheet_text first assert that the preflight admits the input, so that a refusal there can
// only come from a later stage.
std::string fixture(const std::string& name) { return read_file(fixtures_dir() / "extractor" / "sheet" / name); }

// The Markdown of the Types sheet, with the cells that differ by format.
std::string types_markdown(const std::string& date, const std::string& datetime, const std::string& time,
                           const std::string& yes, const std::string& no) {
  // The first row of a sheet serves as the table header, so the separator follows the date row.
  // Inside a cell a pipe is escaped and a line break becomes a space, because either would break
  // the table row. Numbers are written without an exponent at both ends of the scale.
  return "## Types\n"
         "| date | " + date + " |\n"
         "| --- | --- |\n"
         "| datetime | " + datetime + " |\n"
         "| time | " + time + " |\n"
         "| tenth | 0.1 |\n"
         "| whole | 3 |\n"
         "| big | 10000000000000000 |\n"
         "| huge | 100000000000000000000 |\n"
         "| small | 0.00000025 |\n"
         "| negative | -42 |\n"
         "| bool | " + yes + " |\n"
         "| false | " + no + " |\n"
         "| div0 | #ERR(Div0) |\n"
         "| na | #ERR(NA) |\n"
         "| pipe | a\\|b |\n"
         "| lines | one two |\n"
         "| unicode | \xED\x95\x9C\xEA\xB8\x80 \xC3\xBC |\n"
         "| sum | 5 |\n"
         "| text formula | xy |\n";
}

// Markdown keeps the rectangle of the range: the short rows are padded and the blank row in the
// middle stays as a row of empty cells. The plain text of the same sheet drops both.
const std::string kDataMarkdown = "## Data\n| a | b |\n| --- | --- |\n| c |  |\n|  |  |\n| x |  |\n";
// A sheet of one row gives a header and a separator with no body. The pipe in the sheet name is
// not escaped in the heading, unlike one in a cell.
const std::string kHiddenMarkdown = "## Hidden | #1\n| hidden cell |\n| --- |\n";

// The same cells as types_markdown, one line per row with tabs between cells. There is no table
// syntax to protect here, so the pipe stays bare and the line break inside a cell survives, which
// makes the "lines" row span two lines. No newline ends the text; the caller adds the one before
// the next sheet.
std::string types_plain(const std::string& date, const std::string& datetime, const std::string& time,
                        const std::string& yes, const std::string& no) {
  return "date\t" + date + "\ndatetime\t" + datetime + "\ntime\t" + time +
         "\ntenth\t0.1\nwhole\t3\nbig\t10000000000000000\nhuge\t100000000000000000000\nsmall\t0.00000025"
         "\nnegative\t-42\nbool\t" + yes + "\nfalse\t" + no +
         "\ndiv0\t#ERR(Div0)\nna\t#ERR(NA)\npipe\ta|b\nlines\tone\ntwo\nunicode\t\xED\x95\x9C\xEA\xB8\x80 \xC3\xBC"
         "\nsum\t5\ntext formula\txy";
}

TEST(SheetFixtures, LibreOfficeWorkbookInEveryFormat) {
  // The workbook has four sheets but only three appear, since the empty one adds neither heading
  // nor text. Each sheet's Markdown ends in a newline and two more join it to the next. The time
  // of day is a bare fraction, 0.5 for noon, and so falls on day zero of the 1900 date system,
  // 1899-12-31.
  const std::string md = kDataMarkdown + "\n\n" +
                         types_markdown("2021-01-01 00:00:00", "2021-03-04 05:06:07", "1899-12-31 12:00:00", "true",
                                        "false") +
                         "\n\n" + kHiddenMarkdown;
  const std::string plain = "a\tb\nc\nx\n" +
                            types_plain("2021-01-01 00:00:00", "2021-03-04 05:06:07", "1899-12-31 12:00:00", "true",
                                        "false") +
                            "\nhidden cell";
  // Both Excel formats are held to the same expected strings, so a difference between the XML and
  // the binary reader shows up as a failure of one name.
  for (const char* name : {"lo_types.xlsx", "lo_types.xls"}) {
    auto r = extract_sheet_text(fixture(name), name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().to_string();
    EXPECT_EQ(r->markdown, md) << name;
    EXPECT_EQ(r->text, plain) << name;
    EXPECT_FALSE(r->metadata.has_value());
  }
  // ODS keeps ISO texts for dates and times, and LibreOffice stores the
  // TRUE() and FALSE() formulas as the numbers 1 and 0 there.
  auto ods = extract_sheet_text(fixture("lo_types.ods"), "lo_types.ods");
  ASSERT_TRUE(ods.ok()) << ods.error().to_string();
  // Only the five format-dependent cells change from the Excel expectation; the sheet order, the
  // separators and the other rows must stay identical.
  EXPECT_EQ(ods->markdown, kDataMarkdown + "\n\n" +
                               types_markdown("2021-01-01", "2021-03-04T05:06:07", "PT12H00M00S", "1", "0") +
                               "\n\n" + kHiddenMarkdown);
  EXPECT_EQ(ods->text, "a\tb\nc\nx\n" + types_plain("2021-01-01", "2021-03-04T05:06:07", "PT12H00M00S", "1", "0") +
                           "\nhidden cell");
}

TEST(SheetFixtures, FormulasWithoutCachedValuesAreEmpty) {
  // openpyxl writes formulas without results: those cells hold no value.
  auto r = extract_sheet_text(fixture("openpyxl_types.xlsx"), "openpyxl_types.xlsx");
  ASSERT_TRUE(r.ok());
  // Markdown keeps the column of a cell without a value, so the label is followed by an empty
  // cell.
  EXPECT_NE(r->markdown.find("| div0 |  |\n"), std::string::npos);
  // A date typed in as a constant has a stored value and must still come out, even though the
  // formulas around it do not.
  EXPECT_NE(r->markdown.find("| date | 2021-01-01 00:00:00 |\n"), std::string::npos);
  // In plain text an empty cell at the end of a row disappears together with its tab, leaving the
  // bare label on its line.
  EXPECT_NE(r->text.find("\ndiv0\nna\npipe\ta|b"), std::string::npos);
}

TEST(SheetFixtures, SheetListKeepsHiddenSheetsAndKinds) {
  for (const char* name : {"lo_types.xlsx", "lo_types.xls", "lo_types.ods"}) {
    const std::string bytes = fixture(name);  // the workbook borrows them
    auto wb = Workbook::open(bytes);
    ASSERT_TRUE(wb.ok()) << name;
    // An assertion rather than an expectation, because the lines below index the fourth sheet.
    ASSERT_EQ(wb->sheets().size(), 4u) << name;
    EXPECT_EQ(wb->sheets()[3].name, "Hidden | #1");
    // The hidden state is checked for the two Excel formats only; for ODS this test pins just the
    // name and the position of the sheet.
    if (wb->format() != WorkbookFormat::kOds) {
      EXPECT_EQ(wb->sheets()[3].visibility, SheetVisibility::kHidden);
    }
    // A sheet without cells reads successfully as an empty range, while an unknown name is an
    // error. Callers rely on the two being distinct.
    auto empty = wb->read_range("Empty");
    ASSERT_TRUE(empty.ok()) << name << ": " << empty.error().message;
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(wb->read_range("No such sheet").ok());
  }
  const std::string xls = fixture("lo_types.xls"), ods = fixture("lo_types.ods");
  EXPECT_EQ(Workbook::open(xls)->format(), WorkbookFormat::kXls);
  EXPECT_EQ(Workbook::open(ods)->format(), WorkbookFormat::kOds);
}

// Returns the plain text, or the error spelled out after "ERROR ", so that one EXPECT_EQ covers
// both outcomes and a surprise failure prints its reason. The name "t" passed here is the "(t)"
// seen in the expected open errors.
std::string text_of(const std::string& bytes) {
  auto r = extract_sheet_text(bytes, "t");
  return r.ok() ? r->text : "ERROR " + r.error().to_string();
}
// The counterpart of text_of for tests that care about column positions, which plain text loses
// when it drops trailing empty cells.
std::string markdown_of(const std::string& bytes) {
  auto r = extract_sheet_text(bytes, "t");
  return r.ok() ? r->markdown : "ERROR " + r.error().to_string();
}

// Puts one cell of each record kind into a small grid and checks the whole table, so a record that
// is misread, misplaced or skipped changes the result.
TEST(XlsReader, CellRecordsAndFormats) {
  // FORMAT 164 "yyyy-mm-dd"; XF 0-15 general, XF 16 the date, XF 17 the built-in 14.
  std::string globals;
  std::string fmt;
  le16(fmt, 164);
  // The backslashes quote the dashes as literal characters; the y, m and d around them are what
  // mark the format as a date.
  fmt += biff_string("yyyy\\-mm\\-dd");
  globals += biff(0x041E, fmt);
  // Each XF is 20 bytes: a font index, the number format index, then 16 bytes left zero. Cells
  // name an XF by its position among these records, so the order of the loop is what makes 16 and
  // 17 the date styles.
  for (int i = 0; i < 18; ++i) {
    std::string xf;
    le16(xf, 0);
    le16(xf, i == 16 ? 164 : i == 17 ? 14 : 0);
    xf.append(16, '\0');
    globals += biff(0x00E0, xf);
  }
  globals += sst_record({"shared", "zwei"});
  std::string cells;
  // The serial 44197 is 2021-01-01. It appears once under the custom format and once under the
  // built-in one, and both must give the same text. The 0.5 takes the default XF and stays a
  // number.
  cells += number_record(0, 0, 44197, 16);
  cells += number_record(0, 1, 44197, 17);
  cells += number_record(0, 2, 0.5);
  std::string rk = cell_head(1, 0);
  // An RK value packs a number into 32 bits: bit 1 marks an integer in the upper 30 bits and bit 0
  // asks for a division by 100. Here 100 * 4 + 2 = 402, which reads back as 402 >> 2 = 100.
  le32(rk, (100u << 2) | 2);  // integer 100
  cells += biff(0x027E, rk);
  // A MULRK record holds a row, a first column, pairs of XF and RK, and the last column at its
  // end. Row 1, columns 1 to 2 therefore needs exactly two pairs, and they continue the row that
  // the single RK began in column 0.
  std::string mulrk;
  le16(mulrk, 1);
  le16(mulrk, 1);
  le16(mulrk, 15);
  // 314 * 4 + 3 = 1259; shifting out the two flag bits gives 314, and the division by 100 gives
  // 3.14.
  le32(mulrk, (314u << 2) | 3);  // 3.14: integer, divided by 100
  le16(mulrk, 15);
  le32(mulrk, 0x3FF00000);  // 1.0 as the high bits of a double
  le16(mulrk, 2);
  cells += biff(0x00BD, mulrk);
  // The shared table has two strings, so index 1 is "zwei" while index 7 points past its end. Such
  // a cell comes out empty instead of failing the sheet.
  cells += label_sst(2, 0, 1) + label_sst(2, 1, 7) + label_record(2, 2, "label");
  std::string boolerr = cell_head(3, 0);
  // The first byte is the value and the second tells a boolean (0) from an error code (1). The
  // length is passed explicitly because the literal contains a zero byte, at which the plain
  // constructor would stop.
  boolerr += std::string("\x01\x00", 2);
  cells += biff(0x0205, boolerr);
  boolerr = cell_head(3, 1);
  boolerr += std::string("\x2A\x01", 2);
  cells += biff(0x0205, boolerr);
  // FORMULA with a string result, then its STRING record; one with a number.
  std::string formula = cell_head(4, 0);
  // The cached result takes eight bytes. FF FF in the last two says that it is not a double, and
  // the zero in the first says that it is a string held in the STRING record that follows, so the
  // two records must stay adjacent.
  formula += std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
  formula.append(6, '\0');
  cells += biff(0x0006, formula) + biff(0x0207, biff_string("from formula"));
  formula = cell_head(4, 1);
  le64f(formula, 2.5);
  formula.append(6, '\0');
  cells += biff(0x0006, formula);
  // An embedded chart substream: its records are not cells of the sheet.
  cells += bof(0x20) + number_record(9, 9, 99) + eof();
  const std::string stream = xls_stream({{"Cells", cells}}, globals);
  EXPECT_EQ(markdown_of(xls_file(stream)),
            "## Cells\n"
            "| 2021-01-01 00:00:00 | 2021-01-01 00:00:00 | 0.5 |\n"
            "| --- | --- | --- |\n"
            "| 100 | 3.14 | 1 |\n"
            "| zwei |  | label |\n"
            "| true | #ERR(NA) |  |\n"
            "| from formula | 2.5 |  |\n");
}

TEST(XlsReader, SharedStringsAcrossContinueRecords) {
  // The second string starts 8-bit and continues as UTF-16 in the CONTINUE.
  std::string sst;
  // Two counts open the table: the references to strings in the workbook, then the distinct
  // strings stored.
  le32(sst, 2);
  le32(sst, 2);
  sst += biff_string("first");
  // The string announces four characters, but only "ab" fits before the record ends. The CONTINUE
  // opens with a new flag byte, here 1 for UTF-16, and supplies the other two characters as four
  // bytes. A reader that kept the old width, or took the flag byte for text, would give a
  // different string.
  le16(sst, 4);
  sst.push_back(0);
  sst += "ab";
  std::string cont = std::string(1, '\x01') + std::string("\x5C\xD5\x00\xAE", 4);  // U+D55C U+AE00
  const std::string globals = biff(0x00FC, sst) + biff(0x003C, cont);
  const std::string stream = xls_stream({{"S", label_sst(0, 0, 0) + label_sst(0, 1, 1)}}, globals);
  EXPECT_EQ(text_of(xls_file(stream)), "first\tab\xED\x95\x9C\xEA\xB8\x80");
}

TEST(XlsReader, DateSystemAndRefusals) {
  std::string xf;
  le16(xf, 0);
  le16(xf, 14);
  xf.append(16, '\0');
  // This record switches the workbook to the 1904 date system. Its day zero lies 1,462 days later,
  // so 44197 reads as 2025-01-02 and not 2021-01-01.
  std::string globals = biff(0x0022, std::string("\x01\x00", 2));
  // All sixteen XFs carry the date format, so the number cell written with the default XF becomes
  // a date.
  for (int i = 0; i < 16; ++i) globals += biff(0x00E0, xf);
  const std::string stream = xls_stream({{"S", number_record(0, 0, 44197)}}, globals);
  EXPECT_EQ(text_of(xls_file(stream)), "2025-01-02 00:00:00");
  // FILEPASS: an encrypted workbook does not open.
  const std::string encrypted = xls_stream({{"S", number_record(0, 0, 1)}}, biff(0x002F, std::string(54, 'k')));
  // The payload of the record is only filler; its presence is enough to refuse. The message says
  // xlsx for every format, because a file that no reader accepts ends in the same detection error.
  EXPECT_EQ(text_of(xls_file(encrypted)), "ERROR native_parser_error: xlsx open (t): Cannot detect file format");
  // BIFF5 (an older Book stream) is not read.
  std::string biff5 = xls_stream({{"S", number_record(0, 0, 1)}});
  // The stream starts with the BOF record: two bytes of type, two of length, then the version as a
  // little-endian word. Byte 5 is its high byte, so this turns 0x0600 into 0x0500.
  biff5[5] = 0x05;
  EXPECT_EQ(text_of(xls_file(biff5, "Book")), "ERROR native_parser_error: xlsx open (t): Cannot detect file format");
  // A sheet position that holds no BOF fails the whole workbook.
  std::string bad = xls_stream({{"S", number_record(0, 0, 1)}});
  // With no extra globals the sheet's entry follows the first BOF directly. Skipping its four-byte
  // header lands on the low byte of the sheet's stream position, which then points at the wrong
  // place. The workbook still opens, so the error comes from reading the sheet.
  bad[bof(5).size() + 4] = 0x03;
  EXPECT_EQ(text_of(xls_file(bad)), "ERROR native_parser_error: xlsx worksheet read failed");
}

TEST(XlsxReader, StringsAndCellTypes) {
  XlsxBook book;
  book.has_shared = true;
  // Runs are joined in order, "ri" and "ch ", with the preserved trailing space kept and the
  // phonetic text left out. The escape _x000D_ becomes a carriage return, shown as a space in
  // Markdown, and _x005F_ stands for a plain underscore, so "_x005F_x" reads as "_x".
  book.shared_items =
      "<si><t>plain</t></si>"
      "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r><rPh><t>PHONETIC</t></rPh></si>"
      "<si><t>line_x000D_break &amp; _x005F_x</t></si>"
      "<si/>";
  // The first row starts in column B; the row without a number follows as row 3 and starts in
  // column A, hence the empty first cell above it. Index 99 is past the table and gives an empty
  // cell.
  book.sheets = {{"T",
                  "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c>"
                  "<c t=\"s\"><v>99</v></c></row>"
                  "<row><c t=\"inlineStr\"><is><t>in</t><r><t>line</t></r></is></c><c t=\"b\"><v>0</v></c>"
                  "<c t=\"e\"><v>#REF!</v></c><c t=\"e\"><v>#SPILL!</v></c><c t=\"d\"><v>2021-01-01T10:00:00</v></c>"
                  "<c t=\"str\"><f>x</f><v>formula text</v></c><c><f>1+1</f></c><c><v>1.5E+3</v></c></row>"}};
  // Row 1 holds nothing and is not rendered, so the header is row 2. A known error text is
  // translated, while #SPILL! passes through unchanged. An ISO date cell keeps its text, and a
  // formula without a cached value is empty.
  EXPECT_EQ(markdown_of(xlsx_package(book)),
            "## T\n"
            "|  | plain | rich  | line break & _x |  |  |  |  |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
            "| inline | false | #ERR(Ref) | #SPILL! | 2021-01-01T10:00:00 | formula text |  | 1500 |\n");
}

TEST(XlsxReader, DatesFromNumberFormats) {
  XlsxBook book;
  // A cell's s counts positions in cellXfs only. If the entry in cellStyleXfs were counted too,
  // every style would shift by one and s="0" would turn into a date. The quoted "d" and the d of
  // [Red] are traps: neither makes a format a date.
  book.styles =
      "<?xml version=\"1.0\"?><styleSheet><numFmts>"
      "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"&quot;d&quot;0.00\"/>"
      "<numFmt numFmtId=\"167\" formatCode=\"[Red]0.0\"/>"
      "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>"
      "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/>"
      "<xf numFmtId=\"22\"/></cellXfs></styleSheet>";
  book.sheets = {{"D",
                  "<row><c s=\"0\"><v>44197</v></c><c s=\"1\"><v>44197</v></c><c s=\"2\"><v>1.5</v></c>"
                  "<c s=\"3\"><v>44197</v></c><c s=\"4\"><v>44197</v></c><c s=\"5\"><v>44197.75</v></c>"
                  "<c s=\"9\"><v>7</v></c></row>"}};
  // The elapsed-time format also counts as a date, so 1.5 becomes noon on 1900-01-01 rather than
  // 36 hours. Style 9 is past the six entries and leaves 7 a plain number.
  EXPECT_EQ(text_of(xlsx_package(book)),
            "44197\t2021-01-01 00:00:00\t1900-01-01 12:00:00\t44197\t44197\t2021-01-01 18:00:00\t7");
  // The same cells under the other date system. 44197 moves by 1,462 days but 1.5 by only 1,461,
  // because the 1900 system counts a 29 February 1900 that never existed, and serials below 60 lie
  // before it.
  book.date1904 = true;
  EXPECT_EQ(text_of(xlsx_package(book)),
            "44197\t2025-01-02 00:00:00\t1904-01-02 12:00:00\t44197\t44197\t2025-01-02 18:00:00\t7");
}

TEST(XlsxReader, CellPositions) {
  XlsxBook book;
  // Out of order and repeated references; a cell without r follows the
  // previous one, and so does one whose reference is not one.
  book.sheets = {{"P",
                  "<row r=\"3\"><c r=\"C3\"><v>1</v></c><c><v>2</v></c></row>"
                  "<row r=\"1\"><c r=\"B1\"><v>3</v></c><c r=\"B1\"><v>4</v></c></row>"
                  "<row><c r=\"B0\"><v>9</v></c><c r=\"1A\"><v>9</v></c></row>"}};
  // C3 is followed by D3 for the cell without a reference. In row 1 the later B1 wins, so 4
  // replaces 3. The unnumbered row follows the last one read, row 1, and becomes row 2; "B0" and
  // "1A" are no references, so its cells fall into A2 and B2.
  EXPECT_EQ(markdown_of(xlsx_package(book)),
            "## P\n|  | 4 |  |  |\n| --- | --- | --- | --- |\n| 9 | 9 |  |  |\n|  |  | 1 | 2 |\n");
}

TEST(XlsxReader, PackagesItCannotRead) {
  XlsxBook book;
  book.sheets = {{"A", "<row><c><v>1</v></c></row>"}, {"B", "<row><c><v>2</v></c></row>"},
                 {"C", "<row><c><v>3</v></c></row>"}};
  const std::string good = xlsx_package(book);
  EXPECT_EQ(text_of(good), "1\n2\n3");
  // A damaged third sheet fails the workbook; what was rendered is dropped.
  book.extra = {};
  // The cell's closing tag is missing, so the XML is not well formed. The first two sheets are
  // still readable, yet no partial text may be returned.
  book.sheets[2].second = "<row><c><v>3</v></row>";
  EXPECT_EQ(text_of(xlsx_package(book)), "ERROR native_parser_error: xlsx worksheet read failed");
  // Windows separators in member names are found.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"xl\\workbook.xml", std::string("<workbook ") + kSheetNs + "><sheets><sheet name=\"W\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl\\_rels\\workbook.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl\\worksheets\\sheet1.xml", "<worksheet><sheetData><row><c><v>5</v></c></row></sheetData></worksheet>"}};
  EXPECT_EQ(text_of(zip_of(parts)), "5");
  // A sheet listed without a part is empty; a chart sheet has no cells.
  parts[0].second = std::string("<workbook ") + kSheetNs +
                    "><sheets><sheet name=\"W\" r:id=\"r1\"/><sheet name=\"M\" r:id=\"\"/><sheet name=\"C\" r:id=\"r2\"/>"
                    "</sheets></workbook>";
  // No member exists for the chart sheet's target, so listing it must not make the workbook fail.
  parts[1].second =
      "<Relationships><Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"r2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
      "</Relationships>";
  // Neither the sheet without a part nor the chart sheet leaves a heading, just like a worksheet
  // with no cells.
  EXPECT_EQ(markdown_of(zip_of(parts)), "## W\n| 5 |\n| --- |\n");
  // A member the archive cannot open (encrypted) is as good as missing.
  std::vector<ZipBuildEntry> entries;
  for (const auto& [name, data] : parts) {
    ZipBuildEntry e;
    e.name = name;
    e.data = data;
    // Bit 0 of the flags marks a member as encrypted. The relationships member also has
    // "workbook.xml" in its name, so the second condition keeps it readable and only the workbook
    // part is lost.
    e.flags = name.find("workbook.xml") != std::string::npos && name.find("rels") == std::string::npos ? 1 : 0;
    entries.push_back(e);
  }
  EXPECT_EQ(text_of(build_zip(entries)), "ERROR native_parser_error: xlsx open (t): Cannot detect file format");
}

TEST(XlsbReader, CellRecordsAndSharedStrings) {
  // RK values have the same two flag bits as in XLS: 7 * 4 + 2 = 30 is the integer 7, and 150 * 4
  // + 3 = 603 is 150 / 100 = 1.5.
  std::string rk_int = bin_cell(0);
  le32(rk_int, (7u << 2) | 2);
  std::string rk_cent = bin_cell(1);
  le32(rk_cent, (150u << 2) | 3);
  std::string real = bin_cell(2);
  le64f(real, 0.25);
  std::string isst = bin_cell(0);
  le32(isst, 1);
  std::string bad_isst = bin_cell(1);
  // Index 9 is beyond the two shared strings, and as in the other formats the cell becomes empty.
  le32(bad_isst, 9);
  // Cell records carry a column but no row, so each belongs to the row record before it and the
  // order of concatenation matters. The eight bytes ending in 24 40 are the double 10.0, a
  // formula's cached number. The blank in column 3 and the error in column 4 widen the table to
  // five columns.
  const std::string data = bin_row(0) + biff12(2, rk_int) + biff12(2, rk_cent) + biff12(5, real) + bin_row(1) +
                           biff12(7, isst) + biff12(7, bad_isst) + biff12(6, bin_cell(2) + wide("inline")) +
                           bin_row(2) + biff12(4, bin_cell(0) + "\x01") + biff12(3, bin_cell(1) + "\x07") +
                           biff12(9, bin_cell(2) + std::string("\0\0\0\0\0\0\x24\x40", 8)) + biff12(1, bin_cell(3)) +
                           biff12(11, bin_cell(4) + "\x1D");
  EXPECT_EQ(markdown_of(xlsb_package(data, {"zero", "one"})),
            "## Sheet1\n| 7 | 1.5 | 0.25 |  |  |\n| --- | --- | --- | --- | --- |\n| one |  | inline |  |  |\n"
            "| true | #ERR(Div0) | 10 |  | #ERR(Name) |\n");
}

TEST(OdsReader, RepeatsTextsAndErrors) {
  const std::string body =
      "<table:table table:name=\"R\">"
      "<table:table-row table:number-rows-repeated=\"2\">"
      "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"3\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"2.5\"/></table:table-row>"
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p>"
      "<text:p>c<text:tab/>d<text:line-break/>e &amp; <text:span>f</text:span></text:p>"
      "<office:annotation><text:p>a comment</text:p></office:annotation></table:table-cell>"
      "<table:covered-table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
      "<table:table-cell office:value-type=\"string\" office:string-value=\"from attribute\"><text:p>shown</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\" office:string-value=\"\" calcext:value-type=\"error\"><text:p>#N/A</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"percentage\" office:value=\"0.5\"/>"
      "<table:table-cell><text:p>no type: empty</text:p></table:table-cell>"
      "</table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>"
      "</table:table>"
      "<table:table table:name=\"Empty\"><table:table-row><table:table-cell/></table:table-row></table:table>";
  // Repeated rows and columns are expanded, but the huge empty tail does not enlarge the range.
  // Paragraph and line breaks turn into spaces while the tab stays. The comment's text is left
  // out, a string-value attribute wins over the shown paragraph, and a cell without a value type
  // is empty even though it has text.
  EXPECT_EQ(markdown_of(ods_package(body)),
            "## R\n"
            "| x | x |  |  |  | 2.5 |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| x | x |  |  |  | 2.5 |\n"
            "| a  b c\td e & f | true | from attribute | #ERR(NA) | 0.5 |  |\n");
  // Without office:spreadsheet, or with another mimetype, it is no ODS.
  std::vector<ZipBuildEntry> entries(2);
  entries[0].name = "mimetype";
  // The content below does hold office:spreadsheet, so the mimetype alone causes the refusal.
  entries[0].data = "application/vnd.oasis.opendocument.text";
  // Method 0 stores the member uncompressed, as ODF packages do with their mimetype.
  entries[0].method = 0;
  entries[1].name = "content.xml";
  entries[1].data = "<office:document-content><office:body><office:spreadsheet/></office:body></office:document-content>";
  EXPECT_EQ(text_of(build_zip(entries)), "ERROR native_parser_error: xlsx open (t): Cannot detect file format");
}

TEST(ReaderCaps, WhatThePreflightCannotSeeIsStillBounded) {
  // An XLSB sheet part outside the folders the preflight measures spans
  // more cells than a range may hold.
  std::string data = bin_row(0) + biff12(4, bin_cell(0) + "\x01") + bin_row(1048575) + biff12(4, bin_cell(16383) + "\x01");
  // Two cells in opposite corners are enough: the range between them is 1,048,576 rows by 16,384
  // columns, more than 17 billion cells, from a package of a few records. The cap has to act on
  // the area, not on the cells present.
  const std::string package = xlsb_package(data, {}, "Sheet1", "elsewhere/sheet1.bin");
  ASSERT_TRUE(preflight_sheet_package(package).ok());
  auto r = extract_sheet_text(package, "bypass.xlsb");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
}

// What one sheet's texts come to, every cell counted: refused while the
// range is read, with flat memory, rather than after 256 MiB of texts exist.
TEST(ReaderCaps, TextsThatCannotBeRenderedAreRefusedWhileRead) {
  // One 64 KiB shared string in 2,100 cells: 137 MB of references, within
  // what the preflight lets a sheet reference, twice over the texts' budget.
  XlsxBook xlsx;
  xlsx.has_shared = true;
  xlsx.shared_items = "<si><t>" + std::string(64 << 10, 's') + "</t></si>";
  std::string rows;
  // 2,100 cells of 65,536 bytes come to 137,625,600 bytes, although the string is stored once.
  for (int r = 1; r <= 2100; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  xlsx.sheets = {{"S", rows}};
  const std::string shared_refs = xlsx_package(xlsx);
  ASSERT_TRUE(preflight_sheet_package(shared_refs).ok());
  // A 1 KiB text repeated over 16,384 columns and 10 rows of a table
  // without a name, which the preflight does not measure.
  const std::string repeated = ods_package(
      "<table:table><table:table-row table:number-rows-repeated=\"10\"><table:table-cell "
      "table:number-columns-repeated=\"16384\" office:value-type=\"string\"><text:p>" +
      std::string(1024, 'r') + "</text:p></table:table-cell></table:table-row></table:table>");
  ASSERT_TRUE(preflight_sheet_package(repeated).ok());
  for (const std::string* bytes : {&shared_refs, &repeated}) {
    // A child process gives each input its own memory measurement, free of what the test has
    // already allocated. Exit code 0 stands for the lambda returning true, that is, for a refusal
    // of the right kind.
    const ChildCost cost = run_in_child([&] {
      auto r = extract_sheet_text(*bytes, "t");
      return !r.ok() && r.error().kind() == DocumentError::Kind::kSizeLimitExceeded;
    });
    EXPECT_EQ(cost.exit_code, 0) << "not refused as over the limit";
    // The bound of 64 MiB is well under the 131 MiB and 160 MiB the two inputs would expand to, so
    // copying the texts out before refusing would exceed it.
    EXPECT_LT(cost.rss_growth_kib, 64 * 1024) << (bytes == &repeated ? "ODS" : "XLSX");
  }
  // XLS and XLSB sheets are held to the same cap by the reader itself (their
  // preflights would refuse these already).
  const std::string long_text(8000, 'x');
  std::string labels;
  // 17,000 references to 8,000 bytes are 136,000,000 bytes. The row count also fits the 16-bit row
  // field, so the cast loses nothing.
  for (uint32_t r = 0; r < 17000; ++r) labels += label_sst(static_cast<uint16_t>(r), 0, 0);
  const std::string xls = xls_file(xls_stream({{"S", labels}}, sst_record({long_text})));
  std::string isst_cells;
  for (uint32_t r = 0; r < 17000; ++r) {
    std::string d = bin_cell(0);
    le32(d, 0);
    isst_cells += bin_row(r) + biff12(7, d);
  }
  const std::string xlsb = xlsb_package(isst_cells, {long_text});
  for (const std::string* bytes : {&xls, &xlsb}) {
    // Opening succeeds for both; the cap applies when a sheet's range is read. Workbook is used
    // directly so that the preflight does not answer first.
    auto wb = Workbook::open(*bytes);
    ASSERT_TRUE(wb.ok());
    auto range = wb->read_range(wb->sheets()[0].name);
    ASSERT_FALSE(range.ok());
    EXPECT_EQ(range.error().kind, WorkbookError::Kind::kLimit) << range.error().message;
  }
  // Just inside: 16,383 references of 8,192 bytes are 134,209,536 bytes.
  std::string inside_cells;
  for (uint32_t r = 0; r < 16383; ++r) {
    std::string d = bin_cell(0);
    le32(d, 0);
    inside_cells += bin_row(r) + biff12(7, d);
  }
  const std::string inside = xlsb_package(inside_cells, {std::string(8192, 'y')});
  auto wb = Workbook::open(inside);
  ASSERT_TRUE(wb.ok());
  auto range = wb->read_range("Sheet1");
  ASSERT_TRUE(range.ok()) << range.error().message;
  // Each reference is counted in full, though the string exists once in the package. Together with
  // the refusals above, this places the cap between 134,209,536 and 136,000,000 bytes.
  EXPECT_EQ(range->text_bytes(), 16383u * 8192u);
}

TEST(ReaderCaps, UnnamedOdsTablesShareTheWorkbookCellBound) {
  // Each table alone is within a sheet's area; together they pass what the
  // preflight's area pricing admits for a whole workbook.
  const std::string table =
      "<table:table><table:table-row table:number-rows-repeated=\"4500\"><table:table-cell "
      "table:number-columns-repeated=\"1000\" office:value-type=\"float\" office:value=\"1\"/>"
      "</table:table-row></table:table>";
  const std::string two = ods_package(table + table);
  // The preflight has to pass here, or the refusal below would say nothing about the reader's own
  // bound.
  ASSERT_TRUE(preflight_sheet_package(two).ok());
  auto wb = Workbook::open(two);
  // The refusal already comes from opening, since the bound covers the tables of the workbook
  // together: two times 4,500,000 cells is too many.
  ASSERT_FALSE(wb.ok());
  EXPECT_EQ(wb.error().kind, WorkbookError::Kind::kLimit);
  auto one = Workbook::open(ods_package(table));
  ASSERT_TRUE(one.ok()) << one.error().message;
  // Repeats count as stored cells: 4,500 rows of 1,000 columns from a single cell element. One
  // table is accepted, so the limit lies between 4.5 and 9 million cells.
  EXPECT_EQ(one->read_range("")->stored_cells(), 4'500'000u);
}

}  // namespace
}  // namespace vostrel::sheet
