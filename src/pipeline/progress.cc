/*
 * Formats sizes and times for people, and keeps a small live block of lines at the end of standard
 * error. Calls such as advance() and set_message() only change state and mark it dirty; a ticker
 * thread redraws at a limited rate. A redraw first erases the previous block by its line count, so
 * other text has to go through write_above() or the count no longer matches the screen. One mutex
 * guards the block, and functions ending in _locked expect the caller to hold it. An invisible
 * display starts no thread and passes text straight on.
 */
#include "pipeline/progress.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

// The spinner's frames, one per tick.
constexpr std::array<std::string_view, 29> kSpinner = {
    "\u2801", "\u2801", "\u2809", "\u2819", "\u281a", "\u2812", "\u2802", "\u2802", "\u2812", "\u2832",
    "\u2834", "\u2824", "\u2804", "\u2804", "\u2824", "\u2820", "\u2820", "\u2824", "\u2826", "\u2816",
    "\u2812", "\u2810", "\u2810", "\u2812", "\u2813", "\u280b", "\u2809", "\u2808", "\u2808"};

// Without a terminal to ask, the display assumes a classic console line.
constexpr uint16_t kFallbackWidth = 79;

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// An unset variable matches no value, so a missing CLICOLOR does not turn colours off.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

}  // namespace

// Divides by 1024 until the value is below it: 1536 becomes 1.5 after one division, so "1.50 KiB".
// Smaller counts return early, so `divisions` is at least 1 when it picks a prefix; the largest
// uint64_t takes six and gives "16.00 EiB".
std::string format_bytes(uint64_t bytes) {
  static constexpr std::array<const char*, 8> kPrefixes = {"Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes);
  size_t divisions = 0;
  while (divisions < kPrefixes.size() && v >= 1024.0) {
    v /= 1024.0;
    ++divisions;
  }
  return fixed(v, 2) + " " + kPrefixes[divisions - 1] + "B";
}

// Rounds to a single unit, moving to a larger one only when that would read as about two. 4800 s
// plus half a minute is under 1.5 hours, so it reads "80 minutes"; 6000 s passes and reads "2
// hours". Negative time counts as zero.
std::string format_duration(std::chrono::duration<double> elapsed) {
  struct Unit {
    double seconds;
    const char* name;
  };
  static constexpr std::array<Unit, 6> kUnits = {{{365.0 * 86400, "year"},
                                                  {7.0 * 86400, "week"},
                                                  {86400, "day"},
                                                  {3600, "hour"},
                                                  {60, "minute"},
                                                  {1, "second"}}};
  const double d = elapsed.count() < 0 ? 0 : elapsed.count();
  size_t idx = 0;
  for (size_t i = 0; i < kUnits.size(); ++i) {
    // Set before the test, so that when no unit passes, the loop ends on seconds, which have no
    // smaller unit to compare with.
    idx = i;
    if (i + 1 < kUnits.size() && d + kUnits[i + 1].seconds / 2 >= kUnits[i].seconds * 1.5) break;
  }
  uint64_t t = static_cast<uint64_t>(std::round(d / kUnits[idx].seconds));
  // 89.5 s passes the test for minutes but rounds to 1; lifting it to 2 avoids a step from "89
  // seconds" to "1 minute". Seconds may still be 0 or 1.
  if (idx + 1 < kUnits.size() && t < 2) t = 2;
  std::string out = std::to_string(t) + " " + kUnits[idx].name;
  if (t != 1) out += 's';
  return out;
}

// Drops the fraction and puts whole days in front from 24 hours on: 90061 s is 25 hours, 1 minute
// and 1 second, so "1 01:01:01".
std::string format_elapsed_precise(std::chrono::duration<double> elapsed) {
  const uint64_t total = elapsed.count() <= 0 ? 0 : static_cast<uint64_t>(elapsed.count());
  const uint64_t s = total % 60;
  const uint64_t m = total / 60 % 60;
  const uint64_t h = total / 3600;
  char buf[64];
  if (h >= 24) {
    std::snprintf(buf, sizeof buf, "%llud %02llu:%02llu:%02llu", static_cast<unsigned long long>(h / 24),
                  static_cast<unsigned long long>(h % 24), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  }
  return buf;
}

// Removes complete sequences that begin with ESC and "[", so "\x1b[32mok\x1b[0m" becomes "ok".
// Other escapes, and a sequence cut off before its final byte, are kept as they are.
std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      // Parameter and intermediate bytes, then one final byte in 0x40..0x7E.
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
             static_cast<unsigned char>(text[j]) <= 0x3F) {
        ++j;
      }
      if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x40 &&
          static_cast<unsigned char>(text[j]) <= 0x7E) {
        i = j;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The order of the tests is the precedence: CLICOLOR_FORCE with a value other than "0" wins even
// without a terminal or with NO_COLOR set, and NO_COLOR wins over CLICOLOR whatever its value.
bool stderr_colours_enabled() {
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && std::strcmp(force, "0") != 0) return true;
  if (!platform::is_terminal(platform::kStandardErrorFd)) return false;
  if (std::getenv("NO_COLOR") != nullptr) return false;
  return !env_is("CLICOLOR", "0");
}

