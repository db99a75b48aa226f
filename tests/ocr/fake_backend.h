#pragma once
// A scripted model backend for the OCR tests: it answers with given pieces
// and fails, stalls or throws where the script says, and counts its calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/backend.h"
#include "ocr/prepare.h"
#include "ocr/runtime.h"

namespace vostrel::ocr::testing {

// A clock the script advances; start at an arbitrary point.
struct FakeClock {
  std::atomic<std::int64_t> ms{1000};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
  }
  void advance(std::int64_t by) { ms += by; }
};

struct FakeScript {
  std::optional<std::string> init_failure;
  bool text_model_loads = true;
  std::string architecture = "paddleocr";
  std::optional<std::string> chat_template = "<|begin_of_sentence|>User: {{x}}\nAssistant:\n";
  bool projector_loads = true;
  bool vision = true;
  bool decoder_fails = false;  // every decoder context, the probe included
  bool tokenize_fails = false;
  std::uint64_t tokens = 300;
  std::int64_t positions = 300;
  bool evaluate_fails = false;
  bool evaluate_throws = false;
  // Generated pieces, then the end-of-generation token (unless endless).
  std::vector<std::string> pieces = {"hello"};
  bool endless = false;                        // "x" for ever, no end token
  std::optional<std::size_t> piece_fails_at;   // the step whose piece conversion fails
  std::optional<std::size_t> decode_fails_at;  // the step whose decode fails
  FakeClock* clock = nullptr;
  std::int64_t ms_per_step = 0;  // the clock moves this much per generated token
  // Called inside evaluate (under the session lock), with the projector's number.
  std::function<void(int)> on_evaluate;
};

class FakeBackend final : public OcrModelBackend {
 public:
  explicit FakeBackend(FakeScript script) : script_(std::move(script)) {}
  FakeScript& script() { return script_; }

  std::atomic<int> init_calls{0};
  std::atomic<int> text_loads{0};
  std::atomic<int> projector_loads{0};
  std::atomic<int> decoders{0};
  std::atomic<int> bitmaps{0};
  std::vector<std::string> loaded_paths;

  std::optional<std::string> initialize() override {
    ++init_calls;
    return script_.init_failure;
  }
  std::unique_ptr<OcrTextModel> load_text_model(const std::string& path) override;
  std::unique_ptr<OcrProjector> load_projector(const std::string& path, OcrTextModel& model,
                                               std::int32_t threads) override;
  std::unique_ptr<OcrBitmap> make_bitmap(const RgbImage& image) override;

  // The last bitmap handed over.
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::vector<std::uint8_t> last_pixels;

 private:
  FakeScript script_;
  std::mutex mu_;
};

}  // namespace vostrel::ocr::testing

namespace vostrel::ocr::testing {

// The fixture model files: small texts and a table that matches them.
inline constexpr std::string_view kFakeTextModel = "fake text model";
inline constexpr std::string_view kFakeProjector = "fake projector";
ModelTable fake_model_table();

// A fresh directory under the system temp folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Confines the process to the first `n` processors of its affinity mask for
// the object's lifetime (the engine's thread count follows the mask).
class ProcessorLimit {
 public:
  explicit ProcessorLimit(int n);
  ~ProcessorLimit();
  ProcessorLimit(const ProcessorLimit&) = delete;
  ProcessorLimit& operator=(const ProcessorLimit&) = delete;

 private:
  std::vector<unsigned char> saved_;  // a cpu_set_t
};

// Writes both fixture model files into `dir`.
void write_fake_models(const ScratchDir& dir);

// A runtime prepared through prepare_ocr_engine over fixture files, with
// `backend` behind it. `options.ocr` is switched on and `ocr_models` set.
std::shared_ptr<OcrRuntime> fake_runtime(FakeBackend& backend, ExtractOptions& options,
                                         const ScratchDir& dir);

}  // namespace vostrel::ocr::testing
