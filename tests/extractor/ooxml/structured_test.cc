// The structured OOXML driver on DOCX packages: the unit, notes and their
// order, parts read once, limits, metadata, the presentation hand-over and
// the fallback wrapper.

#include "extractor/ooxml/structured.h"

#include <gtest/gtest.h>

#include "extractor/ooxml/office_package_builder.h"

namespace vostrel::ooxml {
namespace {

using Kind = DocumentError::Kind;
using testing::para;
using testing::RelEntry;
using testing::word_document;
using testing::word_part;

const std::string kCore =
    "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:title>The Title</dc:title>"
    "<dc:creator>Ann</dc:creator><dcterms:created>2020-02-02T00:00:00Z</dcterms:created></cp:coreProperties>";

// Passes no presentation branch, so the tests that use this helper exercise the Word document path
// alone.
DocResult<Document> structured(const std::string& bytes, const ExtractOptions& options = {}) {
  return extract_structured_ooxml(bytes, nullptr, options);
}

std::vector<std::string> texts(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(b.text);
  return out;
}

TEST(StructuredDocx, OneUnitWithBodyNotesAndMetadata) {
  // Eight relationships give five notes: rId1 and rId7 both name header1.xml and yield one HDR,
  // rId5 points to comments, and rId8 is external. In the expected order footer1.xml precedes
  // footnotes.xml, because "e" sorts before "n" at the fifth letter; the order of the ids plays no
  // part.
  const std::string bytes = testing::docx_package(
      word_document(para("Body text")),
      {{"rId1", "header", "header1.xml"},
       {"rId2", "footer", "footer1.xml"},
       {"rId3", "footnotes", "footnotes.xml"},
       {"rId4", "endnotes", "endnotes.xml"},
       {"rId5", "comments", "comments.xml"},
       {"rId6", "header", "header2.xml"},  // the same header part under two ids is read once
       {"rId7", "header", "header1.xml"},
       {"rId8", "header", "https://example.com/h.xml", true}},
      {{"word/header1.xml", word_part("w:hdr", para("HDR"))},
       {"word/header2.xml", word_part("w:hdr", para("HDR2"))},
       {"word/footer1.xml", word_part("w:ftr", para("FTR"))},
       {"word/footnotes.xml", word_part("w:footnotes", "<w:footnote>" + para("FN") + "</w:footnote>")},
       {"word/endnotes.xml", word_part("w:endnotes", "<w:endnote>" + para("EN") + "</w:endnote>")},
       {"word/comments.xml", word_part("w:comments", "<w:comment>" + para("SECRET") + "</w:comment>")},
       {"docProps/core.xml", kCore}});
  auto doc = structured(bytes);
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_EQ(doc->parser, "ooxml_relationships");
  EXPECT_EQ(doc->capabilities,
            (std::vector<std::string>{"text", "markdown", "table_cells", "images", "image_references", "notes"}));
  // Metadata is optional, so the test must stop here if it is missing, before the fields are read
  // through it.
  ASSERT_TRUE(doc->metadata.has_value());
  EXPECT_EQ(doc->metadata->title, "The Title");
  EXPECT_EQ(doc->metadata->author, "Ann");
  EXPECT_EQ(doc->metadata->created, "2020-02-02T00:00:00Z");
  ASSERT_EQ(doc->units.size(), 1u);
  const Unit& unit = doc->units[0];
  EXPECT_EQ(unit.id, "document-1");
  EXPECT_EQ(unit.kind, "document");
  EXPECT_EQ(unit.index, 1u);
  EXPECT_EQ(texts(unit.blocks), std::vector<std::string>{"Body text"});
  // Targets in byte order; comments and external parts are never read.
  EXPECT_EQ(texts(unit.notes), (std::vector<std::string>{"EN", "FTR", "FN", "HDR", "HDR2"}));
  EXPECT_EQ(doc->markdown.find("SECRET"), std::string::npos);
  EXPECT_NE(doc->markdown.find("Body text"), std::string::npos);
  EXPECT_TRUE(doc->diagnostics.empty());
}

TEST(StructuredDocx, NoCorePropertiesNoMetadata) {
  auto doc = structured(testing::docx_package(word_document(para("x"))));
  ASSERT_TRUE(doc.ok());
  // Without docProps/core.xml the metadata is absent altogether, not present with empty fields.
  EXPECT_FALSE(doc->metadata.has_value());
}

TEST(StructuredDocx, ParserErrorsOfTheStructuredPath) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* detail;
  };
  // A missing relationship part is fine, but a relationship that names a missing part is not:
  // footer9.xml is declared and never packed. "../../f.xml" climbs above the package root from
  // word. The last case has an empty body, so its error can only come from the core properties.
  const Case cases[] = {
      {"not a zip", "plain bytes", "invalid_ooxml"},
      {"no document part", testing::office_zip({{"docProps/core.xml", kCore}}), "missing_package_part"},
      {"nested table",
       testing::docx_package(word_document("<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc>" + para("in") +
                                           "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>")),
       "nested_table_structure_unavailable"},
      {"named note part absent", testing::docx_package(word_document(para("x")), {{"rId1", "footer", "footer9.xml"}}),
       "missing_package_part"},
      {"escaping relationship", testing::docx_package(word_document(para("x")), {{"rId1", "footer", "../../f.xml"}}),
       "package_path_escape"},
      {"core properties not UTF-8",
       testing::office_zip({{"docProps/core.xml", "caf\xe9"}, {"word/document.xml", word_document("")}}),
       "invalid_xml_utf8"},
  };
  for (const Case& c : cases) {
    auto doc = structured(c.bytes);
    ASSERT_FALSE(doc.ok()) << c.what;
    // All these failures share one kind, the one that makes structured_or_plain fall back to plain
    // text; the detail tells them apart.
    EXPECT_EQ(doc.error().kind(), Kind::kNativeParserError) << c.what;
    EXPECT_EQ(doc.error().detail(), c.detail) << c.what;
  }
}

