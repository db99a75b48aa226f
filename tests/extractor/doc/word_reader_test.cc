// The DOC text reader on hand-built documents: pieces and code pages,
// special characters, fields, stories, headings, tables, and damage.

#include "extractor/doc/word_reader.h"

#include <gtest/gtest.h>

#include "extractor/doc/word_builder.h"

namespace vostrel::doc {
namespace {

using testing::WordPlan;
using testing::build_word;

// Leaves `ccp` at zero, so the whole text is the main story. A compressed piece keeps only the low
// byte of each code unit, so its text must stay below 0x100 and stands for raw code page bytes,
// not Unicode characters.
WordPlan one_piece(std::u16string text, bool compressed = false) {
  WordPlan plan;
  plan.pieces.push_back({std::move(text), compressed});
  return plan;
}

// Uses `EXPECT_TRUE` because a fatal `ASSERT_` cannot be used in a function that returns a value.
// On failure it returns an empty string, so the caller's comparison usually fails as well and the
// reader's message is printed first.
std::string body_of(const WordPlan& plan) {
  auto r = read_word_document(build_word(plan));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r->body : std::string();
}

TEST(WordReader, CompressedAndUtf16Pieces) {
  // Code page 1252 in compressed pieces: quotes, euro sign, Latin-1 letters.
  EXPECT_EQ(body_of(one_piece(u"\x93quoted\x94 \x80 caf\xe9\r", true)), "\u201cquoted\u201d \u20ac caf\u00e9");
  // The emoji takes two UTF-16 units, a surrogate pair that must be joined into one character
  // before it is written as UTF-8.
  EXPECT_EQ(body_of(one_piece(u"\u043f\u0440\u0438\u0432\u0435\u0442 \U0001F600\r")), "привет 😀");
  // A lone surrogate becomes U+FFFD.
  EXPECT_EQ(body_of(one_piece(u"a\xd800z\r")), "a\uFFFDz");
  // Encoding belongs to the piece, not to the paragraph: the first paragraph starts in a
  // compressed piece and ends in a UTF-16 one, and the join must leave no break or gap.
  WordPlan mixed;
  mixed.pieces = {{u"Hello ", true}, {u"w\u00f6rld\r", false}, {u"Next\r", true}};
  EXPECT_EQ(body_of(mixed), "Hello wörld\n\nNext");
}

TEST(WordReader, SpecialCharacters) {
  struct Case {
    std::u16string text;
    std::string body;
  };
  // 0x0B breaks a line inside its paragraph, while 0x0C and 0x0E end the paragraph. 0x1E becomes a
  // hyphen, 0x1F vanishes, and so do the marks 0x01 to 0x05 and 0x08. Some literals are split
  // because a hex escape takes every hex digit after it: `\x1e` followed directly by `b` would be
  // read as 0x1EB.
  const Case cases[] = {
      {u"a\tb\vc\r", "a\tb\nc"},
      {u"non\x1e" u"breaking soft\x1fhyphen\r", "non-breaking softhyphen"},
      {u"pic\x01 obj\x08 ref\x02 sep\x03\x04 ann\x05\r", "pic obj ref sep ann"},
      {u"page\x0c" u"break\x0e" u"col\r", "page\n\nbreak\n\ncol"},
      {u"\r\r  \rspaced\r\r", "spaced"},
      {u"tail without mark", "tail without mark"},
      {u"nbsp\u00a0kept\r", "nbsp\u00a0kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_of(one_piece(c.text)), c.body);
}

TEST(WordReader, FieldInstructionsAreStripped) {
  struct Case {
    std::u16string text;
    std::string body;
  };
  // A field runs from 0x13 through an optional 0x14 to 0x15, and only what follows its 0x14 is
  // kept. PAGE has no result, so the spaces on both sides of it remain. In the nested case "1.1"
  // is the result of DATE but lies within the instructions of IF, so it goes; "noon" lies within
  // the result of IF and stays. Marks without a field are dropped without touching the text around
  // them.
  const Case cases[] = {
      {u"See \x13 HYPERLINK \"http://x\" \x14the link\x15 here.\r", "See the link here."},
      {u"Page \x13PAGE\x15 of\r", "Page  of"},
      {u"\x13 IF \x13 DATE \x14" u"1.1\x15 = x \x14outer \x13 TIME \x14" u"noon\x15 result\x15\r", "outer noon result"},
      {u"stray end\x15 and sep\x14 ok\r", "stray end and sep ok"},
      // Fields may hold paragraph marks in their results.
      {u"\x13 TOC \x14" u"One\rTwo\r\x15" u"After\r", "One\n\nTwo\n\nAfter"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_of(one_piece(c.text)), c.body);
}

TEST(WordReader, StoriesInTheirOrderWithoutComments) {
  // Each story's length includes its paragraph mark, for instance 8 for "Comment". The comment is
  // left out of the result, but its length must still be counted, or the endnote and the text
  // boxes would be cut at the wrong places. Endnotes are also moved ahead of headers.
  WordPlan plan = one_piece(u"Body\rFoot\rHead\rComment\rEnd\rBox\rHbox\r");
  // main, footnotes, headers, macros, comments, endnotes, text boxes, header text boxes
  plan.ccp = {5, 5, 5, 0, 8, 4, 4, 5};
  auto r = read_word_document(build_word(plan));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "Body");
  EXPECT_EQ(r->further, (std::vector<std::string>{"Foot", "End", "Head", "Box", "Hbox"}));
}

TEST(WordReader, HeadingsFromStylesAndOutlineLevels) {
  WordPlan plan = one_piece(u"Title\rBody text\rSub\rOutlined\rDeep\r");
  // The position in `styles` is the index a paragraph refers to, and the value is the built-in
  // identifier. "Deep" uses index 4, identifier 9, and is held to six marks, the most Markdown
  // has. "Outlined" has the plain style 0, and its level comes from the paragraph property alone:
  // the value 2 counts from zero and gives three marks.
  plan.styles = {0, 1, 2, 0, 9};
  plan.paragraphs = {{1, ""}, {0, ""}, {2, ""}, {0, testing::sprm_byte(0x2640, 2)}, {4, ""}};
  EXPECT_EQ(body_of(plan), "# Title\n\nBody text\n\n## Sub\n\n### Outlined\n\n###### Deep");
}

TEST(WordReader, HeadingsFromStyleNamesAndBasedOnStyles) {
  using testing::WordStyle;
  WordPlan plan = one_piece(u"a\rb\rc\rd\re\rf\rg\rh\ri\rj\r");
  plan.named_styles = {
      {0, 0x0FFF, u"Normal"},
      {1, 0, u"\u0395\u03c0\u03b9\u03ba\u03b5\u03c6\u03b1\u03bb\u03af\u03b4\u03b1 1"},  // built-in heading 1
      {0x0FFE, 0, u"Heading 3,h3,H3"},                  // 2: user style named as a heading, with aliases
      {0x0FFE, 1, u"\u039a\u03b5\u03c6\u03ac\u03bb\u03b1\u03b9\u03bf"},  // 3: based on heading 1
      {0x0FFE, 3, u"deeper"},                           // 4: through style 3
      {62, 0, u"Title"},                                // 5: built-in Title, named
      {0x0FFE, 7, u"loop a"},                           // 6, 7: a cycle
      {0x0FFE, 6, u"loop b"},
      {0x0FFE, 40, u"base out of range"},               // 8
      {0x0FFE, 2, u"heading 9"},                        // 9: names map only to levels 1 to 6, then the base
  };
  // The entries pair with the letters a to j in order, but the style indexes do not: g uses 8, h
  // 9, i 0 and j 7. So f and j enter the cycle from either side, and both must end as plain text
  // instead of looping. h finds no level in its own name and takes 3 from style 2.
  plan.paragraphs = {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}, {8, ""}, {9, ""}, {0, ""}, {7, ""}};
  EXPECT_EQ(body_of(plan), "# a\n\n### b\n\n# c\n\n# d\n\n# e\n\nf\n\ng\n\n### h\n\ni\n\nj");
}

TEST(WordReader, TablesFromParagraphProperties) {
  using testing::kInTable;
  using testing::kRowEnd;
  WordPlan plan = one_piece(u"Before\ra\x07" u"b|c\x07\x07" u"two\rlines\x07\x07" u"After\r");
  // One entry is needed for each 0x0D or 0x07, eight here, so a change to the text must change
  // this list too. "two" and "lines" are paragraphs of one cell and join with a space, the pipe in
  // "b|c" is escaped, and the second row gets an empty cell to match the first.
  plan.paragraphs = {{0, ""},
                     {0, kInTable},
                     {0, kInTable},
                     {0, kInTable + kRowEnd},
                     {0, kInTable},
                     {0, kInTable},
                     {0, kInTable + kRowEnd},
                     {0, ""}};
  EXPECT_EQ(body_of(plan),
            "Before\n\n"
            "| a | b\\|c |\n| --- | --- |\n| two lines |  |\n\n"
            "After");
}

TEST(WordReader, NestedTableCellsJoinTheOuterCell) {
  using testing::kInTable;
  using testing::kRowEnd;
  const std::string depth2 = testing::sprm_long(0x6649, 2);
  WordPlan plan = one_piece(u"outer\rin1\rin2\r\r\x07next\x07\x07");
  // Inside the nested table, cells end with 0x0D instead of 0x07, so only the paragraph properties
  // tell them apart. The empty fourth paragraph closes the nested row and adds nothing. The first
  // 0x07 then ends the outer cell, which has gathered "outer", "in1" and "in2".
  plan.paragraphs = {{0, kInTable},
                     {0, kInTable + depth2},
                     {0, kInTable + depth2},
                     {0, kInTable + depth2 + testing::sprm_byte(0x244C, 1)},
                     {0, kInTable},
                     {0, kInTable},
                     {0, kInTable + kRowEnd}};
  EXPECT_EQ(body_of(plan), "| outer in1 in2 | next |\n| --- | --- |");
}

// Without properties a row end can be told only by an empty 0x07 directly after a cell's own 0x07.
// Text ended by 0x0D, such as "y", closes the table.
TEST(WordReader, TablesWithoutParagraphPropertiesByTheirMarks) {
  EXPECT_EQ(body_of(one_piece(u"x\ra\x07" u"b\x07\x07" u"c\x07" u"d\x07\x07y\r")),
            "x\n\n| a | b |\n| --- | --- |\n| c | d |\n\ny");
}

TEST(WordReader, RaggedTablesAreNotPaddedPastALimit) {
  // One row of 3000 cells, then 3000 rows of one: padding every row to the
  // widest would write nine million cells.
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += u"a\x07";
  text += u"\x07";
  for (int i = 0; i < 3000; ++i) text += u"b\x07\x07";
  const std::string body = body_of(one_piece(text));
  // Unpadded, the output is about 48,000 bytes: 12,000 for the wide row, 18,000 for the line of
  // dashes and 18,000 for the short rows. That fits below 65,536, while padding would take many
  // megabytes. The next check shows that the short rows are still there, with one cell each.
  EXPECT_LT(body.size(), 64u * 1024);
  EXPECT_TRUE(body.find("\n| b |\n| b |") != std::string::npos);
  // Small tables are padded to their widest row.
  EXPECT_EQ(body_of(one_piece(u"a\x07" u"b\x07\x07" u"c\x07\x07")), "| a | b |\n| --- | --- |\n| c |  |");
}

TEST(WordReader, Word6TextWithoutPieces) {
  // Word 6: one FIB with fixed offsets, text from fcMin, no table stream.
  std::string word(1024, '\0');
  testing::word_detail::put16(word, 0, 0xA5DC);
  testing::word_detail::put16(word, 2, 0x0065);
  // The text offset stands at 0x18 and the character count at 0x34, here 23 with both paragraph
  // marks. The text must begin exactly at 768 to match.
  testing::word_detail::put32(word, 0x18, 768);
  const std::string text = "Old \x93Word\x94 text\rSecond\r";
  testing::word_detail::put32(word, 0x34, static_cast<uint32_t>(text.size()));
  word.replace(768, text.size(), text);
  testing::CfbBuilder cfb;
  cfb.add_stream("WordDocument", word);
  auto r = read_word_document(cfb.build());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "Old \u201cWord\u201d text\n\nSecond");
}

// A Word 6 document without pieces whose 8-bit text is `text`, with the
// FIB's language, environment and character-set fields and a font table of
// fonts with the given charsets (Word 6 font entries).
std::string word6_with(const std::string& text, uint16_t lid, uint8_t environment, uint16_t charset,
                       const std::vector<uint8_t>& font_charsets, uint32_t font_table_lcb = 0) {
  using testing::word_detail::put16;
  using testing::word_detail::put32;
  std::string word(1024, '\0');
  put16(word, 0, 0xA5DC);
  put16(word, 2, 0x0065);
  put16(word, 6, lid);
  word[18] = static_cast<char>(environment);
  put16(word, 0x14, charset);
  put32(word, 0x18, 768);
  put32(word, 0x34, static_cast<uint32_t>(text.size()));
  // The table starts with its own size in two bytes. Each entry takes 11 bytes: six of header,
  // with the charset at byte 4, then "Font" and a zero. Its first byte counts what follows it, so
  // it holds 10. The table lies at 512 and the text at 768, which leaves room for 23 fonts before
  // the text would overwrite them.
  std::string fonts(2, '\0');
  for (uint8_t cs : font_charsets) {
    const std::string name = "Font";
    std::string ffn(6, '\0');
    ffn[4] = static_cast<char>(cs);
    ffn += name + '\0';
    ffn[0] = static_cast<char>(ffn.size() - 1);
    fonts += ffn;
  }
  put16(fonts, 0, static_cast<uint32_t>(fonts.size()));
  word.replace(512, fonts.size(), fonts);
  put32(word, 0x58 + 15 * 8, 512);
  // A nonzero `font_table_lcb` replaces the true length, so that a case can claim a table that is
  // too long or cut short.
  put32(word, 0x58 + 15 * 8 + 4, font_table_lcb ? font_table_lcb : static_cast<uint32_t>(fonts.size()));
  word.replace(768, text.size(), text);
  testing::CfbBuilder cfb;
  cfb.add_stream("WordDocument", word);
  return cfb.build();
}

TEST(WordReader, Word6TextInTheCodePageTheFileDeclares) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* body;
  };
  const std::string russian = "\xD7\xE5\xF2\xFB\xF0\xE5 \xE1\xE0\xEB\xEB\xE0\r";  // in code page 1251
  const std::string french = "l\xD5" "auteur strat\x8E" "gie\r";  // in Mac Roman
  // A font charset decides over a Western language, but only if the fonts agree: 204 with 238
  // falls back to 1252. Either Macintosh field is enough by itself, and the language then picks
  // the Macintosh page, Cyrillic for Russian. Bad font tables are ignored, not reported: a length
  // of 8 leaves six bytes for an 11-byte entry, and 0xE9 stays "é" where charset 204 would have
  // given "й".
  const Case cases[] = {
      {"nothing said: 1252", word6_with("caf\xE9 \x93q\x94\r", 0x0409, 0, 0, {0, 2}), "caf\u00e9 \u201cq\u201d"},
      {"Russian language", word6_with(russian, 0x0419, 0, 0, {}), "Четыре балла"},
      {"Russian fonts, Western language", word6_with(russian, 0x0409, 0, 0, {0, 2, 204, 1, 0}), "Четыре балла"},
      {"fonts of two scripts: no single answer", word6_with("p\xF8" "ed\r", 0x0409, 0, 0, {204, 238}), "p\u00f8ed"},
      {"Central European fonts", word6_with("p\xF8" "ed\r", 0x0409, 0, 0, {0, 238}), "před"},
      {"Czech language", word6_with("p\xF8" "ed\r", 0x0405, 0, 0, {}), "před"},
      {"Greek language", word6_with("\xE1\xE2\r", 0x0408, 0, 0, {}), "αβ"},
      {"Serbian in Cyrillic", word6_with("\xE1\r", 0x0C1A, 0, 0, {}), "б"},
      {"Serbian in Latin", word6_with("\xE8\r", 0x081A, 0, 0, {}), "č"},
      {"double-byte fonts stay 1252", word6_with("\xE9\r", 0x0409, 0, 0, {128}), "\u00e9"},
      {"Macintosh character set", word6_with(french, 0x040C, 0, 256, {2, 77}), "l\u2019auteur strat\u00e9gie"},
      {"Macintosh environment", word6_with(french, 0x040C, 1, 0, {}), "l\u2019auteur strat\u00e9gie"},
      {"Macintosh in Russian", word6_with("\x80\xDF\r", 0x0419, 1, 256, {}), "Ая"},
      {"font table past the stream", word6_with("\xE9\r", 0x0409, 0, 0, {204}, 100000), "\u00e9"},
      {"font entry past its table", word6_with("\xE9\r", 0x0409, 0, 0, {204}, 8), "\u00e9"},
      // A byte 1251 leaves unassigned leaves nothing, as the gaps of 1252 do.
      {"unassigned byte", word6_with("a\x98" "b\r", 0x0419, 0, 0, {}), "ab"},
  };
  for (const Case& c : cases) {
    auto r = read_word_document(c.bytes);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->body, c.body) << c.what;
  }
}

