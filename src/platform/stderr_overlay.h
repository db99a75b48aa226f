#pragma once
// Standard error shared between lines (log events, notices) and a live
// display drawn on the last lines of the terminal. While a display is drawn
// it registers itself here and every line is handed to it, so that it can
// clear itself, let the line be written and draw itself again below it;
// otherwise lines are written as they stand.

#include <string_view>

namespace vostrel::platform {

class StderrOverlay {
 public:
  // Writes `text` (whole lines) above the display. Called with this
  // module's lock held: it must neither register nor write through here.
  virtual void write_above(std::string_view text) = 0;
  // Clears the display from the screen for good; nothing draws it again.
  // Called with this module's lock held, like write_above.
  virtual void retire() = 0;

 protected:
  ~StderrOverlay() = default;
};

// Registers `overlay`, or none (nullptr). Waits for a line being written, so
// once it returns the previous overlay is no longer called.
void set_stderr_overlay(StderrOverlay* overlay);

// Writes `text` to standard error, through the registered overlay when there
// is one. A failed write is ignored. Thread-safe.
void write_stderr_lines(std::string_view text);

// Retires the registered overlay, if any, and writes `text` below where it
// stood: after an interruption the screen holds only what is written.
void retire_overlay_and_write(std::string_view text);

}  // namespace vostrel::platform
