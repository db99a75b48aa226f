/*
 * Runs the whole target build on a small two-page document and checks the manifest, the outputs
 * and the bytes charged for them. Tests go through a helper that can cap the budget and inject a
 * failure at a named step, or call the builder directly when they need to pass a spill. A spill is
 * offered outputs whole or in pieces, and a build without one gives the baseline to compare with.
 * The failure of one target is read from its manifest state and its output variant, while the call
 * itself still returns a result.
 */
#include "targets/target_builder.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "doc_fixtures.h"
#include "document/output_assembly.h"
#include "targets/text_target.h"

namespace vostrel {
namespace {

using testing::doc_of;
using testing::heading;
using testing::image;
using testing::para;
using testing::unit;

// The largest 64-bit value, so that a test which is not about the budget cannot run into it.
constexpr uint64_t kNoLimit = UINT64_MAX;

// Clears all four flags first, because default options select every target; the listed kinds are
// then switched back on.
TargetOptions only(std::initializer_list<TargetKind> kinds) {
  TargetOptions o;
  o.selected = {false, false, false, false};
  for (TargetKind k : kinds) o.select(k, true);
  return o;
}

// The image block refers to the asset by its id "img", which is how the chunk's asset list and the
// agent's assets come to hold it. Keep the two ids equal, and keep the size at 3 to match the
// bytes "png".
Document sample() {
  Document d = doc_of({unit("page", 1, {heading("Intro", 1, "h1"), para("Body text here.", "p1"), image("img", "i1")}),
                       unit("page", 2, {para("Second page.", "p2")})},
                      "pdf");
  Asset a;
  a.id = "img";
  a.filename = "img.png";
  a.mime_type = "image/png";
  a.size = 3;
  a.bytes = "png";
  d.assets.push_back(a);
  return d;
}

// Takes the document by value and moves it on, so a caller reads what it needs from it beforehand.
// The file size is fixed at 1234, which the manifest and search checks rely on. The inject
// callback gets the name of each step as it is reached and may throw to make that step fail.
TargetOutputs build(Document d, const TargetOptions& o, uint64_t budget = kNoLimit,
                    std::function<void(std::string_view)> inject = nullptr) {
  TargetBuildHooks hooks{std::move(inject)};
  auto r = build_target_outputs_for_testing(std::move(d), 1234, o, budget, hooks);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return std::move(r).value();
}

// Folds a manifest entry into one string so a single comparison covers status and error:
// "success", "failed:size_limit_exceeded", or "absent" for a target with no entry.
std::string state(const TargetOutputs& out, std::string_view name) {
  const auto it = out.manifest.targets.find(name);
  if (it == out.manifest.targets.end()) return "absent";
  return it->second.status + (it->second.error ? ":" + *it->second.error : "");
}

TEST(BuildTargetOutputs, InvalidOptionsReturnTheValidationMessage) {
  TargetOptions o;
  // Below the minimum of 16. Bad options fail the whole call with an error, unlike a failure while
  // building, which is recorded per target.
  o.max_tokens = 8;
  const auto r = build_target_outputs(sample(), 1, o, kNoLimit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), DocumentError::Kind::kOther);
  EXPECT_EQ(r.error().to_string(),
            "embedding 옵션은 max_tokens >= 16, overlap_tokens <= (max_tokens - max_tokens/8) / 4 이어야 합니다");
}

TEST(BuildTargetOutputs, AllTargetsSucceedAndTheManifestIsFilled) {
  Document d = sample();
  d.metadata = Metadata{"Meta", "Writer", " D:20240305102030+09'00' "};
  // Both expected values are worked out before the document is moved into the build, since its
  // path and hashes cannot be relied on afterwards.
  const std::string expected_id = document_id(d.source_path, d.source_hash);
  const std::string expected_hash = target_options_hash(d.options_hash, TargetOptions{});
  const TargetOutputs out = build(std::move(d), TargetOptions{});
  const Manifest& m = out.manifest;
  EXPECT_EQ(m.status, "success");
  EXPECT_EQ(m.document_id, expected_id);
  EXPECT_EQ(m.options_hash, expected_hash);
  EXPECT_EQ(m.file_size, 1234u);
  EXPECT_EQ(m.format, "pdf");
  EXPECT_EQ(m.property_title, "Meta");
  EXPECT_EQ(m.property_author, "Writer");
  // The date is normalised despite the blanks around it, while the raw property below keeps the
  // string exactly as stored, blanks included.
  EXPECT_EQ(m.property_created, "2024-03-05T10:20:30+09:00");
  EXPECT_EQ(m.property_created_raw, " D:20240305102030+09'00' ");
  EXPECT_EQ(m.inferred_title, "Intro");
  // The manifest map iterates in key order, so this list is alphabetical and says nothing about
  // the order in which targets are built.
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.targets) keys.push_back(k + "=" + v.status);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent=success", "embedding=success", "search=success",
                                            "text=success"}));
  const auto& emb = std::get<std::vector<EmbeddingChunk>>(out.embedding);
  ASSERT_FALSE(emb.empty());
  // Chunk numbers start at 1, after the document id and "-e".
  EXPECT_EQ(emb[0].id, expected_id + "-e1");
  EXPECT_EQ(emb[0].asset_ids, (std::vector<std::string>{"img"}));
  const auto& search = std::get<std::vector<SearchDoc>>(out.search);
  EXPECT_EQ(search[0].title, "Intro");  // the inferred title wins over the metadata title
  // 10:20:30 at +09:00 is 01:20:30 UTC on 5 March 2024, which is 1709601630 seconds; ignoring the
  // offset would give a value 32400 higher.
  EXPECT_EQ(search[0].created_ts, 1709601630);
  EXPECT_EQ(search[0].file_size, 1234u);
  const auto& agent = std::get<AgentOutput>(out.agent);
  ASSERT_EQ(agent.assets.size(), 1u);
  EXPECT_EQ(agent.assets[0].bytes, "png");
}

