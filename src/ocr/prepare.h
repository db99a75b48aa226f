#pragma once
// Prepares the OCR runtime that every extraction of a run shares. Called
// once by each command, on the main thread, before the first document.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/options.h"
#include "ocr/backend.h"
#include "ocr/runtime.h"
#include "util/result.h"

namespace vostrel::ocr {

inline constexpr std::string_view kBadUnitList = "OCR 단위 번호는 1 이상이며 중복할 수 없습니다";
inline constexpr std::string_view kZeroBudget = "추출 예산은 0보다 커야 합니다";
inline constexpr std::string_view kNoEngineWarning =
    "경고: 이 빌드에는 OCR 엔진이 없습니다. OCR=false로 전환하여 추출을 계속합니다.";
inline constexpr std::string_view kCpuUnsupported =
    "OCR CPU 미지원: x86_64는 AVX2·FMA·F16C·BMI2·SSE4.2가 필요합니다. OCR=false로 실행하거나 지원 "
    "CPU를 사용하세요";
inline constexpr std::string_view kTextModelLoadFailed =
    "PaddleOCR-VL 1.6 Q8 텍스트 모델 로드 실패";
inline constexpr std::string_view kProjectorLoadFailed =
    "PaddleOCR-VL 1.6 Q8 이미지 모델 로드 실패";

// The long side, in pixels, of every image given to the model.
inline constexpr std::uint32_t kOcrLongSide = 1280;
// Reads of the model files go through one buffer of this size.
inline constexpr std::size_t kModelReadChunk = 1u << 20;

// A model file and the integrity constants it is verified against.
struct ModelFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};
// The text model first, then the vision projector.
using ModelTable = std::array<ModelFile, 2>;

// The table the product is shipped against.
const ModelTable& builtin_model_table();

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool f16c = false;
  bool bmi2 = false;
  bool sse42 = false;
  bool all() const { return avx2 && fma && f16c && bmi2 && sse42; }
};
// This processor's features; the AVX ones only when the operating system
// saves the AVX state (OSXSAVE and XGETBV), since otherwise they fault.
CpuFeatures probe_cpu_features();

// Everything preparation reads from outside, so that tests can stand in.
struct OcrPrepareEnv {
  const ModelTable* table = &builtin_model_table();
  // Null: the program has no runtime; found models then switch OCR off with
  // kNoEngineWarning.
  OcrModelBackend* backend = builtin_model_backend();
  std::function<CpuFeatures()> cpu_features = probe_cpu_features;
  std::function<Result<std::filesystem::path>()> current_directory;  // empty: the process's
  std::function<Result<std::filesystem::path>()> executable_path;    // empty: the process's
  std::function<void(std::string_view)> warn;
};

// "{max_assets}:{concurrency}:1280:{empty_units}:{indices}:{include_notes}:{pdf_render}",
// the indices as "None" or "Some([2, 9])".
std::string ocr_options_key(const OcrOptions& options);

// The names of `table` absent from `directory`, in table order. A name that
// is not a regular file after following links (a directory, say) is absent;
// a metadata error other than "not found" is "OCR 모델 디렉토리 {} 확인: cause".
Result<std::vector<std::string>> missing_model_files(const std::filesystem::path& directory,
                                                     const ModelTable& table);

// Loads the text model and `concurrency` projector sessions from `directory`
// through `backend`; on failure nothing loaded survives.
Result<std::unique_ptr<OcrEngine>> load_ocr_model(OcrModelBackend& backend,
                                                  const std::filesystem::path& directory,
                                                  std::uint64_t concurrency,
                                                  const ModelTable& table);

// Returns none when OCR is off, and when no candidate directory holds both
// model files: then the missing-models warning goes to `env.warn`, `ocr` is
// switched off in `options` and the run goes on without OCR. Otherwise sets
// `ocr_models` to the directory found and returns the loaded runtime; every
// other problem is an error that ends the run.
Result<std::shared_ptr<OcrRuntime>> prepare_ocr_engine_in(ExtractOptions& options,
                                                          const OcrPrepareEnv& env);
// prepare_ocr_engine_in with the process's own surroundings.
Result<std::shared_ptr<OcrRuntime>> prepare_ocr_engine(
    ExtractOptions& options, const std::function<void(std::string_view)>& warn);

}  // namespace vostrel::ocr
