// Properties of the embedding and search outputs over generated documents.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "doc_fixtures.h"
#include "document/output_assembly.h"
#include "targets/target_builder.h"
#include "targets/tokens.h"
#include "util/blake3.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

using testing::doc_of;
using testing::para;
using testing::unit;

// Draws random documents and options from one seeded engine. Every draw advances that shared
// state, so adding or removing one changes everything generated after it. Ids keep counting across
// documents.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // n must be at least 1, because n - 1 would wrap around for 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }

  std::string word() {
    static const char* kWords[] = {"alpha",  "beta",   "x",      "lorem",   "ipsum", "2024",
                                   "3.14",   "한국어", "데이터", "文字",    "テスト", "Привет",
                                   "e-mail", "(1)",    "…",      "supercalifragilistic",
                                   "a.b.c",  "!",      "\u00a0", "\t"};
    // The list mixes scripts, punctuation, a long word and bare whitespace such as a tab or
    // no-break space, so a sentence can turn out blank.
    return kWords[pick(std::size(kWords))];
  }

  std::string sentence(size_t max_words) {
    std::string s;
    const size_t n = 1 + pick(max_words);
    for (size_t i = 0; i < n; ++i) {
      // The second draw happens only when the first fails, giving 90% spaces, 5% line breaks and
      // 5% blank lines.
      if (i != 0) s += chance(90) ? " " : chance(50) ? "\n" : "\n\n";
      s += word();
    }
    if (chance(40)) s += ".";
    return s;
  }

  std::string heading_text() {
    static const char* kMarkers[] = {"", "1. ", "1.2 ", "가. ", "■ ", "(1) ", "제1장 ", "IV. ", "## "};
    // The marker is drawn independently of the level that block() assigns, so the two often
    // disagree.
    return kMarkers[pick(std::size(kMarkers))] + sentence(4);
  }

  Block block(int depth) {
    // Ten equal outcomes give 50% paragraphs, 20% headings, 10% images and 20% tables.
    const size_t kind = pick(10);
    if (kind < 5) return para(sentence(60), id());
    if (kind < 7) return testing::heading(heading_text(), static_cast<uint8_t>(1 + pick(6)), id());
    if (kind == 7) return testing::image("asset" + std::to_string(pick(5)), id());
    std::vector<std::vector<std::string>> rows(1 + pick(8));
    const size_t cols = 1 + pick(4);
    for (auto& r : rows) {
      // About a fifth of the rows draw their own length, so tables can be ragged, but each row has
      // at least one cell.
      const size_t n = chance(80) ? cols : 1 + pick(cols);
      for (size_t c = 0; c < n; ++c) r.push_back(chance(15) ? "" : sentence(chance(10) ? 40 : 5));
    }
    Block t = testing::table(rows, id());
    // Every table has a first row with a first cell, so the indexing is valid. The depth test ends
    // the recursion: a table at depth 3 gets no nested block.
    if (depth < 3 && chance(30)) t.rows[0][0].blocks.push_back(block(depth + 1));
    return t;
  }

  Document document() {
    if (chance(20)) {
      std::string md;
      const size_t n = 1 + pick(30);
      for (size_t i = 0; i < n; ++i) {
        if (chance(20)) md += "# ";
        // Fences are added singly and not paired, so a code block may stay open to the end of the
        // text.
        if (chance(10)) md += "```\n";
        md += sentence(80);
        md += chance(20) ? "\n| a | b |\n|---|---|\n| c | d |\n\n" : "\n\n";
      }
      const bool plain = chance(50);
      // The "txt" case uses the same string as text and Markdown; the "md" case pairs the
      // generated Markdown with a fixed plain text.
      return testing::text_doc(plain ? md : "plain", md, plain ? "txt" : "md");
    }
    static const char* kKinds[] = {"page", "slide", "section", "document"};
    const std::string kind = kKinds[pick(std::size(kKinds))];
    std::vector<Unit> units;
    const size_t n = 1 + pick(6);
    for (size_t u = 0; u < n; ++u) {
      std::vector<Block> blocks, notes;
      // Zero is possible here, so units without blocks occur.
      const size_t b = pick(12);
      for (size_t i = 0; i < b; ++i) blocks.push_back(block(0));
      if (chance(30)) notes.push_back(chance(50) ? para(sentence(30), id()) : testing::image("asset9", id()));
      units.push_back(unit(kind, u + 1, std::move(blocks), std::move(notes)));
    }
    Document d = doc_of(std::move(units), kind == "page" ? "pdf" : "docx");
    if (chance(50)) d.metadata = Metadata{sentence(5), std::nullopt, "2024-03-05"};
    return d;
  }

  TargetOptions options() {
    TargetOptions o;
    o.max_tokens = 16 + pick(300);
    // Overlap goes up to a quarter of the text ceiling. For max_tokens 100 the ceiling is 100 - 12
    // = 88, so the overlap is 0 to 22.
    o.overlap_tokens = pick((o.max_tokens - o.max_tokens / 8) / 4 + 1);
    o.max_chars = 1 + pick(600);
    o.overlap_chars = pick(o.max_chars / 4 + 1);
    return o;
  }

 private:
  std::string id() { return "b" + std::to_string(next_id_++); }
  std::mt19937 rng_;
  uint64_t next_id_ = 0;
};

