/*
 * Tests how a file's path and bytes become an output record, a failure record or no record at all.
 * FakeServices stands in for extraction and target building, and Fixture ties it to the options in
 * an AssemblyContext. build_document_outputs first rules out files by path or empty content, then
 * extracts, decides whether the document has anything worth recording, builds the targets within a
 * budget and checks the size of the result. The last tests call the failure-record helpers and
 * document_id directly.
 */
#include "document/output_assembly.h"

#include <gtest/gtest.h>

#include <functional>

#include "document/finalize.h"
#include "util/blake3.h"

namespace vostrel {
namespace {

// Extraction and target building stand-ins with scripted answers.
class FakeServices : public OutputServices {
 public:
  // A test must set each callback that its path reaches, as calling an empty std::function throws.
  // Tests whose extraction fails leave build unset.
  std::function<DocResult<Document>()> extract;
  std::function<DocResult<TargetOutputs>(Document, uint64_t budget)> build;
  // Mutable because the overridden methods are const; tests read these after the call to see what
  // the code asked for.
  mutable int extract_calls = 0;
  mutable uint64_t last_budget = 0;

  DocResult<Document> extract_document(std::string_view, std::string_view, std::string_view,
                                       const ExtractOptions&) const override {
    ++extract_calls;
    return extract();
  }
  DocResult<TargetOutputs> build_target_outputs(Document doc, uint64_t, const TargetOptions&,
                                                uint64_t budget) const override {
    last_budget = budget;
    return build(std::move(doc), budget);
  }
};

// UINT64_MAX keeps the size limits out of the way. The result of document_from_text is
// dereferenced unchecked, so the text must be one it accepts.
Document text_document(std::string text) {
  Document d = *document_from_text(ExtractedText{text, text, {}}, UINT64_MAX);
  (void)finalize_document(d, 1000, UINT64_MAX);
  return d;
}

// text_size sets the length of the text output, which lets a test choose how large the record
// becomes.
TargetOutputs built(std::string manifest_status, size_t text_size = 1) {
  TargetOutputs o;
  o.manifest.status = std::move(manifest_status);
  o.text = TextOutput{"", "", std::string(text_size, 'x'), "", "", 0, 0};
  return o;
}

struct Fixture {
  FakeServices services;
  ExtractOptions extract_options;
  TargetOptions target_options;
  // Makes a new context on each call, so a test can change the options between two runs and have
  // the second one see them.
  AssemblyContext ctx() const {
    return AssemblyContext{"hash", services, extract_options, std::nullopt, target_options};
  }
};

// Extraction is scripted to succeed, so the missing records and the call count of 0 show that the
// lock-file name, the .mp4 suffix and the empty content are each turned away beforehand.
TEST(BuildDocumentOutputs, SkipsWithoutExtracting) {
  Fixture f;
  f.services.extract = [] { return text_document("x"); };
  for (const char* path : {"a/~$lock.docx", "clip.mp4"}) {
    EXPECT_FALSE(build_document_outputs(f.ctx(), path, "bytes").has_value()) << path;
  }
  EXPECT_FALSE(build_document_outputs(f.ctx(), "a.txt", "").has_value());
  EXPECT_EQ(f.services.extract_calls, 0);
}

// An empty, binary or unsupported file leaves no record, while a missing text layer or an exceeded
// size limit leaves a failed one. The format comes from the path in lower case, the size of 5 is
// the length of "bytes", and the default selection lists four targets.
TEST(BuildDocumentOutputs, ExtractionOutcomes) {
  struct Case {
    DocumentError::Kind kind;
    bool record;
  } cases[] = {
      {DocumentError::Kind::kEmptyOrBinary, false},
      {DocumentError::Kind::kUnsupportedFormat, false},
      {DocumentError::Kind::kNoTextLayer, true},
      {DocumentError::Kind::kSizeLimitExceeded, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.services.extract = [&] { return DocResult<Document>(doc_error(c.kind)); };
    const auto r = build_document_outputs(f.ctx(), "dir/in.PDF", "bytes");
    ASSERT_EQ(r.has_value(), c.record) << DocumentError(c.kind).to_string();
    if (!r) continue;
    EXPECT_EQ(r->manifest.status, "failed");
    EXPECT_EQ(r->manifest.error, DocumentError(c.kind).to_string());
    EXPECT_EQ(r->manifest.format, "pdf");
    EXPECT_EQ(r->manifest.file_size, 5u);
    EXPECT_EQ(r->manifest.targets.size(), 4u);
  }
}

// The builder succeeds in each case, so only the document's content decides. Blank text and blank
// notes do not count, but a visible speaker note does. A page without text is recorded for pdf and
// not for docx, and of the two partial marks only asset_budget_exceeded forces a record.
TEST(BuildDocumentOutputs, ContentDecision) {
  struct Case {
    const char* name;
    std::function<Document()> make;
    bool record;
  } cases[] = {
      {"blank", [] { return text_document(" \n"); }, false},
      {"blank note",
       [] {
         Document d = text_document("");
         d.units[0].notes.push_back(Block("paragraph", " \t"));
         return d;
       },
       false},
      {"speaker note only",
       [] {
         Document d = text_document("");
         d.units[0].notes.push_back(Block("paragraph", "say this"));
         return d;
       },
       true},
      {"pdf page without text",
       [] {
         Document d = new_document();
         d.format = "pdf";
         d.units.push_back(Unit{"page-1", "page", 1, {}, {}, {}, "", ""});
         return d;
       },
       true},
      {"page unit in another format",
       [] {
         Document d = new_document();
         d.format = "docx";
         d.units.push_back(Unit{"page-1", "page", 1, {}, {}, {}, "", ""});
         return d;
       },
       false},
      {"content loss",
       [] {
         Document d = text_document("");
         mark_partial(d, "asset_budget_exceeded");
         return d;
       },
       true},
      {"benign only",
       [] {
         Document d = text_document("");
         mark_partial(d, "structure_unavailable");
         return d;
       },
       false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.services.extract = [&] { return c.make(); };
    f.services.build = [](Document, uint64_t) { return DocResult<TargetOutputs>(built("success")); };
    EXPECT_EQ(build_document_outputs(f.ctx(), "x.txt", "b").has_value(), c.record) << c.name;
  }
}

// The expected values fit a reserve of one sixteenth of max, rounded down: 160000 keeps back
// 10000, 1024 keeps back 64 and 8 keeps back nothing. Asset bytes come off as well, and the result
// stops at 0 instead of wrapping when they exceed what is left, as with 1000 and 2000.
TEST(OutputBudget, Headroom) {
  struct Case {
    uint64_t max, assets, budget;
  } cases[] = {
      {1048576, 0, 1048576 - 65536}, {160000, 0, 150000}, {8, 0, 8},
      {1024, 0, 960}, {1000, 2000, 0}, {UINT64_MAX, UINT64_MAX, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(output_budget(c.max, c.assets), c.budget) << c.max;
}

TEST(BuildDocumentOutputs, HeldSizeAtTheLimit) {
  Fixture f;
  f.services.extract = [] { return text_document("hello"); };
  f.services.build = [](Document, uint64_t) { return DocResult<TargetOutputs>(built("success", 100)); };
  // Measured on outputs identical to those the builder returns, so held is the exact boundary: a
  // limit of held passes, and one byte less fails.
  const uint64_t held = record_held_bytes(built("success", 100));
  f.extract_options.limits.max_output_bytes = held;
  const auto ok = build_document_outputs(f.ctx(), "x.txt", "b");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->manifest.status, "success");
  EXPECT_TRUE(ok->text.has_value());
  EXPECT_EQ(f.services.last_budget, output_budget(held, 0));

  // The builder still succeeds here, but the finished record is too large, so its text is dropped
  // and all its targets are marked failed.
  f.extract_options.limits.max_output_bytes = held - 1;
  const auto over = build_document_outputs(f.ctx(), "x.txt", "b");
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->manifest.status, "failed");
  EXPECT_EQ(over->manifest.error, "size_limit_exceeded");
  EXPECT_FALSE(over->text.has_value());
  for (const auto& [name, state] : over->manifest.targets) {
    EXPECT_EQ(state.status, "failed") << name;
    EXPECT_EQ(state.error, "size_limit_exceeded") << name;
  }
}

// The builder's message reaches the manifest unchanged, non-ASCII text included.
TEST(BuildDocumentOutputs, TargetBuilderErrorBecomesFailureRecord) {
  Fixture f;
  f.services.extract = [] { return text_document("hello"); };
  f.services.build = [](Document, uint64_t) {
    return DocResult<TargetOutputs>(unexpected(DocumentError::other("targets가 비었습니다")));
  };
  const auto r = build_document_outputs(f.ctx(), "x.txt", "b");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->manifest.error, "targets가 비었습니다");
}

TEST(FailedTargetRecord, CutsErrorAndListsSelectedTargets) {
  TargetOptions t;
  t.selected = {true, false, false, true};  // agent and text
  std::string error;
  for (int i = 0; i < 1667; ++i) error += "\xED\x95\x9C";  // 5001 bytes of 3-byte characters
  // The NULs sit after the first character and must be gone from the result. The 3999 bytes
  // expected below are 1333 whole three-byte characters, so the cut never splits one.
  error.insert(3, std::string("\0\0", 2));
  const TargetRecord r = failed_target_record("a/b.Docx", "docx", 7, std::nullopt, ExtractOptions{},
                                              std::nullopt, t, error);
  ASSERT_TRUE(r.manifest.error.has_value());
  EXPECT_EQ(r.manifest.error->size(), 3999u);
  EXPECT_EQ(r.manifest.error->find('\0'), std::string::npos);
  // Only selected targets are listed, in name order, and each carries the shortened error. An
  // absent source hash becomes an empty string, which also goes into the document id.
  ASSERT_EQ(r.manifest.targets.size(), 2u);
  EXPECT_EQ(r.manifest.targets.begin()->first, "agent");
  EXPECT_EQ(r.manifest.targets.rbegin()->first, "text");
  EXPECT_EQ(r.manifest.targets.at("text").error, r.manifest.error);
  EXPECT_EQ(r.manifest.source_hash, "");
  EXPECT_EQ(r.manifest.document_id, document_id("a/b.Docx", ""));
  EXPECT_EQ(r.manifest.status, "failed");
  EXPECT_EQ(r.manifest.schema, "vostrel.output/1");
  EXPECT_EQ(r.manifest.engine_version, "0.1.1");
  EXPECT_FALSE(r.text || r.agent);
  EXPECT_EQ(manifest_json(r.manifest).find("\"property_title\":null"),
            manifest_json(r.manifest).find("\"property_title\""));
}

// A model path that is not valid UTF-8 makes options_hash fail. A failure record must still be
// possible then, so the target hash is taken over an empty prefix.
TEST(FailedTargetRecord, OptionsHashFallsBackToEmptyPrefix) {
  ExtractOptions bad;
  bad.ocr.ocr_models = "\xFF";
  const TargetOptions t;
  const TargetRecord r = failed_target_record("p", "txt", 1, "h", bad, std::nullopt, t, "e");
  EXPECT_EQ(r.manifest.options_hash, target_options_hash("", t));
  const TargetRecord good = failed_target_record("p", "txt", 1, "h", ExtractOptions{}, std::nullopt, t, "e");
  EXPECT_EQ(good.manifest.options_hash, target_options_hash(*options_hash(ExtractOptions{}), t));
}

// A target that was not selected reports NotRequested rather than a failure, while the selected
// one carries the error. The OCR identity takes part in the options hash here too.
TEST(FailureManifest, OutcomesFollowSelection) {
  TargetOptions t;
  t.selected = {false, true, false, false};
  const TargetOutputs o = failure_manifest("p", "txt", 1, "h", ExtractOptions{}, "ocr-id", t, "boom");
  EXPECT_TRUE(std::holds_alternative<NotRequested>(o.text));
  EXPECT_TRUE(std::holds_alternative<NotRequested>(o.agent));
  ASSERT_TRUE(std::holds_alternative<TargetFailed>(o.embedding));
  EXPECT_EQ(std::get<TargetFailed>(o.embedding).error, "boom");
  EXPECT_EQ(o.manifest.options_hash,
            target_options_hash(*options_hash(ExtractOptions{}, "ocr-id"), t));
}

// The digest runs over path, NUL byte and source hash, and 32 hex digits of it are kept. The
// separator keeps pairs such as "ab", "c" and "a", "bc" apart; the explicit length of 3 keeps it
// in the string.
TEST(DocumentId, FirstHalfOfDigest) {
  EXPECT_EQ(document_id("a", "b"), blake3_hex(std::string("a\0b", 3)).substr(0, 32));
}

}  // namespace
}  // namespace vostrel