TEST(BuildTargetOutputs, OnlyTextSkipsTheTableOfContents) {
  std::vector<std::string> steps;
  // The callback only records step names here and does not throw. With text alone selected,
  // neither "toc" nor "chunk" may show up in the list.
  const TargetOutputs out = build(sample(), only({TargetKind::kText}), kNoLimit,
                                  [&](std::string_view s) { steps.emplace_back(s); });
  EXPECT_EQ(steps, (std::vector<std::string>{"title", "text"}));
  EXPECT_EQ(out.manifest.targets.size(), 1u);
  EXPECT_EQ(state(out, "text"), "success");
  // A target that was not selected holds NotRequested and has no manifest entry, which sets it
  // apart from one that failed.
  EXPECT_TRUE(std::holds_alternative<NotRequested>(out.agent));
}

TEST(BuildTargetOutputs, BudgetIsChargedInBuildOrderByExactJsonLength) {
  const Document d = sample();
  uint64_t text_len = 0;
  // The length functions add to the counter they are given, so it starts at zero here and can be
  // carried through several records further down.
  text_output_json_len(targets::build_text_output(d, document_id(d.source_path, d.source_hash)), text_len);
  {
    // Exactly the text's length: text passes, embedding then fails (an empty list is 2 bytes).
    const TargetOutputs out =
        build(sample(), only({TargetKind::kText, TargetKind::kEmbedding}), text_len);
    EXPECT_EQ(state(out, "text"), "success");
    EXPECT_EQ(state(out, "embedding"), "failed:size_limit_exceeded");
    // One success and one failure make the document "partial"; with text as the sole target below,
    // its failure makes it "failed".
    EXPECT_EQ(out.manifest.status, "partial");
  }
  {
    // One byte under the exact length must fail, which together with the passing case above pins
    // the limit as inclusive.
    const TargetOutputs out = build(sample(), only({TargetKind::kText}), text_len - 1);
    EXPECT_EQ(state(out, "text"), "failed:size_limit_exceeded");
    EXPECT_EQ(out.manifest.status, "failed");
    EXPECT_TRUE(std::holds_alternative<TargetFailed>(out.text));
  }
  {
    // The search list is charged as one compact array (1 + n + the records),
    // which leaves exactly the agent output's length for the agent.
    const TargetOutputs all = build(sample(), only({TargetKind::kSearch, TargetKind::kAgent}));
    const auto& docs = std::get<std::vector<SearchDoc>>(all.search);
    // Two brackets and n - 1 commas make n + 1 bytes, so three records cost 4 bytes besides their
    // own. This holds for a non-empty list only, as an empty one takes 2 bytes.
    uint64_t len = 1 + docs.size();
    for (const SearchDoc& s : docs) search_doc_json_len(s, len);
    agent_output_json_len(std::get<AgentOutput>(all.agent), len);
    const TargetOutputs fits = build(sample(), only({TargetKind::kSearch, TargetKind::kAgent}), len);
    EXPECT_EQ(state(fits, "search"), "success");
    EXPECT_EQ(state(fits, "agent"), "success");
    // With one byte less, search still fits because it is charged first, and the shortage falls on
    // the agent. Swapping the build order would turn these two states around.
    const TargetOutputs over = build(sample(), only({TargetKind::kSearch, TargetKind::kAgent}), len - 1);
    EXPECT_EQ(state(over, "search"), "success");
    EXPECT_EQ(state(over, "agent"), "failed:size_limit_exceeded");
    EXPECT_TRUE(std::holds_alternative<TargetFailed>(over.agent));
  }
  {
    // The chunker's own estimate of the pieces' memory also counts against the budget.
    const TargetOutputs tiny = build(sample(), only({TargetKind::kSearch}), 100);
    EXPECT_EQ(state(tiny, "search"), "failed:size_limit_exceeded");
  }
}

