/*
 * Checks the preparation outcomes that leave the caller without an engine. A bad unit list is an
 * error whether OCR is on or off, OCR without a backend is switched off with one warning, and OCR
 * off gives a null engine in silence. The backend case uses prepare_ocr_engine_in to supply its
 * own table and null backend; the others use the public entry point.
 */
#include "ocr/prepare.h"

#include "fake_backend.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vostrel::ocr {
namespace {

struct UnitCase {
  std::optional<std::vector<uint64_t>> units;
  bool ok;
};

class UnitListTest : public ::testing::TestWithParam<UnitCase> {};

// Accepted lists must give an ok result in both turns, so the list alone decides the outcome.
TEST_P(UnitListTest, ZeroOrRepeatedUnitsAreRefusedWhetherOcrIsOnOrOff) {
  for (bool on : {false, true}) {
    ExtractOptions options;
    options.ocr.ocr = on;
    options.ocr.ocr_unit_indices = GetParam().units;
    auto engine = prepare_ocr_engine(options, {});
    ASSERT_EQ(engine.ok(), GetParam().ok) << "ocr " << on;
    if (!engine.ok()) {
      EXPECT_EQ(engine.error().message(), kBadUnitList);
    }
  }
}

// No list and an empty list both pass, and order is free. In {2, 5, 2} the repeat is not adjacent,
// so comparing neighbours would miss it.
INSTANTIATE_TEST_SUITE_P(Units, UnitListTest,
                         ::testing::Values(UnitCase{std::nullopt, true}, UnitCase{std::vector<uint64_t>{}, true},
                                           UnitCase{std::vector<uint64_t>{3, 1, 2}, true},
                                           UnitCase{std::vector<uint64_t>{0}, false},
                                           UnitCase{std::vector<uint64_t>{2, 5, 2}, false},
                                           UnitCase{std::vector<uint64_t>{4, 0, 9}, false}));

TEST(PrepareOcrEngine, OcrAskedForIsSwitchedOffWithOneWarning) {
  // Model files present but no runtime in the program.
  testing::ScratchDir dir;
  // With valid files in place, the warning can only come from the null backend. Only the switch is
  // cleared; the asset limit of 7 survives.
  testing::write_fake_models(dir);
  const ModelTable table = testing::fake_model_table();
  ExtractOptions options;
  options.ocr.ocr = true;
  options.ocr.ocr_max_assets = 7;
  options.ocr.ocr_models = dir.path().string();
  std::vector<std::string> warnings;
  OcrPrepareEnv env;
  env.table = &table;
  env.backend = nullptr;
  env.warn = [&](std::string_view w) { warnings.emplace_back(w); };
  auto engine = prepare_ocr_engine_in(options, env);
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(*engine, nullptr);
  EXPECT_FALSE(options.ocr.ocr);
  EXPECT_EQ(options.ocr.ocr_max_assets, 7u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], kNoEngineWarning);
}

TEST(PrepareOcrEngine, OcrOffIsQuiet) {
  ExtractOptions options;
  int warnings = 0;
  auto engine = prepare_ocr_engine(options, [&](std::string_view) { ++warnings; });
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(*engine, nullptr);
  EXPECT_EQ(warnings, 0);
}

}  // namespace
}  // namespace vostrel::ocr