TEST(StructuredDocx, BlockTotalCoversBodyAndNotes) {
  ExtractOptions options;
  options.limits.max_blocks = 3;
  // Two body paragraphs and one in the footer make exactly 3 blocks, which the limit still allows.
  // The next package has 2 + 2 = 4, and neither part passes the limit alone, so only a shared
  // count can refuse it.
  const std::string fits = testing::docx_package(word_document(para("1") + para("2")), {{"rId1", "footer", "footer1.xml"}},
                                                 {{"word/footer1.xml", word_part("w:ftr", para("3"))}});
  EXPECT_TRUE(structured(fits, options).ok());
  const std::string over = testing::docx_package(word_document(para("1") + para("2")), {{"rId1", "footer", "footer1.xml"}},
                                                 {{"word/footer1.xml", word_part("w:ftr", para("3") + para("4"))}});
  auto doc = structured(over, options);
  ASSERT_FALSE(doc.ok());
  // A limit has its own kind, not the parser error kind, so structured_or_plain passes it on
  // instead of trying the plain path.
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(StructuredDocx, InflatingDocumentPartFailsWithTheSizeLimit) {
  ExtractOptions options;
  options.limits.max_expanded_bytes = 1 << 20;
  // 4 << 20 is 4,194,304 spaces, four times the 1,048,576 bytes allowed for expanded parts.
  const std::string bomb = testing::docx_package(word_document(std::string(4u << 20, ' ')));
  auto doc = structured(bomb, options);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().kind(), Kind::kSizeLimitExceeded);
  // The expansion budget covers all parts of the document together.
  options.limits.max_expanded_bytes = 3000;
  // The runs of spaces are 1000 and 2500 bytes, 3500 together before any markup is counted. Each
  // is under 3000 alone, so the failure depends on the footer being charged to what the body left
  // of the budget.
  const std::string two = testing::docx_package(word_document(std::string(1000, ' ') + para("x")),
                                                {{"rId1", "footer", "footer1.xml"}},
                                                {{"word/footer1.xml", word_part("w:ftr", std::string(2500, ' '))}});
  auto both = structured(two, options);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(StructuredDocx, PresentationBranchGetsTheCommonStart) {
  // The package has no word/document.xml, which would be an error on the Word path; here the
  // branch takes over and the extraction succeeds.
  const std::string bytes = testing::office_zip({{"docProps/core.xml", kCore}, {"ppt/presentation.xml", "<p/>"}});
  bool called = false;
  // The branch receives the document with parser and metadata already filled in and returns it
  // unchanged. The checks below therefore see what the driver set before the hand-over, and the
  // empty units show that it adds none itself.
  const PresentationBranch branch = [&](const zip::Archive& archive, Document doc, const ExtractOptions&) {
    called = true;
    EXPECT_TRUE(archive.find("ppt/presentation.xml").has_value());
    return DocResult<Document>(std::move(doc));
  };
  auto doc = extract_structured_ooxml(bytes, &branch, ExtractOptions{});
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(called);
  EXPECT_EQ(doc->parser, "ooxml_relationships");
  EXPECT_EQ(doc->metadata->title, "The Title");
  EXPECT_TRUE(doc->units.empty());
}

TEST(StructuredOrPlain, FallsBackOnlyOnParserErrors) {
  // Counts how often the plain path runs, since a result alone would not show a needless run.
  int plain_runs = 0;
  auto plain = [&]() -> DocResult<ExtractedText> {
    ++plain_runs;
    return ExtractedText{"plain", "# plain", Metadata{"T", std::nullopt, std::nullopt}};
  };
  // After a parser error the plain result supplies text, markdown and metadata. The document is
  // marked partial, carries one diagnostic without a location, and names no parser.
  auto fallback = structured_or_plain(unexpected(DocumentError::native_parser_error("x")), plain, 1 << 20);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback->plain_text, "plain");
  EXPECT_EQ(fallback->markdown, "# plain");
  EXPECT_EQ(fallback->metadata->title, "T");
  EXPECT_EQ(fallback->status, "partial");
  ASSERT_EQ(fallback->diagnostics.size(), 1u);
  EXPECT_EQ(fallback->diagnostics[0].code, "ooxml_structure_fallback");
  EXPECT_FALSE(fallback->diagnostics[0].location.has_value());
  EXPECT_TRUE(fallback->parser.empty());

  // A size limit comes back unchanged and the plain path is not run.
  auto limit = structured_or_plain(doc_error(Kind::kSizeLimitExceeded), plain, 1 << 20);
  ASSERT_FALSE(limit.ok());
  EXPECT_EQ(limit.error().kind(), Kind::kSizeLimitExceeded);
  // "plain" is 5 bytes and "# plain" is 7. Each fits under the cap of 10 but together they make
  // 12, so the cap has to cover more than one of the fields.
  auto small = structured_or_plain(unexpected(DocumentError::native_parser_error("x")), plain, 10);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().kind(), Kind::kSizeLimitExceeded);
  // The runs are the first call and the one with the small cap, which is refused only after the
  // plain text exists.
  EXPECT_EQ(plain_runs, 2);
}

}  // namespace
}  // namespace vostrel::ooxml
