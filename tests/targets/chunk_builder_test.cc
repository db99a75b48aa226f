/*
 * Feeds a ChunkBuilder directly, without a whole document run, and checks the pieces it closes.
 * Text goes in through push_paragraph, push_piece or push_block and gathers in an open chunk until
 * the ceiling, a heading or finish_unit closes it, so a test must call finish_unit before it reads
 * the last piece. Ceilings are chosen small enough that the expected cuts can be worked out by
 * hand. The remaining tests cover split_paragraphs and the heading_rank_first ordering.
 */
#include "targets/chunk_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "doc_fixtures.h"
#include "targets/tokens.h"
#include "util/blake3.h"

namespace vostrel::targets {
namespace {

using testing::heading;
using testing::image;
using testing::para;
using testing::table;

using Strings = std::vector<std::string>;

// Holds the document and a builder that points into it. A copied or moved Fixture would keep a
// pointer to the old document, so use it where it was made.
struct Fixture {
  Document doc = testing::doc_of({});
  ChunkBuilder b;

  // The maximum output limit keeps the byte budget out of the way; tests of the budget lower it
  // afterwards. The ceiling counts characters unless token_mode is set.
  explicit Fixture(uint64_t ceiling, bool token_mode = false, std::string unit_kind = "section") {
    b.document = &doc;
    b.limits.ceiling = ceiling;
    b.limits.token_mode = token_mode;
    b.output_limit = UINT64_MAX;
    b.unit_kind = std::move(unit_kind);
    b.unit_index = 1;
  }
  Strings texts() const {
    Strings out;
    for (const ChunkPiece& p : b.pieces()) out.push_back(p.text);
    return out;
  }
  std::vector<Strings> paths() const {
    std::vector<Strings> out;
    for (const ChunkPiece& p : b.pieces()) out.push_back(p.heading_path);
    return out;
  }
};

// The ideographic space U+3000 counts as blank like ASCII white space, through either entry point,
// so finish_unit has nothing to close.
TEST(ChunkBuilder, BlankAndZeroSizedTextIsIgnored) {
  Fixture f(100, true);
  f.b.push_paragraph(" \u3000\n ", std::nullopt, 0, "b1");
  f.b.push_piece("\n\t", "b1", true);
  f.b.finish_unit();
  EXPECT_TRUE(f.b.pieces().empty());
}

TEST(ChunkBuilder, TextThatDoesNotFitClosesTheChunkAndLongTextStandsAlone) {
  Fixture f(12);
  f.b.push_paragraph("aaaa", std::nullopt, 0, "b1");
  f.b.push_paragraph("bbbb", std::nullopt, 0, "b2");   // 4 + 2 + 4 = 10 fits
  f.b.push_paragraph("cccc", std::nullopt, 0, "b3");   // 10 + 2 + 4 > 12: closes first
  f.b.push_paragraph("dddddd eeeeee ffff", std::nullopt, 0, "b4");  // larger than the ceiling
  f.b.push_paragraph("gg", std::nullopt, 0, "b5");
  f.b.finish_unit();
  // The 18-character text is cut at spaces, since "dddddd eeeeee" already has 13. Its first part
  // would just fit behind "cccc" (4 + 2 + 6 = 12), yet it stays apart: cut text shares a chunk
  // with no neighbour.
  EXPECT_EQ(f.texts(), (Strings{"aaaa\n\nbbbb", "cccc", "dddddd", "eeeeee ffff", "gg"}));
  EXPECT_EQ(f.b.pieces()[0].block_ids, (Strings{"b1", "b2"}));
  // Both parts of the cut paragraph name the block they came from.
  EXPECT_EQ(f.b.pieces()[2].block_ids, (Strings{"b4"}));
  EXPECT_EQ(f.b.pieces()[3].block_ids, (Strings{"b4"}));
}

TEST(ChunkBuilder, SectionBreaksAndHeadingPaths) {
  {
    // Same level: closed before B; each chunk keeps its own section's path.
    Fixture f(1000);
    // The third argument is the heading level, with 0 for body text. B replaces A on the heading
    // stack, so the first chunk must fix its path before B is taken in.
    f.b.push_paragraph("A", std::nullopt, 1, "h1");
    f.b.push_paragraph("body a", std::nullopt, 0, "p1");
    f.b.push_paragraph("B", std::nullopt, 1, "h2");
    f.b.push_paragraph("body b", std::nullopt, 0, "p2");
    f.b.finish_unit();
    EXPECT_EQ(f.texts(), (Strings{"A\n\nbody a", "B\n\nbody b"}));
    EXPECT_EQ(f.paths(), (std::vector<Strings>{{"A"}, {"B"}}));
    EXPECT_EQ(f.b.pieces()[0].heading_source, "document");
  }
  {
    // A small chunk goes on collecting its subsection and keeps the path [A].
    Fixture f(1000);
    // The chunk holds "A", a separator and "body a", 1 + 2 + 6 = 9 characters, when A.1 arrives.
    // That is far below a quarter of 1000.
    f.b.push_paragraph("A", std::nullopt, 1, "");
    f.b.push_paragraph("body a", std::nullopt, 0, "");
    f.b.push_paragraph("A.1", std::nullopt, 2, "");
    f.b.push_paragraph("body a1", std::nullopt, 0, "");
    f.b.finish_unit();
    EXPECT_EQ(f.texts(), (Strings{"A\n\nbody a\n\nA.1\n\nbody a1"}));
    EXPECT_EQ(f.paths(), (std::vector<Strings>{{"A"}}));
  }
  {
    // Once the chunk holds a quarter of the ceiling, a subsection starts a new one.
    Fixture f(40);
    // A quarter of 40 is 10, and "A" plus the body come to 1 + 2 + 14 = 17, so A.1 closes the
    // chunk.
    f.b.push_paragraph("A", std::nullopt, 1, "");
    f.b.push_paragraph("body text here", std::nullopt, 0, "");
    f.b.push_paragraph("A.1", std::nullopt, 2, "");
    f.b.push_paragraph("more", std::nullopt, 0, "");
    f.b.finish_unit();
    EXPECT_EQ(f.paths(), (std::vector<Strings>{{"A"}, {"A", "A.1"}}));
  }
  {
    // Level-1 A, level-2 B and C, then body: the path is [A].
    Fixture f(1000);
    // B and C replace each other, so the chunk spans both and can claim only the part of the path
    // they share. Headings with no body between them do not close the chunk.
    f.b.push_paragraph("A", std::nullopt, 1, "");
    f.b.push_paragraph("B", std::nullopt, 2, "");
    f.b.push_paragraph("C", std::nullopt, 2, "");
    f.b.push_paragraph("body", std::nullopt, 0, "");
    f.b.finish_unit();
    EXPECT_EQ(f.texts(), (Strings{"A\n\nB\n\nC\n\nbody"}));
    EXPECT_EQ(f.paths(), (std::vector<Strings>{{"A"}}));
  }
}

// On a slide, two level-1 headings in a row are read as one title broken over two paragraphs,
// joined by a space. On a page the second replaces the first.
TEST(ChunkBuilder, SlideMergesRepeatedTitleLevelsWherePagesReplace) {
  {
    Fixture f(1000, false, "slide");
    f.b.push_paragraph("Quarterly", std::nullopt, 1, "");
    f.b.push_paragraph("results", std::nullopt, 1, "");
    f.b.push_paragraph("body", std::nullopt, 0, "");
    f.b.finish_unit();
    EXPECT_EQ(f.paths(), (std::vector<Strings>{{"Quarterly results"}}));
  }
  {
    Fixture f(1000, false, "page");
    f.b.push_paragraph("Quarterly", std::nullopt, 1, "");
    f.b.push_paragraph("results", std::nullopt, 1, "");
    f.b.push_paragraph("body", std::nullopt, 0, "");
    f.b.finish_unit();
    // One piece with an empty path: its text holds both titles, which have no common parent, and
    // without a path the source is "none".
    EXPECT_EQ(f.paths(), (std::vector<Strings>{{}}));
    EXPECT_EQ(f.b.pieces()[0].heading_source, "none");
  }
}

TEST(ChunkBuilder, LongHeadingTitleIsCutInThePathOnly) {
  Fixture f(1000);
  const std::string title(150, 'h');
  f.b.push_paragraph(title, std::nullopt, 1, "");
  f.b.push_paragraph("body", std::nullopt, 0, "");
  f.b.finish_unit();
  ASSERT_EQ(f.b.pieces().size(), 1u);
  EXPECT_EQ(f.b.pieces()[0].heading_path, (Strings{std::string(100, 'h')}));
  EXPECT_EQ(f.b.pieces()[0].text, title + "\n\nbody");
}

// Marks without a title are not a heading even when the caller passes a level. Marks in front of a
// title are removed from the text as well as from the path.
TEST(ChunkBuilder, HashMarksAloneAreBodyText) {
  Fixture f(1000);
  f.b.push_paragraph("###", std::nullopt, 2, "");
  f.b.push_paragraph("## Real", std::nullopt, 2, "");
  f.b.push_paragraph("x", std::nullopt, 0, "");
  f.b.finish_unit();
  // The "###" is body text, so the real heading that follows opens a new section.
  EXPECT_EQ(f.texts(), (Strings{"###", "Real\n\nx"}));
  EXPECT_EQ(f.paths(), (std::vector<Strings>{{}, {"Real"}}));
}

// Both paragraphs are pushed with level 0, so the heading can come only from the outline marker
// "1.", and heading_source tells it apart from a level given by the document.
TEST(ChunkBuilder, InferredHeadingsAreMarkedInferred) {
  Fixture f(1000);
  f.b.infer_headings = true;
  f.b.push_paragraph("1. 서론", std::nullopt, 0, "");
  f.b.push_paragraph("본문입니다.", std::nullopt, 0, "");
  f.b.finish_unit();
  ASSERT_EQ(f.b.pieces().size(), 1u);
  EXPECT_EQ(f.b.pieces()[0].heading_path, (Strings{"1. 서론"}));
  EXPECT_EQ(f.b.pieces()[0].heading_source, "inferred");
}

TEST(ChunkBuilder, PieceFieldsIdsAndHashes) {
  Fixture f(5);
  f.doc.metadata = Metadata{"T", "A", "2024"};
  f.b.id_prefix = "";
  f.b.created = "2024-01-01";
  f.b.push_paragraph("abc", std::nullopt, 0, "b1");
  f.b.push_paragraph("defg", std::nullopt, 0, "b1");
  f.b.finish_unit();
  // 3 + 2 + 4 = 9 exceeds the ceiling of 5, so the two texts part. Ordinals count from 1 and end
  // the id.
  ASSERT_EQ(f.b.pieces().size(), 2u);
  const ChunkPiece& p = f.b.pieces()[1];
  EXPECT_EQ(f.b.pieces()[0].id, "-1");
  EXPECT_EQ(p.id, "-2");
  EXPECT_EQ(p.ordinal, 2u);
  EXPECT_EQ(p.content_hash, blake3_hex("defg"));
  EXPECT_EQ(p.char_count, 4u);
  EXPECT_EQ(p.title, "T");
  EXPECT_EQ(p.author, "A");
  // The date is the one set on the builder, not the raw "2024" in the metadata.
  EXPECT_EQ(p.created, "2024-01-01");
  EXPECT_EQ(p.source_path, f.doc.source_path);
  EXPECT_EQ(p.kind, "body");
  EXPECT_EQ(p.tokens, std::nullopt);  // character mode
}

TEST(ChunkBuilder, TokenModePiecesCarryTheirExactEstimate) {
  Fixture f(20, true);
  for (const char* t : {"alpha beta", "한국어 데이터", "e-mail, 3.14!", "supercalifragilistic words here"})
    f.b.push_paragraph(t, std::nullopt, 0, "");
  f.b.finish_unit();
  ASSERT_GE(f.b.pieces().size(), 2u);
  // The count stored with a piece must equal a fresh estimate over its finished text, separators
  // included. The inputs mix Latin, Hangul, digits and punctuation so that a running count cannot
  // drift unnoticed.
  for (const ChunkPiece& p : f.b.pieces()) EXPECT_EQ(p.tokens, estimate_tokens(p.text)) << p.text;
}

// A new id is compared only with the last one stored: x, x, y, x gives x, y, x. An empty id adds
// nothing.
TEST(ChunkBuilder, BlockIdsRepeatOnlyWhenInterrupted) {
  Fixture f(1000);
  f.b.push_paragraph("a", std::nullopt, 0, "x");
  f.b.push_paragraph("b", std::nullopt, 0, "x");
  f.b.push_paragraph("c", std::nullopt, 0, "y");
  f.b.push_paragraph("d", std::nullopt, 0, "x");
  f.b.push_paragraph("e", std::nullopt, 0, "");
  f.b.finish_unit();
  EXPECT_EQ(f.b.pieces()[0].block_ids, (Strings{"x", "y", "x"}));
}

TEST(ChunkBuilder, AssetsOfTextlessBlocksJoinTheNextTextOrTheLastPiece) {
  {
    Fixture f(1000);
    // The image has no text of its own, so its asset waits for the caption. img2 has no text after
    // it and falls back to the last piece when the unit is finished.
    f.b.push_block(image("img1"));
    f.b.push_block(para("caption", "p1"));
    f.b.push_block(image("img2"));
    f.b.finish_unit();
    ASSERT_EQ(f.b.pieces().size(), 1u);
    EXPECT_EQ(f.b.pieces()[0].asset_ids, (Strings{"img1", "img2"}));
  }
  {
    Fixture f(3);
    f.b.push_block(para("aaa", "p1"));
    f.b.push_block(para("bbb", "p2"));
    f.b.finish_unit();
    f.b.push_block(image("late"));
    f.b.finish_unit();  // same unit and kind: lands on the last piece
    ASSERT_EQ(f.b.pieces().size(), 2u);
    EXPECT_EQ(f.b.pieces()[1].asset_ids, (Strings{"late"}));
    // The fallback looks for a piece of the same kind. Body pieces do not count for a note, so
    // this asset is lost instead of landing on the wrong piece.
    f.b.kind = "note";
    f.b.push_block(image("dropped"));
    f.b.finish_unit();  // no note piece in this unit: dropped
    EXPECT_EQ(f.b.pieces()[1].asset_ids, (Strings{"late"}));
  }
}

// The limit is tested after a piece has been made, so output can pass it by one piece. Pushing
// "bbbb" closes "aaaa"; from then on the builder is stopped and takes in nothing more.
TEST(ChunkBuilder, ZeroOutputLimitStopsAfterTheFirstPiece) {
  Fixture f(4);
  f.b.output_limit = 0;
  f.b.push_paragraph("aaaa", std::nullopt, 0, "");
  f.b.push_paragraph("bbbb", std::nullopt, 0, "");
  f.b.push_paragraph("cccc dddd eeee", std::nullopt, 0, "");
  f.b.finish_unit();
  EXPECT_TRUE(f.b.stopped());
  EXPECT_EQ(f.texts(), (Strings{"aaaa"}));
  EXPECT_GT(f.b.output_bytes(), 0u);
}

TEST(ChunkBuilder, OutputBytesFollowThePieceEstimate) {
  Fixture f(4);
  f.b.push_paragraph("aaaa", std::nullopt, 0, "b");
  f.b.push_paragraph("bb", std::nullopt, 0, "b");
  f.b.finish_unit();
  uint64_t sum = 0;
  for (const ChunkPiece& p : f.b.pieces()) sum += piece_size_estimate(p);
  EXPECT_EQ(f.b.output_bytes(), sum);
  f.b.output_limit = sum;  // equal to the limit is not past it
  EXPECT_FALSE(f.b.stopped());
}

TEST(ChunkBuilder, SplitParagraphs) {
  EXPECT_EQ(split_paragraphs("a\n\nb"), (Strings{"a", "b"}));
  // Lines of spaces separate paragraphs just as empty ones do. Spaces inside a paragraph's lines
  // survive, and CR LF becomes LF.
  EXPECT_EQ(split_paragraphs("\n  \na\n b \n   \n\n c\r\nd\n"), (Strings{"a\n b ", " c\nd"}));
  EXPECT_EQ(split_paragraphs(" \n\t\n"), Strings{});
  // A carriage return goes only when a line feed follows it, so the one at the very end stays.
  EXPECT_EQ(split_paragraphs("a\r\nb\r\n\r\nc\r"), (Strings{"a\nb", "c\r"}));
  EXPECT_EQ(split_paragraphs("a\r\n\r\n"), (Strings{"a"}));
}

// No row has two cells with text, so the outer table is laid out as paragraphs, one per line of
// the cell. The inner table has two filled cells and stays a tab-separated row.
TEST(ChunkBuilder, LayoutTablesBecomeParagraphsAndNestedBlocksAreFed) {
  Fixture f(1000);
  Block t = table({{"only cell\nsecond line", ""}, {"", "   "}}, "t1");
  Block inner = table({{"x", "y"}}, "t2");
  t.rows[1][0].blocks.push_back(para("nested para", "n1"));
  t.rows[1][0].blocks.push_back(inner);
  f.b.push_block(t);
  f.b.finish_unit();
  ASSERT_EQ(f.b.pieces().size(), 1u);
  EXPECT_EQ(f.b.pieces()[0].text, "only cell\n\nsecond line\n\nnested para\n\nx\ty");
  EXPECT_EQ(f.b.pieces()[0].block_ids, (Strings{"t1", "n1", "t2"}));
}

// One piece under a ceiling of 1000 means that the inner levels do not all add text, as 200000
// single letters would exceed it. The image at the bottom must still hand over its asset.
TEST(ChunkBuilder, DeeplyNestedLayoutTablesDoNotExhaustTheStack) {
  Block root = table({{"top"}}, "t0");
  Block* cur = &root;
  for (int i = 0; i < 200000; ++i) {
    cur->rows[0][0].blocks.push_back(table({{"x"}}, "t"));
    cur = &cur->rows[0][0].blocks.back();
  }
  cur->rows[0][0].blocks.push_back(image("deep"));
  Fixture f(1000);
  f.b.push_block(root);
  f.b.push_block(para("after", "p"));
  f.b.finish_unit();
  ASSERT_EQ(f.b.pieces().size(), 1u);
  EXPECT_EQ(f.b.pieces()[0].asset_ids, (Strings{"deep"}));
}

TEST(ChunkBuilder, DataTableTextCases) {
  // Worked example for the ceiling of 13: "H\tK" is 3 characters and each row 4, so header and two
  // rows take 3 + 1 + 4 + 1 + 4 = 13. A third row would make 18 and opens a new group under a
  // repeated header.
  struct Case {
    std::vector<std::vector<std::string>> rows;
    uint64_t ceiling;
    bool token_mode;
    // Expected pieces in order. The list starts with "before" because the loop pushes that
    // paragraph ahead of the table, which shows whether the table joins an open chunk or closes
    // it.
    Strings chunks;
  } cases[] = {
      // A line break inside a cell becomes a space; the table joins the open chunk.
      {{{"h1", "h2"}, {"a\nb", "c"}}, 100, false, {"before\n\nh1\th2\na b\tc"}},
      // One row: pushed whole, cut like any long text.
      {{{"aaaa bbbb", "cccc"}}, 6, false, {"before", "aaaa", "bbbb", "cccc"}},
      // Too large: groups that repeat the header; rows are never split.
      {{{"H", "K"}, {"r1", "x"}, {"r2", "x"}, {"r3", "x"}}, 13, false,
       {"before", "H\tK\nr1\tx\nr2\tx", "H\tK\nr3\tx"}},
      // Rows of different lengths are written as they are.
      {{{"H", "K", "L"}, {"r1"}, {"r2", "x"}}, 10, false, {"before", "H\tK\tL\nr1", "H\tK\tL\nr2\tx"}},
      // A row that cannot share a chunk with the header: header alone first,
      // the row without header (cut further), then a fresh group.
      {{{"H", "K"}, {"longrow1", "longrow2"}, {"r", "s"}}, 9, false,
       {"before", "H\tK", "longrow1", "longrow2", "H\tK\nr\ts"}},
      // Token mode: line feeds cost nothing.
      {{{"h", "k"}, {"a", "b"}, {"c", "d"}, {"e", "f"}}, 7, true,
       {"before", "h\tk\na\tb\nc\td", "h\tk\ne\tf"}},
  };
  for (const Case& c : cases) {
    Fixture f(c.ceiling, c.token_mode);
    f.b.push_paragraph("before", std::nullopt, 0, "p");
    f.b.push_block(table(c.rows, "t"));
    f.b.finish_unit();
    EXPECT_EQ(f.texts(), c.chunks) << c.rows[0][0] << " / " << c.ceiling;
  }
}

// Table text is taken from the rows alone; the block's own text field is not a substitute.
TEST(ChunkBuilder, TableWithTextButNoRowsContributesNothing) {
  Fixture f(100);
  Block t("table", "ignored text");
  t.id = "t";
  f.b.push_block(t);
  f.b.finish_unit();
  EXPECT_TRUE(f.b.pieces().empty());
}

TEST(ChunkBuilder, HeadingRankFirstOrdersSlideTitlesFirst) {
  std::vector<Block> blocks = {para("body", "1"), heading("Title", 1, "2"), para("more", "3")};
  // The sort must be stable: the comparison does not order the two body blocks against each other,
  // and they have to keep their document order.
  std::stable_sort(blocks.begin(), blocks.end(), heading_rank_first);
  EXPECT_EQ(blocks[0].id, "2");
  EXPECT_EQ(blocks[1].id, "1");
  EXPECT_EQ(blocks[2].id, "3");
}

}  // namespace
}  // namespace vostrel::targets
