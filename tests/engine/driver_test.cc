/*
 * Runs the extraction driver against fake back-ends to fix which ones it calls, in what order, and
 * which error or document it returns. Each fake logs its call and then acts out a behaviour chosen
 * by the test, so a case checks both the result and the list of calls. The driver makes one pass
 * per candidate format, and a back-end sees the path with that format appended as its file name.
 * Further tests cover what the driver adds to a successful document, the OCR step, pictures, and
 * checks that end the work before any back-end runs.
 */
#include "engine/driver.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/guard.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::engine {
namespace {

using Kind = DocumentError::Kind;
using Behaviour = std::function<DocResult<Document>(std::string_view file_name)>;

// A back-end whose result the test decides; it records the calls it gets.
class FakeExtractor final : public Extractor {
 public:
  FakeExtractor(std::string name, std::vector<std::string> formats, Behaviour behaviour,
                std::vector<std::string>* log)
      : name_(std::move(name)), formats_(std::move(formats)), behaviour_(std::move(behaviour)), log_(log) {}
  std::string_view name() const override { return name_; }
  bool supports(std::string_view f) const override {
    return std::find(formats_.begin(), formats_.end(), f) != formats_.end();
  }
  // The driver is expected to use extract_structured. Were it to call this or extract_plain, their
  // error would show up in the test's result.
  DocResult<ExtractedText> extract(std::string_view, std::string_view) const override {
    return doc_error(Kind::kOther);
  }
  DocResult<ExtractedText> extract_plain(std::string_view, std::string_view) const override {
    return doc_error(Kind::kOther);
  }
  DocResult<Document> extract_structured(std::string_view, std::string_view file_name,
                                         const ExtractOptions&) const override {
    // Logged before the behaviour runs, so a call that panics is recorded as well.
    log_->push_back(name_ + ":" + std::string(file_name));
    return behaviour_(file_name);
  }

