// The text operations: the reader path with its limits and the structured
// detour, paragraph font sizes, and the two plain-text fallbacks.

#include <gtest/gtest.h>

#include "extractor/hwp/font_sizes.h"
#include "extractor/hwp/hwp5_format.h"
#include "extractor/hwp/hwp5_text.h"
#include "extractor/hwp/hwp_builders.h"
#include "extractor/hwp/hwp_extractors.h"
#include "extractor/hwp/hwpx_text.h"
#include "extractor/hwp/structured.h"
#include "extractor/hwp/text_path.h"

namespace vostrel::hwp {
namespace {

using namespace vostrel::testing::hwp;

// On this path the reader's message is kept word for word behind a fixed prefix, so callers can
// tell a short file, an HWP 3 file and an unknown format apart. Changing a message in the reader
// breaks these cases.
TEST(HwpTextPath, ReaderErrorsKeepTheirFixedTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"12345", "native_parser_error: vostrel_hwp: Invalid data: File too small"},
      {"HWP Document File V3.00 \x1a\x01\x02\x03\x04\x05",
       "native_parser_error: vostrel_hwp: Unsupported format: HWP 3.x support is not built into this reader"},
      {"something else entirely", "native_parser_error: vostrel_hwp: Unknown file format"},
  };
  for (const auto& [bytes, expected] : cases) {
    auto got = extract_hwp_text(bytes);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), expected);
  }
}

TEST(HwpTextPath, TextAndMarkdownOfAnHwp5Document) {
  Hwp5Spec spec;
  spec.doc_info = char_shape(0, 1000) + para_shape(0, 0, 0) + para_shape(1, 0, 0);
  // A padded title, an empty paragraph and a table of two rows. The table's last cell spans both
  // columns, and one cell contains a pipe, which has a meaning of its own in Markdown tables.
  spec.sections[0] =
      paragraph(0, {Piece::text("  Title  ")}, {{0, 0}}, {}, 1) + paragraph(0, {Piece::text("")}) +
      paragraph(0, {Piece::raw(extended_char(11, ctrl("tbl ")))}, {{0, 0}},
                table_control(1, 2, 2, {{0, 0, 1, 1, {"a"}}, {1, 0, 1, 1, {"b|c"}}, {0, 1, 2, 1, {"d"}}}));
  const std::string bytes = build_hwp5(spec);
  auto got = extract_hwp_text(bytes);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  // The plain text loses the leading spaces of the document but keeps the two after "Title", the
  // empty paragraph leaves a blank line, and each cell takes a line. In the Markdown the title is
  // trimmed, the pipe is escaped, and the spanning cell "d" is followed by an empty cell to fill
  // the row.
  EXPECT_EQ(got->text, "Title  \n\na\nb|c\nd");
  EXPECT_EQ(got->markdown, "# Title\n\n| a | b\\|c |\n| --- | --- |\n| d |  |");
  // The backend class must give the same result as the free function for the same bytes.
  const HwpStructuredExtractor backend;
  auto plain = backend.extract_plain(bytes, "x.hwp");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->markdown, got->markdown);
  EXPECT_EQ(plain->text, got->text);
}

// Spaces and tabs count as no text, so a document that opens without trouble but holds nothing
// else is an error and not an empty success.
TEST(HwpTextPath, BlankDocumentsHaveNoTextLayer) {
  Hwp5Spec spec;
  spec.doc_info = char_shape(0, 1000);
  spec.sections[0] = paragraph(0, {Piece::text("")}) + paragraph(0, {Piece::text("  \t ")});
  auto got = extract_hwp_text(build_hwp5(spec));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), DocumentError::Kind::kNoTextLayer);
}

