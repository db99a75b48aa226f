// The pieces of the extract command: reading one file into a decision, the
// skip message, and the error lines of a written record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/extract_command.h"
#include "cli/extract_single.h"
#include "document/finalize.h"
#include "extractor/registry.h"
#include "output/document_folder.h"
#include "output/file_system.h"
#include "output/jsonl_sink.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/testdata.h"
#include "util/blake3.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;

// Replaces the real extraction behind extract_single_document_with, so a test can see whether a
// file got as far as the extractor and with which bytes and hash. The recording fields are mutable
// because the overridden methods are const.
class ScriptedServices : public OutputServices {
 public:
  mutable int extract_calls = 0;
  mutable uint64_t last_size = 0;
  mutable std::string last_hash;
  bool warn = false;  // the reader logs a warning

  // Builds a text document out of the bytes it is handed and notes their size and hash first. The
  // warning is emitted during the call, that is, while the document is being extracted, which the
  // log test relies on to find the document's name on the line.
  DocResult<Document> extract_document(std::string_view bytes, std::string_view, std::string_view hash,
                                       const ExtractOptions&) const override {
    ++extract_calls;
    if (warn) log::emit(log::Level::kWarn, "vostrel::reader", "reader warning", {{"part", "p1"}});
    last_size = bytes.size();
    last_hash = std::string(hash);
    Document d = *document_from_text(ExtractedText{std::string(bytes), std::string(bytes), {}}, UINT64_MAX);
    d.format = "txt";
    (void)finalize_document(d, 1000, UINT64_MAX);
    return d;
  }
  // Reports success without building any output, so "done" in these tests proves that the steps
  // ran, not that a target has content.
  DocResult<TargetOutputs> build_target_outputs(Document, uint64_t, const TargetOptions&, uint64_t) const override {
    TargetOutputs o;
    o.manifest.status = "success";
    return o;
  }
};

class ExtractSingleTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so every test starts with an empty directory,
  // a call count of zero and default options.
  void SetUp() override { dir_ = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-ex-").value(); }
  void TearDown() override { fs::remove_all(dir_); }
  // Fills the file with the letter 'a', which makes its hash easy to recompute. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before the path is
  // returned. Using a name again replaces the old file.
  std::string file(const std::string& name, size_t size) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'a');
    return p.string();
  }
  // Reads options_ and targets_ at the time of the call, so a test changes those members first and
  // then runs.
  DocResult<DocumentOutcome> run(const std::string& path) {
    return extract_single_document_with(services_, options_, std::nullopt, path, targets_);
  }
  // Flattens the result into one comparable string. "error" means the call itself returned an
  // error, while "failed" is a successful call whose outcome is DocumentFailed and carries a
  // record. An oversize ZIP, for example, gives "failed size_limit_exceeded".
  std::string describe(const std::string& path) {
    auto r = run(path);
    if (!r.ok()) return "error " + r.error().to_string();
    if (const auto* s = std::get_if<DocumentSkipped>(&*r)) return "skipped " + std::string(skip_reason_label(s->reason));
    if (const auto* f = std::get_if<DocumentFailed>(&*r)) return "failed " + f->error.to_string();
    return "done";
  }

  fs::path dir_;
  ScriptedServices services_;
  ExtractOptions options_;
  TargetOptions targets_;
};

// The file is missing on purpose: a complaint about the targets can then only come from a check
// made before the file is opened. Once the targets are valid, the same path yields the ENOENT
// text.
TEST_F(ExtractSingleTest, InvalidTargetsAndPathsFailBeforeTheFileIsTouched) {
  targets_.selected = {false, false, false, false};
  EXPECT_EQ(describe((dir_ / "missing.txt").string()), "error targets가 비었습니다");
  targets_ = TargetOptions{};
  // One below the smallest accepted size of 16. Comparing rfind(text, 0) with 0 is a prefix test,
  // so the rest of the message is left open.
  targets_.max_tokens = 15;
  EXPECT_EQ(describe((dir_ / "missing.txt").string()).rfind("error embedding 옵션은", 0), 0u);
  targets_ = TargetOptions{};
  // The three escaped bytes encode a UTF-16 surrogate, which UTF-8 does not allow. The file does
  // not exist either, so this also shows that the encoding is judged before the system is asked.
  EXPECT_EQ(describe((dir_ / "bad\xED\xA0\x80.txt").string()), "error invalid_path_encoding");
  EXPECT_EQ(describe((dir_ / "missing.txt").string()), "error " + platform::system_error_text(ENOENT));
  EXPECT_EQ(services_.extract_calls, 0);
}

