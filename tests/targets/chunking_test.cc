/*
 * Checks chunking of whole documents, from units and blocks to the ordered list of pieces. Before
 * text reaches the chunks, repeated page edges and table-of-contents blocks are taken out, slide
 * titles are moved to the front and headings may be inferred; markdown sources take their own path
 * through markdown_chunk_text. The helper chunk() runs chunk_document without a budget, and the
 * tests of failures call the chunking functions directly to see the error. The last test holds
 * chunk_document_to, which hands pieces to a callback, to the same results.
 */
#include "targets/chunking.h"

#include <gtest/gtest.h>

#include <string>

#include "doc_fixtures.h"

namespace vostrel::targets {
namespace {

using testing::doc_of;
using testing::heading;
using testing::image;
using testing::para;
using testing::table;
using testing::text_doc;
using testing::unit;

using Strings = std::vector<std::string>;

// Sets only the ceiling and leaves the other limits at their defaults, under which the tests count
// characters.
ChunkLimits chars(uint64_t ceiling) {
  ChunkLimits l;
  l.ceiling = ceiling;
  return l;
}

// A failed run is reported but does not end the test; the caller then gets an empty list, so check
// the size before indexing. The message reads the error only when the expectation fails.
std::vector<ChunkPiece> chunk(const Document& d, ChunkLimits l = chars(10000)) {
  auto r = chunk_document(d, l, "", UINT64_MAX);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? std::move(r).value() : std::vector<ChunkPiece>{};
}

Strings texts(const std::vector<ChunkPiece>& pieces) {
  Strings out;
  for (const ChunkPiece& p : pieces) out.push_back(p.text);
  return out;
}

// The key drops white space and folds each run of ASCII digits to "#". Spaces go before digits are
// folded: "1 2 3" is treated as "123" and gives one "#". A "#" already in the text is kept, hence
// "##" for "#1".
TEST(FurnitureKey, Cases) {
  EXPECT_EQ(furniture_key("Page 3 of 10"), "Page#of#");
  EXPECT_EQ(furniture_key("- 12 -"), "-#-");
  EXPECT_EQ(furniture_key("1 2 3"), "#");
  EXPECT_EQ(furniture_key("#1"), "##");
  EXPECT_EQ(furniture_key("Annual Report 2023"), "AnnualReport#");
  EXPECT_EQ(furniture_key("Ⅳ Chapter"), "ⅣChapter");  // only ASCII digits fold
  // Blank text has no key, so empty paragraphs cannot count as repeated lines.
  EXPECT_EQ(furniture_key(" \u3000 "), std::nullopt);
}

// The edges are the first two and last two paragraphs, the latter listed from the end inwards:
// five paragraphs give 0, 1, 4, 3. With fewer, no index is listed twice.
TEST(PageEdgeBlocks, Cases) {
  const auto idx = [](std::vector<Block> blocks, std::string kind = "page") {
    return page_edge_blocks(unit(kind, 1, std::move(blocks)));
  };
  EXPECT_EQ(idx({para("a"), para("b"), para("c"), para("d"), para("e")}),
            (std::vector<size_t>{0, 1, 4, 3}));
  EXPECT_EQ(idx({para("a"), para("b"), para("c")}), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(idx({para("a")}), (std::vector<size_t>{0}));
  // Headings, blank paragraphs and tables are passed over when counting, so the edges here are
  // blocks 2 and 4.
  EXPECT_EQ(idx({heading("h", 1), para(" "), para("a"), table({{"x", "y"}}), para("b")}),
            (std::vector<size_t>{2, 4}));
  EXPECT_EQ(idx({para("a"), para("b")}, "slide"), std::vector<size_t>{});
}

// Makes pages with a running header, a footer and a body. Only five words exist, so n must not
// exceed 5. The varying lines use words because numbers would fold to the same key and turn them
// into furniture.
std::vector<Unit> report_pages(int n) {
  static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
  std::vector<Unit> units;
  for (int i = 1; i <= n; ++i) {
    const std::string w = kWords[i - 1];
    units.push_back(unit("page", i,
                         {para("Annual Report " + std::to_string(2022 + i)), para("first " + w),
                          para("middle"), para("last " + w), para("Page " + std::to_string(i))}));
  }
  return units;
}

TEST(ChunkDocument, RepeatedPageEdgesAreLeftOut) {
  {
    const auto pieces = chunk(doc_of(report_pages(3), "pdf"));
    ASSERT_EQ(pieces.size(), 3u);
    // "middle" repeats on all three pages and still stays, since it is the third of five
    // paragraphs and so on no edge.
    EXPECT_EQ(pieces[0].text, "first alpha\nmiddle\nlast alpha");  // pages join with one line feed
    EXPECT_EQ(find_page_furniture(doc_of(report_pages(3)).units),
              (std::set<std::string>{"AnnualReport#", "Page#"}));
  }
  {
    // Two pages are too few to tell furniture.
    const auto pieces = chunk(doc_of(report_pages(2), "pdf"));
    EXPECT_EQ(pieces[0].text, "Annual Report 2023\nfirst alpha\nmiddle\nlast alpha\nPage 1");
  }
  {
    // Ten pages: a key needs 5 of them; "Page N" on all is furniture, a key on 4 is not.
    std::vector<Unit> units;
    // "Draft" is on pages 1 to 4, one short of the five needed. The other pages get x runs of
    // different lengths, so their keys do not coincide.
    for (int i = 1; i <= 10; ++i) {
      units.push_back(unit("page", i,
                           {para(i <= 4 ? "Draft" : "Text " + std::string(i, 'x')), para("b"), para("c"),
                            para("Page " + std::to_string(i))}));
    }
    const auto f = find_page_furniture(units);
    EXPECT_EQ(f.count("Page#"), 1u);
    EXPECT_EQ(f.count("Draft"), 0u);
  }
}

// The furniture a caller found once for several outputs is what the chunker
// leaves out, as if it had found it itself.
TEST(ChunkDocument, FurnitureFoundByTheCallerServesAsFound) {
  const Document d = doc_of(report_pages(3), "pdf");
  const std::set<std::string> found = find_page_furniture(d.units);
  ChunkLimits given = chars(10000);
  // The limits hold only a pointer, so the set has to outlive the run.
  given.page_furniture = &found;
  EXPECT_EQ(texts(chunk(d, given)), texts(chunk(d)));
  const std::set<std::string> only_headers = {"AnnualReport#"};
  given.page_furniture = &only_headers;
  // A set given by the caller replaces the chunker's own search: "Page 1" stays here, although the
  // chunker would have found its key itself.
  EXPECT_EQ(chunk(d, given)[0].text, "first alpha\nmiddle\nlast alpha\nPage 1");
}

TEST(ChunkDocument, AKeyCountsOncePerPageAndMiddleParagraphsStay) {
  std::vector<Unit> units;
  for (int i = 1; i <= 3; ++i) {
    const bool twice = i == 1;
    units.push_back(unit("page", i,
                         {para(twice ? "Header" : "x" + std::to_string(i)), para("a"), para("Header"),
                          para("b"), para(twice ? "Header" : "y" + std::to_string(i))}));
  }
  // "Header" is on an edge of page 1 only (twice); in the middle elsewhere.
  EXPECT_EQ(find_page_furniture(units).count("Header"), 0u);
  std::vector<Unit> all;
  for (int i = 1; i <= 3; ++i) {
    // The heading is not counted as a paragraph, so the edges are p, q, r and s. Those repeat on
    // all pages and go, while the repeated middle paragraph and the heading stay.
    all.push_back(unit("page", i,
                       {para("p"), para("q"), para("Repeated middle"), heading("Heading", 1),
                        para("r"), para("s")}));
  }
  size_t seen = 0, headings = 0;
  for (const ChunkPiece& p : chunk(doc_of(all, "pdf"))) {
    seen += p.text.find("Repeated middle") != std::string::npos;
    headings += p.text.find("Heading") != std::string::npos;
    EXPECT_EQ(p.text.find("p\n"), std::string::npos) << p.text;
  }
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(headings, 3u);
}

// Both ids are in the set, but "n1" belongs to a note, and notes are not filtered.
TEST(ChunkDocument, TableOfContentsBlocksAreLeftOutOfBodiesOnly) {
  BlockIdSet toc = {"t1", "n1"};
  ChunkLimits l = chars(10000);
  l.toc_block_ids = &toc;
  Document d = doc_of({unit("section", 1, {para("contents", "t1"), para("body", "b1")},
                            {para("note text", "n1")})});
  const auto r = chunk_document(d, l, "", UINT64_MAX);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(texts(*r), (Strings{"body", "note text"}));
  EXPECT_EQ((*r)[1].kind, "note");
}

TEST(ChunkDocument, HeadingInferenceNeedsFewHeadingBlocks) {
  // Joins the heading paths of all pieces into one list, which shows what was treated as a heading
  // wherever the chunk borders fall.
  const auto first_path = [](std::vector<Block> blocks, std::string kind = "section") {
    const auto pieces = chunk(doc_of({unit(kind, 1, std::move(blocks))}));
    Strings all;
    for (const ChunkPiece& p : pieces)
      for (const std::string& h : p.heading_path) all.push_back(h);
    return all;
  };
  // Two heading blocks: paragraphs are tested for outline markers.
  EXPECT_EQ(first_path({heading("A", 1), para("x"), heading("B", 1), para("1. 서론"), para("text")}),
            (Strings{"A", "B", "1. 서론"}));
  // Three: not.
  EXPECT_EQ(first_path({heading("C", 1), para("y"), heading("A", 1), para("x"), heading("B", 1),
                        para("1. 서론"), para("text")}),
            (Strings{"C", "A", "B"}));
  // Slides always infer, from the first slide on, even with three heading blocks.
  Document d = doc_of({unit("section", 1,
                            {heading("C", 1), heading("A", 1), heading("B", 1), para("1. 서론"), para("x")}),
                       unit("slide", 2, {para("1. 서론"), para("text")}),
                       unit("section", 3, {para("1. 서론"), para("more")})});
  const auto pieces = chunk(d);
  ASSERT_EQ(pieces.size(), 3u);
  // The first section comes before any slide, so its three heading blocks switch inference off and
  // "1. 서론" is plain text there.
  EXPECT_EQ(pieces[0].heading_path, Strings{});  // C, A, B replace each other
  EXPECT_EQ(pieces[1].heading_path, (Strings{"1. 서론"}));
  // Inference stays on after the slide: this section has the same kind of paragraph as the first
  // and does get a path.
  EXPECT_EQ(pieces[2].heading_path, (Strings{"1. 서론"}));
}

// The title is moved ahead of the body that precedes it in the block list, so the whole slide
// falls under its path. The other blocks keep their order, as the block ids show.
TEST(ChunkDocument, SlideTitlesComeFirst) {
  Document d = doc_of({unit("slide", 1, {para("body one", "b1"), heading("Title", 1, "h1"), para("body two", "b2")}),
                       unit("slide", 2, {para("next slide")})},
                      "pptx");
  const auto pieces = chunk(d);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, "Title\n\nbody one\n\nbody two");
  EXPECT_EQ(pieces[0].heading_path, (Strings{"Title"}));
  EXPECT_EQ(pieces[0].block_ids, (Strings{"h1", "b1", "b2"}));
  // A new slide starts with an empty heading stack.
  EXPECT_EQ(pieces[1].heading_path, Strings{});
  EXPECT_EQ(pieces[1].unit_index, 2u);
}

// "a" and "b" with their separator need 1 + 2 + 1 = 4 characters, over the ceiling of 3, so each
// paragraph gets its own chunk.
TEST(ChunkDocument, PlainTextDocumentsAreFedByParagraph) {
  const auto pieces = chunk(text_doc("a\n\nb\n   \nc", "a\n\nb\n   \nc"), chars(3));
  EXPECT_EQ(texts(pieces), (Strings{"a", "b", "c"}));
  EXPECT_EQ(pieces[0].block_ids, (Strings{"b1"}));
  EXPECT_EQ(pieces[0].unit_kind, "document");
}

TEST(ChunkDocument, MarkdownSectionsHeadingsCodeAndTables) {
  const std::string md =
      "# Intro\nSome *text*\n\n"
      "```\n# not a heading\n\ncode two\n```\n\n"
      "| a | b |\n|---|:-:|\n| 1 | 2 |\n| x \\| y | z |\n\n"
      "# Part\n\nbody";
  // The plain text is deliberately different, to prove that the markdown is what gets chunked.
  const auto pieces = chunk(text_doc("plain differs", md, "md"));
  ASSERT_EQ(pieces.size(), 2u);
  // Fences and the table's delimiter row are gone and cells are joined by tabs. The blank line
  // inside the code stays, and its "#" line is kept as text without opening a section.
  EXPECT_EQ(pieces[0].text, "Intro\n\nSome text\n\n# not a heading\n\ncode two\n\na\tb\n1\t2\nx | y\tz");
  EXPECT_EQ(pieces[0].heading_path, (Strings{"Intro"}));
  // Headings read from markdown source count as inferred, not as given by the document.
  EXPECT_EQ(pieces[0].heading_source, "inferred");
  EXPECT_EQ(pieces[1].text, "Part\n\nbody");
  EXPECT_EQ(pieces[1].heading_path, (Strings{"Part"}));
}

TEST(ChunkDocument, MarkdownChunkText) {
  EXPECT_EQ(markdown_chunk_text("| a | b |\n|---|:-:|\n| 1 | 2 |"), "a\tb\n1\t2");
  EXPECT_EQ(markdown_chunk_text("| x \\| y |"), "x | y");
  // A backslash is removed only in front of a bar; before another character it is content.
  EXPECT_EQ(markdown_chunk_text("| a\\b |"), "a\\b");
  EXPECT_EQ(markdown_chunk_text("**bold**\n| c |\nafter"), "bold\nc\nafter");
  // A lone bar is no table row; the converter blanks a pipe at line start.
  EXPECT_EQ(markdown_chunk_text("|"), "");
}

TEST(ChunkDocument, MarkdownChunkTextCellEdges) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // Empty cells keep their tabs; rows of a sparse sheet stay aligned.
      {"|  |  |\n| 1 |  |\n|  | 2 |", "\t\n1\t\n\t2"},
      // Unicode white space at cell edges goes; inside a cell it stays.
      {"|\u00a0a\u3000| b\u2003c |", "a\tb\u2003c"},
      // An escaped bar at a cell edge is content, not a separator.
      {"| \\| | \\|\\| |", "|\t||"},
      {"| a\\ | b |", "a\\\tb"},
      // Indented rows and a trailing carriage return are still rows.
      {"  | x | y |  \r\n| z |", "x\ty\nz"},
      // Paragraphs between rows keep their order; an empty one is still a line.
      {"| a |\ntext\n| b |", "a\ntext\nb"},
      {"| a |\n---\n| b |", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_chunk_text(c.in), c.out) << c.in;
}

TEST(ChunkDocument, NotesFollowTheirUnitWithTheirOwnPaths) {
  Block note_table = table({{"n1", "n2"}, {"a\nb", "c"}}, "nt");
  Document d = doc_of({unit("page", 1, {heading("Head", 1, "h"), para("body", "p")},
                            {para("first note", "n1"), note_table}),
                       unit("slide", 2, {heading("Slide title", 1, "s"), para("slide body", "q")},
                            {para("slide note", "n2")})},
                      "pdf");
  const auto pieces = chunk(d);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].text, "Head\nbody");
  // Note paragraphs are joined by a blank line even though the page's body uses one line feed. The
  // line break inside the cell becomes a space, which keeps one table row on one line.
  EXPECT_EQ(pieces[1].text, "first note\n\nn1\tn2\na b\tc");
  EXPECT_EQ(pieces[1].kind, "note");
  // A page's notes do not take over the page's heading, whereas the slide note further down keeps
  // its slide's title.
  EXPECT_EQ(pieces[1].heading_path, Strings{});
  EXPECT_EQ(pieces[1].block_ids, (Strings{"n1", "nt"}));
  EXPECT_EQ(pieces[3].text, "slide note");
  EXPECT_EQ(pieces[3].heading_path, (Strings{"Slide title"}));
}