// Keeps a copy of what it is offered, taking it or not; with `take_plain`
// it takes the plain text ahead of the rest of the text output.
class CopyingSpill final : public OutputSpill {
 public:
  // The two flags are separate so that a test can decline the early plain text and still take the
  // finished outputs.
  explicit CopyingSpill(bool take, bool take_plain = false) : take_(take), take_plain_(take_plain) {}
  // Returning false before calling produce declines the text. Otherwise the copy is created before
  // the first piece arrives, so even an empty text would count as taken.
  bool take_plain_text(const std::function<void(const TextPieces&)>& produce) override {
    if (!take_plain_) return false;
    plain.emplace();
    produce([&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      plain->append(piece);
    });
    return true;
  }
  // The copy is made before the answer is given, so a test can see what was offered even when the
  // spill declines it.
  bool take_text(const TextOutput& t) override { text = t; return take_; }
  bool take_embedding(const std::vector<EmbeddingChunk>& c) override { embedding = c; return take_; }
  bool take_search(const std::vector<SearchDoc>& d) override { search = d; return take_; }
  // An empty optional means the output was not offered, which differs from an offered list that
  // has no elements.
  std::optional<std::string> plain;
  std::optional<TextOutput> text;
  std::optional<std::vector<EmbeddingChunk>> embedding;
  std::optional<std::vector<SearchDoc>> search;

 private:
  bool take_;
  bool take_plain_;
};

