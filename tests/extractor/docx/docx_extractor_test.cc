// The DOCX back-end on documents made by python-docx, LibreOffice and
// pandoc, its fallback to the plain reading, and the driver's view.

#include "extractor/docx/docx_extractor.h"

#include <gtest/gtest.h>

#include "engine/driver.h"
#include "extractor/docx/docx_text.h"
#include "extractor/ooxml/office_package_builder.h"
#include "extractor/registry.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::docx {
namespace {

using Kind = DocumentError::Kind;
using testing::para;

// Runs stored fixtures and packages built in memory through the DOCX back-end's structured and
// plain readings and through the driver, then compares blocks, Markdown, diagnostics and errors.
// `structured` supplies most documents, and `block_texts` and `codes` reduce them to string lists
// that one comparison can check for content, order and length. A recurring distinction is that a
// structure the reader can't follow yields a partial document with a diagnostic, while a broken
// size limit stays an error.
std::string fixture(const char* name) { return testing::read_file(testing::fixtures_dir() / "extractor/docx" / name); }

// Uses EXPECT because ASSERT needs a function returning void. After a failed reading the caller
// gets an empty Document, so tests check the number of units or use at() before they look inside.
// The doubled extension has the "{path}.{candidate}" form in which the driver names inputs to
// back-ends. The error text is only built when the expectation fails, so error() isn't called on a
// good result.
Document structured(const std::string& bytes, const ExtractOptions& options = {}) {
  auto doc = DocxExtractor().extract_structured(bytes, "a.docx.docx", options);
  EXPECT_TRUE(doc.ok()) << doc.error().to_string();
  return doc.ok() ? std::move(*doc) : Document{};
}

// A block that isn't a paragraph shows as its kind in brackets, so a table becomes "[table]" and
// one list checks both the texts and where tables and images stand among them.
std::vector<std::string> block_texts(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(b.kind == "paragraph" ? b.text : "[" + b.kind + "]");
  return out;
}

// Keeps the order and any repeats of the diagnostics, so comparing with a list also catches an
// extra or a second code.
std::vector<std::string> codes(const Document& doc) {
  std::vector<std::string> out;
  for (const Diagnostic& d : doc.diagnostics) out.push_back(d.code);
  return out;
}

// Compared as a whole vector, so the order matters too. A fallback document has only the first two
// entries.
const std::vector<std::string> kCapabilities = {"text", "markdown", "table_cells", "images", "image_references", "notes"};

// python-docx and LibreOffice write the same document differently; both
// give the same blocks.
TEST(DocxExtractor, StructureOfPythonDocxAndLibreOfficeDocuments) {
  for (const char* name : {"python-docx.docx", "libreoffice.docx"}) {
    SCOPED_TRACE(name);
    const Document doc = structured(fixture(name));
    EXPECT_EQ(doc.parser, "ooxml_relationships");
    EXPECT_EQ(doc.capabilities, kCapabilities);
    ASSERT_TRUE(doc.metadata.has_value());
    EXPECT_EQ(doc.metadata->title, "Word Fixture");
    EXPECT_EQ(doc.metadata->author, "Fixture Author");
    ASSERT_EQ(doc.units.size(), 1u);
    const Unit& unit = doc.units[0];
    // The indexes used below follow from this list: 0 to 2 are text, 3 is the table, and 5 and 7
    // are the two pictures.
    EXPECT_EQ(block_texts(unit.blocks),
              (std::vector<std::string>{"Intro", "Plain bold and italic words.", "Sub", "[table]", "First picture:",
                                        "[image]", "Second picture:", "[image]", "The end."}));
    EXPECT_EQ(unit.blocks[0].heading_level, 1);
    EXPECT_EQ(unit.blocks[1].heading_level, 0);
    EXPECT_EQ(unit.blocks[2].heading_level, 2);

    const Block& table = unit.blocks[3];
    ASSERT_EQ(table.rows.size(), 3u);
    // A grid like PPTX and HWPX tables: spanning cells keep their spans,
    // covered positions hold empty cells.
    ASSERT_EQ(table.rows[0].size(), 2u);
    EXPECT_EQ(table.rows[0][0].text, "Wide");
    EXPECT_EQ(table.rows[0][0].colspan, 2u);
    // The position covered by "Wide" is compared with a default cell, not just checked for empty
    // text. The same goes for the position under "Tall" in the last row.
    EXPECT_EQ(table.rows[0][1], BlockCell{});
    ASSERT_EQ(table.rows[1].size(), 2u);
    EXPECT_EQ(table.rows[1][0].text, "Tall");
    EXPECT_EQ(table.rows[1][0].rowspan, 2u);
    ASSERT_EQ(table.rows[2].size(), 2u);
    EXPECT_EQ(table.rows[2][0], BlockCell{});
    EXPECT_EQ(table.rows[2][1].text, "d");

    // One asset for the picture used twice, referenced by both image blocks.
    ASSERT_EQ(doc.assets.size(), 1u);
    EXPECT_EQ(doc.assets[0].mime_type, "image/png");
    EXPECT_EQ(doc.assets[0].width, 8u);
    // The link from block to picture is the asset id held in the block's first inline, and the
    // Markdown uses the same id in its asset: target.
    EXPECT_EQ(unit.blocks[5].inlines.at(0).asset_id, doc.assets[0].id);
    EXPECT_EQ(unit.blocks[7].inlines.at(0).asset_id, doc.assets[0].id);
    EXPECT_NE(doc.markdown.find("![](asset:" + doc.assets[0].id + ")"), std::string::npos);

    // Notes in the byte order of their parts: word/footer1.xml, word/header1.xml.
    EXPECT_EQ(block_texts(unit.notes), (std::vector<std::string>{"FTR", "HDR"}));
    EXPECT_TRUE(codes(doc).empty());
  }
}

TEST(DocxExtractor, PandocDocumentWithFootnoteAndComments) {
  const Document doc = structured(fixture("pandoc.docx"));
  EXPECT_EQ(doc.parser, "ooxml_relationships");
  ASSERT_EQ(doc.units.size(), 1u);
  const Unit& unit = doc.units[0];
  // Blocks 0 and 1 are read by index just below, so the test must stop here if the document came
  // back too short.
  ASSERT_GE(unit.blocks.size(), 4u);
  EXPECT_EQ(unit.blocks[0].text, "Pandoc Title");
  EXPECT_EQ(unit.blocks[0].heading_level, 1);
  EXPECT_EQ(unit.blocks[1].text, "Some emphasis and strength.");
  // The table is looked up by kind, since its position among the blocks isn't part of what is
  // tested. The pointer refers into `doc`, which outlives it.
  const Block* table = nullptr;
  for (const Block& b : unit.blocks) {
    if (b.kind == "table") table = &b;
    if (b.text == "Second level") {
      EXPECT_EQ(b.heading_level, 2);
    }
  }
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 3u);
  EXPECT_EQ(table->rows[0][0].text, "Name");
  // A cell's text holds the bare pipe. Escaping it is a matter for the Markdown alone.
  EXPECT_EQ(table->rows[2][0].text, "b|c");
  // The notes are joined into one string because only the presence of the footnote text matters
  // here, not which note block holds it.
  std::string notes;
  for (const Block& b : unit.notes) notes += b.text + "\n";
  EXPECT_NE(notes.find("The footnote text."), std::string::npos) << notes;
  EXPECT_TRUE(codes(doc).empty());
}