TEST_F(ExtractSingleTest, TheInputLimitIsInclusiveAndOversizeFilesAreNeverRead) {
  // With a limit of 100, a file of 100 bytes is extracted and one of 101 bytes is not.
  options_.limits.max_input_bytes = 100;
  EXPECT_EQ(describe(file("exact.txt", 100)), "done");
  EXPECT_EQ(services_.last_size, 100u);
  EXPECT_EQ(services_.extract_calls, 1);

  // Beyond the limit the name decides the answer, in any letter case: media and TAR archives are
  // skipped for what they are, while ZIP and DOCX files fail because of their size.
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"movie.mp4", "skipped binary"},
      {"bundle.tar.gz", "skipped unsupported_format"},
      {"bundle.TGZ", "skipped unsupported_format"},
      {"bundle.ZIP", "failed size_limit_exceeded"},
      {"report.docx", "failed size_limit_exceeded"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(file(c.name, 101)), c.expected) << c.name;
  // The count is still the one from exact.txt, so none of the five oversize files reached the
  // extractor.
  EXPECT_EQ(services_.extract_calls, 1);

  // A file refused for its size still gets a record. Its hash stays empty because the content was
  // not read, while format, size and path are filled in. The reference below points into this
  // result, which must therefore stay alive.
  auto zip = run(file("bundle.ZIP", 101));
  const TargetRecord& r = std::get<DocumentFailed>(*zip).record;
  EXPECT_EQ(r.manifest.status, "failed");
  EXPECT_EQ(r.manifest.error, "size_limit_exceeded");
  EXPECT_EQ(r.manifest.source_hash, "");
  EXPECT_EQ(r.manifest.format, "zip");
  EXPECT_EQ(r.manifest.file_size, 101u);
  EXPECT_EQ(r.manifest.source_path, (dir_ / "bundle.ZIP").string());
}

// An empty file is reported as empty whatever its name says. The "~$" prefix marks an Office lock
// file, which counts as binary although it ends in .docx and has content.
TEST_F(ExtractSingleTest, EmptyComesBeforeMediaAndLockFilesAreBinary) {
  EXPECT_EQ(describe(file("movie.mp4", 0)), "skipped empty");
  EXPECT_EQ(describe(file("report.docx", 0)), "skipped empty");
  EXPECT_EQ(describe(file("~$report.docx", 10)), "skipped binary");
  EXPECT_EQ(services_.extract_calls, 0);
}

// The same path twice must give two extractor calls, so nothing is remembered between runs. The
// expected hash is computed here from ten letters, independently of the code that read the file.
TEST_F(ExtractSingleTest, EveryCallExtractsAfreshWithTheHashOfTheBytesRead) {
  const std::string p = file("a.txt", 10);
  ASSERT_TRUE(std::holds_alternative<DocumentDone>(*run(p)));
  ASSERT_TRUE(std::holds_alternative<DocumentDone>(*run(p)));
  EXPECT_EQ(services_.extract_calls, 2);
  EXPECT_EQ(services_.last_hash, blake3_hex(std::string(10, 'a')));
}

// A blocking open of a FIFO for reading waits until some writer appears, so a mistake here shows
// up as a test that never ends. Without a writer a read reports end of file at once, hence
// "empty".
TEST_F(ExtractSingleTest, AFifoWithoutAWriterDoesNotHang) {
  const fs::path fifo = dir_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(describe(fifo.string()), "skipped empty");
}

