#pragma once
// Crashes of program logic. `panic` reports where it happened and unwinds as
// a `Panic` exception; the extraction driver catches those around each format
// back-end call and turns them into parser errors. Reports are printed only
// outside back-end calls (the per-thread depth counter is zero), so a damaged
// document never writes crash text to the console.

#include <exception>
#if !defined(__clang__)
#include <source_location>
#endif
#include <string>
#include <string_view>

namespace vostrel::platform {

// Where a panic was raised. Our own small form of SourceLocation,
// which not every compiler we fuzz with can build yet.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;

#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return SourceLocation{file, line, column};
  }
#else
  static constexpr SourceLocation current(std::source_location l = std::source_location::current()) {
    return SourceLocation{l.file_name(), l.line(), l.column()};
  }
#endif
  const char* file_name() const { return file; }
};

class Panic : public std::exception {
 public:
  Panic(std::string message, SourceLocation where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const SourceLocation& where() const { return where_; }

 private:
  std::string message_;
  SourceLocation where_;
};

// Replaces the process-wide crash hook (the terminate handler) on the first
// call and turns on the reports; later calls do nothing. Call before any
// other thread exists.
void install_panic_hook();

// Reports "panicked at {file}:{line}:{column}:" and the message on standard
// error (when the hook is installed and no back-end call is active on this
// thread), then throws Panic.
[[noreturn]] void panic(std::string_view message,
                        SourceLocation where = SourceLocation::current());

// Marks the current thread as inside a format back-end call while alive.
class BackendCallScope {
 public:
  BackendCallScope();
  ~BackendCallScope();
  BackendCallScope(const BackendCallScope&) = delete;
  BackendCallScope& operator=(const BackendCallScope&) = delete;
};

// Depth of nested back-end calls on the current thread.
int backend_call_depth();

// The report text, for tests: "panicked at {file}:{line}:{column}:\n{message}\n".
std::string panic_report(std::string_view message, const SourceLocation& where);

}  // namespace vostrel::platform