TEST(HwpTextPath, TableEstimateRefusesHugeTablesBeforeRendering) {
  // Puts a single wide cell in the first row and leaves the other rows empty. The estimate must
  // thus take the table's width from the column span, since the number of stored cells says
  // nothing about the size of the rendered grid.
  auto table_of = [](size_t rows, uint32_t width) {
    Section s;
    Table t;
    t.rows.resize(rows);
    Cell c;
    c.col_span = width;
    t.rows[0].push_back(c);
    s.blocks.push_back(ContentBlock{std::move(t)});
    return std::vector<Section>{std::move(s)};
  };
  // Both figures fit columns × (2 × rows + 48): 1000000 × 50 = 50000000, and 13500 × 20048 =
  // 270648000. A tiny input can therefore ask for hundreds of megabytes of output, which is why
  // the size is estimated before rendering.
  EXPECT_EQ(table_markdown_estimate(table_of(1, 1000000)), 50000000u);
  EXPECT_EQ(table_markdown_estimate(table_of(10000, 13500)), 270648000u);
  EXPECT_GT(table_markdown_estimate(table_of(10000, 13500)), kTextPathLimit);

  Hwp5Spec spec;
  spec.doc_info = char_shape(0, 1000);
  spec.sections[0] = paragraph(0, {Piece::raw(extended_char(11, ctrl("tbl ")))}, {{0, 0}},
                               table_control(1, 1, 1, {{0, 0, 60000, 1, {"x"}}})) ;
  std::string many;
  // A hundred tables, each with one cell spanning 60000 columns. By the same sum each counts 60000
  // × 50 = 3000000, so together they reach about 300000000, which is more than the estimate just
  // shown to exceed the limit.
  for (int i = 0; i < 100; ++i) many += spec.sections[0];
  spec.sections[0] = many;
  auto got = extract_hwp_text(build_hwp5(spec));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), DocumentError::Kind::kSizeLimitExceeded);
}

TEST(HwpTextPath, PrivateUseCharactersAreMappedInTextAndMarkdown) {
  HwpxSpec spec;
  HwpxHeaderSpec h;
  // The three character shapes below pick these faces by index, and each run names a shape by its
  // id, so every run is set in a different font.
  h.faces = {"Wingdings", "함초롬바탕", "Unknown"};
  h.chars = {{"0", {0, 1000}}, {"1", {1, 1000}}, {"2", {2, 1000}}};
  spec.header = hwpx_header(h);
  // The first and third runs hold the same character. Under Wingdings it becomes U+26AB, under the
  // unknown face U+25CF, so the mapping depends on the font of the run. The middle character turns
  // into three jamo, so a replacement can be longer than what it replaces.
  spec.sections.push_back(section_xml(hwpx_paragraph(hwpx_run("\xEF\x81\xAC", "0") + hwpx_run("\xEE\x82\xBC", "1") +
                                                     hwpx_run("\xEF\x81\xAC", "2"))));
  auto got = extract_hwp_text(build_hwpx(spec));
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const std::string expected = "\xE2\x9A\xAB\xE1\x85\x9F\xE1\x85\xA1\xE1\x86\xAE\xE2\x97\x8F";  // U+26AB, jamo, U+25CF
  EXPECT_EQ(got->text, expected);
  EXPECT_EQ(got->markdown, expected);
}

TEST(HwpTextPath, NestedHwpxTablesTakeTheStructuredText) {
  HwpxSpec spec;
  // A table that goes inside the cell of another table, the case that makes extract_hwp_text hand
  // over to the structured extraction.
  const std::string inner = hwpx_table({{{{}, {}, {}, {}, hwpx_paragraph(hwpx_run("in"))}}});
  spec.sections.push_back(section_xml(
      hwpx_paragraph(hwpx_run("lead")) +
      hwpx_paragraph("<hp:run>" + hwpx_table({{{{}, {}, {}, {}, hwpx_paragraph("<hp:run>" + inner + "</hp:run>")}}}) +
                     "</hp:run>")));
  spec.metadata = "<opf:title>T</opf:title>";
  const std::string bytes = build_hwpx(spec);
  auto structured = extract_hwp_structured(bytes, "", ExtractOptions{});
  ASSERT_TRUE(structured.ok());
  auto got = extract_hwp_text(bytes);
  ASSERT_TRUE(got.ok());
  // Compared with the structured result and not with literals, because the point is that both
  // calls agree on the same bytes.
  EXPECT_EQ(got->text, structured->plain_text);
  EXPECT_EQ(got->markdown, structured->markdown);
  // The title from the package metadata must survive the detour, although text and Markdown come
  // from the structured side.
  ASSERT_TRUE(got->metadata && got->metadata->title);
  EXPECT_EQ(*got->metadata->title, "T");
}

