// The driver with the real registry: misnamed inputs, pictures, and every
// shared test document under a per-file time limit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/driver.h"
#include "engine/guard.h"
#include "extractor/registry.h"
#include "extractor/txt_extractor.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::extractor {
namespace {

// Puts literal byte strings, fixture pictures and the shared test files through
// engine::extract_document, checking which back-end is chosen and how errors read. Most tests go
// through `extract`, which uses the one registry held here. It is built on first use, and C++
// makes that initialisation thread-safe, which matters because the shared-file walk calls
// `extract` from worker threads. The test with a throwing back-end builds its own registry, since
// it depends on the order of the rows.
const engine::ExtractorRegistry& registry() {
  static const engine::ExtractorRegistry r = build_extractor_registry();
  return r;
}

// The content is `bytes` alone. `path` supplies the name and extension, so tests can pair any
// content with any name.
DocResult<Document> extract(std::string_view bytes, std::string_view path) {
  return engine::extract_document(bytes, path, blake3_hex(bytes), registry(), ExtractOptions{});
}

TEST(Extraction, SourceCodeFenceAndFormat) {
  const std::string py = "x = 1\n`````\ny = 2\n";
  for (const char* path : {"demo.py", "DEMO.PY"}) {
    auto doc = extract(py, path);
    ASSERT_TRUE(doc.ok()) << doc.error().to_string();
    EXPECT_EQ(doc->format, "py");
    EXPECT_EQ(doc->parser, "legacy_text");
    EXPECT_EQ(doc->status, "partial");
    ASSERT_EQ(doc->diagnostics.size(), 1u);
    EXPECT_EQ(doc->diagnostics[0].code, "structure_unavailable");
    // The source contains a line of five backticks, so the fence must have six or that line would
    // close it early. The language tag is the same for both spellings of the extension.
    EXPECT_TRUE(doc->markdown.starts_with("``````python\n")) << doc->markdown;
  }
  auto bib = extract(py, "notes.bib");
  ASSERT_TRUE(bib.ok());
  // A .bib file isn't fenced: its Markdown is the input unchanged.
  EXPECT_EQ(bib->markdown, py);
}

TEST(Extraction, MisnamedInputsPickTheRightCandidates) {
  auto html_as_md = extract("<!doctype html><p>*x*</p>", "page.md");
  ASSERT_TRUE(html_as_md.ok());
  EXPECT_EQ(html_as_md->format, "md");  // the extension's back-end runs first
  // With no extension to go by, the format comes from the content. The same applies to "README"
  // below, which ends up as txt.
  auto html_no_ext = extract("<!doctype html><p>hello <b>you</b></p>", "page");
  ASSERT_TRUE(html_no_ext.ok());
  EXPECT_EQ(html_no_ext->format, "html");
  EXPECT_EQ(html_no_ext->plain_text, "hello you");
  auto xml = extract("<?xml version=\"1.0\"?><a>b</a>\n", "data.xml");
  ASSERT_TRUE(xml.ok());
  EXPECT_EQ(xml->format, "xml");
  EXPECT_EQ(xml->diagnostics.at(0).code, "structure_unavailable");
  auto txt = extract("plain words\n", "notes.txt");
  ASSERT_TRUE(txt.ok());
  // Plain text has no structure to miss, so it lacks the structure_unavailable code that the XML
  // file gets.
  EXPECT_TRUE(txt->diagnostics.empty());
  auto text_no_ext = extract("plain words\n", "README");
  ASSERT_TRUE(text_no_ext.ok());
  EXPECT_EQ(text_no_ext->format, "txt");
  // A text that starts like a PDF: the PDF rows decline, the text back-end reads it.
  auto pdfish = extract("%PDF-1.4 is just how this note starts\n", "note.txt");
  ASSERT_TRUE(pdfish.ok()) << pdfish.error().to_string();
  EXPECT_EQ(pdfish->format, "txt");
  // 0xE9 is an accented e in Latin-1 but doesn't form valid UTF-8 before a space. The text is
  // refused; no other encoding is guessed.
  auto legacy = extract("caf\xE9 au lait\n", "menu.txt");
  ASSERT_FALSE(legacy.ok());
  EXPECT_EQ(legacy.error().to_string(), "native_parser_error: invalid_utf8");
  // The explicit length of 6 is needed because the text contains NUL bytes, and a plain literal
  // would end at the first one. The bytes are a UTF-16 byte order mark followed by "hi".
  auto utf16 = extract(std::string("\xFF\xFEh\0i\0", 6), "w.txt");
  ASSERT_FALSE(utf16.ok());
  EXPECT_EQ(utf16.error().kind(), DocumentError::Kind::kEmptyOrBinary);
}

// The back-ends see "{path}.{candidate}"; what reaches the user names the file.
TEST(Extraction, AnUnreadableWorkbookIsNamedAsGiven) {
  // An empty ZIP archive: its end record alone.
  const std::string bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  for (const char* path : {"in/bad.xlsx", "in/bad.ods"}) {
    auto r = extract(bytes, path);
    ASSERT_FALSE(r.ok()) << path;
    // Drops the leading "in/": the message names the file without its directory and without the
    // added candidate extension. It says "xlsx open" for the .ods file too.
    const std::string name = std::string(path).substr(3);
    EXPECT_EQ(r.error().to_string(), "native_parser_error: xlsx open (" + name + "): Cannot detect file format")
        << path;
  }
}

TEST(Extraction, PicturesBecomeImageAssets) {
  std::ifstream manifest(testing::fixtures_dir() / "engine/images/MANIFEST");
  std::string line;
  int seen = 0;
  while (std::getline(manifest, line)) {
    std::istringstream f(line);
    std::string file, b3;
    uint32_t w = 0, h = 0;
    // Each manifest line holds the file name, width, height and expected asset id, separated by
    // spaces.
    f >> file >> w >> h >> b3;
    const std::string bytes = testing::read_file(testing::fixtures_dir() / "engine/images" / file);
    auto doc = extract(bytes, file);
    ASSERT_TRUE(doc.ok()) << file << ": " << doc.error().to_string();
    EXPECT_EQ(doc->parser, "image_header") << file;
    ASSERT_EQ(doc->assets.size(), 1u) << file;
    EXPECT_EQ(doc->assets[0].id, b3) << file;
    EXPECT_EQ(doc->assets[0].width, w) << file;
    EXPECT_EQ(doc->status, "success") << file;
    ++seen;
    // Cut short: still an asset, now damaged.
    // Cut short: an asset without size when the extension names a picture
    // format, otherwise the document road (where NUL bytes make it binary).
    auto cut = extract(bytes.substr(0, 10), file);
    // Whether ten bytes still contain the size depends on the format. A GIF keeps it in bytes 6 to
    // 9, while a PNG has it only from byte 16, so the damage diagnostic is required only when no
    // width was found.
    if (cut.ok() && cut->parser == "image_header" && !cut->assets.at(0).width) {
      ASSERT_EQ(cut->diagnostics.size(), 1u) << file;
      EXPECT_EQ(cut->diagnostics[0].code, "unsupported_or_damaged_image") << file;
    } else if (!cut.ok()) {
      EXPECT_TRUE(cut.error().kind() == DocumentError::Kind::kEmptyOrBinary ||
                  cut.error().kind() == DocumentError::Kind::kUnsupportedFormat)
          << file << ": " << cut.error().to_string();
    }
  }
  // A missing or empty manifest would make the loop run zero times and pass, so a minimum count is
  // required.
  EXPECT_GE(seen, 12);
}

TEST(Extraction, ThrowingBackEndIsContainedAndTheNextRuns) {
  // Claims txt and stands first in the registry, so it is tried before the real text back-end. The
  // structured reading panics and the plain ones throw, which covers both ways of failing.
  class Throwing final : public engine::Extractor {
   public:
    std::string_view name() const override { return "Throwing"; }
    bool supports(std::string_view f) const override { return f == "txt"; }
    DocResult<ExtractedText> extract(std::string_view, std::string_view) const override { throw std::logic_error("x"); }
    DocResult<ExtractedText> extract_plain(std::string_view, std::string_view) const override { throw std::logic_error("x"); }
    DocResult<Document> extract_structured(std::string_view, std::string_view, const ExtractOptions&) const override {
      engine::panic("index out of range");
    }
  };
  std::vector<std::unique_ptr<const engine::Extractor>> rows;
  rows.push_back(std::make_unique<Throwing>());
  rows.push_back(std::make_unique<TxtExtractor>());
  const engine::ExtractorRegistry with_bug(std::move(rows));
  // Installed before stderr is captured, so the empty capture shows that a contained panic prints
  // nothing.
  engine::install_panic_hook();
  ::testing::internal::CaptureStderr();
  auto doc = engine::extract_document("words\n", "a.txt", "h", with_bug, ExtractOptions{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->plain_text, "words\n");
  // The depth must be back at zero even though the parser was left by a panic, not by a normal
  // return.
  EXPECT_EQ(engine::parser_depth(), 0u);
}

// Every shared test document through the driver, each within a time limit.
// Under the sanitizers a fixed, evenly spread subset runs (see CMakeLists).
TEST(Extraction, SharedTestDataNeverCrashesOrHangs) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
#ifdef VOSTREL_WALK_EVERY
  constexpr size_t kEvery = VOSTREL_WALK_EVERY;
#else
  constexpr size_t kEvery = 1;
#endif
  constexpr auto kPerFile = std::chrono::seconds(60);
  const auto files = testing::files_under(testing::shared_testdata_dir());
  ASSERT_FALSE(files.empty());
  size_t ran = 0, ok = 0;
  // Steps through the list by kEvery: with ten files and a step of 4, files 0, 4 and 8 run.
  for (size_t i = 0; i < files.size(); i += kEvery) {
    const std::string bytes = testing::read_file(files[i]);
    const std::string path = files[i].string();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool success = false;
    std::thread worker([&] {
      auto r = extract(bytes, path);
      // Extraction runs before the lock is taken, so the waiting thread can time out while it is
      // still going. Both flags are set under the lock.
      std::lock_guard lock(m);
      success = r.ok();
      done = true;
      cv.notify_one();
    });
    {
      std::unique_lock lock(m);
      // Checking `done` covers a worker that finishes before the wait begins, as well as spurious
      // wake-ups.
      if (!cv.wait_for(lock, kPerFile, [&] { return done; })) {
        ADD_FAILURE() << "extraction did not finish within the time limit: " << path;
        // _Exit doesn't flush stdio buffers, so the failure message would be lost without this.
        std::fflush(stdout);
        std::_Exit(1);  // the worker cannot be stopped; end the test binary
      }
    }
    worker.join();
    ++ran;
    // Counted for the summary only. A file that ends in an error value doesn't fail the test.
    ok += success;
  }
  std::printf("walked %zu of %zu files, %zu extracted\n", ran, files.size(), ok);
}

}  // namespace
}  // namespace vostrel::extractor