TEST(DocxExtractor, LibreOfficeTextBoxKeepsTheChoiceBranchOnly) {
  const Document doc = structured(fixture("libreoffice-textbox.docx"));
  EXPECT_EQ(doc.parser, "ooxml_relationships");
  const std::vector<std::string> texts = block_texts(doc.units.at(0).blocks);
  // A text box can be stored twice, once in a Choice branch and once in a Fallback branch for
  // older readers. Taking both would make this count 2, and dropping the box would make it 0.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Inside the box"), 1) << doc.markdown;
  auto plain = DocxExtractor().extract(fixture("libreoffice-textbox.docx"), "x");
  ASSERT_TRUE(plain.ok());
  // The text-box paragraph comes before the paragraph that holds it.
  EXPECT_EQ(plain->text, "Boxes\nInside the box\nBefore the box. After the box.");
}

TEST(DocxExtractor, PlainReadingOfTheFixtures) {
  auto r = DocxExtractor().extract(fixture("python-docx.docx"), "a.docx");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Pictures leave nothing in this reading, and positions covered by a span add no tab, so the
  // last table row is just "d". The header comes before the footer here, whereas the notes of the
  // structured reading list FTR first.
  EXPECT_EQ(r->text,
            "Intro\nPlain bold and italic words.\nSub\nWide\nTall\tb\nd\nFirst picture:\nSecond picture:\nThe end.\n"
            "HDR\nFTR");
  // Unlike the text, the Markdown keeps an empty cell for each covered position, so all rows have
  // two columns. Headings and tables are set off by blank lines, while neighbouring plain
  // paragraphs are separated by a single newline.
  EXPECT_EQ(r->markdown,
            "# Intro\n\nPlain **bold** and *italic* words.\n\n## Sub\n\n"
            "| Wide |  |\n| --- | --- |\n| Tall | b |\n|  | d |\n\n"
            "First picture:\nSecond picture:\nThe end.\nHDR\nFTR");
  EXPECT_EQ(r->metadata->title, "Word Fixture");
  // Both entry points for the plain reading must give the same Markdown.
  auto plain = DocxExtractor().extract_plain(fixture("python-docx.docx"), "a.docx");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->markdown, r->markdown);
}

