// Where a batch run's events go, at which level, through which filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli/definition.h"
#include "cli/logging.h"
#include "cli/settings_merge.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;

// Takes the arguments through parsing, reading and merging in that order, because the merge needs
// the parser's matches to tell a typed option from a default. The std::get calls throw if parsing
// ended in an exit instead.
BatchArgs merged_batch(std::vector<std::string> extra, const FileConfig& file = {}) {
  std::vector<std::string> args = {"batch", "--input", "in", "--output", "out"};
  args.insert(args.end(), extra.begin(), extra.end());
  ParseOutcome outcome = parse_arguments(build_program(std::nullopt), args);
  const ArgMatches& m = std::get<ArgMatches>(outcome);
  BatchArgs b = std::get<BatchArgs>(read_command_args(m).value());
  EXPECT_TRUE(merge_batch_settings(b, file, m).ok());
  return b;
}

// The three states are no --log at all, --log with a name, and --log without a value, which is an
// outer value holding an empty inner one and leads to a dated name.
TEST(DefaultLogFileName, ThreeStates) {
  EXPECT_EQ(default_log_file_name(std::nullopt), std::nullopt);
  EXPECT_EQ(default_log_file_name(LogArg(std::string("logs/run.log"))), "logs/run.log");
  const std::string today = platform::format_local_now("%Y%m%d");
  const auto named = default_log_file_name(LogArg(std::optional<std::string>()));
  ASSERT_TRUE(named.has_value());
  // Read the clock again in case the date turned between the two readings.
  EXPECT_TRUE(*named == "vostrel_" + today + ".log" ||
              *named == "vostrel_" + platform::format_local_now("%Y%m%d") + ".log")
      << *named;
  EXPECT_TRUE(std::regex_match(*named, std::regex(R"(vostrel_\d{8}\.log)")));
}

TEST(EffectiveLogLevel, WarnBecomesInfoOnlyInAFileAndOnlyWhenNotTyped) {
  FileConfig warn_file;
  warn_file.log_level = "WARN";
  FileConfig error_file;
  error_file.log_level = "error";
  // A level of warn that nobody typed, whether built in or from the settings file, is lowered to
  // info when logging to a file. Typed on the command line it stays warn, and error from the
  // settings file is left alone.
  struct Case {
    BatchArgs args;
    bool to_file;
    log::Level level;
  } cases[] = {
      {merged_batch({}), false, log::Level::kWarn},
      {merged_batch({}), true, log::Level::kInfo},
      {merged_batch({}, warn_file), true, log::Level::kInfo},
      {merged_batch({"--log-level", "warn"}), true, log::Level::kWarn},
      {merged_batch({"--log-level", "DEBUG"}), false, log::Level::kDebug},
      {merged_batch({}, error_file), true, log::Level::kError},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_log_level(c.args, c.to_file), c.level);
}

TEST(BuildLogFilter, ComponentDirectivesOrTheVariable) {
  ::unsetenv(log::kFilterVariable);
  // Some components have limits of their own that hold even at debug: the PDF targets pass errors
  // only, and the spreadsheet target stops below warnings.
  const log::Filter debug = build_log_filter(log::Level::kDebug);
  EXPECT_TRUE(debug.enabled(log::Level::kDebug, "vostrel::pipeline"));
  EXPECT_FALSE(debug.enabled(log::Level::kWarn, "nurvi_native_pdf::document"));
  EXPECT_TRUE(debug.enabled(log::Level::kError, "nurvi_native_pdf::document"));
  EXPECT_FALSE(debug.enabled(log::Level::kInfo, "vostrel::spreadsheet"));
  const log::Filter error = build_log_filter(log::Level::kError);
  // The component limits also work in the other direction: warnings from these targets pass
  // although the general level is error.
  for (std::string_view t : {log::kHtmlParserTarget, log::kHtmlTreeTarget, log::kCssSelectorTarget,
                             log::kHtmlQueryTarget, log::kSpreadsheetTarget}) {
    EXPECT_TRUE(error.enabled(log::Level::kWarn, t)) << t;
    EXPECT_FALSE(error.enabled(log::Level::kInfo, t)) << t;
  }
  EXPECT_FALSE(error.enabled(log::Level::kWarn, "vostrel::pipeline"));
  ::setenv(log::kFilterVariable, "debug", 1);
  // The level argument is error, yet debug events pass even for the PDF and HTML targets, so the
  // variable replaces the level and the component limits together.
  const log::Filter from_env = build_log_filter(log::Level::kError);
  EXPECT_TRUE(from_env.enabled(log::Level::kDebug, "nurvi_native_pdf::document"));
  EXPECT_TRUE(from_env.enabled(log::Level::kDebug, log::kHtmlParserTarget));
  ::setenv(log::kFilterVariable, "not a = filter", 1);
  EXPECT_FALSE(build_log_filter(log::Level::kError).enabled(log::Level::kWarn, "vostrel"));
  ::unsetenv(log::kFilterVariable);
}