// What a spill takes is the built output, the record keeps it emptied, and
// the record's size still counts it exactly; a spill that declines changes
// nothing. Failed outputs are never offered.
TEST(BuildTargetOutputs, ASpillTakesBuiltOutputsAndTheRecordSizeStillCountsThem) {
  const TargetOutputs plain = build(sample(), TargetOptions{});
  const uint64_t size = record_held_bytes(plain);
  for (const bool take : {true, false}) {
    CopyingSpill spill(take);
    // Called directly because the build helper has no spill parameter; file size, options and
    // budget match the baseline, so the results can be compared.
    auto r = build_target_outputs(sample(), 1234, TargetOptions{}, kNoLimit, &spill);
    ASSERT_TRUE(r.ok());
    // Must stop the test on failure, since the lines below dereference all three optionals.
    ASSERT_TRUE(spill.text && spill.embedding && spill.search);
    EXPECT_EQ(*spill.text, std::get<TextOutput>(plain.text));
    EXPECT_EQ(*spill.embedding, std::get<std::vector<EmbeddingChunk>>(plain.embedding));
    EXPECT_EQ(*spill.search, std::get<std::vector<SearchDoc>>(plain.search));
    // The size must be the same whether the outputs left the record or stayed in it.
    EXPECT_EQ(record_held_bytes(*r), size) << take;
    const TextOutput& text = std::get<TextOutput>(r->text);
    const auto& chunks = std::get<std::vector<EmbeddingChunk>>(r->embedding);
    const auto& docs = std::get<std::vector<SearchDoc>>(r->search);
    if (take) {
      EXPECT_TRUE(text.text.empty() && text.markdown.empty());
      // Only the two strings are emptied; the hash stays in the record and still describes the
      // text that was taken.
      EXPECT_EQ(text.text_blake3, spill.text->text_blake3);
      EXPECT_TRUE(chunks.empty());
      EXPECT_TRUE(docs.empty());
      EXPECT_GT(r->spilled_json_bytes, 0u);
    } else {
      EXPECT_EQ(text, *spill.text);
      EXPECT_EQ(chunks, *spill.embedding);
      EXPECT_EQ(docs, *spill.search);
      EXPECT_EQ(r->spilled_json_bytes, 0u);
    }
    // Handing an output to a spill leaves no trace in the target states.
    EXPECT_EQ(r->manifest.targets, plain.manifest.targets);
  }
  CopyingSpill none(true);
  // With a budget of 0 every target fails, so even a willing spill must receive nothing, while the
  // call itself still succeeds.
  auto failed = build_target_outputs(sample(), 1234, TargetOptions{}, 0, &none);
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(none.text || none.embedding || none.search);
}

// A plain text taken before the Markdown is built leaves the record, its
// size and its spilled bytes as a whole text output taken later does; the
// rest of the output then comes without it.
TEST(BuildTargetOutputs, APlainTextTakenEarlyCountsAsTheWholeTextOutput) {
  const TargetOutputs plain = build(sample(), TargetOptions{});
  const TextOutput& whole = std::get<TextOutput>(plain.text);
  // This spill declines the early plain text and takes the text output whole, which gives the
  // reference for the early route.
  CopyingSpill later(true);
  auto a = build_target_outputs(sample(), 1234, TargetOptions{}, kNoLimit, &later);
  CopyingSpill early(true, true);
  auto b = build_target_outputs(sample(), 1234, TargetOptions{}, kNoLimit, &early);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(early.plain && early.text);
  EXPECT_EQ(*early.plain, whole.text);
  // The text output offered later carries an empty text, but its hash and word count still cover
  // the plain text that was already handed over.
  EXPECT_TRUE(early.text->text.empty());
  EXPECT_EQ(early.text->markdown, whole.markdown);
  EXPECT_EQ(early.text->text_blake3, whole.text_blake3);
  EXPECT_EQ(early.text->word_count, whole.word_count);
  EXPECT_EQ(b->spilled_json_bytes, a->spilled_json_bytes);
  EXPECT_EQ(record_held_bytes(*b), record_held_bytes(plain));
  EXPECT_EQ(std::get<TextOutput>(b->text), std::get<TextOutput>(a->text));

  // The budget still counts the plain text taken early.
  uint64_t text_len = 0;
  text_output_json_len(whole, text_len);
  CopyingSpill short_budget(true, true);
  // One byte short of the whole output. The remaining fields alone would fit this budget, so the
  // failure shows that the text taken early is included.
  auto c = build_target_outputs(sample(), 1234, only({TargetKind::kText}), text_len - 1, &short_budget);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(state(*c, "text"), "failed:size_limit_exceeded");
}