// Style identifiers as Word in Korean, Chinese and Japanese writes them:
// both readings take the levels from the style names and based-on styles.
TEST(DocxExtractor, HeadingsFromLocalizedStyleNames) {
  const std::string bytes = fixture("localized-headings.docx");
  const Document doc = structured(bytes);
  ASSERT_EQ(doc.units.size(), 1u);
  // Pairing each text with its level lets one comparison show a wrong level, a lost paragraph or a
  // changed order.
  std::vector<std::pair<std::string, int>> levels;
  for (const Block& b : doc.units[0].blocks) levels.emplace_back(b.text, b.heading_level);
  EXPECT_EQ(levels, (std::vector<std::pair<std::string, int>>{
                        {"보고서", 1}, {"개요", 1}, {"본문 첫 문단.", 0}, {"세부 사항", 2}, {"사용자 제목", 2}, {"끝 문단.", 0}}));
  auto plain = DocxExtractor().extract_plain(bytes, "a.docx");
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_EQ(plain->markdown, "# 보고서\n\n# 개요\n\n본문 첫 문단.\n\n## 세부 사항\n\n## 사용자 제목\n\n끝 문단.");
}

// The styles part is read only for identifiers that do not map by
// themselves, and then counts against the expansion limits like any part.
TEST(DocxExtractor, TheStylesPartIsReadWhenNeededAndWithinTheLimits) {
  // The padding makes this part 2 MiB once expanded, twice the 1 MiB limit set below, so merely
  // reading it is enough to exceed the limit.
  const std::string styles = "<w:styles>" + std::string(2u << 20, ' ') +
                             "<w:style w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style></w:styles>";
  // Only the style identifier varies between packages, so a different result can only come from
  // whether the styles part had to be read.
  const auto package = [&](std::string_view style_id) {
    return testing::docx_package(
        testing::word_document("<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style_id) + "\"/></w:pPr>"
                               "<w:r><w:t>Head</w:t></w:r></w:p>"),
        {}, {{"word/styles.xml", styles}});
  };
  ExtractOptions small;
  small.limits.max_expanded_bytes = 1 << 20;
  // "Heading1" gives level 1 by itself, so the oversized part stays unread and the small limit is
  // kept.
  auto mapped = DocxExtractor().extract_structured(package("Heading1"), "x", small);
  ASSERT_TRUE(mapped.ok()) << mapped.error().to_string();
  EXPECT_EQ(mapped->units.at(0).blocks.at(0).heading_level, 1);
  // "1" says nothing about a level without the styles part, so the reader has to expand it and
  // runs into the limit. It must report that, not return the paragraph as plain text.
  auto needed = DocxExtractor().extract_structured(package("1"), "x", small);
  ASSERT_FALSE(needed.ok());
  EXPECT_EQ(needed.error().kind(), Kind::kSizeLimitExceeded);
  // With the default limits the same package works: "1" leads to the name "heading 1" and so to
  // level 1.
  EXPECT_EQ(structured(package("1")).units.at(0).blocks.at(0).heading_level, 1);

  // The second argument is the expansion budget, so the plain reading is put through the same two
  // cases as the structured one.
  auto plain_mapped = extract_docx_text(package("Heading1"), 1 << 20);
  ASSERT_TRUE(plain_mapped.ok()) << plain_mapped.error().to_string();
  EXPECT_EQ(plain_mapped->markdown, "# Head");
  auto plain_needed = extract_docx_text(package("1"), 1 << 20);
  ASSERT_FALSE(plain_needed.ok());
  EXPECT_EQ(plain_needed.error().kind(), Kind::kSizeLimitExceeded);
  EXPECT_EQ(DocxExtractor().extract_plain(package("1"), "x")->markdown, "# Head");
}

