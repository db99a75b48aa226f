/*
 * Stands in for a real OCR engine, with each answer and failure taken from a FakeScript.
 * FakeBackend hands out text models and projectors, and a text model hands out decoders; they all
 * refer back to the backend's script, so the backend must outlive them. The second half sets up
 * the surroundings: a scratch directory with small model files, a matching model table and a limit
 * on processors. fake_runtime joins the two halves into a prepared runtime.
 */
#include "fake_backend.h"

#include <stdexcept>

namespace vostrel::ocr::testing {

namespace {

// Other tokens are positions in the script's pieces, so a negative value cannot collide with one.
constexpr std::int32_t kEndToken = -1;

class FakeBitmap final : public OcrBitmap {};

class FakeChunks final : public OcrPromptChunks {
 public:
  FakeChunks(std::uint64_t t, std::int64_t p) : tokens_(t), positions_(p) {}
  std::uint64_t token_count() const override { return tokens_; }
  std::int64_t position_count() const override { return positions_; }

 private:
  std::uint64_t tokens_;
  std::int64_t positions_;
};

// Plays the pieces back in order. step_ moves in token_piece alone, so the calls must run sample,
// token_piece, decode. With two pieces, sample gives 0, then 1, then the end token.
class FakeDecoder final : public OcrDecoder {
 public:
  explicit FakeDecoder(const FakeScript& s) : s_(s) {}
  std::int32_t sample() override {
    // Time passes on the script's clock, not in reality, by ms_per_step for each sampled token.
    if (s_.clock && s_.ms_per_step) s_.clock->advance(s_.ms_per_step);
    if (s_.endless) return 0;
    return step_ < s_.pieces.size() ? static_cast<std::int32_t>(step_) : kEndToken;
  }
  bool is_end_of_generation(std::int32_t token) override { return token == kEndToken; }
  std::optional<std::string> token_piece(std::int32_t token) override {
    // The step is counted even when the piece then fails; the failure is compared with the number
    // before the increment.
    const std::size_t step = step_++;
    if (s_.piece_fails_at && *s_.piece_fails_at == step) return std::nullopt;
    // Must come before the lookup below, because an endless script may have no pieces to index.
    if (s_.endless) return std::string("x");
    return s_.pieces[static_cast<std::size_t>(token)];
  }
  bool decode(std::int32_t, std::int64_t) override {
    // token_piece has already moved step_ on, hence the + 1: a decode_fails_at of 0 fails the
    // decode that follows the first piece.
    return !(s_.decode_fails_at && *s_.decode_fails_at + 1 == step_);
  }

 private:
  const FakeScript& s_;
  std::size_t step_ = 0;
};

class FakeTextModel final : public OcrTextModel {
 public:
  FakeTextModel(const FakeScript& s, std::atomic<int>& decoders) : s_(s), decoders_(decoders) {}
  Result<std::string> metadata(std::string_view key) override {
    if (key != "general.architecture") return make_error("no such key");
    return s_.architecture;
  }
  std::optional<std::string> chat_template() override { return s_.chat_template; }
  std::unique_ptr<OcrDecoder> new_decoder(std::int32_t) override {
    // Counted before the scripted failure, so the counter shows attempts and not successes.
    ++decoders_;
    if (s_.decoder_fails) return nullptr;
    return std::make_unique<FakeDecoder>(s_);
  }

 private:
  const FakeScript& s_;
  std::atomic<int>& decoders_;
};

class FakeProjector final : public OcrProjector {
 public:
  FakeProjector(const FakeScript& s, int number) : s_(s), number_(number) {}
  bool supports_vision() override { return s_.vision; }
  std::unique_ptr<OcrPromptChunks> tokenize(std::string_view, OcrBitmap&) override {
    if (s_.tokenize_fails) return nullptr;
    return std::make_unique<FakeChunks>(s_.tokens, s_.positions);
  }
  std::optional<std::int64_t> evaluate(OcrDecoder&, OcrPromptChunks& chunks) override {
    // The hook runs first, so it sees the projector's number even when the evaluation then throws
    // or fails.
    if (s_.on_evaluate) s_.on_evaluate(number_);
    if (s_.evaluate_throws) throw std::runtime_error("model crashed");
    if (s_.evaluate_fails) return std::nullopt;
    return chunks.position_count();
  }

