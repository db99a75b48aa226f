// The real model runtime (built only with VOSTREL_OCR_RUNTIME): files that
// pass verification but are no model are refused at loading.
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "ocr/prepare.h"
#include "ocr/quiet_log.h"

namespace vostrel::ocr {
namespace {

TEST(RuntimeAdapter, ANonModelFileFailsToLoadAsTheTextModel) {
  ASSERT_NE(builtin_model_backend(), nullptr);
  testing::ScratchDir dir;
  testing::write_fake_models(dir);
  const ModelTable table = testing::fake_model_table();
  ExtractOptions options;
  options.ocr.ocr = true;
  options.ocr.ocr_models = dir.path().string();
  OcrPrepareEnv env;
  env.table = &table;
  auto runtime = prepare_ocr_engine_in(options, env);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().message(), kTextModelLoadFailed);
  EXPECT_FALSE(get_thread_log_quiet());
}

}  // namespace
}  // namespace vostrel::ocr
