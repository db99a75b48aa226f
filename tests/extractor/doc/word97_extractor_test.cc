// The DOC back-end: its Markdown and plain text, its errors, LibreOffice
// documents, and what the driver makes of them.

#include "extractor/doc/word97_extractor.h"

#include <gtest/gtest.h>

#include "engine/driver.h"
#include "extractor/doc/word_builder.h"
#include "extractor/registry.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::doc {
namespace {

using Kind = DocumentError::Kind;

std::string fixture(const char* name) { return testing::read_file(testing::fixtures_dir() / "extractor/doc" / name); }

// Builds a one-piece UTF-16 Word file. Leaving `ccp` at its zero default makes `build_word` count
// the whole text as the main story; when lengths are given they must follow the order of the
// stories in the text and add up to its size, since the stories lie end to end.
std::string word_with(std::u16string text, std::array<uint32_t, 8> ccp = {}) {
  testing::WordPlan plan;
  plan.pieces.push_back({std::move(text), false});
  plan.ccp = ccp;
  return testing::build_word(plan);
}

TEST(DocPlainText, MarkdownMarksAreStripped) {
  struct Case {
    const char* md;
    const char* text;
  };
  // The near misses matter as much as the hits: seven hashes, a hash without a space and a hash
  // followed by a tab are not headings and stay as they are. In the fourth case five lines become
  // three: the bare `###` and the two three-dash lines leave just one blank line, while `----` and
  // `- - -` survive.
  const Case cases[] = {
      {"# Title\n\nText", "Title\n\nText"},
      {"###### six\n####### seven", "six\n####### seven"},
      {"#word\n## two  spaces", "#word\ntwo  spaces"},
      {"###\n---\n  ---  \n----\n- - -", "\n----\n- - -"},
      {"   indented\n\t# tabbed heading", "   indented\ntabbed heading"},
      {"**bold** and [link](x) | pipes |", "**bold** and [link](x) | pipes |"},
      {"line\r\nnext\r\n", "line\nnext"},
      {"#\ttab after marks", "#\ttab after marks"},
  };
  for (const Case& c : cases) EXPECT_EQ(doc_markdown_to_text(c.md), c.text) << c.md;
}

// The lengths cut the 19 characters into a blank main text (3), "A note" (7), a blank header (3)
// and "B end" (6). Blank texts must add neither content nor separators, so the result starts
// directly with the footnote and holds one blank line between the two notes.
TEST(Word97Extractor, JoinsBodyAndFurtherTexts) {
  // main, footnotes, headers, macros, comments, endnotes, text boxes, header text boxes
  auto r = Word97Extractor().extract(word_with(u"\r \rA note\r  \rB end\r", {3, 7, 3, 0, 0, 6, 0, 0}), "x.doc");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->markdown, "A note\n\nB end");
  EXPECT_EQ(r->text, "A note\n\nB end");
  EXPECT_FALSE(r->metadata.has_value());
  auto plain = Word97Extractor().extract_plain(word_with(u"\r \rA note\r  \rB end\r", {3, 7, 3, 0, 0, 6, 0, 0}), "x");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->markdown, r->markdown);
}

// Paragraphs of spaces, a tab or a lone picture character (0x01) hold no readable text. The file
// itself is well formed, so the error is `kNoTextLayer` and not the parser error of the next test.
TEST(Word97Extractor, BlankDocumentHasNoTextLayer) {
  auto r = Word97Extractor().extract(word_with(u"\r  \r\t\r\x01\r"), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::kNoTextLayer);
}

TEST(Word97Extractor, ReaderErrorsCarryTheTag) {
  auto r = Word97Extractor().extract("not a compound file", "x");
  ASSERT_FALSE(r.ok());
  // The back-end puts `doc: ` before the reader's own message, so a change to the wording in the
  // reader breaks this check too.
  EXPECT_EQ(r.error().kind(), Kind::kNativeParserError);
  EXPECT_TRUE(r.error().detail().starts_with("doc: not a compound file: ")) << r.error().detail();
}

