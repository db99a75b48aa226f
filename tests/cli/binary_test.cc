// The program as a new user meets it: a hard-linked copy of the binary in a
// fresh directory, so the settings file is created beside that copy.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli/settings_file.h"
#include "platform/files.h"
#include "subprocess.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;
using vostrel::testing::ProcessOptions;
using vostrel::testing::ProcessResult;

// The user "nobody", for the read-only directory when the tests run as root.
constexpr uid_t kNobody = 65534;

// Fixture that gives each test its own directory with the program, an input folder and no settings
// file. Tests that need settings write `config_` themselves before the first `run`; otherwise a
// run that gets as far as loading settings creates the file and reports it on standard error,
// which most tests compare in full.
class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "vostrel-bin-");
    ASSERT_TRUE(dir.ok());
    // Expected messages are built from this path, so symbolic links in the temporary path are
    // resolved first.
    dir_ = platform::canonicalize(*dir).value();
    // Group and others need read and execute here, because the read-only test may start the
    // program as another user, who must be able to enter the directory and reach the binary.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    exe_ = dir_ / "vostrel";
    std::error_code ec;
    fs::create_hard_link(VOSTREL_BINARY, exe_, ec);
    // A hard link cannot cross file systems, so a real copy is the fallback when the temporary
    // directory is on another one.
    if (ec) fs::copy_file(VOSTREL_BINARY, exe_);
    config_ = dir_ / ".vostrel.cnf";
    fs::create_directories(dir_ / "in");
    std::ofstream(dir_ / "in" / "a.md") << "# a\n";
  }
  void TearDown() override {
    // Gives the owner write permission back after the read-only test; without it an ordinary user
    // could not delete the entries inside.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }

  // Puts the binary's path in front of `args` and uses `dir_` as the working directory, so a
  // relative `out` in a test means `dir_ / "out"`. An empty `uid` requests no change of user.
  ProcessResult run(std::vector<std::string> args, std::vector<std::string> env = {}, std::optional<uid_t> uid = {}) {
    args.insert(args.begin(), exe_.string());
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("NO_COLOR=1");
    return vostrel::testing::run_process(args, ProcessOptions{env, dir_.string(), uid});
  }
  // Reads the exact bytes. A missing file yields an empty string instead of an exception, so a
  // comparison with the template then simply fails.
  std::string read_config() {
    std::ifstream in(config_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The full line printed when the settings file is first written, newline included, so a test can
  // put it directly before the error that follows.
  std::string created() const { return "  Created default config: " + config_.string() + "\n"; }
  std::string in() const { return (dir_ / "in").string(); }

  fs::path dir_, exe_, config_;
};

TEST_F(BinaryTest, NoArgumentsHelpOnStandardErrorAndStatus2) {
  const auto r = run({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: vostrel <COMMAND>"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(BinaryTest, VersionTexts) {
  const auto v = run({"-V"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "vostrel 0.1.1\n");
  const auto lv = run({"--version"});
  EXPECT_EQ(lv.exit_code, 0);
  // `regex_match` has to cover the whole output, so an extra line fails too. The macro is a string
  // literal pasted into the feature list just before `state`; when it isn't empty it has to bring
  // its own trailing comma.
  EXPECT_TRUE(std::regex_match(lv.out, std::regex("vostrel 0\\.1\\.1\nsource-sha256: [0-9a-f]{64}\nfeatures: "
                                                  "database,default," VOSTREL_TEST_OCR_FEATURE
                                                  "state\ncompiler: GNU [^\n]+\n")))
      << lv.out;
  const auto help = run({"help", "batch"});
  EXPECT_EQ(help.exit_code, 0);
  // Compares positions in the help text, which pins the order of the options and leaves their
  // descriptions free to change.
  EXPECT_LT(help.out.find("--input <INPUT>"), help.out.find("--output <OUTPUT>"));
  EXPECT_LT(help.out.find("--log-level <LOG_LEVEL>"), help.out.find("--log [<FILE>]"));
  EXPECT_EQ(help.out.find("--format"), std::string::npos);
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(BinaryTest, AClosedReaderDoesNotKillTheProcess) {
  // The reader is gone before the help is written: the write fails, the status stays 0.
  const std::string script = "\"$0\" help batch | (exec 0<&-; true); echo \"status=${PIPESTATUS[0]}\"";
  // Bash is named explicitly because `PIPESTATUS` is not in plain sh. The argument after the
  // script becomes `$0`, which passes the binary's path without quoting it into the script. The
  // help goes into the pipe, so only the echoed status reaches `r.out`.
  const auto r = vostrel::testing::run_process({"/bin/bash", "-c", script, exe_.string()},
                                               ProcessOptions{{"PATH=/usr/bin:/bin"}, dir_.string(), std::nullopt});
  EXPECT_EQ(r.out, "status=0\n") << r.err;
}

TEST_F(BinaryTest, RunIsRefusedWithoutTouchingTheSettingsFile) {
  // Bare, with `--help` and with complete options: the refusal has to come before help or option
  // handling, so all three give the same text.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"run"}, {"run", "--help"}, {"run", "--input", "a.pdf", "--output", "out"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error: `run` was removed; use `vostrel batch`\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(BinaryTest, FirstStartCreatesTheTemplateSecondStartIsSilent) {
  const auto first = run({"extract", "--input", "x.pdf", "--output", "out"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.err, created() + "Error: input x.pdf: No such file or directory\n");
  EXPECT_EQ(read_config(), settings_template());
  // The settings file now exists, so the error stands alone, without the `created()` line.
  const auto second = run({"batch", "--input", (dir_ / "missing").string(), "--output", "out"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Error: cannot access input " + (dir_ / "missing").string() +
                            ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(BinaryTest, ReadOnlyDirectoryWarnsEveryTimeAndRunsOnDefaults) {
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root ignores permission bits and could still create the file, so under root the child runs as
  // `kNobody`. Any other user is already stopped by the missing write bit.
  const std::optional<uid_t> user = ::geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt;
  // Two rounds, because nothing gets written: unlike the creation notice, the warning has to
  // appear on every start.
  for (int i = 0; i < 2; ++i) {
    const auto r = run({"extract", "--input", "x.pdf", "--output", (dir_ / "out").string()}, {}, user);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The escaped bytes are a UTF-8 em dash. The space after them also ends the last hex escape,
    // which would otherwise take in any hex digits that followed.
    EXPECT_EQ(r.err, "Warning: cannot create " + config_.string() +
                         ": Permission denied \xE2\x80\x94 using built-in defaults\n"
                         "Error: input x.pdf: No such file or directory\n");
  }
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(BinaryTest, SettingsFileErrorsEndWithStatus2) {
  std::string text(settings_template());
  const size_t at = text.find("workers = 0");
  // Replaces the 11 characters of `workers = 0`. The value begins 10 characters in, after `workers
  // = `, so the reported byte is `at + 10`, the position of the minus sign.
  text.replace(at, 11, "workers = -1");
  std::ofstream(config_, std::ios::binary) << text;
  const auto bad = run({"batch", "--input", in(), "--output", "out"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "Error: config load failed: failed to parse config " + config_.string() + " at byte " +
                         std::to_string(at + 10) + ": invalid configuration\n");
  fs::remove(config_);
  // A directory in the file's place makes reading fail, not parsing, and so reaches the other
  // message. The file has to be removed first, as both use the same name.
  fs::create_directory(config_);
  const auto dir = run({"extract", "--input", "x", "--output", "o"});
  EXPECT_EQ(dir.exit_code, 2);
  EXPECT_EQ(dir.err, "Error: config load failed: failed to read config " + config_.string() +
                         ": Is a directory\n");
}

TEST_F(BinaryTest, ChecksBeforeTheCommandEndWithStatus2) {
  // Written up front so that no creation notice mixes with the exact error texts below.
  std::ofstream(config_, std::ios::binary) << settings_template();
  // One command line with its extra environment, exit status and complete standard error. The last
  // row expects 1, not 2: an explicit `--output` beats `VOSTREL_DB_URL`, so the run passes the
  // option checks and stops at the missing input. The exact match also shows that the URL is not
  // printed.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {{"extract", "--input", "x", "--output", "o", "--targets", "text,text"}, {}, 2,
       "Error: --targets: targets에 중복된 이름이 있습니다: text\n"},
      {{"extract", "--input", "x", "--output", "o", "--targets", "text", "--search-max-chars", "900"}, {}, 2,
       "Error: --search-max-chars requires --targets to include search\n"},
      {{"extract", "--input", "x", "--output", "o", "--chunks"}, {}, 2,
       "Error: --chunks, --chunk-max-chars and --chunk-overlap-chars were replaced by --targets embedding,search "
       "with --embedding-max-tokens/--embedding-overlap-tokens and --search-max-chars/--search-overlap-chars\n"},
      {{"extract", "--input", "x"}, {}, 2, "Error: one of --output or --output-db is required\n"},
      {{"batch", "--input", in(), "--output", "o", "--format", "csv"}, {}, 2,
       "Error: --format was removed: batch writes target JSONL shards (CSV output is no longer available)\n"},
      {{"batch", "--input", in(), "--output", "o", "--state", "s.db", "--layout", "document"}, {}, 2,
       "Error: --state is not available with --layout document; use --layout jsonl or --output-db to resume\n"},
      {{"batch", "--input", in(), "--output", "o", "--cache-dir", in() + "/c"}, {}, 2,
       "Error: --cache-dir " + in() + "/c must be outside the input tree\n"},
      {{"extract", "--input", "x", "--output-db", "sqlite:x.db"}, {}, 2,
       "Error: --db-table is required with --output-db\n"},
      {{"batch", "--input", in(), "--output-db", "sqlite:x.db"}, {}, 2,
       "Error: --db-table is required with --output-db\n"},
      {{"batch", "--input", in()}, {"VOSTREL_DB_URL=sqlite:x.db"}, 2,
       "Error: --db-table is required with --output-db\n"},
      {{"extract", "--input", "x", "--output-db", "sqlite:x.db", "--db-table", "t", "--db-mode", "replace"}, {}, 2,
       "Error: --db-mode replace drops the existing table; add --confirm-replace, or write to a new table with "
       "append\n"},
      {{"batch", "--input", in(), "--output-db", "sqlite:x.db", "--db-table", "t", "--db-mode", "replace"}, {}, 2,
       "Error: --db-mode replace drops the existing table; add --confirm-replace, or write to a new table with "
       "append\n"},
      {{"extract", "--input", "x", "--output", "o"}, {"VOSTREL_DB_URL=postgres://u:pw@h/db"}, 1,
       "Warning: VOSTREL_DB_URL is set but ignored because --output was given explicitly\n"
       "Error: input x: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args, c.env);
    // Prints the expected text on a mismatch, which tells the rows apart.
    EXPECT_EQ(r.exit_code, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // The rows share one directory, so a single look afterwards covers them all: no output folder,
  // database or cache was left behind.
  EXPECT_FALSE(fs::exists(dir_ / "o"));
  EXPECT_FALSE(fs::exists(dir_ / "x.db"));
  EXPECT_FALSE(fs::exists(dir_ / ".vostrel-cache"));
}

TEST_F(BinaryTest, SettingsFileValuesReachTheChecks) {
  std::string text(settings_template());
  text += "targets = []\n";
  std::ofstream(config_, std::ios::binary) << text;
  const auto r = run({"extract", "--input", "x", "--output", "o"});
  EXPECT_EQ(r.exit_code, 2);
  // The message names `--targets` although the empty list came from the settings file.
  EXPECT_EQ(r.err, "Error: --targets: targets에 빈 항목이 있습니다\n");
  // A typed `--targets` replaces the empty list from the file, so the run gets past that check and
  // ends with status 1 instead of 2.
  const auto typed = run({"extract", "--input", "x", "--output", "o", "--targets", "text"});
  EXPECT_EQ(typed.exit_code, 1);
}

TEST_F(BinaryTest, DefaultCacheInsideTheInputIsAWarning) {
  // Lies beside the binary, not in the working directory used below. A creation notice would come
  // ahead of the warning and break the prefix check.
  std::ofstream(config_, std::ios::binary) << settings_template();
  std::vector<std::string> args = {exe_.string(), "batch", "--input", in(), "--output", (dir_ / "o").string()};
  // Bypasses `run`, which fixes the working directory to `dir_`. Started inside the input folder,
  // the default cache location falls within the input tree. An explicit `--cache-dir` there is an
  // error with status 2; the default only warns and the batch completes.
  const auto r = vostrel::testing::run_process(args, ProcessOptions{{"PATH=/usr/bin:/bin"}, in(), std::nullopt});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string warning = "Warning: default cache directory " + in() +
                              "/.vostrel-cache is inside the input tree; running without the disk cache (use "
                              "--cache-dir DIR)\n";
  // Only the start is compared, since a completed batch may print more after the warning.
  EXPECT_EQ(r.err.substr(0, warning.size()), warning);
  EXPECT_EQ(r.err.find("   Cache         :"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "in" / ".vostrel-cache"));
}

}  // namespace
}  // namespace vostrel::cli