// Merged cells take the table grid in both readings, so every row has the
// header's columns; a span past the grid ends at the grid.
TEST(DocxExtractor, SpannedCellsKeepTheirColumns) {
  const std::string bytes = fixture("spanned-table.docx");
  const Document doc = structured(bytes);
  EXPECT_TRUE(codes(doc).empty());
  // Each row writes all three columns: "Total" spans two and is followed by one empty cell, "Note"
  // spans three and is followed by two.
  EXPECT_EQ(doc.markdown,
            "Revenue\n\n|Year|Month|Revenue|\n|---|---|---|\n|2024|Jan|$134|\n||Feb|$150|\n|Total||$284|\n|Note|||"
            "\n\nAfter the table.");
  const Block& table = doc.units.at(0).blocks.at(1);
  ASSERT_EQ(table.rows.size(), 5u);
  // Covered positions count as cells, so the row size is the grid width of 3 even in the last row,
  // where a single cell fills the row.
  for (const auto& row : table.rows) EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(table.rows[1][0].rowspan, 2u);
  EXPECT_EQ(table.rows[3][0].colspan, 2u);
  EXPECT_EQ(table.rows[4][0].colspan, 3u);
  auto plain = DocxExtractor().extract_plain(bytes, "a.docx");
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  // Same columns as the structured Markdown above, but this writer puts spaces around the cell
  // contents.
  EXPECT_EQ(plain->markdown,
            "Revenue\n\n| Year | Month | Revenue |\n| --- | --- | --- |\n| 2024 | Jan | $134 |\n|  | Feb | $150 |\n"
            "| Total |  | $284 |\n| Note |  |  |\n\nAfter the table.");
}

TEST(DocxExtractor, FallsBackToThePlainReading) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* contains;
  };
  // The structured reading gives up for different reasons here: a table within a table, damage to
  // the ZIP directory, and bad XML in a part other than the body. In each case the body text must
  // survive.
  const Case cases[] = {
      {"nested table", fixture("nested-table.docx"), "inner text"},
      {"cut central directory", fixture("cut-directory.docx"), "Plain bold and italic words."},
      {"no end record", fixture("no-end-record.docx"), "Plain bold and italic words."},
      {"malformed header part",
       testing::docx_package(testing::word_document(para("kept body")), {{"rId1", "header", "header1.xml"}},
                             {{"word/header1.xml", "<w:hdr><w:p></w:hdr>"}}),
       "kept body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document doc = structured(c.bytes);
    // The back-end leaves the parser name empty on fallback. In the driver test below the same
    // kind of document comes out as "legacy_text".
    EXPECT_TRUE(doc.parser.empty());
    EXPECT_EQ(doc.capabilities, (std::vector<std::string>{"text", "markdown"}));
    EXPECT_EQ(codes(doc), std::vector<std::string>{"ooxml_structure_fallback"});
    EXPECT_EQ(doc.status, "partial");
    ASSERT_EQ(doc.units.size(), 1u);
    EXPECT_NE(doc.plain_text.find(c.contains), std::string::npos) << doc.plain_text;
  }
  // Without word/document.xml the fallback reads the further parts; with none
  // holding text there is no text layer.
  const Document headers = structured(
      testing::office_zip({{"word/header1.xml", testing::word_part("w:hdr", "<w:p><w:r><w:t>head</w:t></w:r></w:p>")}}));
  // A package without a body still reports the fallback, and its header text becomes the
  // document's text.
  EXPECT_EQ(codes(headers), std::vector<std::string>{"ooxml_structure_fallback"});
  EXPECT_EQ(headers.plain_text, "head");
  auto none = DocxExtractor().extract_structured(testing::office_zip({{"docProps/core.xml", "<c/>"}}), "x", {});
  // With no text to return, the fallback ends in an error, not in an empty partial document.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), DocumentError::Kind::kNoTextLayer);
}