TEST(Word97Extractor, LibreOfficeDocuments) {
  auto plain = Word97Extractor().extract(fixture("libreoffice.doc"), "x");
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_EQ(plain->markdown,
            "# Intro\n\nPlain bold and italic words.\n\n## Sub\n\n"
            "| Wide |  |\n| --- | --- |\n| Tall | b |\n|  | d |\n\n"
            "First picture:\n\nSecond picture:\n\nThe end.\n\nHDR\n\nFTR");
  // Plain text differs from the Markdown only in the heading marks. Table rows keep their pipes,
  // and the `| --- | --- |` row stays because it is not a line of three dashes alone.
  EXPECT_EQ(plain->text,
            "Intro\n\nPlain bold and italic words.\n\nSub\n\n"
            "| Wide |  |\n| --- | --- |\n| Tall | b |\n|  | d |\n\n"
            "First picture:\n\nSecond picture:\n\nThe end.\n\nHDR\n\nFTR");
  auto rich = Word97Extractor().extract(fixture("libreoffice-rich.doc"), "x");
  ASSERT_TRUE(rich.ok()) << rich.error().to_string();
  // Both notes come after the body and before the header and footer, the order in which the reader
  // lists its further texts.
  EXPECT_EQ(rich->markdown,
            "# Legacy Title\n\nFirst paragraph with a note and café, naïve, €uro.\n\n## Second Heading\n\n"
            "Page 1 of the document.\n\n| r1c1 | r1c2 |\n| --- | --- |\n| r2c1 | r2c2 |\n\n"
            "Ελληνικά и русский текст.\n\nEndnote here.\n\n"
            "Footnote body\n\nEndnote body\n\nRunning header\n\nPage footer");
}

// User styles with Greek names based on the built-in headings, as LibreOffice
// writes them (made by make_greek_styles.sh).
TEST(Word97Extractor, HeadingsFromStylesBasedOnHeadings) {
  auto r = Word97Extractor().extract(fixture("greek-styles.doc"), "x");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->markdown, "# Εισαγωγή\n\nΠρώτο κείμενο.\n\n## Λεπτομέρειες\n\n## Βαθύτερα\n\nΤέλος.");
  EXPECT_EQ(r->text, "Εισαγωγή\n\nΠρώτο κείμενο.\n\nΛεπτομέρειες\n\nΒαθύτερα\n\nΤέλος.");
}

TEST(Word97Extractor, StructuredSlotIsAOneUnitTextDocument) {
  auto doc = Word97Extractor().extract_structured(fixture("libreoffice.doc"), "x.doc", ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_TRUE(doc->parser.empty());
  ASSERT_EQ(doc->units.size(), 1u);
  EXPECT_EQ(doc->units[0].blocks.size(), 1u);
  EXPECT_TRUE(doc->plain_text.starts_with("Intro\n\n"));
  ExtractOptions small;
  // The extracted text is longer than 100 bytes, so it must be refused as a whole and not cut to
  // fit.
  small.limits.max_output_bytes = 100;
  auto over = Word97Extractor().extract_structured(fixture("libreoffice.doc"), "x.doc", small);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind(), Kind::kSizeLimitExceeded);
}

TEST(Word97Extractor, DriverMarksTheDocumentAsLegacyText) {
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  const std::string bytes = fixture("libreoffice-rich.doc");
  auto doc = engine::extract_document(bytes, "letters/rich.doc", blake3_hex(bytes), registry, ExtractOptions{});
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  EXPECT_EQ(doc->format, "doc");
  EXPECT_EQ(doc->parser, "legacy_text");
  // Exactly one diagnostic is expected: lost structure is reported, yet it must not count as lost
  // content.
  ASSERT_EQ(doc->diagnostics.size(), 1u);
  EXPECT_EQ(doc->diagnostics[0].code, "structure_unavailable");
  EXPECT_FALSE(has_content_loss(doc->diagnostics));
  EXPECT_NE(doc->plain_text.find("Footnote body"), std::string::npos);
  // A Word file without an extension is found by its content.
  auto bare = engine::extract_document(bytes, "letters/rich", blake3_hex(bytes), registry, ExtractOptions{});
  ASSERT_TRUE(bare.ok()) << bare.error().to_string();
  EXPECT_EQ(bare->format, "doc");
}

}  // namespace
}  // namespace vostrel::doc