// Builds a paragraph with one text run for each pair of text and size, leaving the runs' middle
// field unset.
Paragraph sized(std::initializer_list<std::pair<std::string, float>> runs) {
  Paragraph p;
  for (const auto& [text, size] : runs) p.items.emplace_back(TextRun{text, std::nullopt, size});
  return p;
}

// Collects the sizes of the text runs in order and skips other inline items. A run without a size
// shows as -1, so it cannot be mistaken for a real one.
std::vector<float> sizes_of(const Paragraph& p) {
  std::vector<float> out;
  for (const InlineItem& item : p.items)
    if (const auto* run = std::get_if<TextRun>(&item)) out.push_back(run->size.value_or(-1));
  return out;
}

TEST(HwpFontSizes, ParagraphsGetOneDominantSize) {
  const std::string ten(10, 'x'), twenty(20, 'x'), thirty(30, 'x'), five(5, 'x');
  struct Case {
    Paragraph paragraph;
    std::vector<float> expected;
    uint32_t dominant;
  };
  // Characters are counted per size key, and on a tie the size met first wins. Sizes tied with the
  // winner are rewritten to its first run's size; sizes with fewer characters stay. In the third
  // case 12 and 14 tie at ten characters, so 14 becomes 12, while the five characters at 9 are
  // left alone. In the last, 10.04 and 10.0 share key 100 and together tie with 11.0.
  const Case cases[] = {
      {sized({{thirty, 10.0f}, {twenty, 16.0f}}), {10.0f, 16.0f}, 100},
      {sized({{twenty, 16.0f}, {twenty, 10.0f}}), {16.0f, 16.0f}, 160},
      {sized({{ten, 12.0f}, {ten, 14.0f}, {five, 9.0f}}), {12.0f, 12.0f, 9.0f}, 120},
      {sized({{ten, 10.0f}, {ten, 10.04f}}), {10.0f, 10.04f}, 100},
      {sized({{ten, 10.04f}, {ten, 10.0f}, {twenty, 11.0f}}), {10.04f, 10.04f, 10.04f}, 100},
  };
  for (const Case& c : cases) {
    // A new document for each case, because normalize_paragraph_sizes changes the paragraphs in
    // place.
    ReaderDocument doc;
    doc.sections.resize(1);
    doc.sections[0].blocks.push_back(ContentBlock{c.paragraph});
    EXPECT_EQ(dominant_size_key(c.paragraph), c.dominant);
    normalize_paragraph_sizes(doc);
    EXPECT_EQ(sizes_of(doc.sections[0].blocks[0].paragraph()), c.expected);
  }
  // The key is the size in tenths, and 10.05 still lands on 100. Negative sizes and NaN give 0 and
  // huge ones stop at UINT32_MAX; a plain cast of such floats to an unsigned integer would be
  // undefined behaviour.
  EXPECT_EQ(size_key(10.05f), 100u);
  EXPECT_EQ(size_key(10.5f), 105u);
  EXPECT_EQ(size_key(-3.0f), 0u);
  EXPECT_EQ(size_key(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(size_key(1e30f), UINT32_MAX);
}

TEST(HwpFontSizes, BodySizeMustBeUnambiguous) {
  const std::string text(500, 'x');
  ReaderDocument tie;
  tie.sections.resize(1);
  tie.sections[0].blocks.push_back(ContentBlock{sized({{text, 10.0f}})});
  tie.sections[0].blocks.push_back(ContentBlock{sized({{text, 11.0f}})});
  // The return value tells whether one body size stands out. With 500 characters at 10 and 500 at
  // 11 neither does.
  EXPECT_FALSE(normalize_paragraph_sizes(tie));

  ReaderDocument only_tables;
  only_tables.sections.resize(1);
  Table t;
  Cell c;
  c.blocks.push_back(ContentBlock{sized({{text, 10.0f}})});
  t.rows = {{c}};
  only_tables.sections[0].blocks.push_back(ContentBlock{t});
  // Text inside table cells counts as well, so a document made up of a table still has a body
  // size.
  EXPECT_TRUE(normalize_paragraph_sizes(only_tables));

  // Sized runs that are empty still give the paragraph's whole text its key.
  ReaderDocument empty_runs;
  empty_runs.sections.resize(1);
  Paragraph p = sized({{"", 20.0f}});
  p.items.emplace_back(TextRun{text, std::nullopt, std::nullopt});
  empty_runs.sections[0].blocks.push_back(ContentBlock{p});
  empty_runs.sections[0].blocks.push_back(ContentBlock{sized({{std::string(499, 'y'), 10.0f}})});
  // The first paragraph puts 500 characters under size 20, the second 499 under size 10. One
  // character of difference is enough to avoid a tie.
  EXPECT_TRUE(normalize_paragraph_sizes(empty_runs));
}

TEST(Hwp5Text, HeadingStylesAndParagraphs) {
  Hwp5Spec spec;
  // The paragraphs below refer to these styles by position, from 0 to 4, through their last
  // argument. Either of the two names can mark a heading, and letter case and surrounding spaces
  // do not matter.
  spec.doc_info = style("본문", "Normal") + style("x", " heading 2 ") + style("개요 3", "") + style("개요4", "") +
                  style("", "HEADING 1");
  spec.sections[0] = paragraph(0, {Piece::text("Intro")}, {{0, 0}}, {}, 0, 1) +
                     paragraph(0, {Piece::text("Body")}, {{0, 0}}, {}, 0, 0) +
                     paragraph(0, {Piece::text("   ")}, {{0, 0}}, {}, 0, 1) +
                     paragraph(0, {Piece::text("Three")}, {{0, 0}}, {}, 0, 2) +
                     paragraph(0, {Piece::text("Four")}, {{0, 0}}, {}, 0, 3) +
                     paragraph(0, {Piece::text(" One ")}, {{0, 0}}, {}, 0, 4) +
                     paragraph(0, {Piece::text("Outside")}, {{0, 0}}, {}, 0, 9);
  auto got = extract_hwp5_text(build_hwp5(spec));
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->text, "Intro\nBody\n   \nThree\nFour\n One \nOutside");
  // "개요4" without a space before the digit is not taken as a heading, so "Four" stays plain. Style
  // 9 does not exist and its paragraph is treated as ordinary text. The paragraph of blanks is
  // dropped here, although the plain text above keeps it unchanged.
  EXPECT_EQ(got->markdown, "## Intro\n\nBody\n\n### Three\n\nFour\n\n# One\n\nOutside");
  const Hwp5TextExtractor backend;
  auto plain = backend.extract_plain(build_hwp5(spec), "x");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->markdown, got->markdown);
}