// Takes the lists item by item and the texts piece by piece as they are
// made, keeping copies; or declines everything without asking for them.
class PullingSpill final : public OutputSpill {
 public:
  explicit PullingSpill(bool take) : take_(take) {}
  // Agrees without keeping a copy, because both texts are collected through the piece callbacks
  // below.
  bool take_text(const TextOutput&) override { return take_; }
  // Whole lists are declined regardless of the flag, so a filled list in this class can only have
  // come through the item callbacks.
  bool take_embedding(const std::vector<EmbeddingChunk>&) override { return false; }
  bool take_search(const std::vector<SearchDoc>&) override { return false; }
  bool take_embedding_items(const Items<EmbeddingChunk>& produce) override { return pull(produce, embedding); }
  bool take_search_items(const Items<SearchDoc>& produce) override { return pull(produce, search); }
  bool take_plain_text(const std::function<void(const TextPieces&)>& produce) override {
    return pull_text(produce, plain);
  }
  bool take_markdown(const std::function<void(const TextPieces&)>& produce) override {
    return pull_text(produce, markdown);
  }
  std::optional<std::string> plain;
  std::optional<std::string> markdown;
  std::optional<std::vector<EmbeddingChunk>> embedding;
  std::optional<std::vector<SearchDoc>> search;

 private:
  template <class T>
  bool pull(const Items<T>& produce, std::optional<std::vector<T>>& into) {
    // Declining happens before produce is called and leaves the optional empty. When taking,
    // emplace comes first so that a list without items still reads as taken.
    if (!take_) return false;
    into.emplace();
    produce([&](const T& item) { into->push_back(item); });
    return true;
  }
  bool pull_text(const std::function<void(const TextPieces&)>& produce, std::optional<std::string>& into) {
    if (!take_) return false;
    into.emplace();
    // A piece is a view that does not own its bytes, so it is appended to the string inside the
    // callback.
    produce([&](std::string_view piece) { into->append(piece); });
    return true;
  }
  bool take_;
};

// Lists pulled item by item (and texts piece by piece) are the lists built whole, and the record keeps
// the same size and spilled bytes as with a spill that takes whole lists; a
// spill that declines leaves the lists in the record. A pulled list over the
// budget still fails its target.
TEST(BuildTargetOutputs, PulledListsMatchTheListsBuiltWhole) {
  const TargetOutputs plain = build(sample(), TargetOptions{});
  CopyingSpill whole(true);
  auto a = build_target_outputs(sample(), 1234, TargetOptions{}, kNoLimit, &whole);
  PullingSpill pulling(true);
  auto b = build_target_outputs(sample(), 1234, TargetOptions{}, kNoLimit, &pulling);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(pulling.embedding && pulling.search && pulling.plain && pulling.markdown);
  EXPECT_EQ(*pulling.plain, std::get<TextOutput>(plain.text).text);
  EXPECT_EQ(*pulling.markdown, std::get<TextOutput>(plain.text).markdown);
  ASSERT_FALSE(pulling.embedding->empty());
  EXPECT_EQ(*pulling.embedding, std::get<std::vector<EmbeddingChunk>>(plain.embedding));
  EXPECT_EQ(*pulling.search, std::get<std::vector<SearchDoc>>(plain.search));
  EXPECT_TRUE(std::get<std::vector<EmbeddingChunk>>(b->embedding).empty());
  EXPECT_TRUE(std::get<std::vector<SearchDoc>>(b->search).empty());
  // Item by item or whole, the same lists must be counted as the same number of spilled bytes.
  EXPECT_EQ(b->spilled_json_bytes, a->spilled_json_bytes);
  EXPECT_EQ(record_held_bytes(*b), record_held_bytes(plain));
  EXPECT_EQ(b->manifest.targets, plain.manifest.targets);

  PullingSpill declining(false);
  auto c = build_target_outputs(sample(), 1234, TargetOptions{}, kNoLimit, &declining);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(std::get<std::vector<EmbeddingChunk>>(c->embedding),
            std::get<std::vector<EmbeddingChunk>>(plain.embedding));
  EXPECT_EQ(c->spilled_json_bytes, 0u);

  // The same array formula as in the budget test, n + 1 plus the records, so list_len - 1 is one
  // byte too small for the list.
  uint64_t list_len = 1 + pulling.search->size();
  for (const SearchDoc& d : *pulling.search) search_doc_json_len(d, list_len);
  PullingSpill tight(true);
  auto d = build_target_outputs(sample(), 1234, only({TargetKind::kSearch}), list_len - 1, &tight);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(state(*d, "search"), "failed:size_limit_exceeded");
  // A failed target holds TargetFailed, not an empty list, which could be mistaken for a list that
  // was spilled.
  EXPECT_TRUE(std::holds_alternative<TargetFailed>(d->search));
}

