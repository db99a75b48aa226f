// The HWP reader on hand-built documents: detection, HWP 5 records and
// controls, HWPX parts, and the damage it must survive.

#include <gtest/gtest.h>

#include <functional>

#include "extractor/hwp/hwp_builders.h"
#include "extractor/hwp/reader.h"

namespace vostrel::hwp {
namespace {

using namespace vostrel::testing::hwp;

std::string texts(const Paragraph& p) { return paragraph_text(p); }

// The second argument of parse_document asks for the embedded resources as well. On failure the
// test gets an empty document, so checks on the number of sections fail cleanly instead of reading
// an error as a value.
ReaderDocument parse_ok(const std::string& bytes) {
  auto doc = parse_document(bytes, true, ParseLimits{});
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().display());
  return doc.ok() ? std::move(*doc) : ReaderDocument{};
}

TEST(HwpReader, DetectionByLeadingBytes) {
  struct Case {
    std::string bytes;
    std::optional<Format> format;
    std::string error;
  };
  // The compound file signature alone is enough, with nothing behind it. The text signature
  // without "V3.00" is also taken for HWP 5, although such bytes are no compound file; that shows
  // up later, when the container is opened. "HWP D" is the beginning of a signature but too short
  // to judge, and so has an error of its own.
  const Case cases[] = {
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", Format::kHwp5, ""},
      {std::string("PK\x03\x04zzzz"), Format::kHwpx, ""},
      {"HWP Document File V3.00 \x1a\x01\x02", Format::kHwp3, ""},
      {"HWP Document File 5", Format::kHwp5, ""},
      {"HWP D", std::nullopt, "Invalid data: File too small"},
      {"not a document at all", std::nullopt, "Unknown file format"},
  };
  for (const Case& c : cases) {
    auto got = detect_format(c.bytes);
    if (c.format) {
      ASSERT_TRUE(got.ok()) << c.bytes;
      EXPECT_EQ(*got, *c.format);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().display(), c.error);
    }
  }
  // The format is recognised but cannot be read, so the error says unsupported instead of unknown.
  auto hwp3 = parse_document("HWP Document File V3.00 \x1a\x01\x02\x03\x04\x05", true, ParseLimits{});
  ASSERT_FALSE(hwp3.ok());
  EXPECT_EQ(hwp3.error().display(), "Unsupported format: HWP 3.x support is not built into this reader");
}

// Faces 바탕 and Wingdings, two character shapes (10 pt, 16 pt).
std::string doc_info() {
  // The seven counts of 2 match the fourteen face records that follow, two per count. Shapes are
  // referred to by their position, so the order here is part of the tests: paragraph shape 1 is
  // the outline, 2 the bullet and 3 the numbering. Character sizes are in hundredths of a point,
  // 1000 being 10 pt.
  return id_mappings({2, 2, 2, 2, 2, 2, 2}) + face_name("바탕") + face_name("Wingdings") + face_name("바탕") +
         face_name("Wingdings") + face_name("바탕") + face_name("Wingdings") + face_name("바탕") +
         face_name("Wingdings") + face_name("바탕") + face_name("Wingdings") + face_name("바탕") +
         face_name("Wingdings") + face_name("바탕") + face_name("Wingdings") + char_shape(0, 1000) +
         char_shape(1, 1600) + para_shape(0, 0, 0) + para_shape(1, 1, 0) + para_shape(3, 0, 1) +
         para_shape(2, 0, 1) + bullet("●") + numbering("^1.") + bin_item(1, "png") + bin_item(2, "jpg");
}

