#pragma once
// Prepares the OCR engine that every extraction of a run shares. Called once
// by each command, on the main thread, before the first document.

#include <functional>
#include <memory>
#include <string_view>

#include "document/options.h"
#include "engine/ocr_engine.h"
#include "util/result.h"

namespace vostrel::ocr {

inline constexpr std::string_view kBadUnitList = "OCR 단위 번호는 1 이상이며 중복할 수 없습니다";
inline constexpr std::string_view kNoEngineWarning =
    "경고: 이 빌드에는 OCR 엔진이 없습니다. OCR=false로 전환하여 추출을 계속합니다.";

// Returns none when OCR is off. A unit list holding 0 or a number twice is an
// error. This build carries no recognition engine, so OCR that is on is
// switched off in `options` with `warn(kNoEngineWarning)`, as when model
// files are missing: the run goes on and its records say "ocr" false rather
// than claiming recognition that never ran.
Result<std::shared_ptr<engine::OcrEngine>> prepare_ocr_engine(
    ExtractOptions& options, const std::function<void(std::string_view)>& warn);

}  // namespace vostrel::ocr
