// `vostrel batch` as a new user runs it: a hard-linked copy of the binary in
// a fresh directory, over a copy of a small committed tree plus the things
// git cannot hold (a FIFO, links, an unreadable file).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "subprocess.h"
#include "support/terminal_screen.h"
#include "support/testdata.h"
#include "util/json_reader.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;
using vostrel::testing::Process;
using vostrel::testing::ProcessOptions;
using vostrel::testing::ProcessResult;

// Serves as both user and group id when the tests run as root and the child must be an ordinary
// user.
constexpr uid_t kNobody = 65534;

std::string read(const fs::path& p) { return vostrel::testing::read_file(p); }

// A final newline adds no empty element, while blank lines between others are kept: "a\n\nb\n"
// gives "a", "" and "b". An empty string in an expected list is therefore a real blank line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The value of `"key":"..."` in one JSON line (enough for the plain paths and statuses used here).
std::string json_field(const std::string& line, const std::string& key) {
  // A plain text search, not a parse: the first place where the quoted key and its colon occur
  // wins, at whatever nesting level.
  const std::string tag = "\"" + key + "\":";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  size_t p = at + tag.size();
  // JSON null comes back as the word "null", a missing key or a value that is not a string as an
  // empty string, so a test can tell "no error" from "no such field".
  if (line.compare(p, 4, "null") == 0) return "null";
  if (line[p] != '"') return {};
  std::string out;
  for (++p; p < line.size() && line[p] != '"'; ++p) {
    // The backslash is dropped and the next character taken as it is: an escaped quote becomes a
    // quote and does not end the value, but an escaped n becomes the letter n.
    if (line[p] == '\\') ++p;
    out.push_back(line[p]);
  }
  return out;
}

class BatchBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-batch-");
    ASSERT_TRUE(dir.ok());
    // The expected messages contain absolute paths. Resolving links in the temporary directory's
    // path here keeps those strings equal to the resolved paths the program prints.
    dir_ = platform::canonicalize(*dir).value();
    // Others need to read and enter the directory because one test runs the binary as a different
    // user.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    exe_ = dir_ / "vostrel";
    std::error_code ec;
    // A hard link is not possible across file systems, so a failure falls back to a copy.
    fs::create_hard_link(VOSTREL_BINARY, exe_, ec);
    if (ec) fs::copy_file(VOSTREL_BINARY, exe_);
    fs::copy(vostrel::testing::fixtures_dir() / "pipeline" / "tree", dir_ / "in", fs::copy_options::recursive);
    // Creates the settings file beside the binary, so that its notice does not show in later runs.
    run({"extract", "--input", "none", "--output", "none"});
  }
  void TearDown() override {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator(); ++it) {
      // Links are left out because setting permissions follows them and would change the target,
      // which may lie outside this directory. Errors are swallowed so that the removal below is
      // still tried.
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_);
  }

  // The child works in dir_, so relative arguments such as "in" and "out" resolve there, and the
  // source paths in the records start with "in/". The binary's own path is put in front of the
  // given arguments.
  ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {}, std::optional<uid_t> uid = {}) {
    args.insert(args.begin(), exe_.string());
    env.push_back("PATH=/usr/bin:/bin");
    return vostrel::testing::run_process(args, ProcessOptions{env, dir_.string(), uid});
  }
  // Gathers the lines of all manifest shards in directory order, which is unspecified, so callers
  // count the lines or key them by path. Requiring the .jsonl extension leaves out files that end
  // in .partial.
  std::vector<std::string> manifests(const fs::path& out) const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("manifest_", 0) != 0 || e.path().extension() != ".jsonl") continue;
      for (std::string& l : lines_of(read(e.path()))) all.push_back(std::move(l));
    }
    return all;
  }
  // Lines of the purpose shards of one kind, by source path.
  std::map<std::string, std::string> lines_by_path(const fs::path& out, const std::string& kind) const {
    std::map<std::string, std::string> byp;
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      // A later line for the same path replaces the earlier one, so this map cannot reveal
      // duplicates; tests that care about them count the lines from manifests() instead.
      for (std::string& l : lines_of(read(e.path()))) byp[json_field(l, "source_path")] = l;
    }
    return byp;
  }

  // `files` one-line text documents in the folder `name`: a run long enough to interrupt.
  void write_numbered_texts(const std::string& name, int files) const {
    fs::create_directories(dir_ / name);
    for (int i = 0; i < files; ++i) {
      // The number makes each text different, so no document can be served from the cache as a
      // copy of another.
      std::ofstream(dir_ / name / ("f" + std::to_string(i) + ".txt")) << "Document number " << i << ".\n";
    }
  }
  // Waits until run.log holds more than `lines` lines, ten seconds at most.
  void wait_for_log_lines(long lines) const {
    // Running out of time is not reported. The callers go on to signal the process and judge by
    // its exit code or output whether the interruption came in time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The child may not have created the log yet; a missing file counts as no lines.
      const std::string log = fs::exists(dir_ / "run.log") ? read(dir_ / "run.log") : std::string();
      if (std::count(log.begin(), log.end(), '\n') > lines) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  fs::path dir_, exe_;
};