TEST(BuildTargetOutputs, ZeroBudgetFailsEveryTargetThatProducesBytes) {
  // Even an empty list costs 2 bytes, so nothing fits into a budget of 0.
  const TargetOutputs out = build(sample(), TargetOptions{}, 0);
  for (const char* t : {"agent", "embedding", "search", "text"})
    EXPECT_EQ(state(out, t), "failed:size_limit_exceeded") << t;
  EXPECT_EQ(out.manifest.status, "failed");
  // Without the agent output the assets stay with the (released) document.
  EXPECT_TRUE(std::holds_alternative<TargetFailed>(out.agent));
}

TEST(BuildTargetOutputs, ThrownFailuresStayInsideTheirTarget) {
  struct Case {
    const char* step;
    // Lists just the targets expected to fail; the loop below expects "success" for a target
    // missing here.
    std::map<std::string, std::string> states;
    const char* status;
  } cases[] = {
      {"text", {{"text", "failed:native_parser_error: text panic"}}, "partial"},
      {"embedding", {{"embedding", "failed:native_parser_error: embedding panic"}}, "partial"},
      {"search", {{"search", "failed:native_parser_error: search panic"}}, "partial"},
      {"agent", {{"agent", "failed:native_parser_error: agent panic"}}, "partial"},
      {"chunk",
       {{"embedding", "failed:native_parser_error: chunk panic"},
        {"search", "failed:native_parser_error: chunk panic"}},
       "partial"},
  };
  for (const Case& c : cases) {
    const TargetOutputs out = build(sample(), TargetOptions{}, kNoLimit, [&](std::string_view s) {
      // The thrown text "injected" does not reach the manifest; the state names the failed step
      // instead. The "chunk" step serves both embedding and search, so its failure marks both
      // while text and agent succeed.
      if (s == c.step) throw std::runtime_error("injected");
    });
    for (const char* t : {"agent", "embedding", "search", "text"}) {
      const auto it = c.states.find(t);
      EXPECT_EQ(state(out, t), it == c.states.end() ? "success" : it->second) << c.step << " " << t;
    }
    EXPECT_EQ(out.manifest.status, c.status) << c.step;
  }
  const TargetOutputs all = build(sample(), TargetOptions{}, kNoLimit, [](std::string_view s) {
    // Throwing an int checks that the builder also contains values which a handler for
    // std::exception would miss. Title and table of contents are spared, as they are not targets
    // and have their own test.
    if (s != "title" && s != "toc") throw 42;  // not even a std::exception
  });
  EXPECT_EQ(all.manifest.status, "failed");
}

TEST(BuildTargetOutputs, TitleAndTocFailuresOnlyLoseThoseResults) {
  const TargetOutputs out = build(sample(), TargetOptions{}, kNoLimit, [](std::string_view s) {
    if (s == "title" || s == "toc") throw std::bad_alloc();
  });
  // The sample would otherwise yield "Intro", so the missing title shows that the exception was
  // caught and the result dropped.
  EXPECT_EQ(out.manifest.inferred_title, std::nullopt);
  EXPECT_EQ(out.manifest.status, "success");
}