TEST(TargetProperties, GeneratedDocumentsRespectCeilingsOrdinalsAndHashes) {
  Generator g(20240305);
  size_t embedding_total = 0, search_total = 0;
  for (int round = 0; round < 400; ++round) {
    Document d = g.document();
    const TargetOptions o = g.options();
    // The expected id prefix is computed now because d is moved into the build call below.
    const std::string id = document_id(d.source_path, d.source_hash);
    const auto r = build_target_outputs(std::move(d), 10, o, UINT64_MAX);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->manifest.status, "success") << round;
    const uint64_t ceiling = o.max_tokens - o.max_tokens / 8;

    const auto& emb = std::get<std::vector<EmbeddingChunk>>(r->embedding);
    for (size_t i = 0; i < emb.size(); ++i) {
      const EmbeddingChunk& c = emb[i];
      ASSERT_LE(targets::estimate_tokens(c.text), ceiling) << c.text;
      // est_tokens measures embedded(), not the bare text. That is why the text must fit the lower
      // ceiling while est_tokens may use all of max_tokens.
      ASSERT_EQ(c.est_tokens, targets::estimate_tokens(c.embedded()));
      ASSERT_LE(c.est_tokens, o.max_tokens) << c.embedded();
      ASSERT_EQ(c.ordinal, i + 1);
      ASSERT_EQ(c.id, id + "-e" + std::to_string(i + 1));
      ASSERT_EQ(c.content_hash, blake3_hex(c.text));
      ASSERT_EQ(c.char_count, utf8::count_scalars(c.text));
      ASSERT_FALSE(utf8::is_blank(c.text));
    }
    const auto& search = std::get<std::vector<SearchDoc>>(r->search);
    for (size_t i = 0; i < search.size(); ++i) {
      const SearchDoc& s = search[i];
      // The limit counts Unicode scalars, so multibyte text may take more bytes than max_chars.
      ASSERT_LE(utf8::count_scalars(s.text), o.max_chars) << s.text;
      ASSERT_EQ(s.ordinal, i + 1);
      ASSERT_EQ(s.id, id + "-s" + std::to_string(i + 1));
      ASSERT_EQ(s.content_hash, blake3_hex(s.text));
    }
    embedding_total += emb.size();
    search_total += search.size();
  }
  // The generator must exercise the outputs, not only empty documents.
  EXPECT_GT(embedding_total, 2000u);
  // Empty outputs would pass every loop above without a single check, so these totals guard
  // against a generator that yields too little.
  EXPECT_GT(search_total, 2000u);
}

// In text without White_Space every cut is hard, so the overlap is exact:
// each piece begins with the last `overlap` characters of the one before.
TEST(TargetProperties, OverlapIsAsConfigured) {
  std::string text;
  std::mt19937 rng(5);
  static const char32_t kChars[] = U"가나다라마바사아자차카타파하文字テスト";
  // std::size counts the literal's terminating null, so 1 is subtracted to keep it out of the
  // text.
  for (int i = 0; i < 5000; ++i) utf8::append(text, kChars[rng() % (std::size(kChars) - 1)]);

  // 25 is the largest overlap within a quarter of both sizes used here: 100 / 4 = 25 and 112 / 4 =
  // 28.
  for (uint64_t overlap : {0, 1, 7, 25}) {
    TargetOptions o;
    o.selected = {false, true, true, false};
    // The ceiling is 128 - 128 / 8 = 112. The check below expects pieces of exactly 112
    // characters, so it relies on each of these characters counting as one token.
    o.max_tokens = 128;  // ceiling 112
    o.overlap_tokens = overlap;
    o.max_chars = 100;
    o.overlap_chars = overlap;
    const auto r =
        build_target_outputs(doc_of({unit("section", 1, {para(text)})}), 1, o, UINT64_MAX);
    ASSERT_TRUE(r.ok());
    const auto check = [&](const std::vector<std::string>& pieces, uint64_t size) {
      ASSERT_GT(pieces.size(), 10u);
      // Stops before the last piece, which may be shorter than the full size; it is compared only
      // as the successor of the one before.
      for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::u32string a, b;
        // decode_at() advances p itself, so the loop has no increment. Decoding lets the overlap
        // be compared in characters, as each of these takes three bytes in UTF-8.
        for (size_t p = 0; p < pieces[i].size();) a.push_back(utf8::decode_at(pieces[i], p));
        for (size_t p = 0; p < pieces[i + 1].size();) b.push_back(utf8::decode_at(pieces[i + 1], p));
        ASSERT_EQ(a.size(), size);
        // The size check above keeps a.size() - overlap from wrapping. With overlap 0 both sides
        // are empty, so that round tests only the piece sizes.
        ASSERT_EQ(a.substr(a.size() - overlap), b.substr(0, overlap)) << i;
      }
    };
    std::vector<std::string> emb, search;
    for (const auto& c : std::get<std::vector<EmbeddingChunk>>(r->embedding)) emb.push_back(c.text);
    for (const auto& s : std::get<std::vector<SearchDoc>>(r->search)) search.push_back(s.text);
    check(emb, 112);
    check(search, 100);
  }
}

}  // namespace
}  // namespace vostrel
