#include <gtest/gtest.h>

#include <string>

#include "extractor/pdf_log_bridge.h"
#include "pdf_engine/log.h"
#include "platform/log.h"

namespace vostrel::extractor::pdf {
namespace {

// The engine's events reach the program's destination under their own
// target, filtered by the program's filter, fields after the message.
TEST(PdfEngineLogBridge, ForwardsThroughProgramFilter) {
  log::Filter filter(log::Level::kWarn);
  filter.add_directive(log::kPdfEngineTarget, log::Level::kWarn);
  ASSERT_EQ(log::install_stderr_destination(std::move(filter), false), log::InstallOutcome::kInstalled);
  install_pdf_engine_log_sink();
  install_pdf_engine_log_sink();  // a second call changes nothing
  EXPECT_TRUE(vostrel::pdf::log_enabled(vostrel::pdf::LogLevel::kWarn, "nurvi_native_pdf::parser"));
  EXPECT_FALSE(vostrel::pdf::log_enabled(vostrel::pdf::LogLevel::kInfo, "nurvi_native_pdf::parser"));
  testing::internal::CaptureStderr();
  vostrel::pdf::log_write(vostrel::pdf::LogLevel::kWarn, "nurvi_native_pdf::parser", "bad token",
                          {{"error_code", std::string("parse_error")}, {"error_offset", std::uint64_t{17}},
                           {"delta", std::int64_t{-2}}});
  vostrel::pdf::log_write(vostrel::pdf::LogLevel::kDebug, "nurvi_native_pdf::parser", "hidden");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("bad token error_code=parse_error error_offset=17 delta=-2"), std::string::npos) << err;
  EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
}

}  // namespace
}  // namespace vostrel::extractor::pdf
