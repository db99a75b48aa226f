#pragma once
// The batch run's console: a progress display on standard error (a spinner
// line with the count of finished files and the elapsed time, and five
// lines naming the newest files), drawn only when standard error is a
// terminal, and the text forms of sizes and durations that the summary uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/stderr_overlay.h"

namespace vostrel {

// "512 B" below 1024; otherwise divided by 1024 while the result stays at
// least 1024 (at most 8 times) and shown with two decimals and its binary
// prefix: "1.00 KiB", "1.50 MiB".
std::string format_bytes(uint64_t bytes);
// The largest unit among year (365 days), week, day, hour, minute and second
// in which the duration rounds to at least one and a half (so "90 seconds"
// is "2 minutes"); the count is rounded, and at least 2 in every unit but
// seconds: "0 seconds", "1 second", "89 seconds", "2 minutes".
std::string format_duration(std::chrono::duration<double> elapsed);
// Whole seconds as "HH:MM:SS", from one day on "{days}d HH:MM:SS".
std::string format_elapsed_precise(std::chrono::duration<double> elapsed);
// `text` without its ANSI escape sequences (ESC '[' ... final byte).
std::string strip_ansi(std::string_view text);

// Whether the summary may colour its lines: standard error is a terminal,
// NO_COLOR is not set and CLICOLOR is not "0"; CLICOLOR_FORCE other than "0"
// turns colours on whatever else holds.
bool stderr_colours_enabled();
// The width of standard error's terminal window in columns; 79 when it is
// no terminal or reports none.
uint16_t stderr_terminal_width();

// Writes `text` and a line break to standard error, without escape
// sequences when colours are off. A failed write is ignored.
void write_summary_line(std::string_view text, bool colours);
// Writes `text` as it stands. A failed write is ignored.
void write_stderr(std::string_view text);

// While drawn (from construction until finish_main), lines written through
// platform::write_stderr_lines appear above the display, which is drawn
// again below them. An interruption retires it (platform::
// retire_overlay_and_write): it is cleared once and never drawn again.
class ProgressDisplay final : private platform::StderrOverlay {
 public:
  static constexpr size_t kMessageLines = 5;
  // The main line ticks this often, whether or not files finish.
  static constexpr std::chrono::milliseconds kTick{250};
  // At most six redraws a second, so drawing costs nothing at high rates.
  static constexpr std::chrono::milliseconds kMinRedraw{167};

  // Draws only when `visible`; colours only when `colours`.
  ProgressDisplay(bool visible, bool colours, uint16_t width);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool hidden() const { return !visible_; }
  uint64_t position() const { return position_.load(); }

  // One more finished file.
  void advance();
  void set_message(size_t line, std::string text);
  // Writes `text` (with its own line breaks) above the display, which is
  // drawn again below it.
  void print_above(std::string_view text);
  // Clears the five message lines from the screen for good.
  void finish_messages();
  // Ends the main line: cleared, or left on the screen in its last state
  // (unless retired). Later lines are written as they stand.
  void finish_main(bool leave_on_screen);

 private:
  void write_above(std::string_view text) override;
  void retire() override;
  void ticker();
  void draw_locked(bool final_spinner_blank);
  void erase_locked();
  std::string render_main_locked(bool blank_spinner) const;
  std::string fit(std::string_view line) const;

  const bool visible_;
  const bool colours_;
  const uint16_t width_;
  const std::chrono::steady_clock::time_point started_;
  std::atomic<uint64_t> position_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> messages_;
  size_t spinner_index_ = 0;
  size_t drawn_lines_ = 0;
  bool messages_done_ = false;
  bool main_done_ = false;
  bool retired_ = false;
  bool dirty_ = true;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  std::thread ticker_;
};

}  // namespace vostrel