// img1 waits for the note text that follows, and img2, with nothing after it, goes to the last
// note piece. Note images must not end up on the body piece.
TEST(ChunkDocument, ImageOnlyNotesGoToTheNextNoteOrTheLastNoteChunk) {
  Document d = doc_of({unit("slide", 1, {para("body")},
                            {image("img1", "i1"), para("note", "n"), image("img2", "i2")})});
  const auto pieces = chunk(d);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1].asset_ids, (Strings{"img1", "img2"}));
}

TEST(ChunkDocument, CreatedDateIsNormalisedOnEveryPiece) {
  Document d = doc_of({unit("section", 1, {para("a"), para("b")})});
  d.metadata = Metadata{"Title", std::nullopt, "D:20240305"};
  // A ceiling of 1 forces two pieces, so the test sees that the metadata is put on more than the
  // first.
  const auto pieces = chunk(d, chars(1));
  ASSERT_EQ(pieces.size(), 2u);
  for (const ChunkPiece& p : pieces) {
    EXPECT_EQ(p.created, "2024-03-05");
    EXPECT_EQ(p.title, "Title");
    EXPECT_EQ(p.author, std::nullopt);
  }
}

// The unit without blocks makes no piece and uses no budget, so the failure comes from the second
// unit. The run then returns an error and no partial list.
TEST(ChunkDocument, BudgetZeroFailsAtTheFirstPiece) {
  Document d = doc_of({unit("section", 1, {}), unit("section", 2, {para("text")})});
  const auto r = chunk_document(d, chars(100), "", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "size_limit_exceeded");
  // A document without text produces nothing and so stays within any budget.
  const auto empty = chunk_document(doc_of({unit("section", 1, {})}), chars(100), "", 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The hook throws inside the run. The exception must come back as an error result and not escape
// to the caller, and its own message is not passed on.
TEST(ChunkDocument, ThrownFailureBecomesChunkPanic) {
  const auto r = chunk_document_for_testing(doc_of({}), chars(10), "", 100,
                                            [] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "native_parser_error: chunk panic");
}

TEST(ChunkDocument, EmptyDocumentsGiveNoPieces) {
  EXPECT_TRUE(chunk(doc_of({})).empty());
  // A blank paragraph and a table without rows count as no content at all.
  EXPECT_TRUE(chunk(doc_of({unit("page", 1, {para("  "), table({})})})).empty());
}

// Pieces handed over one at a time are the pieces of a whole run, asset ids
// placed on a unit's last piece after it was made included; a run that fails
// reports the same error, and a throwing sink fails it as a panic.
TEST(ChunkDocumentTo, GivesThePiecesOfAWholeRun) {
  std::vector<Block> long_page;
  for (int i = 0; i < 40; ++i) {
    long_page.push_back(para("paragraph number " + std::to_string(i), "p" + std::to_string(i)));
  }
  const Document docs[] = {
      doc_of({unit("slide", 1, {para("body")},
                   {image("img1", "i1"), para("note", "n"), image("img2", "i2")}),
              unit("slide", 2, {para("two")}, {para("note two", "m"), image("img3", "i3")})}),
      doc_of({unit("page", 1, long_page), unit("page", 2, {heading("Head", 1, "h"), para("body", "q")})},
             "pdf"),
      doc_of({}),
  };
  for (const Document& d : docs) {
    // The three ceilings exercise different paths on the long page: at 5 each paragraph is cut, at
    // 60 about three share a chunk (3 × 18 + 2 = 56), and at 10000 the page is one piece.
    for (const uint64_t ceiling : {uint64_t{5}, uint64_t{60}, uint64_t{10000}}) {
      const std::vector<ChunkPiece> whole = chunk(d, chars(ceiling));
      std::vector<ChunkPiece> given;
      // The callback takes ownership of each piece. An asset can still join a unit's last piece
      // after its text is complete, so that piece must not be handed over too early.
      const auto r = chunk_document_to(d, chars(ceiling), "", UINT64_MAX, nullptr,
                                       [&](ChunkPiece&& p) { given.push_back(std::move(p)); });
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(given.size(), whole.size()) << ceiling;
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(given[i].ordinal, whole[i].ordinal);
        EXPECT_EQ(given[i].text, whole[i].text);
        EXPECT_EQ(given[i].block_ids, whole[i].block_ids);
        EXPECT_EQ(given[i].asset_ids, whole[i].asset_ids);
        EXPECT_EQ(given[i].content_hash, whole[i].content_hash);
        EXPECT_EQ(given[i].heading_path, whole[i].heading_path);
      }
    }
  }
  const Document one = doc_of({unit("section", 1, {para("text")})});
  // The budget error is returned even though the callback takes the pieces and does nothing with
  // them.
  const auto over = chunk_document_to(one, chars(100), "", 0, nullptr, [](ChunkPiece&&) {});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "size_limit_exceeded");
  const auto thrown = chunk_document_to(one, chars(100), "", UINT64_MAX, nullptr,
                                        [](ChunkPiece&&) { throw std::runtime_error("sink"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().to_string(), "native_parser_error: chunk panic");
}

}  // namespace
}  // namespace vostrel::targets