 private:
  const FakeScript& s_;
  int number_;
};

}  // namespace

std::unique_ptr<OcrTextModel> FakeBackend::load_text_model(const std::string& path) {
  ++text_loads;
  {
    // The lock guards the list of paths. The path is recorded before the scripted failure, so
    // failed loads appear in it too.
    std::lock_guard<std::mutex> lock(mu_);
    loaded_paths.push_back(path);
  }
  if (!script_.text_model_loads) return nullptr;
  return std::make_unique<FakeTextModel>(script_, decoders);
}

std::unique_ptr<OcrProjector> FakeBackend::load_projector(const std::string& path, OcrTextModel&,
                                                          std::int32_t) {
  // The old value becomes the projector's number, so the first one loaded is 0.
  const int number = projector_loads++;
  {
    std::lock_guard<std::mutex> lock(mu_);
    loaded_paths.push_back(path);
  }
  if (!script_.projector_loads) return nullptr;
  return std::make_unique<FakeProjector>(script_, number);
}

std::unique_ptr<OcrBitmap> FakeBackend::make_bitmap(const RgbImage& image) {
  ++bitmaps;
  // Size and pixels are stored under one lock so that they belong to the same image; a later
  // bitmap replaces them.
  std::lock_guard<std::mutex> lock(mu_);
  last_width = image.width;
  last_height = image.height;
  last_pixels = image.pixels;
  return std::make_unique<FakeBitmap>();
}

}  // namespace vostrel::ocr::testing

#include <sched.h>

#include <cstring>
#include <fstream>
#include <random>

namespace vostrel::ocr::testing {

// The file names must equal those in write_fake_models, and the sizes follow the constants written
// there.
ModelTable fake_model_table() {
  return {ModelFile{"PaddleOCR-VL-1.6-Q8_0.gguf", kFakeTextModel.size(),
                    "97bbbc1b213ab84f6814f4c5222c2c37f0f33be70b2c91d1a860bc98282235ad"},
          ModelFile{"PaddleOCR-VL-1.6-mmproj-Q8_0.gguf", kFakeProjector.size(),
                    "fcef0dae3486e2627e37efbd4abaf1fbc9e33d2ca54c5fd033cf7161bdb768ca"}};
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  // create_directory returns false when the path already exists, so another number is drawn until
  // the directory is newly made and belongs to this object alone.
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("vostrel-ocr-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Restricts the calling thread to the first n processors it may already use: with 2, 3 and 5
// allowed and n = 2, it keeps 2 and 3. n must be at least 1, as the kernel rejects an empty set.
ProcessorLimit::ProcessorLimit(int n) : saved_(sizeof(cpu_set_t)) {
  cpu_set_t current;
  CPU_ZERO(&current);
  if (::sched_getaffinity(0, sizeof current, &current) != 0) return;
  std::memcpy(saved_.data(), &current, sizeof current);
  cpu_set_t limited;
  CPU_ZERO(&limited);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < n; ++cpu) {
    if (!CPU_ISSET(cpu, &current)) continue;
    CPU_SET(cpu, &limited);
    ++kept;
  }
  ::sched_setaffinity(0, sizeof limited, &limited);
}

ProcessorLimit::~ProcessorLimit() {
  cpu_set_t saved;
  std::memcpy(&saved, saved_.data(), sizeof saved);
  // An empty saved set means the constructor could not read the old one, so there is nothing to
  // restore.
  if (CPU_COUNT(&saved) > 0) ::sched_setaffinity(0, sizeof saved, &saved);
}

void write_fake_models(const ScratchDir& dir) {
  dir.write("PaddleOCR-VL-1.6-Q8_0.gguf", kFakeTextModel);
  dir.write("PaddleOCR-VL-1.6-mmproj-Q8_0.gguf", kFakeProjector);
}

std::shared_ptr<OcrRuntime> fake_runtime(FakeBackend& backend, ExtractOptions& options,
                                         const ScratchDir& dir) {
  // The files must exist before the engine is prepared from this directory.
  write_fake_models(dir);
  // The environment holds just a pointer to the table, so a static keeps it valid after this
  // function returns.
  static const ModelTable table = fake_model_table();
  OcrPrepareEnv env;
  env.table = &table;
  env.backend = &backend;
  // Fixed features make the preparation independent of the processor that runs the tests.
  env.cpu_features = [] {
    CpuFeatures f;
    f.avx2 = f.fma = f.f16c = f.bmi2 = f.sse42 = true;
    return f;
  };
  // These settings go into the caller's own options, so later runs with them use the same values.
  options.ocr.ocr = true;
  options.ocr.ocr_models = dir.path().string();
  auto runtime = prepare_ocr_engine_in(options, env);
  if (!runtime.ok()) return nullptr;
  return *runtime;
}

}  // namespace vostrel::ocr::testing