TEST(HwpReader, Hwp5ParagraphRunsBreaksAndShapes) {
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  // Shape 1 starts at position 12, counted in 16-bit units and not in visible characters. "ab"
  // takes 2, the tab control 8, "c" 1 and the line break 1, so the next text starts at 2 + 8 + 1 +
  // 1 = 12. The break is given with an explicit length because its second byte is zero.
  spec.sections[0] = paragraph(0,
                               {Piece::text("ab"), Piece::raw(inline_char(9)), Piece::text("c"),
                                Piece::raw(std::string("\x0a\x00", 2)), Piece::text("큰\xEF\x81\xAC")},
                               {{0, 0}, {12, 1}});
  const ReaderDocument doc = parse_ok(build_hwp5(spec));
  ASSERT_EQ(doc.sections.size(), 1u);
  ASSERT_EQ(doc.sections[0].blocks.size(), 1u);
  const Paragraph& p = doc.sections[0].blocks[0].paragraph();
  EXPECT_EQ(texts(p), "ab\tc\n큰\xEF\x81\xAC");
  // The tab stays inside its run as a character, while the line break ends the run and becomes an
  // item of its own.
  ASSERT_EQ(p.items.size(), 3u);
  const auto& first = std::get<TextRun>(p.items[0]);
  EXPECT_EQ(first.text, "ab\tc");
  EXPECT_EQ(first.size, 10.0f);
  EXPECT_EQ(first.face, "바탕");
  EXPECT_TRUE(std::holds_alternative<LineBreak>(p.items[1]));
  const auto& second = std::get<TextRun>(p.items[2]);
  EXPECT_EQ(second.size, 16.0f);
  EXPECT_EQ(second.face, "Wingdings") << "a private-use symbol takes the face that reads it";
}

TEST(HwpReader, Hwp5HeadingsListsAndNumbering) {
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  // The last argument picks the paragraph shape by its position in doc_info. The two paragraphs
  // with shape 3 are adjacent and share one counter.
  spec.sections[0] = paragraph(0, {Piece::text("Title")}, {{0, 0}}, {}, 1) +
                     paragraph(0, {Piece::text("dot")}, {{0, 0}}, {}, 2) +
                     paragraph(0, {Piece::text("one")}, {{0, 0}}, {}, 3) +
                     paragraph(0, {Piece::text("two")}, {{0, 0}}, {}, 3) + paragraph(0, {Piece::text("body")});
  const ReaderDocument doc = parse_ok(build_hwp5(spec));
  const auto& blocks = doc.sections.at(0).blocks;
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].paragraph().heading_level, 2);  // outline level 1 is the second level
  EXPECT_FALSE(blocks[0].paragraph().list_marker);
  ASSERT_TRUE(blocks[1].paragraph().list_marker);
  EXPECT_EQ(blocks[1].paragraph().list_marker->kind, ListKind::kBullet);
  EXPECT_EQ(blocks[1].paragraph().list_marker->text, "●");
  // The marker text is ready for output: "^1" in the numbering format has been replaced by the
  // counter, giving "1." and then "2.". The counter is kept between paragraphs, so they have to be
  // read in order.
  EXPECT_EQ(blocks[2].paragraph().list_marker->text, "1.");
  EXPECT_EQ(blocks[3].paragraph().list_marker->text, "2.");
  EXPECT_FALSE(blocks[4].paragraph().list_marker);
  EXPECT_EQ(blocks[4].paragraph().heading_level, 0);
}

TEST(HwpReader, Hwp5TablesSplitTheirParagraphAndKeepAddressesAndSpans) {
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  // Each cell gives column, row, column span, row span and its paragraphs. The third cell is
  // therefore column 1 of row 1, with no paragraphs.
  const std::string table = table_control(1, 2, 2,
                                          {{0, 0, 2, 1, {"wide"}}, {0, 1, 1, 1, {"x", "y"}}, {1, 1, 1, 1, {}}});
  // The control character in the text marks where the table belongs, while the table's records
  // follow the text. The paragraph is cut at that mark, which puts the table between "before" and
  // "after".
  spec.sections[0] =
      paragraph(0, {Piece::text("before"), Piece::raw(extended_char(11, ctrl("tbl "))), Piece::text("after")},
                {{0, 0}}, table);
  const ReaderDocument doc = parse_ok(build_hwp5(spec));
  const auto& blocks = doc.sections.at(0).blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(texts(blocks[0].paragraph()), "before");
  ASSERT_TRUE(blocks[1].is_table());
  EXPECT_EQ(texts(blocks[2].paragraph()), "after");
  const Table& t = blocks[1].table();
  ASSERT_EQ(t.rows.size(), 2u);
  // The wide cell is the single entry of its row, with no placeholder for the second column. Use
  // the cell's own col for its place, not its index in the row.
  ASSERT_EQ(t.rows[0].size(), 1u);
  EXPECT_EQ(t.rows[0][0].col_span, 2u);
  EXPECT_EQ(cell_text(t.rows[0][0]), "wide");
  ASSERT_EQ(t.rows[1].size(), 2u);
  EXPECT_EQ(cell_text(t.rows[1][0]), "x\ny");
  EXPECT_EQ(t.rows[1][1].col, 1u);
  EXPECT_EQ(t.rows[1][1].row, 1u);
  EXPECT_TRUE(t.rows[1][1].blocks.empty());
}

