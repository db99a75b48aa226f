// The spreadsheet back-end's slots: formats, texts, errors and the
// structured document.

#include <gtest/gtest.h>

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
  EXPECT_EQ(a->text, "first\n2\t3");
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
  auto r = extract_sheet_text(encrypted.build(), "secret.xlsx");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "xlsx open (secret.xlsx): Cannot detect file format");
}

TEST(SheetExtractor, FinalNameComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"book.xls", "book.xls"}, {"a/b/c.ods", "c.ods"}, {"a/b/", "b"},   {"a/.", "a"},
      {"/", "/"},               {"..", ".."},           {"a/..", "a/.."}, {"", ""},
  };
  for (const auto& [name, last] : cases) EXPECT_EQ(final_name_component(name), last) << name;
}

}  // namespace
}  // namespace vostrel::sheet