TEST(WordReader, DamageIsAnErrorWithItsPlace) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message_start;
  };
  WordPlan encrypted = one_piece(u"x\r");
  encrypted.flags |= 0x0100;
  WordPlan no_table = one_piece(u"x\r");
  no_table.table_stream = false;
  WordPlan bad_ident = one_piece(u"x\r");
  bad_ident.ident = 0x1234;
  WordPlan old_version = one_piece(u"x\r");
  old_version.n_fib = 0x0030;
  testing::CfbBuilder other;
  other.add_stream("Book", "not a word document");
  testing::CfbBuilder short_fib;
  // Three bytes hold the valid identifier 0xA5EC and half of the version, so the failure comes
  // from the length and not from the identifier.
  short_fib.add_stream("WordDocument", "\xec\xa5\xc1");
  // A piece pointing past the end of the WordDocument stream.
  std::string beyond = build_word(one_piece(u"abcdef\r"));
  // Only the start of each message is compared. Numbers in it are decimal: 0x1234 appears as 4660
  // and 0x0030 as 48.
  const Case cases[] = {
      {"not a compound file", "plain text", "not a compound file: "},
      {"no WordDocument", other.build(), "no WordDocument stream"},
      {"short FIB", short_fib.build(), "WordDocument stream too short"},
      {"encrypted", build_word(encrypted), "encrypted document at byte 10"},
      {"no table stream", build_word(no_table), "table stream 1Table: "},
      {"unknown identifier", build_word(bad_ident), "not a Word document (identifier 4660)"},
      {"unknown version", build_word(old_version), "unsupported Word version 48"},
  };
  for (const Case& c : cases) {
    auto r = read_word_document(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << c.what << ": " << r.error().message();
  }
}