TEST(HwpReader, Hwp5NotesLinksEquationsAndPictures) {
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  // The controls come in the same order as the characters that anchor them in the text below:
  // header, footer, footnote, link, equation, picture. Changing one list means changing the other.
  const std::string controls = list_control(1, ctrl("head"), {"top"}) + list_control(1, ctrl("foot"), {"bottom"}) +
                               list_control(1, ctrl("fn  "), {"note one", "note two"}) +
                               hyperlink_control(1, "http\\://example.com/a;1;0;0;") +
                               equation_control(1, "a over b") + picture_control(1, 2, "그림입니다.\r\n원본");
  // The link text is what lies between the "%hlk" character and the inline character 4 that closes
  // the field, here "link".
  spec.sections[0] = paragraph(
      0,
      {Piece::raw(extended_char(16, ctrl("head"))), Piece::raw(extended_char(16, ctrl("foot"))), Piece::text("x"),
       Piece::raw(extended_char(17, ctrl("fn  "))), Piece::raw(extended_char(3, ctrl("%hlk"))), Piece::text("link"),
       Piece::raw(inline_char(4)), Piece::raw(extended_char(11, ctrl("eqed"))),
       Piece::raw(extended_char(11, ctrl("gso ")))},
      {{0, 0}}, controls);
  const ReaderDocument doc = parse_ok(build_hwp5(spec));
  const Section& s = doc.sections.at(0);
  ASSERT_TRUE(s.header && s.footer);
  EXPECT_EQ(paragraphs_text(*s.header), "top");
  EXPECT_EQ(paragraphs_text(*s.footer), "bottom");
  const Paragraph& p = s.blocks.at(0).paragraph();
  // The five items are the text "x", the footnote, the link, the equation and the picture. The
  // header and footer are anchored in this paragraph too but move to the section and leave no item
  // behind.
  ASSERT_EQ(p.items.size(), 5u);
  EXPECT_EQ(std::get<FootnoteRef>(p.items[1]).text, "note one\nnote two");
  EXPECT_EQ(std::get<Link>(p.items[2]).text, "link");
  // The stored command is not a plain address: the backslash before the colon is an escape and is
  // removed, and the text is cut at the first semicolon, dropping "1;0;0;".
  EXPECT_EQ(std::get<Link>(p.items[2]).target, "http://example.com/a");
  EXPECT_EQ(std::get<Equation>(p.items[3]).script, "a over b");
  EXPECT_EQ(std::get<Equation>(p.items[3]).version, "Equation Version 60");
  const auto& image = std::get<ImageRef>(p.items[4]);
  // The name is made from the picture's number and the extension in doc_info, where item 2 is a
  // jpg.
  EXPECT_EQ(image.ref, "BIN0002.jpg");
  EXPECT_EQ(image.description, "그림입니다.\r\n원본");
  EXPECT_EQ(texts(p), "xlinka over b") << "footnotes and images add no text";
}