TEST(Hwp5Text, FailuresAndBlankDocuments) {
  Hwp5Spec blank;
  blank.sections[0] = paragraph(0, {Piece::text(" ")});
  auto none = extract_hwp5_text(build_hwp5(blank));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), DocumentError::Kind::kNoTextLayer);

  Hwp5Spec locked;
  // This value makes the document count as encrypted, and the extraction then fails outright
  // without returning any text.
  locked.properties = 3;
  locked.sections[0] = paragraph(0, {Piece::text("x")});
  auto enc = extract_hwp5_text(build_hwp5(locked));
  ASSERT_FALSE(enc.ok());
  EXPECT_EQ(enc.error().to_string(), "native_parser_error: hwp: Document is encrypted");

  Hwp5Spec no_body;
  auto missing = extract_hwp5_text(build_hwp5(no_body));
  ASSERT_FALSE(missing.ok());
  // Just the prefix is compared, which leaves the wording of the rest free to change.
  EXPECT_TRUE(missing.error().detail().starts_with("hwp: ")) << missing.error().detail();

  auto garbage = extract_hwp5_text("garbage");
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().detail().starts_with("hwp: OLE container error: ")) << garbage.error().detail();
}

TEST(Hwp5Text, FiletimeConversion) {
  // Zero and negative values count as no time at all and are not turned into a date in or before
  // 1601.
  EXPECT_EQ(hwp5::filetime_text(0), std::nullopt);
  EXPECT_EQ(hwp5::filetime_text(-5), std::nullopt);
  // FILETIME counts steps of 100 nanoseconds from 1601, and this value is the Unix epoch. Taking
  // off 10000000 steps goes back one second, so times before 1970 must work too. The last value
  // lies half a second past midnight, and the fraction is dropped.
  EXPECT_EQ(hwp5::filetime_text(116444736000000000), "1970-01-01T00:00:00Z");
  EXPECT_EQ(hwp5::filetime_text(116444736000000000 - 10000000), "1969-12-31T23:59:59Z");
  EXPECT_EQ(hwp5::filetime_text(132223104005000000), "2020-01-01T00:00:00Z");
}