// Lines whose values depend on timing are matched as patterns.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
  // A differing line count stops the comparison here, before the loop could index past the end of
  // the shorter list. It ends only this helper, not the calling test.
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    // The three characters "re:" mark a pattern and are cut off; the rest must match the whole
    // line, not a part of it.
    if (expected[i].rfind("re:", 0) == 0) {
      EXPECT_TRUE(std::regex_match(got[i], std::regex(expected[i].substr(3)))) << got[i];
    } else {
      EXPECT_EQ(got[i], expected[i]);
    }
  }
}

TEST_F(BatchBinaryTest, JsonlLayoutWritesTheShardsAndTheExactSummary) {
  // One worker makes the cache figures predictable. Of seven files, the copy of notes.txt is the
  // one hit, which leaves six misses; five results are stored, one for each of the six extracted
  // documents except that copy. With more workers the two identical files could be in progress at
  // the same time.
  const ProcessResult r = run({"batch", "--input", "in", "--output", "out", "--workers", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);  // standard error is no terminal: no escapes
  expect_lines(lines_of(r.err), {
                                    "  Discovered: 7 files (348 B)",
                                    "re:  Reserved peak: input=[0-9.]+ (B|KiB) output=[0-9.]+ MiB",
                                    "re:  Done in [0-9]+ seconds?",
                                    "",
                                    "  \u2500\u2500\u2500 Summary \u2500\u2500\u2500",
                                    "   Files discovered: 7",
                                    "   Files processed : 7",
                                    "   Records written : 6 (confirmed 6)",
                                    "   Embedding chunks: 6",
                                    "   Search docs     : 6",
                                    "   Extracted (ok): 6",
                                    "   Errors        : 0",
                                    "   Skipped       : 2 (binary/media) + 1 (empty)",
                                    "re:   Throughput    : [0-9]+\\.[0-9] files/s",
                                    "re:   Cache         : hits=1 misses=6 waits=0 stored=5 \\([0-9.]+ KiB\\) "
                                    "limit-skip=0",
                                    "",
                                    "  \u2500\u2500\u2500 By Extension \u2500\u2500\u2500",
                                    "   Extension        OK   Error   Total",
                                    "   MD                2       0       2",
                                    "   TXT               2       0       2",
                                    "   CSV               1       0       1",
                                    "   HTML              1       0       1",
                                    "",
                                    "  \u2500\u2500\u2500 Skipped (binary/media) \u2500\u2500\u2500",
                                    "   DOCX              1",
                                    "   MP4               1",
                                    "",
                                });
  for (const char* kind : {"agent", "embedding", "manifest", "search", "text"}) {
    EXPECT_TRUE(fs::exists(dir_ / "out" / (std::string(kind) + "_000000.jsonl"))) << kind;
  }
  // One manifest line for each written record: the empty file and the two media files get none.
  EXPECT_EQ(manifests(dir_ / "out").size(), 6u);
  EXPECT_FALSE(fs::exists(dir_ / ".vostrel-cache"));  // the default root goes when the run ends
  // Identical files: the second is served from the cache under its own identity.
  const auto texts = lines_by_path(dir_ / "out", "text");
  const std::string a = texts.at("in/notes.txt");
  const std::string b = texts.at("in/docs/copy-of-notes.txt");
  EXPECT_NE(json_field(a, "document_id"), json_field(b, "document_id"));
  EXPECT_EQ(json_field(a, "text"), json_field(b, "text"));
}

TEST_F(BatchBinaryTest, ColoursOnlyWhenForced) {
  const ProcessResult r = run({"batch", "--input", "in", "--output", "out"}, {"CLICOLOR_FORCE=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The escapes enclose the number only, so the label stays plain text even with colours on.
  EXPECT_NE(r.err.find("   Extracted (ok): \x1b[32m6\x1b[0m"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  \x1b[1m\u2500\u2500\u2500 Summary \u2500\u2500\u2500\x1b[0m"), std::string::npos);
}

TEST_F(BatchBinaryTest, WarningsNameTheDocumentTheyComeFrom) {
  // A chart sheet has no cells: its reader warns with the sheet's name only.
  fs::create_directories(dir_ / "w" / "sub");
  fs::copy_file(vostrel::testing::fixtures_dir() / "cli" / "chart-sheet.xlsx", dir_ / "w" / "sub" / "chart-sheet.xlsx");
  // The path in a warning is relative to the input directory: "sub/...", without the leading "w/".
  const std::string expected = "document{path=sub/chart-sheet.xlsx}: sheet holds no cells sheet=Chart\n";
  struct Case {
    std::vector<std::string> extra;
    bool to_file;
  } cases[] = {{{}, false}, {{"--log", "run.log"}, true}, {{"--no-cache"}, false}};
  // Each case writes to an output folder of its own, so no run meets the results of an earlier
  // one.
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"batch", "--input", "w", "--output", "out" + std::to_string(n++)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = run(args, {"NO_COLOR=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With --log the warning is looked for in the log file, otherwise on standard error. NO_COLOR
    // keeps escapes from splitting the expected text.
    const std::string text = c.to_file ? read(dir_ / "run.log") : r.err;
    EXPECT_NE(text.find(" WARN " + expected), std::string::npos) << text;
  }
}

TEST_F(BatchBinaryTest, OnATerminalWarningsStandAboveTheProgressDisplayAndNoStaleLineStays) {
  if (!vostrel::testing::pseudo_terminals_available()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  // Enough documents that the display is drawn many times while their warnings come.
  constexpr int kFiles = 3000;
  fs::create_directories(dir_ / "w");
  const fs::path sheet = vostrel::testing::fixtures_dir() / "cli" / "chart-sheet.xlsx";
  for (int i = 0; i < kFiles; ++i) fs::copy_file(sheet, dir_ / "w" / ("c" + std::to_string(i) + ".xlsx"));
  for (const unsigned short columns : {120, 220}) {
    SCOPED_TRACE(columns);
    ProcessOptions options{{"PATH=/usr/bin:/bin", "NO_COLOR=1"}, dir_.string(), std::nullopt};
    options.stderr_terminal_columns = columns;
    const std::string out = "out" + std::to_string(columns);
    // The input files are identical copies, so with the cache on, later ones could be served from
    // it instead of being extracted. The command is built by hand because run() offers no way to
    // set the terminal width.
    const ProcessResult r = vostrel::testing::run_process(
        {exe_.string(), "batch", "--input", "w", "--output", out, "--no-cache", "--workers", "1"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without a drawn display the test would pass without proving anything, so it is skipped.
    if (r.err.find(" Processed ") == std::string::npos) GTEST_SKIP() << "the run ended before the display was drawn";
    std::map<std::string, int> warned;
    int stale = 0;
    for (const std::string& line : vostrel::testing::terminal_lines(r.err, columns)) {
      // terminal_lines gives the lines as a terminal of this width would end up showing them. A
      // progress line found among them is one that was not erased before a warning was written
      // above it.
      if (line.find(" Processed ") != std::string::npos || line.find(".xlsx  (XLSX") != std::string::npos) ++stale;
      const size_t at = line.find(" WARN document{path=");
      // Cutting the line at " WARN " removes whatever stands before it, so a warning printed twice
      // falls on one key and raises its count to 2.
      if (at != std::string::npos) ++warned[line.substr(at)];
    }
    EXPECT_EQ(stale, 0);
    // 3000 distinct lines, each counted once below, mean that no warning was lost, merged with
    // another or repeated.
    ASSERT_EQ(warned.size(), static_cast<size_t>(kFiles));
    for (const auto& [line, n] : warned) {
      EXPECT_EQ(n, 1) << line;
      EXPECT_TRUE(std::regex_match(line, std::regex(" WARN document\\{path=c[0-9]+\\.xlsx\\}: sheet holds no cells "
                                                    "sheet=Chart")))
          << line;
    }
  }
}

TEST_F(BatchBinaryTest, DocumentLayoutWritesFoldersAndReportsTheDestination) {
  const ProcessResult r = run({"batch", "--input", "in", "--output", "od", "--layout", "document", "--no-cache"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "od" / "readme.md" / "manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "od" / "docs" / "guide.md" / "document.md"));
  // The empty file gets no folder, in line with the 6 inserted documents reported below.
  EXPECT_FALSE(fs::exists(dir_ / "od" / "empty.txt"));
  const std::vector<std::string> lines = lines_of(r.err);
  const std::vector<std::string> block = {
      "",
      "  \u2500\u2500\u2500 Destination \u2500\u2500\u2500",
      "   Target         : " + (dir_ / "od").string() + " \xC2\xB7 layout=document",
      "   Inserted       : 6",
      "   Skip(unique)   : 0",
      "   Skip(oversize) : 0",
      "",
      "  \u2500\u2500\u2500 By Extension \u2500\u2500\u2500",
  };
  // The block must appear as consecutive lines, so a missing, extra or reordered line inside it
  // fails, while the lines before and after it may vary.
  auto at = std::search(lines.begin(), lines.end(), block.begin(), block.end());
  EXPECT_NE(at, lines.end()) << r.err;
  EXPECT_EQ(r.err.find("   Cache         :"), std::string::npos);  // --no-cache
}

// Runs extract once for each document and compares whole record lines with those of the batch run.
// Both get the same relative path, because the source path is itself part of the record.
TEST_F(BatchBinaryTest, BatchRecordsEqualThoseOfExtract) {
  const ProcessResult b = run({"batch", "--input", "in", "--output", "out", "--no-cache"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const auto batch_text = lines_by_path(dir_ / "out", "text");
  const auto batch_manifest = lines_by_path(dir_ / "out", "manifest");
  const auto batch_search = lines_by_path(dir_ / "out", "search");
  int compared = 0;
  for (const char* path : {"in/readme.md", "in/notes.txt", "in/docs/guide.md", "in/docs/table.csv", "in/page.html"}) {
    const std::string out = "ex-" + std::to_string(compared);
    // The jsonl layout is asked for so that extract writes shards which lines_by_path can read.
    const ProcessResult e = run({"extract", "--input", path, "--output", out, "--layout", "jsonl"});
    ASSERT_EQ(e.exit_code, 0) << path << e.err;
    // at() throws when a record is missing, so an absent line fails the test instead of comparing
    // as empty text.
    EXPECT_EQ(lines_by_path(dir_ / out, "manifest").at(path), batch_manifest.at(path)) << path;
    EXPECT_EQ(lines_by_path(dir_ / out, "text").at(path), batch_text.at(path)) << path;
    EXPECT_EQ(lines_by_path(dir_ / out, "search").at(path), batch_search.at(path)) << path;
    ++compared;
  }
  EXPECT_EQ(compared, 5);
}

TEST_F(BatchBinaryTest, EightWorkersOnTheDefaultBudgetRunTwo) {
  const ProcessResult r = run({"batch", "--input", "in", "--output", "out", "--workers", "8"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 31 is the length of this line with its newline, so the notice must be the very first output.
  EXPECT_EQ(r.err.substr(0, 31), "  Workers: 2/8 (memory budget)\n");
  const ProcessResult wide =
      run({"batch", "--input", "in", "--output", "out2", "--workers", "8", "--memory-budget-bytes", "8589934592"});
  // With 8 GiB the budget no longer reduces the eight workers, and the notice is absent.
  EXPECT_EQ(wide.exit_code, 0) << wide.err;
  EXPECT_EQ(wide.err.find("Workers:"), std::string::npos);
}

TEST_F(BatchBinaryTest, APageThatCannotFitTheDocumentsShareIsLostAndTheDocumentPartial) {
  // A 19 KiB file whose second page decodes to about 6 MiB: an 8 MiB budget
  // lets one document hold at most 4.5 MiB.
  fs::create_directory(dir_ / "mem");
  fs::copy_file(vostrel::testing::fixtures_dir() / "cli" / "memory-ceiling.pdf", dir_ / "mem" / "memory-ceiling.pdf");
  // The first case is the control: on the default budget the same file is read whole, so the loss
  // in the second case comes from the budget alone. second_page states both whether the page's
  // text is present and whether the limit warning is absent.
  struct Case {
    std::vector<std::string> budget;
    int status;
    std::string manifest_status;
    bool second_page;
  } cases[] = {
      {{}, 0, "success", true},
      {{"--memory-budget-bytes", "8388608", "--max-input-bytes", "1048576", "--max-output-bytes", "1048576"}, 3,
       "partial", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "mem-out-" + std::to_string(n++);
    std::vector<std::string> args = {"batch", "--input", "mem", "--output", out, "--no-cache"};
    args.insert(args.end(), c.budget.begin(), c.budget.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    const std::string manifest = lines_by_path(dir_ / out, "manifest").at("mem/memory-ceiling.pdf");
    EXPECT_EQ(json_field(manifest, "status"), c.manifest_status);
    EXPECT_EQ(manifest.find(R"({"code":"pdf_limit_exceeded","location":"page-2, limit document_memory_ceiling"})") ==
                  std::string::npos,
              c.second_page)
        << manifest;
    const std::string text = lines_by_path(dir_ / out, "text").at("mem/memory-ceiling.pdf");
    // The first page survives in both cases: the limit costs the second page, not the document.
    EXPECT_NE(text.find("first page"), std::string::npos);
    EXPECT_EQ(text.find("second page") != std::string::npos, c.second_page);
  }
}

// A page whose decoded content is small but whose text, while read, would
// pass the document's share stops part way; the pages around it are read.
TEST_F(BatchBinaryTest, APageWhoseTextCannotFitTheDocumentsShareStopsPartWay) {
  fs::create_directory(dir_ / "mem");
  fs::copy_file(vostrel::testing::fixtures_dir() / "cli" / "memory-ceiling-text.pdf",
                dir_ / "mem" / "memory-ceiling-text.pdf");
  // 5999 words with a trailing space and one without make 47999 characters. The search for it
  // succeeds only if the page's text arrived complete and in one piece.
  const std::string whole_run = [] {
    std::string s;
    for (int i = 0; i < 5999; ++i) s += "abcdefg ";
    return s + "abcdefg";
  }();
  struct Case {
    std::vector<std::string> budget;
    int status;
    std::string manifest_status;
    bool whole;
  } cases[] = {
      {{}, 0, "success", true},
      {{"--memory-budget-bytes", "8388608", "--max-input-bytes", "1048576", "--max-output-bytes", "1048576"}, 3,
       "partial", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "mem-text-out-" + std::to_string(n++);
    std::vector<std::string> args = {"batch", "--input", "mem", "--output", out, "--no-cache"};
    args.insert(args.end(), c.budget.begin(), c.budget.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    const std::string manifest = lines_by_path(dir_ / out, "manifest").at("mem/memory-ceiling-text.pdf");
    EXPECT_EQ(json_field(manifest, "status"), c.manifest_status);
    EXPECT_EQ(manifest.find(R"({"code":"pdf_limit_exceeded","location":"page-2, limit document_memory_ceiling"})") ==
                  std::string::npos,
              c.whole)
        << manifest;
    const std::string text = lines_by_path(dir_ / out, "text").at("mem/memory-ceiling-text.pdf");
    EXPECT_NE(text.find("first page"), std::string::npos);
    // Two neighbouring words are enough to show that part of the page was kept; whether all of it
    // was is tested with whole_run.
    EXPECT_NE(text.find("abcdefg abcdefg"), std::string::npos);
    // Text from after the cut page shows that the reader went on to the following pages.
    EXPECT_NE(text.find("last page"), std::string::npos);
    EXPECT_EQ(text.find(whole_run) != std::string::npos, c.whole);
  }
}

TEST_F(BatchBinaryTest, FilesThatCannotBeReadGetOutcomesAndTheRunCompletes) {
  const fs::path in = dir_ / "in";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // the run can only finish if the input is turned away without such a wait.
  ASSERT_EQ(::mkfifo((in / "pipe").c_str(), 0644), 0);
  fs::create_symlink(in / "gone.txt", in / "broken.txt");
  fs::create_directory_symlink(in / "docs", in / "docs-link");
  std::ofstream(in / "secret.txt") << "hidden";
  fs::permissions(in / "secret.txt", fs::perms::none);
  // A sysfs file reports a full page as its size but delivers far fewer bytes, which gives a
  // repeatable case of a file shorter than its stated length. It does not exist on every system,
  // hence the test for it.
  const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
  const bool have_sysfs = fs::exists(sysfs);
  if (have_sysfs) fs::create_symlink(sysfs, in / "shrinks.txt");
  // As root the permission bits do not stop a read: run as an ordinary user then.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    // The input and the run's directory only: the binary is a hard link to the build's own.
    for (const auto& e : fs::recursive_directory_iterator(in)) {
      // Links are skipped and lchown is used, so no ownership changes outside the test tree, such
      // as that of the sysfs file.
      if (!e.is_symlink()) (void)::lchown(e.path().c_str(), kNobody, kNobody);
    }
    (void)::chown(in.c_str(), kNobody, kNobody);
    (void)::chown(dir_.c_str(), kNobody, kNobody);
  }
  const ProcessResult r =
      run({"batch", "--input", "in", "--output", "out", "--no-cache"}, {}, as_root ? std::optional(kNobody) : std::nullopt);
  // One failure is already above the allowed 0, so the run completes but ends with status 3.
  EXPECT_EQ(r.exit_code, 3) << r.err;
  std::map<std::string, std::string> errors;
  // Indexing the map below yields an empty string for a path without a record, so a missing
  // outcome shows up as a failed comparison.
  for (const std::string& m : manifests(dir_ / "out")) errors[json_field(m, "source_path")] = json_field(m, "error");
  EXPECT_EQ(errors["in/pipe"], "input is not a regular file or directory");
  EXPECT_EQ(errors["in/broken.txt"], "input link: No such file or directory");
  EXPECT_EQ(errors["in/docs-link"], "directory symbolic link not followed");
  EXPECT_EQ(errors["in/secret.txt"], "open input: Permission denied");
  if (have_sysfs) {
    EXPECT_EQ(errors["in/shrinks.txt"], "input size changed or truncated");
  }
  // A readable neighbour is unaffected: its error field is null.
  EXPECT_EQ(errors["in/readme.md"], "null");
  // The pipe, the broken link, the directory link and the unreadable file make 4; the sysfs link,
  // where available, is the fifth.
  const int failed = have_sysfs ? 5 : 4;
  EXPECT_NE(r.err.find("Error: " + std::to_string(failed) +
                       " documents failed or were not stored (allowed 0; see --max-failures)"),
            std::string::npos)
      << r.err;
}

TEST_F(BatchBinaryTest, InterruptedRunResumesWithEveryDocumentOnce) {
  constexpr int kFiles = 1500;
  write_numbered_texts("big", kFiles);
  // The small shard size spreads the documents over many shards, so the interruption is likely to
  // come with some finished and one still being written.
  const std::vector<std::string> args = {exe_.string(), "batch",      "--input",  "big",        "--output",
                                         "out",         "--state",    "s.db",     "--shard-size", "50",
                                         "--log",       "run.log",    "--workers", "2"};
  {
    Process p(args, ProcessOptions{{"PATH=/usr/bin:/bin"}, dir_.string(), std::nullopt});
    // Wait for the first documents to be logged, then interrupt once.
    wait_for_log_lines(60);
    p.send_signal(SIGINT);
    const ProcessResult first = p.finish();
    // A fast machine may finish before the signal arrives; there is then nothing to resume and the
    // test is skipped.
    if (first.exit_code == 0) GTEST_SKIP() << "the run ended before the interruption";
    // 130 is 128 plus the number of SIGINT, 2, the usual status after Ctrl+C.
    ASSERT_EQ(first.exit_code, 130) << first.err;
    EXPECT_NE(first.err.find("  Interrupted by user (Ctrl+C)\n"), std::string::npos) << first.err;
  }
  // The added --targets option changes the extraction settings, so the state file must be refused.
  // The refusal must also leave that file usable, because the next run resumes from it.
  const ProcessResult refused = run({"batch", "--input", "big", "--output", "out", "--state", "s.db",
                                     "--shard-size", "50", "--resume", "--targets", "text"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("state file s.db was created for a different input, output or extraction settings"),
            std::string::npos)
      << refused.err;

  // The resumed run drops --log and --workers, which the first one had; neither counts as a change
  // of settings.
  const ProcessResult resumed =
      run({"batch", "--input", "big", "--output", "out", "--state", "s.db", "--shard-size", "50", "--resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("   Resumed skip  : "), std::string::npos) << resumed.err;
  std::map<std::string, int> seen;
  // Counted over all manifest lines, since a map of path to line would hide a document written by
  // both runs.
  for (const std::string& m : manifests(dir_ / "out")) {
    EXPECT_EQ(json_field(m, "status"), "success") << m;
    ++seen[json_field(m, "source_path")];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles));
  for (const auto& [path, n] : seen) EXPECT_EQ(n, 1) << path;
  // Shards cut off by the interruption must not stay behind under their temporary extension once
  // the resumed run is done.
  for (const auto& e : fs::directory_iterator(dir_ / "out")) {
    EXPECT_NE(e.path().extension(), ".partial") << e.path();
  }
}

TEST_F(BatchBinaryTest, ASecondInterruptionRemovesTheRunCacheAndEndsAtOnce) {
  write_numbered_texts("big", 3000);
  // The default cache root, in the working directory: the run fills it with one entry per document.
  Process p({exe_.string(), "batch", "--input", "big", "--output", "out", "--shard-size", "20", "--workers", "2",
             "--log", "run.log"},
            ProcessOptions{{"PATH=/usr/bin:/bin"}, dir_.string(), std::nullopt});
  // About a tenth of the run: enough cache entries that their removal takes time, with plenty of
  // documents still to come.
  wait_for_log_lines(300);
  // The orderly stop and the removal of some hundred entries are under way when the second one comes.
  p.send_signal(SIGINT);
  // Signals of the same kind do not queue: sent back to back, the two could arrive as one. The
  // pause lets the first be taken before the second is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  p.send_signal(SIGINT);
  const ProcessResult r = p.finish();
  if (r.err.find("Force exit.") == std::string::npos) GTEST_SKIP() << "the run ended before the second interruption";
  EXPECT_EQ(r.exit_code, 130) << r.err;
  // Nothing follows the notice: no summary, whether or not the orderly stop had reached it.
  const std::string tail = "\nForce exit.\n";
  // Guards the next line, where the unsigned subtraction would wrap if the output were shorter
  // than the expected tail.
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  std::vector<std::string> left;
  if (fs::exists(dir_ / ".vostrel-cache")) {
    for (const auto& e : fs::recursive_directory_iterator(dir_ / ".vostrel-cache")) left.push_back(e.path().string());
  }
  // The message part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front();
}

TEST_F(BatchBinaryTest, SetUpChecksRunInTheirOrder) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  // The first two cases each contain two errors, and the expected message shows which check comes
  // first: the missing --confirm-replace before the budget of 1 byte, and the budgets before the
  // missing input. In the second, 268435456 splits into 67108864 for input and 201326592 for
  // output; less the reserve of 50331648 that leaves 150994944, below the maximum output of
  // 268435456.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // Most cases end with 1 and rely on this default; only the --db-mode case sets 2.
    int status = 1;
  } cases[] = {
      {{"batch", "--input", "in", "--output-db", "sqlite:x.db", "--db-mode", "replace", "--memory-budget-bytes", "1"},
       "Error: --db-mode replace drops the existing table; add --confirm-replace, or write to a new table with "
       "append\n",
       2},
      {{"batch", "--input", "missing", "--output", "o", "--memory-budget-bytes", "268435456"},
       "Error: incompatible memory/input/output budgets: memory 268435456 (input share 67108864, output share "
       "201326592, flush reserve 50331648), max input 67108864, max output 268435456 (>= 1024 and <= output share "
       "- flush reserve)\n"},
      {{"batch", "--input", "missing", "--output", "o"},
       "Error: cannot access input missing: No such file or directory\n"},
      {{"batch", "--input", "fifo", "--output", "o"}, "Error: input must be a file or directory: fifo\n"},
      {{"batch", "--input", "in", "--output", "o", "--shard-size", "0"}, "Error: --shard-size must be >= 1\n"},
      {{"batch", "--input", "in", "--output", "in/o"},
       "Error: --output in/o must be outside the input tree " + (dir_ / "in").string() + "\n"},
      {{"batch", "--input", "in", "--output", "o", "--log", "in/l.log"},
       "Error: --log in/l.log must be outside the input tree " + (dir_ / "in").string() + "\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.status) << c.err;
    // Standard error is compared as a whole, so a further notice beside the error would fail the
    // case.
    EXPECT_EQ(r.err, c.err);
  }
  // None of the refused runs may have created its output directory, neither beside the input nor
  // inside it.
  EXPECT_FALSE(fs::exists(dir_ / "o"));
  EXPECT_FALSE(fs::exists(dir_ / "in" / "o"));
  // A log file beside a single input file is fine: only a directory has a tree.
  const ProcessResult file = run({"batch", "--input", "in/readme.md", "--output", "o", "--log", "in/l.log"});
  EXPECT_EQ(file.exit_code, 0) << file.err;
  EXPECT_NE(read(dir_ / "in" / "l.log").find("[vren] | OK | md | "), std::string::npos);
}

}  // namespace
}  // namespace vostrel::cli