TEST(HwpReader, Hwp5UnreadableSectionsLeaveGaps) {
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  spec.sections[0] = paragraph(0, {Piece::text("zero")});
  spec.sections[1] = paragraph(0, {Piece::text("one")}).substr(0, 10);  // cut inside a record
  spec.sections[2] = paragraph(0, {Piece::text("two")});
  const ReaderDocument doc = parse_ok(build_hwp5(spec));
  ASSERT_EQ(doc.sections.size(), 2u);
  EXPECT_EQ(doc.sections[0].index, 0u);
  // Sections keep the number they are stored under and are not renumbered, so the gap at 1 stays
  // visible. A section's index may therefore differ from its position in the vector.
  EXPECT_EQ(doc.sections[1].index, 2u);
  ASSERT_EQ(doc.section_errors.size(), 1u);
  EXPECT_NE(doc.section_errors[0].find("Record parsing error at offset"), std::string::npos) << doc.section_errors[0];
}

TEST(HwpReader, Hwp5RefusesPasswordsAndMissingParts) {
  Hwp5Spec spec;
  // The value 2 marks a document locked by a password, and 4, used further down, a distribution
  // document. The 1 is set in both specs, so it is not what causes either refusal.
  spec.properties = 1 | 2;
  spec.sections[0] = paragraph(0, {Piece::text("secret")});
  auto locked = parse_document(build_hwp5(spec), false, ParseLimits{});
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().display(), "Document is encrypted");

  Hwp5Spec no_info;
  no_info.omit_doc_info = true;
  no_info.sections[0] = paragraph(0, {Piece::text("x")});
  auto missing = parse_document(build_hwp5(no_info), false, ParseLimits{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Missing required component: DocInfo");

  Hwp5Spec distribution;
  distribution.properties = 1 | 4;
  distribution.sections[0] = paragraph(0, {Piece::text("placeholder")});
  // For a distribution document the text is taken from this stream. The ordinary section holds a
  // placeholder that must not be returned as content when this stream cannot be read.
  distribution.streams["ViewText/Section0"] = std::string(300, 'x');  // no key record
  auto restricted = parse_document(build_hwp5(distribution), false, ParseLimits{});
  ASSERT_FALSE(restricted.ok());
  EXPECT_EQ(restricted.error().display(), "Document is a restricted distribution document");

  // The text signature gets these bytes through detection as HWP 5, and the missing container is
  // noticed on opening. Only the prefix is compared, since the rest of the message describes the
  // details.
  auto not_cfb = parse_document("HWP Document File 5.0 but no compound file", false, ParseLimits{});
  ASSERT_FALSE(not_cfb.ok());
  EXPECT_TRUE(not_cfb.error().display().starts_with("OLE container error: ")) << not_cfb.error().display();
}

TEST(HwpReader, Hwp5LimitsAreReportedAsLimits) {
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  std::string many;
  for (int i = 0; i < 50; ++i) many += paragraph(0, {Piece::text("p")});
  spec.sections[0] = many;
  ParseLimits limits;
  // Fifty paragraphs against a limit of 49. A damaged section is skipped and noted, but an
  // exceeded limit must refuse the whole document; otherwise the caller would get a shortened text
  // that looks complete.
  limits.max_items = 49;
  auto over = parse_document(build_hwp5(spec), false, limits);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, ReaderErrorKind::kLimit);

  ParseLimits small_streams;
  // The same document fails on the size of a single stream. The error kind is again the limit, so
  // a caller can tell an oversized document from a broken one.
  small_streams.max_stream_bytes = 100;
  auto big = parse_document(build_hwp5(spec), false, small_streams);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, ReaderErrorKind::kLimit);
}

