/*
 * Tests logging from level names through filters to the written lines. A filter takes a default
 * level and per-target directives, and decides on a level and target before an event is rendered.
 * A destination can be installed once per process, so tests that need one run in a child and
 * compare its file or standard error. The test process itself installs none, which the check for
 * dropped events relies on.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace vostrel::log {
namespace {

namespace fs = std::filesystem;

TEST(LogLevel, NamesIgnoreAsciiCase) {
  EXPECT_EQ(parse_level("WARN"), Level::kWarn);
  EXPECT_EQ(parse_level("Debug"), Level::kDebug);
  // Only the exact level names count; the longer word is not an alias for "warn".
  EXPECT_EQ(parse_level("warning"), std::nullopt);
  EXPECT_EQ(parse_level(""), std::nullopt);
  EXPECT_EQ(level_name(Level::kError), "error");
}

// The longest matching prefix wins over shorter ones and over the default, whether it lets more
// through or less. For "vostrel::html::parser::tokens" both parser directives match, and the
// longer one admits trace where the shorter stops at warn.
TEST(LogFilter, MostSpecificPrefixDecidesInBothDirections) {
  Filter filter(Level::kDebug);
  filter.add_directive("nurvi_native_pdf", Level::kError);
  filter.add_directive("vostrel::html::parser", Level::kWarn);
  filter.add_directive("vostrel::html::parser::tokens", Level::kTrace);
  struct Case {
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {Level::kDebug, "vostrel::pipeline", true},
      {Level::kTrace, "vostrel::pipeline", false},
      {Level::kWarn, "nurvi_native_pdf::xref", false},  // held at error although the default is debug
      {Level::kError, "nurvi_native_pdf", true},
      {Level::kInfo, "vostrel::html::parser", false},
      {Level::kWarn, "vostrel::html::parser", true},
      {Level::kTrace, "vostrel::html::parser::tokens", true},
      {Level::kDebug, "vostrel::html::parserx", true},  // a prefix only counts at a "::" boundary
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes) << level_name(c.level) << " " << c.target;
  }
  // The opposite case: a directive that is more generous than the default opens its own target
  // only.
  Filter quiet(Level::kError);
  quiet.add_directive("vostrel::html::parser", Level::kWarn);
  EXPECT_TRUE(quiet.enabled(Level::kWarn, "vostrel::html::parser"));
  EXPECT_FALSE(quiet.enabled(Level::kWarn, "vostrel::pipeline"));
}

TEST(LogFilter, ParsesTheVariableSyntax) {
  // `passes` is the verdict for `level` and `target`. Rows that are not accepted yield no filter,
  // so those fields are placeholders there.
  struct Case {
    const char* text;
    bool accepted;
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {"debug", true, Level::kDebug, "nurvi_native_pdf::document", true},
      {"debug", true, Level::kTrace, "vostrel", false},
      {"", true, Level::kWarn, "vostrel", false},  // empty: errors only
      {"", true, Level::kError, "vostrel", true},
      {"warn,vostrel::pipeline=info", true, Level::kInfo, "vostrel::pipeline", true},
      {"warn,vostrel::pipeline=info", true, Level::kInfo, "vostrel::disk_cache", false},
      {"vostrel::pipeline", true, Level::kTrace, "vostrel::pipeline", true},
      {"info, nurvi_native_pdf = off", true, Level::kError, "nurvi_native_pdf", false},
      {"off", true, Level::kError, "vostrel", false},
      {"loud", true, Level::kTrace, "loud::x", true},  // a bare word is a target
      {"warn=", false, Level::kError, "", false},
      {"!", false, Level::kError, "", false},
      {"a=b=c", false, Level::kError, "", false},
      {"vostrel::x=verbose", false, Level::kError, "", false},
      {"bad target=info", false, Level::kError, "", false},
  };
  for (const Case& c : cases) {
    auto filter = Filter::parse(c.text);
    // ASSERT stops at the first wrong row; the check below needs a filter and is skipped for
    // rejected text.
    ASSERT_EQ(filter.has_value(), c.accepted) << c.text;
    if (filter) {
      EXPECT_EQ(filter->enabled(c.level, c.target), c.passes) << c.text << " " << c.target;
    }
  }
}

// Unset and rejected values both give no filter, so a caller has a single case to handle. The
// variable is process-wide, and is cleared at both ends to keep the test independent of the
// caller's environment.
TEST(LogFilter, EnvironmentFilterIsUsedOnlyWhenAccepted) {
  ::unsetenv(kFilterVariable);
  EXPECT_FALSE(filter_from_environment().has_value());
  ::setenv(kFilterVariable, "trace", 1);
  ASSERT_TRUE(filter_from_environment().has_value());
  EXPECT_TRUE(filter_from_environment()->enabled(Level::kTrace, "nurvi_native_pdf"));
  ::setenv(kFilterVariable, "nonsense level", 1);
  EXPECT_FALSE(filter_from_environment().has_value());
  ::setenv(kFilterVariable, "\xff", 1);
  // The byte 0xFF can never occur in UTF-8, so this value is not valid text.
  EXPECT_FALSE(filter_from_environment().has_value());
  ::unsetenv(kFilterVariable);
}

TEST(LogEvents, DroppedWithoutADestination) {
  EXPECT_FALSE(enabled(Level::kError, "vostrel"));
  bool evaluated = false;
  // The comma expression sets the flag as a side effect, so it shows whether the macro built the
  // message at all. An event nobody receives must not cost its formatting.
  VOSTREL_LOG(Level::kError, "vostrel", (evaluated = true, std::string("x")));
  EXPECT_FALSE(evaluated);
  EXPECT_EQ(render_body("OK a.pdf", {{"size", "3"}}), "OK a.pdf size=3");
}

class LogDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("log-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(LogDestinationTest, FileLinesHaveStampLevelSpansAndNoTarget) {
  const fs::path file = dir_ / "run.log";
  // The child leaves through std::exit, which skips TearDown. The directory therefore survives
  // until the parent has read the log.
  EXPECT_EXIT(
      {
        Filter filter(Level::kInfo);
        filter.add_directive(kPdfEngineTarget, Level::kError);
        auto fd = platform::open_append(file);
        if (install_file_destination(std::move(filter), std::move(fd).value()) != InstallOutcome::kInstalled) {
          std::exit(1);
        }
        if (install_stderr_destination(Filter(Level::kTrace), true) != InstallOutcome::kAlreadyInstalled) {
          // Reached if a second destination was accepted; the first one has to stay in place.
          std::exit(2);
        }
        emit(Level::kInfo, "vostrel::pipeline", "[vren] | OK a.md");
        emit(Level::kDebug, "vostrel::pipeline", "hidden debug");
        emit(Level::kWarn, "nurvi_native_pdf::xref", "hidden pdf warning");
        {
          Span job("job", {{"path", "b.pdf"}});
          Span inner("inner");
          emit(Level::kError, "nurvi_native_pdf", "PDF operation failed", {{"operation", "load_font"}});
        }
        emit(Level::kWarn, "vostrel", "after spans");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Read only after the child has ended, so the log is complete.
  const std::string text = read(file);
  // regex_match has to cover the whole text, so a hidden event that got through would fail it.
  // Levels are padded to five characters (" INFO", "ERROR"). Open spans come first, outermost to
  // innermost, joined by ":" with their fields in braces; the last line has none, because both
  // spans closed with their block.
  const std::regex lines(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  INFO \[vren\] \| OK a\.md
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ERROR job\{path=b\.pdf\}:inner: PDF operation failed operation=load_font
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  WARN after spans
)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
  // A file gets no colour codes, which would begin with the escape character.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(LogDestinationTest, StandardErrorColoursOnlyWhenAsked) {
  EXPECT_EXIT(
      {
        install_stderr_destination(Filter(Level::kWarn), true);
        emit(Level::kWarn, "vostrel", "coloured");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "\x1b\\[[0-9;]*m WARN\x1b\\[[0-9;]*m coloured");
  // Anchored at both ends, unlike the coloured pattern, so a second line from the filtered event
  // or a stray colour code would not match.
  EXPECT_EXIT(
      {
        install_stderr_destination(Filter(Level::kWarn), false);
        emit(Level::kWarn, "vostrel", "plain");
        emit(Level::kInfo, "vostrel", "filtered");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^[0-9: -]+  WARN plain\n$");
}

}  // namespace
}  // namespace vostrel::log
