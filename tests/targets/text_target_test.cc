/*
 * Checks how a document becomes a text output: the word count, the Markdown and plain renderings
 * built from its units, and the hash and counts over the plain text. The first tests compare whole
 * outputs with exact strings. The last one drives the builder step by step, plain text, then
 * Markdown, then take, and compares what the sinks received with the output built whole.
 */
#include "targets/text_target.h"

#include <gtest/gtest.h>

#include "doc_fixtures.h"
#include "util/blake3.h"

namespace vostrel::targets {
namespace {

using testing::doc_of;
using testing::para;
using testing::table;
using testing::unit;

TEST(CountWords, Cases) {
  struct Case {
    // Literals are split before "def" and "cd" because a hex escape would swallow those letters as
    // further digits.
    const char* text;
    uint32_t words;
  } cases[] = {
      {"안녕하세요", 5},   {"ab한국", 3},     {"2024년", 2},       {"...", 1},
      {" \t\n ", 0},       {"one two  three", 3}, {"日本語 text", 4}, {"ㄱㄴ", 1},
      {"カタカナ!", 4},     {"", 0},
      {"hello 日本 world", 4}, {"abc\xC2\xA0" "def", 2}, {"ab\xE2\x80\x8B" "cd", 1},
      {"caf\xC3\xA9 au lait", 3}, {"x\xE3\x80\x80y\xE2\x80\xA8z", 3},
  };
  // CJK characters count one by one and other runs count once: "ab한국" is 1 + 2 = 3. Punctuation
  // alone is one word, yet adds nothing after "カタカナ". A no-break space separates words, a
  // zero-width space does not.
  for (const Case& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(BuildTextOutput, PagesGetMarkersInTheMarkdownOnly) {
  Document d = doc_of({unit("page", 1, {para("Page one text")}), unit("page", 2, {para("Page two")})},
                      "pdf");
  const TextOutput t = build_text_output(d, "docid");
  EXPECT_EQ(t.markdown, "<!-- page 1 -->\n\nPage one text\n\n<!-- page 2 -->\n\nPage two");
  EXPECT_EQ(t.text, "Page one text\n\nPage two");
  EXPECT_EQ(t.document_id, "docid");
  EXPECT_EQ(t.source_path, d.source_path);
  EXPECT_EQ(t.text_blake3, blake3_hex(t.text));
  // 13 characters, 2 line feeds and 8 characters make 23; the page markers are not counted.
  EXPECT_EQ(t.char_count, 23u);
  EXPECT_EQ(t.word_count, 5u);
}

TEST(BuildTextOutput, SlidesNotesAndEmptyUnits) {
  Document d = doc_of({unit("slide", 1, {}), unit("slide", 2, {para("two")}, {para("   ")}),
                       unit("slide", 3, {para("Body")},
                            {para("Speaker note"), table({{"a", "b\nc"}, {"d", "e"}})})},
                      "pptx");
  // An empty slide keeps its heading in the Markdown, and blank notes produce no notes marker.
  // Table cells are joined by tabs, so the line feed inside "b\nc" becomes a space to keep the row
  // on one line.
  const TextOutput t = build_text_output(d, "id");
  EXPECT_EQ(t.markdown,
            "## Slide 1\n\n## Slide 2\n\ntwo\n\n## Slide 3\n\nBody\n\n<!-- notes -->\n\nSpeaker note\n\n"
            "a\tb c\nd\te");
  EXPECT_EQ(t.text, "two\n\nBody\n\nSpeaker note\n\na\tb c\nd\te");
}

TEST(BuildTextOutput, CodeFencesKeepTheirLayoutInTheMarkdown) {
  Document d = doc_of({});
  Unit u = unit("document", 1, {para("x")});
  // Overwrites the fixture's rendering so that both fields hold blanks and line feeds to preserve
  // or to tidy.
  u.markdown = "```\nline  \n\n\nend\n```";
  u.plain_text = "line  \n\n\nend";
  d.units.push_back(u);
  const TextOutput t = build_text_output(d, "id");
  EXPECT_EQ(t.markdown, "```\nline  \n\n\nend\n```");
  // The plain text loses the trailing blanks, and three line feeds shrink to two.
  EXPECT_EQ(t.text, "line\n\nend");
}

TEST(BuildTextOutput, NoUnits) {
  const TextOutput t = build_text_output(doc_of({}), "id");
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.markdown, "");
  EXPECT_EQ(t.char_count, 0u);
  EXPECT_EQ(t.word_count, 0u);
  // Without text the hash is still that of empty input, not an empty string.
  EXPECT_EQ(t.text_blake3, blake3_hex(""));
}

// A text handed to a sink is the text kept in the output, with the same hash
// and counts, in pieces that each end on a character that is not white space;
// long enough for several pieces, CJK words and trailing blanks included.
TEST(TextOutputBuilder, SinksGetTheSameTextsInPieces) {
  std::vector<Block> blocks;
  for (int i = 0; i < 12000; ++i) blocks.push_back(para("line " + std::to_string(i) + " 日本語 text  "));
  Document d = doc_of({unit("page", 1, blocks), unit("page", 2, {para("end \u3000")}, {para("note")})}, "pdf");
  const TextOutput whole = build_text_output(d, "id");
  std::vector<std::string> pieces, md_pieces;
  // The builder gets the address of this function, so it must stay alive while the texts are
  // produced.
  const std::function<void(std::string_view)> sink = [&](std::string_view p) { pieces.emplace_back(p); };
  const std::function<void(std::string_view)> md_sink = [&](std::string_view p) { md_pieces.emplace_back(p); };
  TextOutputBuilder builder(d, "id");
  builder.plain(&sink);
  builder.markdown(&md_sink);
  const TextOutput sunk = std::move(builder).take();
  for (const auto* list : {&pieces, &md_pieces}) {
    // More than two pieces are required, so that the joins between pieces are really tested.
    ASSERT_GT(list->size(), 2u);
    for (const std::string& p : *list) {
      ASSERT_FALSE(p.empty());
      EXPECT_NE(p.back(), ' ');
      EXPECT_NE(p.back(), '\n');
    }
  }
  const auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& p : list) out += p;
    return out;
  };
  EXPECT_EQ(join(pieces), whole.text);
  EXPECT_EQ(join(md_pieces), whole.markdown);
  // The strings went to the sinks, yet the hash and counts below must still cover the full text.
  EXPECT_TRUE(sunk.text.empty());
  EXPECT_TRUE(sunk.markdown.empty());
  EXPECT_EQ(sunk.text_blake3, whole.text_blake3);
  EXPECT_EQ(sunk.char_count, whole.char_count);
  EXPECT_EQ(sunk.word_count, whole.word_count);
}

}  // namespace
}  // namespace vostrel::targets
