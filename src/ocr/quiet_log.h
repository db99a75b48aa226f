#pragma once
// The per-thread switch that keeps the model libraries silent while OCR code
// calls them. The program's own messages are not affected.

namespace vostrel::ocr {

// Sets the calling thread's flag and returns the value it had (false on a
// new thread).
bool set_thread_log_quiet(bool quiet);
bool get_thread_log_quiet();

// Turns the flag on for its lifetime and restores the value it found.
class QuietLogScope {
 public:
  QuietLogScope() : previous_(set_thread_log_quiet(true)) {}
  ~QuietLogScope() { set_thread_log_quiet(previous_); }
  QuietLogScope(const QuietLogScope&) = delete;
  QuietLogScope& operator=(const QuietLogScope&) = delete;

 private:
  bool previous_;
};

}  // namespace vostrel::ocr