TEST(HwpxText, SectionsInNaturalOrderAndCoreProperties) {
  using vostrel::testing::build_zip;
  // The prefixes are bound to made-up namespace URIs, so the extractor has to find paragraphs and
  // text without relying on the URI.
  auto section = [](const std::string& paragraphs) { return "<hs:sec xmlns:hs=\"s\" xmlns:hp=\"p\">" + paragraphs + "</hs:sec>"; };
  const std::string bytes = build_zip({
      {"Contents/section10.xml", section("<hp:p><hp:run><hp:t>ten</hp:t></hp:run></hp:p>")},
      {"Contents/section2.xml", section("<hp:p><hp:run><hp:t>two</hp:t></hp:run></hp:p><hp:p></hp:p><hp:p></hp:p><hp:p></hp:p>"
                                        "<hp:p><hp:run><hp:t>two b</hp:t></hp:run></hp:p>")},
      {"Contents/section1.xml", section("")},
      {"Contents/Section3.xml", section("<hp:p><hp:run><hp:t>capital</hp:t></hp:run></hp:p>")},
      {"Contents/content.hpf", "<opf:package xmlns:opf=\"o\"><opf:metadata><opf:title>ignored</opf:title>"
                               "</opf:metadata></opf:package>"},
  });
  auto got = extract_hwpx_text(bytes);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  // Section 2 comes before section 10 although the archive lists them the other way round, so
  // names are ordered by number and not as strings. Section3.xml is left out because of its
  // capital letter, the empty section 1 adds no blank lines, and the three empty paragraphs shrink
  // to a single blank line.
  EXPECT_EQ(got->text, "two\n\ntwo b\n\nten");
  EXPECT_EQ(got->markdown, got->text);
  EXPECT_FALSE(got->metadata) << "content.hpf is not read";

  // The second section closes its root while a paragraph is still open. The error fails the whole
  // call, and the good text of section 0 is not returned.
  const std::string broken = build_zip({
      {"Contents/section0.xml", section("<hp:p><hp:run><hp:t>ok</hp:t></hp:run></hp:p>")},
      {"Contents/section1.xml", "<hs:sec><hp:p></hs:sec>"},
  });
  auto err = extract_hwpx_text(broken);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.error().detail().starts_with("xml parse error at ")) << err.error().detail();

  // A valid archive without any section is reported as having no text layer, not as a parse error.
  auto empty = extract_hwpx_text(build_zip({{"mimetype", "application/hwp+zip"}}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), DocumentError::Kind::kNoTextLayer);
}

}  // namespace
}  // namespace vostrel::hwp