uint16_t stderr_terminal_width() {
  const auto size = platform::terminal_size(platform::kStandardErrorFd);
  return size ? size->columns : kFallbackWidth;
}

void write_stderr(std::string_view text) { platform::write_stderr_unbuffered(text); }

void write_summary_line(std::string_view text, bool colours) {
  std::string line = colours ? std::string(text) : strip_ansi(text);
  line += '\n';
  write_stderr(line);
}

ProgressDisplay::ProgressDisplay(bool visible, bool colours, uint16_t width)
    : visible_(visible),
      colours_(colours),
      width_(width == 0 ? kFallbackWidth : width),
      started_(std::chrono::steady_clock::now()),
      messages_(kMessageLines) {
  if (!visible_) return;
  platform::set_stderr_overlay(this);
  ticker_ = std::thread([this] { ticker(); });
}

// The flag is set under the mutex, but the lock is released before join(): the ticker must take it
// again to see the flag, and holding it here would hang. After finish_main the thread is already
// joined.
ProgressDisplay::~ProgressDisplay() {
  if (visible_) platform::set_stderr_overlay(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// The atomic count goes up even for an invisible display; the lock is needed only for the redraw
// mark.
void ProgressDisplay::advance() {
  position_.fetch_add(1);
  if (!visible_) return;
  std::lock_guard lock(mutex_);
  dirty_ = true;
}

void ProgressDisplay::set_message(size_t line, std::string text) {
  if (!visible_ || line >= kMessageLines) return;
  std::lock_guard lock(mutex_);
  messages_[line] = std::move(text);
  dirty_ = true;
}

void ProgressDisplay::print_above(std::string_view text) {
  if (!visible_) {
    write_stderr(text);
    return;
  }
  write_above(text);
}

// Erase, text and redraw share one lock, so the ticker cannot draw in between. `text` should end
// with a newline: otherwise the block starts on its last line, and the next erase clears that line
// too.
void ProgressDisplay::write_above(std::string_view text) {
  std::lock_guard lock(mutex_);
  erase_locked();
  write_stderr(text);
  draw_locked(false);
}

// Erases before setting retired_, since erase_locked does nothing afterwards. The ticker is told
// to stop but not joined here.
void ProgressDisplay::retire() {
  std::lock_guard lock(mutex_);
  erase_locked();
  retired_ = true;
  stopping_ = true;
  wake_.notify_all();
}

void ProgressDisplay::finish_messages() {
  if (!visible_) return;
  std::lock_guard lock(mutex_);
  // Erased while the count still includes the message lines; the redraw then leaves them out.
  erase_locked();
  messages_done_ = true;
  draw_locked(false);
}

void ProgressDisplay::finish_main(bool leave_on_screen) {
  if (!visible_) return;
  // Before the display's own lock: writers take the overlay's lock first.
  platform::set_stderr_overlay(nullptr);
  {
    std::lock_guard lock(mutex_);
    erase_locked();
    if (leave_on_screen) {
      draw_locked(false);
      drawn_lines_ = 0;  // what stands now stays
    }
    // Set after the last draw, which would otherwise leave out the main line.
    main_done_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressDisplay::ticker() {
  std::unique_lock lock(mutex_);
  auto next_tick = std::chrono::steady_clock::now() + kTick;
  while (!stopping_) {
    // The wait gives up the mutex, so other threads can change the state between rounds. Waking
    // early does no harm, as both steps below compare times.
    wake_.wait_for(lock, kMinRedraw);
    if (stopping_) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      spinner_index_ = (spinner_index_ + 1) % kSpinner.size();
      // Counted from now, not from the missed tick, so a delayed thread does not race through
      // frames to catch up.
      next_tick = now + kTick;
      dirty_ = true;
    }
    if (dirty_ && now - last_draw_ >= kMinRedraw) {
      erase_locked();
      draw_locked(false);
    }
  }
}

std::string ProgressDisplay::render_main_locked(bool blank_spinner) const {
  std::string spinner = blank_spinner ? std::string(" ") : std::string(kSpinner[spinner_index_]);
  if (colours_ && !blank_spinner) spinner = "\x1b[32m" + spinner + "\x1b[0m";
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_);
  return "  " + spinner + " Processed " + std::to_string(position_.load()) + " files  " +
         format_elapsed_precise(elapsed);
}

// Cuts a line to one character less than the width, 79 for a width of 80. The line must hold no
// newline, since draw_locked counts it as one row.
std::string ProgressDisplay::fit(std::string_view line) const {
  std::string text = colours_ ? std::string(line) : strip_ansi(line);
  // Lines must not wrap, or erasing would miss the wrapped part.
  const size_t room = width_ > 1 ? width_ - 1u : 1u;
  size_t visible = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Escape sequences take no room. Testing for them before the room check keeps a colour reset
    // that follows the last character that fits.
    if (text[i] == '\x1b') {
      const size_t end = text.find_first_of("ABCDEFGHJKSTfmnsu", i + 1);
      i = end == std::string::npos ? text.size() : end + 1;
      continue;
    }
    if (visible == room) {
      text.resize(i);
      // The cut may have removed the closing reset, and the colour would run on into the next
      // lines.
      if (colours_) text += "\x1b[0m";
      break;
    }
    size_t pos = i;
    utf8::decode_at(text, pos);
    // Moves on by at least one byte even when decoding does not advance, so the loop ends on
    // malformed text.
    i = pos > i ? pos : i + 1;
    ++visible;
  }
  return text;
}

// Relies on the cursor standing just below the block, where draw_locked leaves it. Three drawn
// lines mean going up and clearing three times; the count then becomes 0, so a second erase
// removes nothing more.
void ProgressDisplay::erase_locked() {
  if (retired_) return;
  std::string out;
  for (size_t i = 0; i < drawn_lines_; ++i) out += "\x1b[1A\x1b[2K";
  out += '\r';
  write_stderr(out);
  drawn_lines_ = 0;
}

// Call it only after erase_locked: the new count replaces the old one, and lines still standing
// could no longer be erased. Empty messages take a row too, which keeps the block's height steady.
void ProgressDisplay::draw_locked(bool final_spinner_blank) {
  if (retired_) return;
  std::string out;
  size_t lines = 0;
  if (!main_done_) {
    out += fit(render_main_locked(final_spinner_blank));
    out += '\n';
    ++lines;
  }
  if (!messages_done_) {
    for (const std::string& m : messages_) {
      out += fit(m);
      out += '\n';
      ++lines;
    }
  }
  write_stderr(out);
  drawn_lines_ = lines;
  dirty_ = false;
  last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace vostrel
