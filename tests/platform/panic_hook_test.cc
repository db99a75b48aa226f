/*
 * Checks how a panic is thrown, located and reported. Inside a back-end call scope a panic is left
 * to whoever catches it and prints nothing; outside, an escaping exception ends in the terminate
 * handler, which writes the report. Installing the hook changes the whole process, so those cases
 * run in death-test children.
 */
#include "platform/panic_hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace vostrel::platform {
namespace {

// Escaping a noexcept function ends in the terminate handler, as an uncaught
// exception in a thread does; gtest would otherwise catch it itself.
void run_noexcept(void (*f)()) noexcept { f(); }

TEST(PanicHook, ReportNamesFileLineAndColumn) {
  // One captured location serves both the report and the expected text, so edits that move this
  // code do not break the test.
  const auto where = SourceLocation::current();
  const std::string report = panic_report("boom", where);
  EXPECT_EQ(report, "panicked at " + std::string(where.file_name()) + ":" + std::to_string(where.line) + ":" +
                        std::to_string(where.column) + ":\nboom\n");
}

TEST(PanicHook, PanicThrowsWithItsLocation) {
  try {
    panic("broken invariant");
    // Reached only if panic() came back, which it must not.
    FAIL() << "panic returned";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "broken invariant");
    EXPECT_GT(p.where().line, 0u);
  }
}

TEST(PanicHook, BackendScopesNest) {
  EXPECT_EQ(backend_call_depth(), 0);
  {
    BackendCallScope outer;
    BackendCallScope inner;
    // The depth is a count, not a flag: leaving the inner scope must not end the outer one.
    EXPECT_EQ(backend_call_depth(), 2);
  }
  EXPECT_EQ(backend_call_depth(), 0);
}

TEST(PanicHookDeathTest, ReportsOutsideBackendCallsOnly) {
  EXPECT_DEATH(
      {
        install_panic_hook();
        install_panic_hook();  // a second call changes nothing
        run_noexcept([] { panic("top-level failure"); });
      },
      "panicked at .*panic_hook_test\\.cc:[0-9]+:[0-9]+:\ntop-level failure\n");
  // Unwinding closes the scope before the handler runs. "^$" demands an empty standard error.
  EXPECT_EXIT(
      {
        install_panic_hook();
        try {
          BackendCallScope scope;
          panic("inside a back-end");
        } catch (const Panic&) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  // An ordinary exception carries no location, so the report shows a placeholder with zeros and
  // keeps the message.
  EXPECT_DEATH(
      {
        install_panic_hook();
        run_noexcept([] { throw std::runtime_error("escaped exception"); });
      },
      "panicked at <unknown>:0:0:\nescaped exception\n");
}

}  // namespace
}  // namespace vostrel::platform