 private:
  std::string name_;
  std::vector<std::string> formats_;
  Behaviour behaviour_;
  // Borrowed, not owned: the vector must outlive the back-end. It is a pointer so that the const
  // extraction method can still append to it.
  std::vector<std::string>* log_;
};

Behaviour fails(DocumentError e) {
  return [e](std::string_view) -> DocResult<Document> { return unexpected(e); };
}
// Format and source path are filled with wrong values on purpose, so that a test can tell that the
// driver replaces them. An empty parser name makes the driver put in its own.
Behaviour succeeds(std::string parser = "") {
  return [parser](std::string_view) -> DocResult<Document> {
    auto doc = document_from_text({"words", "words", std::nullopt}, 1 << 20);
    doc->parser = parser;
    doc->format = "overwritten";
    doc->source_path = "overwritten";
    return doc;
  };
}
// Stands for a bug inside a back-end: panic leaves the lambda without a value, and the driver has
// to turn that into an ordinary error.
Behaviour throws() {
  return [](std::string_view) -> DocResult<Document> { panic("back-end bug"); };
}
const DocumentError kNoText(Kind::kNoTextLayer);
const DocumentError kSize(Kind::kSizeLimitExceeded);
DocumentError parser_error(std::string t) { return DocumentError::native_parser_error(std::move(t)); }

// One back-end of the registry. The order of the rows is the order in which the driver tries them.
struct Row {
  std::string name;
  std::vector<std::string> formats;
  Behaviour behaviour;
};

struct RunResult {
  DocResult<Document> result;
  std::vector<std::string> calls;
};

// Lends the address of out.calls to the fakes, which are gone with the registry once the function
// returns. The initial error is only a placeholder until the driver's result replaces it.
RunResult run_rows(std::vector<Row> rows, std::string_view bytes, std::string_view path,
        const ExtractOptions& options = {}) {
  RunResult out{doc_error(Kind::kOther), {}};
  std::vector<std::unique_ptr<const Extractor>> backends;
  for (Row& r : rows)
    backends.push_back(std::make_unique<FakeExtractor>(r.name, r.formats, r.behaviour, &out.calls));
  ExtractorRegistry registry(std::move(backends));
  out.result = extract_document(bytes, path, "hash", registry, options);
  return out;
}

TEST(Candidates, DetectedNamesBeforeOrAfter) {
  EXPECT_EQ(candidate_formats("", "pdf"), (std::vector<std::string>{"pdf", ""}));
  // The first argument is the extension, the second the detected name. A detected docx or pdf goes
  // ahead of the extension, whereas html, recognised from text, comes after it in the next case. A
  // name that appears in both is tried once.
  EXPECT_EQ(candidate_formats("doc", "docx"), (std::vector<std::string>{"docx", "doc"}));
  EXPECT_EQ(candidate_formats("md", "html"), (std::vector<std::string>{"md", "html"}));
  EXPECT_EQ(candidate_formats("xml", "xml"), (std::vector<std::string>{"xml"}));
  EXPECT_EQ(candidate_formats("txt", std::nullopt), (std::vector<std::string>{"txt"}));
}

TEST(Driver, SizeLimitIsInclusive) {
  ExtractOptions o;
  // The input of exactly 5 bytes passes; the 6 byte one is refused before any back-end is called,
  // as the empty call list shows.
  o.limits.max_input_bytes = 5;
  auto ok = run_rows({{"T", {"txt"}, succeeds()}}, "abcde", "a.txt", o);
  EXPECT_TRUE(ok.result.ok());
  auto big = run_rows({{"T", {"txt"}, succeeds()}}, "abcdef", "a.txt", o);
  ASSERT_FALSE(big.result.ok());
  EXPECT_EQ(big.result.error().kind(), Kind::kSizeLimitExceeded);
  EXPECT_TRUE(big.calls.empty());
}

TEST(Driver, ErrorChoiceFollowsTheSealedRule) {
  struct Case {
    std::string label;
    std::vector<Row> rows;
    std::string bytes, path;
    std::string want;  // display text of the error
    std::vector<std::string> calls;
  };
  const std::string pdf = "%PDF-1.7\nnot really";
  // Until the pass for the file's own extension has ended, a newer error replaces the remembered
  // one. That pass seals the choice: in the md cases the later html pass still runs, but neither
  // its fatal nor its retryable error is reported. A fatal error inside the extension's own pass
  // is returned itself.
  const Case cases[] = {
      {"no extension, both pdf back-ends fail: the second's error",
       {{"P1", {"pdf"}, fails(kNoText)}, {"P2", {"pdf"}, fails(parser_error("second"))}},
       pdf, "doc", "native_parser_error: second", {"P1:doc.pdf", "P2:doc.pdf"}},
      {"txt holding a PDF: pdf first, then the extension's own pass decides",
       {{"T", {"txt"}, fails(parser_error("txt failed"))}, {"P1", {"pdf"}, fails(kNoText)}},
       pdf, "a.txt", "native_parser_error: txt failed", {"P1:a.txt.pdf", "T:a.txt.txt"}},
      {"a fatal error in the extension's pass is returned",
       {{"P1", {"pdf"}, fails(kNoText)}, {"P2", {"pdf"}, fails(kSize)}},
       pdf, "a.pdf", "size_limit_exceeded", {"P1:a.pdf.pdf", "P2:a.pdf.pdf"}},
      {"after sealing, a fatal error of a later pass returns the remembered one",
       {{"M", {"md"}, fails(parser_error("md failed"))}, {"H", {"html"}, fails(kSize)}},
       "<!doctype html><p>x", "a.md", "native_parser_error: md failed", {"M:a.md.md", "H:a.md.html"}},
      {"after sealing, later retryable errors do not replace the remembered one",
       {{"M", {"md"}, fails(parser_error("md failed"))}, {"H", {"html"}, fails(kNoText)}},
       "<!doctype html><p>x", "a.md", "native_parser_error: md failed", {"M:a.md.md", "H:a.md.html"}},
      {"no back-end accepts any candidate",
       {{"T", {"txt"}, succeeds()}}, std::string("\0\0\0\0x", 5), "a.rtf", "unsupported_format", {}},
      {"a crash becomes parser panic and the next back-end runs",
       {{"P1", {"pdf"}, throws()}, {"P2", {"pdf"}, fails(kNoText)}, {"P3", {"pdf"}, throws()}},
       pdf, "a.pdf", "native_parser_error: parser panic", {"P1:a.pdf.pdf", "P2:a.pdf.pdf", "P3:a.pdf.pdf"}},
  };
  // Must come before the first panic, because each case below expects nothing on standard error.
  install_panic_hook();
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    RunResult r = run_rows(c.rows, c.bytes, c.path);
    // The capture is closed before the first ASSERT. Leaving the test with a capture still open
    // would disturb the next one.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.label;
    ASSERT_FALSE(r.result.ok()) << c.label;
    EXPECT_EQ(r.result.error().to_string(), c.want) << c.label;
    EXPECT_EQ(r.calls, c.calls) << c.label;
    // The depth must be back at 0 even after a panic, or later work would still count as running
    // inside a parser.
    EXPECT_EQ(parser_depth(), 0u);
  }
}

TEST(Driver, SuccessSetsIdentityAndStructureDiagnostic) {
  auto txt = run_rows({{"T", {"txt"}, succeeds()}}, "words", "dir/a.txt");
  ASSERT_TRUE(txt.result.ok());
  EXPECT_EQ(txt.result->format, "txt");
  // The fake left the parser name empty, so this one comes from the driver.
  EXPECT_EQ(txt.result->parser, "legacy_text");
  EXPECT_EQ(txt.result->source_path, "dir/a.txt");
  EXPECT_EQ(txt.result->source_hash, "hash");
  EXPECT_EQ(txt.result->options_hash, *options_hash(ExtractOptions{}));
  EXPECT_TRUE(txt.result->diagnostics.empty());
  EXPECT_FALSE(txt.result->units[0].blocks[0].id.empty());  // finalised

  auto markdown = run_rows({{"M", {"markdown"}, succeeds()}}, "words", "a.markdown");
  ASSERT_TRUE(markdown.result.ok());
  ASSERT_EQ(markdown.result->diagnostics.size(), 1u);
  // Markdown read by a back-end that names no parser gets this note, while the txt case above gets
  // none. In the last case the back-end names its own parser, and no note is expected either.
  EXPECT_EQ(markdown.result->diagnostics[0].code, "structure_unavailable");

  auto structured = run_rows({{"X", {"py"}, succeeds("own_parser")}}, "words", "a.py");
  ASSERT_TRUE(structured.result.ok());
  EXPECT_TRUE(structured.result->diagnostics.empty());
}