// Tables nested in cells far past the cap: read without unbounded
// recursion, the deep ones as plain paragraphs.
TEST(HwpReader, Hwp5DeeplyNestedTablesAreFlattenedPastTheCap) {
  const int depth = 50;
  // Build from the outside in: level grows by 2 per table (control, cell paragraph).
  std::function<std::string(int, uint16_t)> nest = [&](int n, uint16_t level) -> std::string {
    if (n == 0) return paragraph(level, {Piece::text("core")});
    std::string head;
    put32(head, ctrl("tbl "));
    std::string table_rec;
    put32(table_rec, 0);
    put16(table_rec, 1);
    put16(table_rec, 1);
    std::string lh;
    put16(lh, 1);
    put16(lh, 0);
    put32(lh, 0);
    put16(lh, 0);
    put16(lh, 0);
    put16(lh, 1);
    put16(lh, 1);
    // The cell's paragraph follows the cell record at the same level, not one deeper, and the
    // table control sits one level above both. With two levels per table, fifty tables reach
    // record level 100.
    const std::string cell = record(72, level + 2, lh) + nest(n - 1, level + 2);
    return paragraph(level, {Piece::raw(extended_char(11, ctrl("tbl ")))}, {{0, 0}},
                     record(71, level + 1, head) + record(77, level + 2, table_rec) + cell);
  };
  Hwp5Spec spec;
  spec.doc_info = doc_info();
  spec.sections[0] = nest(depth, 0);
  const ReaderDocument doc = parse_ok(build_hwp5(spec));
  ASSERT_EQ(doc.sections.size(), 1u);
  int levels = 0;
  const std::vector<ContentBlock>* blocks = &doc.sections[0].blocks;
  // Each step goes into the first cell of the first table. Past the cap the first block is a
  // paragraph, or there is none, and the loop ends there.
  while (!blocks->empty() && (*blocks)[0].is_table()) {
    ++levels;
    blocks = &(*blocks)[0].table().rows.at(0).at(0).blocks;
  }
  // All fifty tables appearing would mean the cap is not applied, and none would mean the nesting
  // was dropped altogether. The exact depth is left open between these bounds.
  EXPECT_LE(levels, static_cast<int>(kMaxTableNesting));
  EXPECT_GT(levels, 0);
}

std::string hwpx_header_basic() {
  HwpxHeaderSpec h;
  // The order gives the faces their numbers: character property 0 uses face 0 at 10 pt and
  // property 1 uses face 1, Wingdings, at 12 pt.
  h.faces = {"함초롬바탕", "Wingdings"};
  h.chars = {{"0", {0, 1000}}, {"1", {1, 1200}}};
  h.paras = {{"0", "type=\"NONE\" idRef=\"0\" level=\"0\""},
             {"1", "type=\"OUTLINE\" idRef=\"1\" level=\"0\""},
             {"2", "type=\"BULLET\" idRef=\"1\" level=\"1\""},
             {"3", "type=\"NUMBER\" idRef=\"1\" level=\"0\""}};
  // The numbering starts at 3 and counts in Hangul syllables, 가, 나, 다, 라, so its first two markers
  // are "다)" and "라)". A reader that ignored the start value would give "가)".
  h.extra =
      "<hh:numberings><hh:numbering id=\"1\"><hh:paraHead level=\"1\" start=\"3\" numFormat=\"HANGUL_SYLLABLE\">"
      "^1)</hh:paraHead></hh:numbering></hh:numberings><hh:bullets><hh:bullet id=\"1\" char=\"■\"/></hh:bullets>";
  return hwpx_header(h);
}