TEST(WordReader, PieceOutsideItsStreamIsRefused) {
  // The story claims more characters than the piece table can find: text
  // beyond the last piece is simply absent, but a piece that reaches beyond
  // the stream is an error.
  WordPlan longer = one_piece(u"short\r");
  // The text has 6 characters and the story claims 1000. The reader stops at the last piece and
  // returns what it found.
  longer.ccp[0] = 1000;
  EXPECT_EQ(body_of(longer), "short");

  std::string bytes = build_word(one_piece(u"abc\r"));
  // Patch the piece table's end position so the piece runs past its stream.
  const std::string clx = std::string("\x02\x10\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00", 13);
  const size_t at = bytes.find(clx);
  // The search pattern is the start of the table stream as `build_word` lays it out: the 0x02 tag,
  // the size 16, then the positions 0 and 4. If that layout changes, the test must stop here,
  // before it writes through a bad index.
  ASSERT_NE(at, std::string::npos);
  bytes[at + 9] = '\x00';
  // The end position starts 9 bytes into the pattern, low byte first, so 0x00 and 0x10 make
  // 0x1000. At two bytes a character the piece would need 8192 bytes, but only 8 follow its start
  // at 1024. The story still asks for just 4 characters, and the piece is refused all the same.
  bytes[at + 10] = '\x10';  // 4096 characters
  auto r = read_word_document(bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("text piece 0 outside the WordDocument stream")) << r.error().message();
}

}  // namespace
}  // namespace vostrel::doc