TEST(Driver, FailedFinalisationIsTheError) {
  ExtractOptions o;
  // The back-end succeeds here. The limit is hit only afterwards, and the caller must then get the
  // error instead of an unfinished document.
  o.limits.max_output_bytes = 10;
  auto r = run_rows({{"T", {"txt"}, succeeds()}}, "words", "a.txt", o);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().kind(), Kind::kSizeLimitExceeded);
}

class CountingOcr final : public OcrEngine {
 public:
  std::string identity() const override { return "ocr-engine-1"; }
  // Changes the text so that the test can see that the step took effect. It needs a first unit
  // with a first block; at() throws if either is missing.
  void run_document_ocr(Document& doc, std::string_view, const ExtractOptions&) override {
    ++runs;
    doc.units.at(0).blocks.at(0).text += " seen";
  }
  int runs = 0;
};

TEST(Driver, OcrRunsBeforeFinalisationAndChangesTheHash) {
  std::vector<std::unique_ptr<const Extractor>> backends;
  std::vector<std::string> calls;
  backends.push_back(std::make_unique<FakeExtractor>("T", std::vector<std::string>{"txt"}, succeeds(), &calls));
  ExtractorRegistry registry(std::move(backends));
  CountingOcr ocr;
  // Calls the driver directly because run_rows has no way to pass an OCR engine.
  auto r = extract_document("words", "a.txt", "hash", registry, {}, &ocr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ocr.runs, 1);
  EXPECT_EQ(r->units[0].blocks[0].text, "words seen");
  // The engine's identity is part of the options hash, so results made with and without OCR, or
  // with different engines, do not share one.
  EXPECT_EQ(r->options_hash, *options_hash(ExtractOptions{}, "ocr-engine-1"));
  EXPECT_NE(r->options_hash, *options_hash(ExtractOptions{}));
}

TEST(Driver, ImageRoad) {
  const std::string jpg = testing::read_file(testing::fixtures_dir() / "engine/images/jpg.jpg");
  // The fake claims jpg and would succeed, so the empty call list proves that pictures bypass the
  // back-ends. The upper-case extension has to be recognised too.
  auto r = run_rows({{"T", {"jpg", "txt"}, succeeds()}}, jpg, "photos/x.JPG");
  ASSERT_TRUE(r.result.ok());
  EXPECT_TRUE(r.calls.empty());
  const Document& doc = *r.result;
  EXPECT_EQ(doc.format, "jpg");
  EXPECT_EQ(doc.parser, "image_header");
  EXPECT_EQ(doc.capabilities, std::vector<std::string>{"images"});
  ASSERT_EQ(doc.units.size(), 1u);
  EXPECT_EQ(doc.units[0].id, "document-1");
  ASSERT_EQ(doc.assets.size(), 1u);
  // The asset is named by the hash of its bytes, and the image block refers to it by that same id.
  EXPECT_EQ(doc.assets[0].id, blake3_hex(jpg));
  EXPECT_EQ(doc.units[0].blocks[0].kind, "image");
  EXPECT_EQ(doc.units[0].blocks[0].inlines[0].asset_id, doc.assets[0].id);
  EXPECT_EQ(doc.assets[0].width, 37u);
  EXPECT_TRUE(doc.has_images);

  // A PNG cut after its signature: the image road by extension, the document road otherwise.
  const std::string cut = testing::read_file(testing::fixtures_dir() / "engine/images/png.png").substr(0, 12);
  auto damaged = run_rows({{"T", {"txt"}, succeeds()}}, cut, "x.png");
  // A damaged picture is still a success: the document carries a diagnostic instead of the call
  // returning an error.
  ASSERT_TRUE(damaged.result.ok());
  EXPECT_EQ(damaged.result->format, "png");
  ASSERT_EQ(damaged.result->diagnostics.size(), 1u);
  EXPECT_EQ(damaged.result->diagnostics[0].code, "unsupported_or_damaged_image");
  // The same 12 bytes under a txt name reach the back-end, so for a damaged picture the extension
  // decides the road.
  auto as_text = run_rows({{"T", {"txt"}, succeeds()}}, cut, "x.txt");
  ASSERT_TRUE(as_text.result.ok());
  EXPECT_EQ(as_text.result->format, "txt");
  EXPECT_EQ(as_text.calls.size(), 1u);
}

TEST(Driver, ProbeVerdictEndsTheDocumentBeforeAnyBackEnd) {
  // The fake would accept docx and succeed, so both the invalid_zip error and the empty call list
  // show that the check on the bytes comes first.
  auto r = run_rows({{"T", {"docx"}, succeeds()}}, "PK\x03\x04 broken", "a.docx");
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().to_string(), "native_parser_error: invalid_zip");
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace vostrel::engine