TEST(HwpReader, HwpxParagraphsRunsAndParagraphHeads) {
  HwpxSpec spec;
  spec.header = hwpx_header_basic();
  // The author and the date come from the text of the elements, not from the content attribute,
  // which just says "text". The title keeps its surrounding spaces; trimming is not done at this
  // stage.
  spec.metadata = "<opf:title> 제목 </opf:title><opf:meta name=\"creator\" content=\"text\">me</opf:meta>"
                  "<opf:meta name=\"CreatedDate\" content=\"text\">2023-01-26T23:01:12Z</opf:meta>";
  // The second argument is the id of the paragraph property for a paragraph and of the character
  // property for a run. The argument of hwpx_run is XML and not plain text, so it can carry breaks
  // and tabs, and an ampersand has to be escaped.
  spec.sections.push_back(section_xml(
      hwpx_paragraph(hwpx_run("Heading"), "1") + hwpx_paragraph(hwpx_run("bullet"), "2") +
      hwpx_paragraph(hwpx_run("first"), "3") + hwpx_paragraph(hwpx_run("second"), "3") +
      hwpx_paragraph(hwpx_run("a<hp:lineBreak/>b<hp:tab/>c&amp;d") + hwpx_run("\xEF\x81\xAC", "1"))));
  const ReaderDocument doc = parse_ok(build_hwpx(spec));
  EXPECT_EQ(doc.title, " 제목 ");
  EXPECT_EQ(doc.author, "me");
  EXPECT_EQ(doc.created, "2023-01-26T23:01:12Z");
  ASSERT_EQ(doc.sections.size(), 1u);
  const auto& b = doc.sections[0].blocks;
  ASSERT_EQ(b.size(), 5u);
  // Outline levels are stored from 0 and heading levels count from 1, so level 0 becomes heading
  // 1; heading level 0 is left for body text. A list marker keeps its stored level, as the bullet
  // shows.
  EXPECT_EQ(b[0].paragraph().heading_level, 1);
  EXPECT_EQ(b[1].paragraph().list_marker->text, "■");
  EXPECT_EQ(b[1].paragraph().list_marker->level, 1);
  EXPECT_EQ(b[2].paragraph().list_marker->text, "다)");
  EXPECT_EQ(b[3].paragraph().list_marker->text, "라)");
  const Paragraph& last = b[4].paragraph();
  EXPECT_EQ(paragraph_text(last), "a\nb\tc&d\xEF\x81\xAC");
  // The items are "a", the break, "b\tc&d" and the Wingdings symbol. The tab and the escaped
  // ampersand do not split a run, but a change of character property does.
  ASSERT_EQ(last.items.size(), 4u);
  EXPECT_EQ(std::get<TextRun>(last.items[0]).face, "함초롬바탕");
  EXPECT_EQ(std::get<TextRun>(last.items[2]).size, 10.0f);
  EXPECT_EQ(std::get<TextRun>(last.items[3]).face, "Wingdings");
  EXPECT_EQ(std::get<TextRun>(last.items[3]).size, 12.0f);
}

