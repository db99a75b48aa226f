// The DOC text reader on hand-built documents: pieces and code pages,
// special characters, fields, stories, headings, tables, and damage.

#include "extractor/doc/word_reader.h"

#include <gtest/gtest.h>

#include "extractor/doc/word_builder.h"

namespace vostrel::doc {
namespace {

using testing::WordPlan;
using testing::build_word;

WordPlan one_piece(std::u16string text, bool compressed = false) {
  WordPlan plan;
  plan.pieces.push_back({std::move(text), compressed});
  return plan;
}

std::string body_of(const WordPlan& plan) {
  auto r = read_word_document(build_word(plan));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r->body : std::string();
}

TEST(WordReader, CompressedAndUtf16Pieces) {
  // Code page 1252 in compressed pieces: quotes, euro sign, Latin-1 letters.
  EXPECT_EQ(body_of(one_piece(u"\x93quoted\x94 \x80 caf\xe9\r", true)), "\u201cquoted\u201d \u20ac caf\u00e9");
  EXPECT_EQ(body_of(one_piece(u"\u043f\u0440\u0438\u0432\u0435\u0442 \U0001F600\r")), "привет 😀");
  // A lone surrogate becomes U+FFFD.
  EXPECT_EQ(body_of(one_piece(u"a\xd800z\r")), "a\uFFFDz");
  WordPlan mixed;
  mixed.pieces = {{u"Hello ", true}, {u"w\u00f6rld\r", false}, {u"Next\r", true}};
  EXPECT_EQ(body_of(mixed), "Hello wörld\n\nNext");
}

TEST(WordReader, SpecialCharacters) {
  struct Case {
    std::u16string text;
    std::string body;
  };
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
  plan.styles = {0, 1, 2, 0, 9};
  plan.paragraphs = {{1, ""}, {0, ""}, {2, ""}, {0, testing::sprm_byte(0x2640, 2)}, {4, ""}};
  EXPECT_EQ(body_of(plan), "# Title\n\nBody text\n\n## Sub\n\n### Outlined\n\n###### Deep");
}

TEST(WordReader, TablesFromParagraphProperties) {
  using testing::kInTable;
  using testing::kRowEnd;
  WordPlan plan = one_piece(u"Before\ra\x07" u"b|c\x07\x07" u"two\rlines\x07\x07" u"After\r");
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
  plan.paragraphs = {{0, kInTable},
                     {0, kInTable + depth2},
                     {0, kInTable + depth2},
                     {0, kInTable + depth2 + testing::sprm_byte(0x244C, 1)},
                     {0, kInTable},
                     {0, kInTable},
                     {0, kInTable + kRowEnd}};
  EXPECT_EQ(body_of(plan), "| outer in1 in2 | next |\n| --- | --- |");
}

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
  short_fib.add_stream("WordDocument", "\xec\xa5\xc1");
  // A piece pointing past the end of the WordDocument stream.
  std::string beyond = build_word(one_piece(u"abcdef\r"));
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
  longer.ccp[0] = 1000;
  EXPECT_EQ(body_of(longer), "short");

  std::string bytes = build_word(one_piece(u"abc\r"));
  // Patch the piece table's end position so the piece runs past its stream.
  const std::string clx = std::string("\x02\x10\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00", 13);
  const size_t at = bytes.find(clx);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 9] = '\x00';
  bytes[at + 10] = '\x10';  // 4096 characters
  auto r = read_word_document(bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("text piece 0 outside the WordDocument stream")) << r.error().message();
}

}  // namespace
}  // namespace vostrel::doc