// The name contains a line break, which must be escaped in the log; otherwise one event would
// spread over two lines.
TEST_F(ExtractSingleTest, WarningsOfTheReaderNameTheDocument) {
  const std::string path = file("a\nb.txt", 3);
  const fs::path log_path = dir_ / "run.log";
  // Must be set before the child process starts, since the child works with the fixture as it is
  // at that moment.
  services_.warn = true;
  // A log destination is installed once per process: the child installs it.
  EXPECT_EXIT(
      {
        auto fd = platform::open_append(log_path);
        (void)log::install_file_destination(log::Filter(log::Level::kInfo), std::move(fd).value());
        if (!run(path).ok()) std::exit(1);
        log::emit(log::Level::kWarn, "vostrel::reader", "after the document");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = vostrel::testing::read_file(log_path);
  EXPECT_NE(text.find(" WARN document{path=" + dir_.string() + "/a\\u{a}b.txt}: reader warning part=p1\n"),
            std::string::npos)
      << text;
  // The span ends with the document.
  EXPECT_NE(text.find(" WARN after the document\n"), std::string::npos) << text;
}

// The code at the start of the message is coarser than the label: empty, binary and empty_content
// share "empty_or_binary", and only the label tells them apart.
TEST(SkipMessage, CodesLabelsAndTheArchiveHint) {
  const auto plain = [&](std::string code, std::string label) {
    return code + " (skipped: " + label + "; not a document, nothing was written)";
  };
  const auto hint = [](std::string path) {
    return "unsupported_format (extract does not unpack archives; `vostrel batch --input \"" + path +
           "\" --output <DIR>` unpacks ZIP and TAR including .tar.gz/.tar.bz2, not single-file .gz/.bz2)";
  };
  // The archive hint needs both the unsupported_format reason and an archive suffix on a real file
  // name. ".gz" has nothing before its suffix, "a.gz/.." ends in a directory step and "tar" has no
  // dot, so these get the plain text. So does data.tar.gz when the reason is that it is empty.
  struct Case {
    std::string path;
    SkipReason reason;
    std::string text;
  } cases[] = {
      {"notes.txt", SkipReason::kEmpty, plain("empty_or_binary", "empty")},
      {"movie.mp4", SkipReason::kBinary, plain("empty_or_binary", "binary")},
      {"x.docx", SkipReason::kEmptyContent, plain("empty_or_binary", "empty_content")},
      {"report.xyz", SkipReason::kUnsupportedFormat, plain("unsupported_format", "unsupported_format")},
      {"data.tar.gz", SkipReason::kUnsupportedFormat, hint("data.tar.gz")},
      {"in/PACK.ZIP", SkipReason::kUnsupportedFormat, hint("in/PACK.ZIP")},
      {"x.tbz2", SkipReason::kUnsupportedFormat, hint("x.tbz2")},
      {".gz", SkipReason::kUnsupportedFormat, plain("unsupported_format", "unsupported_format")},
      {"a.gz/..", SkipReason::kUnsupportedFormat, plain("unsupported_format", "unsupported_format")},
      {"tar", SkipReason::kUnsupportedFormat, plain("unsupported_format", "unsupported_format")},
      {"data.tar.gz", SkipReason::kEmpty, plain("empty_or_binary", "empty")},
  };
  for (const Case& c : cases) EXPECT_EQ(skip_message(c.path, c.reason), c.text) << c.path;
}

TEST(ErrorLines, FailurePurposeErrorsAndPartialCodes) {
  TargetRecord partial;
  partial.manifest.source_path = "x.pdf";
  partial.manifest.status = "partial";
  // One code appears twice and the codes are not in order; the expected line names each code once,
  // sorted.
  for (const char* code : {"ocr_not_run", "asset_budget_exceeded", "ocr_not_run"})
    partial.manifest.diagnostics.push_back({code, std::nullopt});
  EXPECT_EQ(collect_error_lines(partial, nullptr),
            std::vector<std::string>{"input x.pdf: partial extraction (asset_budget_exceeded, ocr_not_run)"});

  // The copy keeps its partial status and diagnostics, yet no partial line is expected: failed
  // targets take its place. Their lines come sorted by target name, embedding before search, and
  // the successful target adds none.
  TargetRecord purposes = partial;
  purposes.manifest.targets["search"] = {"failed", "size_limit_exceeded"};
  purposes.manifest.targets["embedding"] = {"failed", "native_parser_error: embedding panic"};
  purposes.manifest.targets["text"] = {"success", std::nullopt};
  EXPECT_EQ(collect_error_lines(purposes, nullptr),
            (std::vector<std::string>{"target embedding: native_parser_error: embedding panic",
                                      "target search: size_limit_exceeded"}));

  const DocumentError parser = DocumentError::native_parser_error("bad xref");
  // A document error outranks both the failed targets and the partial status, leaving a single
  // line.
  EXPECT_EQ(collect_error_lines(purposes, &parser),
            std::vector<std::string>{"input x.pdf: native_parser_error: bad xref"});

  TargetRecord fine;
  fine.manifest.status = "success";
  EXPECT_TRUE(collect_error_lines(fine, nullptr).empty());
}

}  // namespace
}  // namespace vostrel::cli