TEST(HwpReader, HwpxTablesNotesPicturesAndLinks) {
  HwpxSpec spec;
  spec.header = hwpx_header_basic();
  spec.members["BinData/image1.png"] = "\x89PNG\r\n\x1a\n";
  const std::string table = hwpx_table({{{0, 0, 2, std::nullopt, hwpx_paragraph(hwpx_run("wide"))}},
                                         {{0, 1, std::nullopt, std::nullopt, hwpx_paragraph(hwpx_run("x"))},
                                          {1, 1, std::nullopt, std::nullopt, hwpx_paragraph(hwpx_run("y"))}}});
  // One run carries all the inline kinds at once. The link opens with field id 7 and is closed by
  // the fieldEnd that refers to 7, so "site" becomes its text. The table splits the run, which
  // leaves "after" in a paragraph of its own.
  const std::string runs =
      "<hp:run charPrIDRef=\"0\"><hp:ctrl><hp:header><hp:subList>" + hwpx_paragraph(hwpx_run("top")) +
      "</hp:subList></hp:header></hp:ctrl><hp:t>text</hp:t><hp:ctrl><hp:footNote><hp:subList>" +
      hwpx_paragraph(hwpx_run("note")) +
      "</hp:subList></hp:footNote></hp:ctrl><hp:ctrl><hp:fieldBegin id=\"7\" type=\"HYPERLINK\"><hp:parameters>"
      "<hp:stringParam name=\"Command\">http\\://x.org/p;1;0;0</hp:stringParam></hp:parameters></hp:fieldBegin>"
      "</hp:ctrl><hp:t>site</hp:t><hp:ctrl><hp:fieldEnd beginIDRef=\"7\"/></hp:ctrl>"
      "<hp:pic><hc:img binaryItemIDRef=\"image1\"/><hp:shapeComment>desc</hp:shapeComment></hp:pic>"
      "<hp:equation version=\"v1\"><hp:script>x^2</hp:script></hp:equation>" +
      table + "<hp:t>after</hp:t></hp:run>";
  spec.sections.push_back(section_xml(hwpx_paragraph(runs)));
  const ReaderDocument doc = parse_ok(build_hwpx(spec));
  // Resources are keyed by their full name in the package, while an image item holds the id from
  // the XML and a file name without the folder. Looking up a resource by the image's ref alone
  // would find nothing.
  ASSERT_EQ(doc.resources.count("BinData/image1.png"), 1u);
  const Section& s = doc.sections.at(0);
  ASSERT_TRUE(s.header);
  EXPECT_EQ(paragraphs_text(*s.header), "top");
  ASSERT_EQ(s.blocks.size(), 3u);
  const Paragraph& p = s.blocks[0].paragraph();
  // Text, footnote, link, picture and equation, in document order. The header is taken out to the
  // section and leaves no item, just as for HWP 5.
  ASSERT_EQ(p.items.size(), 5u);
  EXPECT_EQ(std::get<FootnoteRef>(p.items[1]).text, "note");
  EXPECT_EQ(std::get<Link>(p.items[2]).target, "http://x.org/p");
  EXPECT_EQ(std::get<ImageRef>(p.items[3]).ref, "image1");
  EXPECT_EQ(std::get<ImageRef>(p.items[3]).file_name, "image1.png");
  EXPECT_EQ(std::get<ImageRef>(p.items[3]).description, "desc");
  EXPECT_EQ(std::get<Equation>(p.items[4]).script, "x^2");
  const Table& t = s.blocks[1].table();
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][0].col_span, 2u);
  EXPECT_EQ(t.rows[1][1].col, 1u);
  EXPECT_EQ(paragraph_text(s.blocks[2].paragraph()), "after");
}

TEST(HwpReader, HwpxSectionsThatDoNotParseAreSkipped) {
  HwpxSpec spec;
  spec.sections.push_back(section_xml(hwpx_paragraph(hwpx_run("fine"))));
  // "&nbsp;" is an HTML entity that plain XML does not define, so it breaks the section. The next
  // one is cut off before its paragraph ends. Each costs its own section and adds one error, and
  // the sections around them keep their indexes 0 and 3.
  spec.sections.push_back(section_xml(hwpx_paragraph(hwpx_run("bad &nbsp; entity"))));
  spec.sections.push_back("<hs:sec><hp:p><hp:run><hp:t>unclosed</hp:t></hp:run>");
  spec.sections.push_back(section_xml(hwpx_paragraph(hwpx_run("last"))));
  const ReaderDocument doc = parse_ok(build_hwpx(spec));
  ASSERT_EQ(doc.sections.size(), 2u);
  EXPECT_EQ(doc.sections[0].index, 0u);
  EXPECT_EQ(doc.sections[1].index, 3u);
  EXPECT_EQ(doc.section_errors.size(), 2u);
}

TEST(HwpReader, HwpxResourcesStayWithinTheirBudget) {
  HwpxSpec spec;
  spec.sections.push_back(section_xml(hwpx_paragraph(hwpx_run("x"))));
  // Either picture fits the budget of 1000 bytes, but together they need 1200. One is kept whole
  // and the other is left out, and the truncated flag tells the caller; the parse itself still
  // succeeds.
  spec.members["BinData/a.png"] = std::string(600, 'a');
  spec.members["BinData/b.png"] = std::string(600, 'b');
  ParseLimits limits;
  limits.max_resource_bytes = 1000;
  auto doc = parse_document(build_hwpx(spec), true, limits);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->resources.size(), 1u);
  EXPECT_TRUE(doc->resources_truncated);
  // When resources are not asked for none are loaded, so callers that want just the text do not
  // pay for the pictures.
  auto without = parse_document(build_hwpx(spec), false, limits);
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without->resources.empty());
}

}  // namespace
}  // namespace vostrel::hwp
