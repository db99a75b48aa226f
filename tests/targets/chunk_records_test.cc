/*
 * Checks how finished chunk pieces become embedding records and search records. The pieces come
 * from piece(), so no chunking takes place here and each test controls text, path and ordinal
 * itself. embed_prefix builds the title and heading line that build_embedding_chunks puts in front
 * of the text when the token limit leaves room, while build_search_docs combines a piece with
 * fields of its document.
 */
#include "targets/chunk_records.h"

#include <gtest/gtest.h>

#include "doc_fixtures.h"
#include "document/record_reader.h"
#include "document/records.h"
#include "targets/tokens.h"

namespace vostrel::targets {
namespace {

using Strings = std::vector<std::string>;

// The hash and char_count are fixed fillers that do not follow the text, so tests must not draw
// conclusions from them. heading_source does follow the path.
ChunkPiece piece(std::string text, Strings path = {}, uint64_t ordinal = 1) {
  ChunkPiece p;
  p.ordinal = ordinal;
  p.text = std::move(text);
  p.heading_path = std::move(path);
  p.source_path = "a/b\\c.txt";
  p.format = "txt";
  p.unit_kind = "document";
  p.unit_index = 1;
  p.kind = "body";
  p.heading_source = p.heading_path.empty() ? "none" : "document";
  p.content_hash = "h";
  p.char_count = 4;
  p.block_ids = {"b"};
  p.asset_ids = {"a"};
  return p;
}

TEST(EmbedPrefix, Cases) {
  EXPECT_EQ(embed_prefix(std::nullopt, {}, 100), "");
  // White space in the title is folded first, which makes it equal to the first heading, and a
  // repeated part is written once.
  EXPECT_EQ(embed_prefix("  My   Title ", {"My Title", "Part"}, 100), "My Title > Part");
  EXPECT_EQ(embed_prefix("T", {"A", "B", "C"}, 100), "T > A > B > C");
  // Outer headings go first; the title stays in front.
  EXPECT_EQ(embed_prefix("T", {"Alpha", "Beta", "Gamma"}, 5), "T > Gamma");
  EXPECT_EQ(embed_prefix(std::nullopt, {"Alpha", "Beta", "Gamma"}, 3), "Gamma");
  // The last part is cut to the allowance, at a character boundary.
  EXPECT_EQ(embed_prefix("Documentation", {"Part"}, 2), "Docume");
  // The cut falls between syllables, three of the five here, and never inside the bytes of one.
  EXPECT_EQ(embed_prefix("제목입니다", {}, 3), "제목입");
  EXPECT_EQ(embed_prefix("Title", {"A"}, 0), "");
  // A blank title counts as none, so no separator is left in front.
  EXPECT_EQ(embed_prefix("   ", {"Only"}, 10), "Only");
}

TEST(BuildEmbeddingChunks, PrefixTextAndCounts) {
  std::vector<ChunkPiece> pieces;
  pieces.push_back(piece("body text", {"Intro"}, 1));
  pieces.push_back(piece("Intro\nbody", {"Intro"}, 2));  // starts with its own heading
  pieces.push_back(piece("plain", {}, 3));
  pieces.push_back(piece("Introduction", {"Intro"}, 4));  // prefix is no whole word of it
  const auto chunks = build_embedding_chunks(pieces, "D", std::nullopt, 512);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].embedded(), "Intro\n\nbody text");
  // The estimate covers what is embedded, prefix and blank line included, not the piece's text
  // alone.
  EXPECT_EQ(chunks[0].est_tokens, estimate_tokens("Intro\n\nbody text"));
  EXPECT_EQ(chunks[0].id, "D-e1");
  EXPECT_EQ(chunks[1].embedded(), "Intro\nbody");
  EXPECT_EQ(chunks[2].embedded(), "plain");
  EXPECT_EQ(chunks[3].embedded(), "Intro\n\nIntroduction");
  EXPECT_EQ(chunks[3].id, "D-e4");
  EXPECT_EQ(chunks[0].document_id, "D");
  EXPECT_EQ(chunks[0].block_ids, (Strings{"b"}));
  EXPECT_EQ(chunks[0].asset_ids, (Strings{"a"}));
  EXPECT_EQ(chunks[0].heading_source, "document");
}