namespace vostrel::cli {
namespace {

// The real file system without forcing to disk: the walk below checks what
// the writers make of real documents, not durability.
class NoSyncFileSystem final : public output::FileSystem {
 public:
  using P = fs::path;
  output::SysResult<int> create_new(const P& p) override { return real().create_new(p); }
  output::SysResult<int> open_read(const P& p) override { return real().open_read(p); }
  output::SysResult<void> write_all(int fd, std::string_view b) override { return real().write_all(fd, b); }
  output::SysResult<size_t> read(int fd, char* b, size_t n) override { return real().read(fd, b, n); }
  // This call and the two other sync calls report success without doing anything; the remaining
  // calls go to the real file system, so the files can be checked afterwards.
  output::SysResult<void> sync(int) override { return {}; }
  output::SysResult<void> close(int fd) override { return real().close(fd); }
  output::SysResult<void> sync_directory(const P&) override { return {}; }
  output::SysResult<void> sync_file_system(const P&) override { return {}; }
  output::SysResult<void> make_directory(const P& p) override { return real().make_directory(p); }
  output::SysResult<void> remove_file(const P& p) override { return real().remove_file(p); }
  output::SysResult<void> remove_directory(const P& p) override { return real().remove_directory(p); }
  output::SysResult<void> hard_link(const P& a, const P& b) override { return real().hard_link(a, b); }
  output::SysResult<void> rename_replace(const P& a, const P& b) override { return real().rename_replace(a, b); }
  output::SysResult<void> rename_no_replace(const P& a, const P& b) override {
    return real().rename_no_replace(a, b);
  }
  output::SysResult<struct stat> stat(const P& p) override { return real().stat(p); }
  output::SysResult<struct stat> lstat(const P& p) override { return real().lstat(p); }
  Result<std::vector<std::string>, output::ListError> list_directory(const P& p) override {
    return real().list_directory(p);
  }

 private:
  static output::FileSystem& real() { return output::real_file_system(); }
};

// Every fourth shared document (sorted), extracted and written both ways:
// whatever the extraction makes of it must reach both layouts whole.
TEST(ExtractSharedTestdata, RecordsOfRealDocumentsAreWrittenInBothLayouts) {
  VOSTREL_REQUIRE_SHARED_TESTDATA();
  const engine::ExtractorRegistry registry = extractor::build_extractor_registry();
  const ExtractOptions options;
  const ExtractContext ctx{registry, options, nullptr};
  const TargetOptions targets;
  const fs::path out = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-walk-").value();
  NoSyncFileSystem nosync;
  fs::create_directory(out / "jsonl");
  auto sink = output::open_shard_writer(out / "jsonl", 50, {true, true, true, true}, nullptr, nosync).value();
  const std::vector<fs::path> files = vostrel::testing::files_under(vostrel::testing::shared_testdata_dir());
  size_t written = 0;
  // Takes indices 0, 4, 8 and so on. The index also names the output folder, so documents with
  // equal file names do not collide.
  for (size_t i = 0; i < files.size(); i += 4) {
    auto outcome = extract_single_document(ctx, files[i].string(), targets);
    ASSERT_TRUE(outcome.ok()) << files[i] << ": " << outcome.error().to_string();
    TargetRecord record;
    // Done and failed outcomes both carry a record and both must be writable. A skipped document
    // has none and is passed over.
    if (auto* done = std::get_if<DocumentDone>(&*outcome)) record = std::move(done->record);
    else if (auto* failed = std::get_if<DocumentFailed>(&*outcome)) record = std::move(failed->record);
    else continue;
    const fs::path folder = out / std::to_string(i);
    // The folder has to be written before the shard line, because write_record below takes the
    // record by move and the view is made from that same record.
    auto folder_written = output::write_document_folder(folder, output::folder_view_of(record), nosync);
    ASSERT_TRUE(folder_written.ok()) << files[i] << ": " << folder_written.error().to_string();
    EXPECT_TRUE(fs::exists(folder / "manifest.json")) << files[i];
    auto line = sink->write_record(std::move(record), std::nullopt);
    ASSERT_TRUE(line.ok()) << files[i] << ": " << line.error().to_string();
    ++written;
  }
  ASSERT_TRUE(sink->finish().ok());
  // Guards against a walk that passes without testing anything, as it would if every document were
  // skipped.
  EXPECT_GT(written, 0u);
  (void)output::remove_tree(out);
}

}  // namespace
}  // namespace vostrel::cli
