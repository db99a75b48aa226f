// The per-document decision: which skip, failure or record each answer of
// the extraction and the target builder leads to.
#include "pipeline/document_outcome.h"

#include <gtest/gtest.h>

#include <functional>

#include "document/finalize.h"

namespace vostrel {
namespace {

// Stands in for extraction and target building: a test assigns the two callables, and the
// overrides record the calls and hand back the scripted answers. Calling a callable that was not
// assigned throws std::bad_function_call, so a test that gets as far as extraction must set
// extract.
class ScriptedServices : public OutputServices {
 public:
  std::function<DocResult<Document>()> extract;
  std::function<DocResult<TargetOutputs>(Document)> build;
  // Mutable because the overrides that write these two are const.
  mutable int extract_calls = 0;
  mutable uint64_t last_budget = 0;

  DocResult<Document> extract_document(std::string_view, std::string_view, std::string_view,
                                       const ExtractOptions&) const override {
    // Counted before the scripted answer runs, so failed extractions count too.
    ++extract_calls;
    return extract();
  }
  DocResult<TargetOutputs> build_target_outputs(Document doc, uint64_t, const TargetOptions&,
                                                uint64_t budget) const override {
    last_budget = budget;
    return build(std::move(doc));
  }
};

// Builds a document through the real text path and finalizes it. Tests that alter the result do so
// afterwards, so a flag they set by hand, such as has_text, stays as set.
Document document(std::string format, std::string text = "") {
  Document d = *document_from_text(ExtractedText{text, text, {}}, UINT64_MAX);
  d.format = std::move(format);
  (void)finalize_document(d, 1000, UINT64_MAX);
  return d;
}

// A successful record whose text has text_size bytes, which lets a test steer what
// record_held_bytes measures.
TargetOutputs outputs(size_t text_size = 1) {
  TargetOutputs o;
  o.manifest.status = "success";
  o.text = TextOutput{"", "", std::string(text_size, 'x'), "", "", 0, 0};
  return o;
}

// Holds the services and options of one test, with a builder that succeeds unless replaced. The
// context is built anew on each run, so changes to options between two runs take effect.
struct Fixture {
  ScriptedServices services;
  ExtractOptions options;
  TargetOptions targets;
  Fixture() {
    services.build = [](Document) { return DocResult<TargetOutputs>(outputs()); };
  }
  DocumentOutcome run(std::string_view path = "x.docx", std::string_view bytes = "bytes") {
    return process_document(AssemblyContext{"hash", services, options, std::nullopt, targets}, path, bytes);
  }
};

// Flattens the outcome to one string so that tables can compare it. A done record shows only as
// "done"; its contents need their own checks.
std::string describe(const DocumentOutcome& o) {
  if (const auto* s = std::get_if<DocumentSkipped>(&o)) return "skipped " + std::string(skip_reason_label(s->reason));
  if (const auto* f = std::get_if<DocumentFailed>(&o)) return "failed " + f->error.to_string();
  return "done";
}

TEST(DocumentOutcome, SkipReasonsInOrderWithTheirLabels) {
  EXPECT_EQ(skip_reason_label(SkipReason::kEmpty), "empty");
  EXPECT_EQ(skip_reason_label(SkipReason::kBinary), "binary");
  EXPECT_EQ(skip_reason_label(SkipReason::kUnsupportedFormat), "unsupported_format");
  EXPECT_EQ(skip_reason_label(SkipReason::kEmptyContent), "empty_content");
}

// Extraction is scripted to succeed with text, so "done" would appear if the early checks let an
// input through. The upper-case MP4 shows that the extension's case does not matter. The "~$" file
// has an ordinary docx extension and lies in a directory, so it is the start of the file name that
// decides.
TEST(DocumentOutcome, EmptyAndMediaInputsAreSkippedWithoutExtracting) {
  Fixture f;
  f.services.extract = [] { return DocResult<Document>(document("txt", "text")); };
  EXPECT_EQ(describe(f.run("a.txt", "")), "skipped empty");
  EXPECT_EQ(describe(f.run("movie.MP4")), "skipped binary");
  EXPECT_EQ(describe(f.run("dir/~$report.docx")), "skipped binary");
  EXPECT_EQ(f.services.extract_calls, 0);
}

TEST(DocumentOutcome, DriverErrorsMapToSkipsOrFailures) {
  struct Case {
    DocumentError error;
    std::string expected;
  } cases[] = {
      {DocumentError(DocumentError::Kind::kEmptyOrBinary), "skipped binary"},
      {DocumentError(DocumentError::Kind::kUnsupportedFormat), "skipped unsupported_format"},
      {DocumentError(DocumentError::Kind::kSizeLimitExceeded), "failed size_limit_exceeded"},
      {DocumentError::native_parser_error("bad xref"), "failed native_parser_error: bad xref"},
      {DocumentError(DocumentError::Kind::kEncryptedArchive), "failed encrypted_archive"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Capturing the case by reference is fine because the callable runs within the same iteration.
    f.services.extract = [&] { return DocResult<Document>(unexpected(c.error)); };
    const DocumentOutcome o = f.run();
    EXPECT_EQ(describe(o), c.expected);
    // Only failures carry a record to check; for skips the description is the whole test.
    if (const auto* failed = std::get_if<DocumentFailed>(&o)) {
      EXPECT_EQ(failed->record.manifest.status, "failed");
      EXPECT_EQ(failed->record.manifest.error, c.error.to_string());
      EXPECT_EQ(failed->record.manifest.source_hash, "hash");
      // No document came back from extraction, so this format can only stem from the path, x.docx
      // by default.
      EXPECT_EQ(failed->record.manifest.format, "docx");
    }
  }
}

TEST(DocumentOutcome, EmptyContentRule) {
  // Wraps a change into an extract callable that applies it to a fresh, empty docx document. The
  // change is captured by value because the parameter is gone once this lambda returns.
  const auto with = [](std::function<void(Document&)> change) {
    return [change] {
      Document d = document("docx");
      change(d);
      return DocResult<Document>(std::move(d));
    };
  };
  const auto unit = [](std::string kind) {
    Unit u;
    u.kind = std::move(kind);
    return u;
  };
  // Each row starts from a document without text and adds what its name tells, so the expected
  // outcome hangs on that addition. A page counts for pdf but not for pptx, which needs a slide.
  struct Case {
    const char* name;
    std::function<DocResult<Document>()> extract;
    std::string expected;
  } cases[] = {
      {"nothing", with([](Document&) {}), "skipped empty_content"},
      {"text", with([](Document& d) { d.has_text = true; }), "done"},
      {"images", with([](Document& d) { d.has_images = true; }), "done"},
      {"pdf page", with([&](Document& d) { d.format = "pdf"; d.units.push_back(unit("page")); }), "done"},
      {"pptx slide", with([&](Document& d) { d.format = "pptx"; d.units.push_back(unit("slide")); }), "done"},
      {"pptx without slides", with([&](Document& d) { d.format = "pptx"; d.units.push_back(unit("page")); }),
       "skipped empty_content"},
      {"note", with([&](Document& d) {
         d.units.push_back(unit("section"));
         // Blanks around the text do not matter as long as something else remains; the next row
         // holds nothing but whitespace and is skipped.
         d.units.back().notes.push_back(Block("paragraph", " note "));
       }), "done"},
      {"blank note", with([&](Document& d) {
         d.units.push_back(unit("section"));
         d.units.back().notes.push_back(Block("paragraph", " \t\n"));
       }), "skipped empty_content"},
      {"table note", with([&](Document& d) {
         d.units.push_back(unit("section"));
         Block table("table", "");
         // The block's own text is empty, so the cell is what makes this note count.
         table.rows = {{BlockCell{"cell", 1, 1, {}}}};
         d.units.back().notes.push_back(std::move(table));
       }), "done"},
      {"blank body block", with([&](Document& d) {
         d.units.push_back(unit("section"));
         // The block has text but has_text stays false, and the document is still skipped: body
         // blocks do not count by themselves, unlike notes.
         d.units.back().blocks.push_back(Block("paragraph", "text the rule never reads"));
       }), "skipped empty_content"},
      {"content loss", with([](Document& d) { d.diagnostics.push_back({"asset_budget_exceeded", {}}); }), "done"},
      {"benign diagnostics", with([](Document& d) { d.diagnostics.push_back({"structure_unavailable", {}}); }),
       "skipped empty_content"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.services.extract = c.extract;
    EXPECT_EQ(describe(f.run()), c.expected) << c.name;
  }
}

// The builder's error text reaches the outcome unchanged. The second half pins the size limit to
// the byte: a record that holds exactly the limit is done, and one byte less of limit makes it
// fail.
TEST(DocumentOutcome, BuilderErrorsAndOversizeRecordsFail) {
  Fixture f;
  f.services.extract = [] { return DocResult<Document>(document("txt", "hello")); };
  f.services.build = [](Document) {
    return DocResult<TargetOutputs>(unexpected(DocumentError::other("targets가 비었습니다")));
  };
  EXPECT_EQ(describe(f.run()), "failed targets가 비었습니다");

  // Measured on a record equal to the one the builder will return, so the limit follows the real
  // accounting instead of a fixed number.
  const uint64_t held = record_held_bytes(outputs(100));
  f.services.build = [](Document) { return DocResult<TargetOutputs>(outputs(100)); };
  f.options.limits.max_output_bytes = held;
  const DocumentOutcome at_limit = f.run();
  ASSERT_EQ(describe(at_limit), "done");
  EXPECT_EQ(std::get<DocumentDone>(at_limit).record.text->text.size(), 100u);
  // The builder gets a budget derived from the same limit that the finished record is checked
  // against.
  EXPECT_EQ(f.services.last_budget, output_budget(held, 0));

  f.options.limits.max_output_bytes = held - 1;
  const DocumentOutcome over = f.run();
  ASSERT_EQ(describe(over), "failed size_limit_exceeded");
  EXPECT_EQ(std::get<DocumentFailed>(over).record.manifest.error, "size_limit_exceeded");
  // The failure record must not carry the oversized text along.
  EXPECT_FALSE(std::get<DocumentFailed>(over).record.text.has_value());
}

TEST(DocumentOutcome, AFailedRecordFromTheBuilderIsStillDone) {
  // The builder's own "failed" status (every purpose failed) is a built record, not a failure of this step.
  Fixture f;
  f.services.extract = [] { return DocResult<Document>(document("txt", "hello")); };
  f.services.build = [](Document) {
    TargetOutputs o = outputs();
    o.manifest.status = "failed";
    return DocResult<TargetOutputs>(std::move(o));
  };
  EXPECT_EQ(describe(f.run()), "done");
}

}  // namespace
}  // namespace vostrel