// When no prefix applies, embeds_text is set and embed_text stays empty, so the text is not stored
// twice. Readers must go through embedded(), since embed_text alone would look blank.
TEST(BuildEmbeddingChunks, UnprefixedTextHeldOnceWrittenInFull) {
  std::vector<ChunkPiece> pieces = {piece("plain words", {}, 1), piece("body", {"Head"}, 2)};
  const auto chunks = build_embedding_chunks(pieces, "D", std::nullopt, 512);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(chunks[0].embeds_text);
  EXPECT_TRUE(chunks[0].embed_text.empty());
  EXPECT_FALSE(chunks[1].embeds_text);

  // Written, read back and compared as if the text were copied.
  for (const EmbeddingChunk& c : chunks) {
    EmbeddingChunk copied = c;
    // Builds the spelled-out form of the same record. Equality and JSON must not tell the two
    // forms apart, and parsing gives back the full embed_text.
    copied.embeds_text = false;
    copied.embed_text = std::string(c.embedded());
    EXPECT_EQ(copied, c);
    const std::string json = embedding_chunk_json(c);
    EXPECT_EQ(json, embedding_chunk_json(copied));
    json::Reader r(json);
    auto back = parse_embedding_chunk_json(r);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back.value().embed_text, c.embedded());
    EXPECT_EQ(back.value(), c);
  }
  EmbeddingChunk other = chunks[0];
  other.embeds_text = false;
  other.embed_text = "something else";
  EXPECT_NE(other, chunks[0]);
}

TEST(BuildEmbeddingChunks, PrefixFitsMaxTokensNotTheCeiling) {
  // 16 tokens of text under max_tokens 20 leave 4 for the prefix.
  std::vector<ChunkPiece> pieces = {piece("aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm nnn ooo ppp",
                                          {"Outer", "Inner"})};
  const auto chunks = build_embedding_chunks(pieces, "D", "Doc", 20);
  // "Outer" is given up to fit the allowance. The 15 characters compared are the 11 of "Doc >
  // Inner", two line feeds and the first two of the text.
  EXPECT_EQ(chunks[0].embedded().substr(0, 15), "Doc > Inner\n\naa");
  EXPECT_LE(chunks[0].est_tokens, 20u);
  // Text over max_tokens: no prefix at all.
  std::vector<ChunkPiece> big = {piece(std::string(100, 'x') + " " + std::string(100, 'y'), {"H"})};
  // The text itself is not shortened to meet the limit; only the prefix is left off.
  EXPECT_EQ(build_embedding_chunks(big, "D", "Doc", 20)[0].embedded(), big[0].text);
}

TEST(BuildSearchDocs, FieldsFromThePieceAndTheDocument) {
  Document d = testing::doc_of({});
  d.source_path = "dir/sub\\name.txt";
  d.metadata = Metadata{"Meta title", "Author", "raw"};
  std::vector<ChunkPiece> pieces = {piece("text one", {"A", "B"}, 1), piece("two", {}, 2)};
  const auto docs = build_search_docs(pieces, "D", "Inferred", d, "2024-03-05T10:20:30+09:00", 77);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].id, "D-s1");
  // Both slash and backslash end a directory name, and the name comes from the document's path,
  // not the piece's.
  EXPECT_EQ(docs[0].file_name, "name.txt");
  EXPECT_EQ(docs[0].file_size, 77u);
  // The title passed in and the one in the metadata are kept in separate fields, so neither
  // overwrites the other.
  EXPECT_EQ(docs[0].title, "Inferred");
  EXPECT_EQ(docs[0].heading, "A > B");
  EXPECT_EQ(docs[0].heading_path, (Strings{"A", "B"}));
  EXPECT_EQ(docs[0].property_title, "Meta title");
  EXPECT_EQ(docs[0].property_author, "Author");
  EXPECT_EQ(docs[0].property_created, "2024-03-05T10:20:30+09:00");
  // The offset is applied: 10:20:30 at +09:00 is 01:20:30 UTC, which is 1709596800 for the day's
  // start plus 4830 seconds.
  EXPECT_EQ(docs[0].created_ts, 1709601630);
  EXPECT_EQ(docs[1].heading, "");
  EXPECT_EQ(docs[1].heading_path, Strings{});
  EXPECT_EQ(docs[1].ordinal, 2u);

  // Absent inputs stay absent instead of turning into empty strings or a zero time.
  Document bare = testing::doc_of({});
  const auto none = build_search_docs({piece("x")}, "D", std::nullopt, bare, std::nullopt, 1);
  EXPECT_EQ(none[0].title, std::nullopt);
  EXPECT_EQ(none[0].property_title, std::nullopt);
  EXPECT_EQ(none[0].created_ts, std::nullopt);
}

}  // namespace
}  // namespace vostrel::targets