class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "log-setup-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    ::unsetenv(log::kFilterVariable);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A missing file reads as empty text. A check that something is absent therefore needs a
  // neighbouring check that something else is present.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the set-up and a few events in a child process (the destination is once per process).
  void run(const BatchArgs& args, const std::string& stderr_pattern) {
    // The child inherits the environment and the working directory, so tests set those before
    // calling run. The pattern is matched against what the child wrote to standard error, and the
    // log file can be read once the child has ended.
    EXPECT_EXIT(
        {
          if (!setup_batch_logging(args).ok()) std::exit(1);
          log::emit(log::Level::kInfo, "vostrel::pipeline", "[vren] | OK a.md");
          log::emit(log::Level::kWarn, "vostrel::pipeline", "a warning");
          log::emit(log::Level::kWarn, log::kHtmlParserTarget, "html chatter");
          log::emit(log::Level::kWarn, "nurvi_native_pdf::xref", "pdf warning");
          log::emit(log::Level::kError, "vostrel::pipeline", "[vren] | ERR big.txt");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), stderr_pattern);
  }
  fs::path dir_;
};

TEST_F(LogSetupTest, FileGetsInfoByDefaultAndAppends) {
  // Neither directory exists yet, so the set-up has to create both levels.
  const std::string path = (dir_ / "logs" / "deeper" / "run.log").string();
  run(merged_batch({"--log", path}), "^  Logging to " + path + "\n$");
  run(merged_batch({"--log", path, "--log-level", "warn"}), "Logging to");
  const std::string text = read(path);
  // Four lines from the first run at info, then three from the second, where the typed warn drops
  // the OK line. The PDF warning is in neither. Because regex_match covers the whole text, an
  // extra or lost line fails the test.
  const std::regex expected(
      R"(\S+ \S+  INFO \[vren\] \| OK a\.md
\S+ \S+  WARN a warning
\S+ \S+  WARN html chatter
\S+ \S+ ERROR \[vren\] \| ERR big\.txt
\S+ \S+  WARN a warning
\S+ \S+  WARN html chatter
\S+ \S+ ERROR \[vren\] \| ERR big\.txt
)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The program's own warning is dropped at error, but the HTML component keeps its separate limit
// and its warning is still written.
TEST_F(LogSetupTest, SettingsLevelErrorStillLetsComponentWarningsThrough) {
  FileConfig file;
  file.log_level = "error";
  const std::string path = (dir_ / "run.log").string();
  run(merged_batch({"--log", path}, file), "Logging to");
  const std::string text = read(path);
  EXPECT_EQ(text.find("OK a.md"), std::string::npos);
  EXPECT_EQ(text.find("a warning"), std::string::npos);
  EXPECT_NE(text.find("WARN html chatter"), std::string::npos);
  EXPECT_NE(text.find("ERROR [vren] | ERR big.txt"), std::string::npos);
}

// With the variable at warn, the PDF warning appears, which the built-in component limits would
// hold back.
TEST_F(LogSetupTest, TheVariableReplacesLevelsAndComponentDirectives) {
  ::setenv(log::kFilterVariable, "warn", 1);
  const std::string path = (dir_ / "run.log").string();
  run(merged_batch({"--log", path}), "Logging to");
  ::unsetenv(log::kFilterVariable);
  const std::string text = read(path);
  EXPECT_EQ(text.find("OK a.md"), std::string::npos);  // no "info" switch under the variable
  EXPECT_NE(text.find("pdf warning"), std::string::npos);
}

TEST_F(LogSetupTest, StandardErrorShowsWarningsAndHonoursNoColor) {
  ::setenv("NO_COLOR", "1", 1);
  // Anchored at both ends, so it also rules out colour codes and a "Logging to" line when no file
  // is in use.
  run(merged_batch({}), "^\\S+ \\S+  WARN a warning\n\\S+ \\S+  WARN html chatter\n\\S+ \\S+ ERROR \\[vren\\] \\| ERR big\\.txt\n$");
  ::setenv("NO_COLOR", "", 1);
  // An empty NO_COLOR counts as not set. The pattern looks for the start of a terminal colour
  // sequence, which is expected although the output is captured and not shown on a terminal.
  run(merged_batch({}), "\x1b\\[");
  ::unsetenv("NO_COLOR");
}

TEST_F(LogSetupTest, DefaultNameInTheWorkingDirectory) {
  const fs::path old = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before TearDown deletes
  // dir_.
  fs::current_path(dir_);
  run(merged_batch({"--log"}), "^  Logging to vostrel_[0-9]{8}\\.log\n$");
  fs::current_path(old);
  bool found = false;
  for (const auto& e : fs::directory_iterator(dir_)) found |= e.path().filename().string().rfind("vostrel_", 0) == 0;
  EXPECT_TRUE(found);
}

TEST_F(LogSetupTest, FailuresNameThePlace) {
  fs::create_directory(dir_ / "adir");
  // Both set-ups here are expected to fail, so they are called in the test process itself and
  // their errors can be inspected directly.
  auto is_dir = setup_batch_logging(merged_batch({"--log", (dir_ / "adir").string()}));
  ASSERT_FALSE(is_dir.ok());
  EXPECT_EQ(is_dir.error().message(), "log file " + (dir_ / "adir").string() + ": Is a directory");
  std::ofstream(dir_ / "afile") << "x";
  // afile is a regular file, so no directory can be made beneath it. Only the start of the message
  // is compared, which leaves the system's reason open.
  auto under_file = setup_batch_logging(merged_batch({"--log", (dir_ / "afile" / "sub" / "x.log").string()}));
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().message().rfind("log directory " + (dir_ / "afile" / "sub").string() + ": ", 0), 0u)
      << under_file.error().message();
}

}  // namespace
}  // namespace vostrel::cli