TEST(DocxExtractor, SizeLimitsAreNotFallenBackFrom) {
  ExtractOptions options;
  // The fixture has nine body blocks, as the first test lists them, so a limit of five is passed
  // partway through.
  options.limits.max_blocks = 5;
  auto many = DocxExtractor().extract_structured(fixture("python-docx.docx"), "x", options);
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().kind(), Kind::kSizeLimitExceeded);
  ExtractOptions small;
  // 1 MiB, against bodies of 8 MiB and 2 MiB of spaces. The size that counts is the expanded one.
  small.limits.max_expanded_bytes = 1 << 20;
  auto bomb = DocxExtractor().extract_structured(
      testing::docx_package(testing::word_document(std::string(8u << 20, ' '))), "x", small);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().kind(), Kind::kSizeLimitExceeded);
  // The fallback reading is held to the same expansion limit.
  auto nested_bomb = DocxExtractor().extract_structured(
      testing::docx_package(testing::word_document("<w:tbl><w:tr><w:tc><w:tbl>" + std::string(2u << 20, ' ') +
                                                   "</w:tbl></w:tc></w:tr></w:tbl>")),
      "x", small);
  // A nested table alone would lead to a partial document, as in the fallback test. The padding
  // must turn that into a size error.
  ASSERT_FALSE(nested_bomb.ok());
  EXPECT_EQ(nested_bomb.error().kind(), Kind::kSizeLimitExceeded);
}

// Through the driver with the real registry, as the commands run it.
TEST(DocxExtractor, DriverGivesStructuredAndFallbackDocuments) {
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  // Passes the hash of the same bytes along with them, and uses default options, so the cases
  // differ only in content and name.
  auto run = [&](const std::string& bytes, const char* path) {
    return engine::extract_document(bytes, path, blake3_hex(bytes), registry, ExtractOptions{});
  };
  auto doc = run(fixture("libreoffice.docx"), "dir/libreoffice.docx");
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_EQ(doc->format, "docx");
  EXPECT_EQ(doc->parser, "ooxml_relationships");
  EXPECT_EQ(doc->assets.size(), 1u);
  EXPECT_FALSE(doc->units[0].blocks[0].id.empty());
  // A DOCX named .doc is still read as DOCX.
  auto misnamed = run(fixture("pandoc.docx"), "memo.doc");
  ASSERT_TRUE(misnamed.ok()) << misnamed.error().to_string();
  EXPECT_EQ(misnamed->format, "docx");
  auto fallback = run(fixture("nested-table.docx"), "nested.docx");
  ASSERT_TRUE(fallback.ok()) << fallback.error().to_string();
  EXPECT_EQ(fallback->parser, "legacy_text");
  // The first code comes from the back-end, which reports it alone when called directly. The
  // second appears only on the way through the driver.
  EXPECT_EQ(codes(*fallback), (std::vector<std::string>{"ooxml_structure_fallback", "structure_unavailable"}));
  EXPECT_NE(fallback->plain_text.find("inner text"), std::string::npos);
  // A central directory cut in half: the plain reading through the lenient ZIP reader.
  auto cut = run(fixture("cut-directory.docx"), "cut.docx");
  ASSERT_TRUE(cut.ok()) << cut.error().to_string();
  EXPECT_EQ(codes(*cut), (std::vector<std::string>{"ooxml_structure_fallback", "structure_unavailable"}));
  EXPECT_NE(cut->plain_text.find("Plain bold and italic words."), std::string::npos);
  // Without an end record at all the document probe refuses the package first.
  auto no_end = run(fixture("no-end-record.docx"), "no-end.docx");
  // The back-end can read this file when called directly, as the "no end record" case shows.
  // Through the driver the error comes first, so no fallback takes place.
  ASSERT_FALSE(no_end.ok());
  EXPECT_EQ(no_end.error().to_string(), "native_parser_error: invalid_zip");
}

}  // namespace
}  // namespace vostrel::docx
