// The progress display on a pseudo-terminal: log lines and notices written
// while it is drawn appear above it, each once, and when the run ends no
// line of the display is left behind. An interruption clears it at once,
// and nothing draws it again.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/progress.h"
#include "platform/log.h"
#include "platform/stderr_overlay.h"
#include "support/terminal_screen.h"

namespace vostrel {
namespace {

constexpr unsigned short kColumns = 80;

// Standard error goes to a new pseudo-terminal while this lives; what the
// terminal received is collected by a reader thread.
class TerminalStderr {
 public:
  TerminalStderr() {
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = 24;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(slave_, STDERR_FILENO);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;  // EIO once every slave descriptor is closed
        received_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~TerminalStderr() { (void)finish(); }
  bool ok() const { return master_ >= 0; }

  // Gives standard error back and returns everything the terminal received.
  const std::string& finish() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
      ::close(slave_);
      reader_.join();
      ::close(master_);
    }
    return received_;
  }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
  std::thread reader_;
  std::string received_;
};

// Time stamps differ from run to run.
std::string without_time(const std::string& line) {
  static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  return std::regex_replace(line, stamp, "<time> ");
}

TEST(ProgressDisplayOnATerminal, LinesWrittenMeanwhileStandAboveItAndNothingStaleStays) {
  if (!vostrel::testing::pseudo_terminals_available()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_EQ(log::install_stderr_destination(log::Filter(log::Level::kInfo), false),
            log::InstallOutcome::kInstalled);
  struct Case {
    bool visible;
    bool interrupted;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.visible ? "drawn" : "hidden") + (c.interrupted ? ", interrupted" : ""));
    std::vector<std::string> expected;
    TerminalStderr terminal;
    ASSERT_TRUE(terminal.ok());
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 40;
    {
      ProgressDisplay display(c.visible, false, kColumns);
      display.set_message(0, "    + first.txt");
      display.print_above("  Discovered: 0 files\n");  // also draws the display at once
      expected.push_back("  Discovered: 0 files");
      std::vector<std::thread> workers;
      for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&display, t] {
          for (int i = 0; i < kLinesEach; ++i) {
            display.advance();
            display.set_message(static_cast<size_t>(i) % ProgressDisplay::kMessageLines,
                                "    + file-" + std::to_string(t) + "-" + std::to_string(i) + ".xlsx");
            if (i % 4 == 3) {
              platform::write_stderr_lines("notice " + std::to_string(t) + " " + std::to_string(i) + "\n");
            } else {
              log::emit(log::Level::kWarn, "vostrel::test", "warning " + std::to_string(t),
                        {{"line", std::to_string(i)}});
            }
            // Spread over more than one redraw interval, so the ticker draws in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
      }
      for (std::thread& w : workers) w.join();
      if (c.interrupted) {
        platform::retire_overlay_and_write("Interrupted\n");
        expected.push_back("Interrupted");
        // Time for the ticker to draw, were it still drawing.
        std::this_thread::sleep_for(ProgressDisplay::kTick * 2);
        display.advance();
        display.set_message(0, "    + late.txt");
        platform::write_stderr_lines("notice after the interruption\n");
        expected.push_back("notice after the interruption");
        display.print_above("  Discovered: 160 files\n");
        expected.push_back("  Discovered: 160 files");
      }
      display.finish_messages();
      display.finish_main(c.interrupted);
      // After the display has ended, lines are written as they stand.
      log::emit(log::Level::kWarn, "vostrel::test", "after the display");
    }
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kLinesEach; ++i) {
        expected.push_back(i % 4 == 3 ? "notice " + std::to_string(t) + " " + std::to_string(i)
                                      : "<time>  WARN warning " + std::to_string(t) + " line=" + std::to_string(i));
      }
    }
    const std::string raw = terminal.finish();
    if (c.interrupted) {
      const size_t at = raw.find("Interrupted");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(raw.find(" Processed ", at), std::string::npos) << "drawn again after the interruption";
    }
    if (c.visible) {
      // The display was drawn again and again while the lines came.
      size_t draws = 0;
      for (size_t at = raw.find(" Processed "); at != std::string::npos; at = raw.find(" Processed ", at + 1)) ++draws;
      EXPECT_GT(draws, 2u);
    } else {
      EXPECT_EQ(raw.find('\x1b'), std::string::npos);
    }
    std::vector<std::string> screen;
    for (const std::string& line : vostrel::testing::terminal_lines(raw, kColumns)) {
      screen.push_back(without_time(line));
    }
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), "<time>  WARN after the display");
    screen.pop_back();
    std::vector<std::string> sorted_screen = screen;
    std::sort(sorted_screen.begin(), sorted_screen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_screen, expected);
    EXPECT_EQ(screen.front(), "  Discovered: 0 files");
  }
}

}  // namespace
}  // namespace vostrel
