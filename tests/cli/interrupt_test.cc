// Two-stage Ctrl-C, shown on a probe process that installs the handler.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "subprocess.h"

namespace vostrel::cli {
namespace {

namespace fs = std::filesystem;
using vostrel::testing::Process;
using vostrel::testing::ProcessOptions;

// The escaped bytes are an em dash in UTF-8. Tests compare the whole of standard error with this
// text, so a second notice would fail them.
const std::string kFirstNotice =
    "\nInterrupted \xE2\x80\x94 finishing current files, press Ctrl+C again to force exit...\n";

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_directory(fs::temp_directory_path(), "interrupt-test-");
    ASSERT_TRUE(dir.ok());
    root_ = *dir;
  }
  void TearDown() override { fs::remove_all(root_); }
  // root_ becomes the probe's cache root, under which it creates run-probe; the mode selects how
  // the probe behaves.
  std::vector<std::string> argv(const std::string& mode) { return {VOSTREL_INTERRUPT_PROBE, root_.string(), mode}; }
  fs::path root_;
};

TEST_F(InterruptTest, OneSignalSetsTheStopFlagAndPrintsTheNoticeOnce) {
  Process p(argv("once"), ProcessOptions{});
  // The probe prints "ready" only after installing the handler. A signal sent earlier would meet
  // the default action and simply kill it.
  ASSERT_TRUE(p.wait_for_output("ready\n"));
  p.send_signal(SIGINT);
  const auto r = p.finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ready\nstopped\n");
  EXPECT_EQ(r.err, kFirstNotice);
  EXPECT_TRUE(fs::exists(root_ / "run-probe" / "entries" / "record.json"));
}

TEST_F(InterruptTest, TwoSignalsRemoveTheRunDirectoryAndEndWith130) {
  Process p(argv("twice"), ProcessOptions{});
  ASSERT_TRUE(p.wait_for_output("ready\n"));
  p.send_signal(SIGINT);
  // Waiting here keeps the signals apart: two pending signals of the same kind can merge into one,
  // and the second stage would never be reached.
  ASSERT_TRUE(p.wait_for_output("stopped\n"));
  p.send_signal(SIGINT);
  const auto r = p.finish();
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.err, kFirstNotice + "\nForce exit.\n");
  EXPECT_FALSE(fs::exists(root_ / "run-probe"));
  // Only the directory of this run is removed; the cache root around it stays.
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(InterruptTest, TerminationRequestsCountLikeCtrlC) {
  Process p(argv("twice"), ProcessOptions{});
  ASSERT_TRUE(p.wait_for_output("ready\n"));
  p.send_signal(SIGTERM);
  ASSERT_TRUE(p.wait_for_output("stopped\n"));
  // A different signal from the first, which shows that all of them advance one common count.
  p.send_signal(SIGHUP);
  EXPECT_EQ(p.finish().exit_code, 130);
  EXPECT_FALSE(fs::exists(root_ / "run-probe"));
}

// Forced exit still ends with 130, but without a cache the handler has no directory to remove, so
// the record survives.
TEST_F(InterruptTest, WithoutACacheNothingIsRemoved) {
  Process p(argv("no-cache"), ProcessOptions{});
  ASSERT_TRUE(p.wait_for_output("ready\n"));
  p.send_signal(SIGINT);
  ASSERT_TRUE(p.wait_for_output("stopped\n"));
  p.send_signal(SIGINT);
  EXPECT_EQ(p.finish().exit_code, 130);
  EXPECT_TRUE(fs::exists(root_ / "run-probe" / "entries" / "record.json"));
}

TEST_F(InterruptTest, OneRegistrationPerProcess) {
  // The probe exits with 0 in this mode whatever happens, so the printed text is what decides the
  // test.
  const auto r = vostrel::testing::run_process(argv("install-twice"), ProcessOptions{});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "failed to set Ctrl+C handler: Ctrl-C signal handler already registered\n");
}

}  // namespace
}  // namespace vostrel::cli