TEST(BuildTargetOutputs, ContentLossMakesAnOtherwiseSuccessfulDocumentPartial) {
  Document lossy = sample();
  // This diagnostic lowers the status although the targets themselves build;
  // "structure_unavailable" below is kept in the manifest without lowering it.
  lossy.diagnostics.push_back(Diagnostic{"ocr_not_run", std::nullopt});
  EXPECT_EQ(build(std::move(lossy), TargetOptions{}).manifest.status, "partial");
  Document benign = sample();
  benign.diagnostics.push_back(Diagnostic{"structure_unavailable", std::nullopt});
  const TargetOutputs out = build(std::move(benign), TargetOptions{});
  EXPECT_EQ(out.manifest.status, "success");
  EXPECT_EQ(out.manifest.diagnostics.size(), 1u);
}

TEST(BuildTargetOutputs, DocumentWithoutMetadataUsesTheInferredTitleOrNone) {
  // Neither paragraph is accepted as a title, and with no metadata to fall back on the search
  // title stays empty too.
  Document d = doc_of({unit("section", 1, {para("no title here: at all"), para("x")})});
  const TargetOutputs out = build(std::move(d), only({TargetKind::kSearch}));
  EXPECT_EQ(out.manifest.property_title, std::nullopt);
  EXPECT_EQ(out.manifest.property_author, std::nullopt);
  EXPECT_EQ(out.manifest.property_created, std::nullopt);
  EXPECT_EQ(out.manifest.property_created_raw, std::nullopt);
  EXPECT_EQ(out.manifest.inferred_title, std::nullopt);
  EXPECT_EQ(std::get<std::vector<SearchDoc>>(out.search)[0].title, std::nullopt);
  Document with_meta = doc_of({unit("section", 1, {para("no title here: at all")})});
  with_meta.metadata = Metadata{"Stored", std::nullopt, "not a date"};
  const TargetOutputs m = build(std::move(with_meta), only({TargetKind::kSearch}));
  // A date that cannot be parsed leaves the normalised property empty, but the raw string is kept.
  EXPECT_EQ(m.manifest.property_created, std::nullopt);
  EXPECT_EQ(m.manifest.property_created_raw, "not a date");
  EXPECT_EQ(std::get<std::vector<SearchDoc>>(m.search)[0].title, "Stored");
}

TEST(BuildTargetOutputs, TableOfContentsIsLeftOutOfChunks) {
  Document d = doc_of({unit("section", 1,
                            {para("목차", "t"), para("서론 ........ 3", "e1"), heading("서론", 1, "h"),
                             para("본문입니다.", "b")})});
  const TargetOutputs out = build(std::move(d), only({TargetKind::kEmbedding}));
  const auto& chunks = std::get<std::vector<EmbeddingChunk>>(out.embedding);
  ASSERT_EQ(chunks.size(), 1u);
  // The "목차" line and its dotted entry are gone, while the real heading with the same word as the
  // entry stays, joined to the body by a blank line.
  EXPECT_EQ(chunks[0].text, "서론\n\n본문입니다.");
  EXPECT_EQ(out.manifest.inferred_title, "서론");
}

TEST(InsertTargetState, InsertsAndReplaces) {
  std::map<std::string, TargetState, std::less<>> m;
  // No error means success and a message means failure. The second call reuses the key, so the old
  // state must be replaced and the map must stay at one entry.
  insert_target_state(m, "text", std::nullopt);
  EXPECT_EQ(m["text"], (TargetState{"success", std::nullopt}));
  insert_target_state(m, "text", "boom");
  EXPECT_EQ(m["text"], (TargetState{"failed", "boom"}));
  EXPECT_EQ(m.size(), 1u);
}

}  // namespace
}  // namespace vostrel
