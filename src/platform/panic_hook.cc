/*
 * Writes crash reports to standard error. `panic` reports where it is raised and then throws,
 * while the terminate handler reports other exceptions that nobody caught and aborts. Both stay
 * silent while the thread's back-end depth is above zero, and `panic` also stays silent until the
 * hook is installed.
 */
#include "platform/panic_hook.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace vostrel::platform {
namespace {

std::atomic<bool> g_installed{false};
thread_local int t_backend_depth = 0;

// Unbuffered: the report must get out even while the process dies.
void write_stderr(std::string_view text) { write_stderr_unbuffered(text); }

[[noreturn]] void on_terminate() {
  if (t_backend_depth == 0) {
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const Panic&) {
        // Reported when it was raised.
      } catch (const std::exception& e) {
        write_stderr(panic_report(e.what(), SourceLocation()));
      } catch (...) {
        write_stderr(panic_report("unknown exception", SourceLocation()));
      }
    } else {
      write_stderr(panic_report("terminate called without an active exception",
                                SourceLocation()));
    }
  }
  // Reached in the silent cases too, since a terminate handler must not return.
  std::abort();
}

}  // namespace

std::string panic_report(std::string_view message, const SourceLocation& where) {
  std::string out = "panicked at ";
  // A default location, as `on_terminate` passes, gives "panicked at <unknown>:0:0:".
  out += where.file_name()[0] != '\0' ? where.file_name() : "<unknown>";
  out += ':' + std::to_string(where.line) + ':' + std::to_string(where.column) + ":\n";
  out += message;
  out += '\n';
  return out;
}

void install_panic_hook() {
  // The exchange lets only one caller through, so the handler is set once.
  if (g_installed.exchange(true)) return;
  std::set_terminate(&on_terminate);
}

void panic(std::string_view message, SourceLocation where) {
  if (g_installed.load(std::memory_order_relaxed) && t_backend_depth == 0) {
    write_stderr(panic_report(message, where));
  }
  throw Panic(std::string(message), where);
}

// A counter and not a flag: when a nested scope ends, the outer one still keeps reports off.
BackendCallScope::BackendCallScope() { ++t_backend_depth; }
BackendCallScope::~BackendCallScope() { --t_backend_depth; }
int backend_call_depth() { return t_backend_depth; }

}  // namespace vostrel::platform
