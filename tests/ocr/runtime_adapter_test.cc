// The real model runtime behind OCR, proved on tiny model files that the
// tests write: verification of real files, loading, recognition of images
// and rendered pages, refusals, concurrency and silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "fake_backend.h"
#include "ocr/document_ocr.h"
#include "ocr/prepare.h"
#include "ocr/quiet_log.h"
#include "ocr/recognise.h"
#include "pdf_engine/png_encode.h"
#include "support/testdata.h"
#include "tiny_gguf.h"

namespace vostrel::ocr {
namespace {

using testing::ScratchDir;

std::string png(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) {
    px[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>((i / 4 % w) * 7 + (i / 4 / w) * seed + i % 4);
  }
  auto bytes = pdf::encode_png(px, w, h, pdf::PngColor::kRgba);
  return bytes.ok() ? *bytes : std::string();
}

bool printable_ascii(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Both tiny files written under the product's names.
struct TinyModels {
  ScratchDir dir;
  std::string text_model = testing::tiny_text_model();
  std::string projector = testing::tiny_projector();
  ModelTable table;

  TinyModels() { write(text_model, projector); }
  // Writes the two files and a table made from the same bytes.
  void write(const std::string& text, const std::string& image) {
    table = testing::table_for(text, image);
    dir.write(table[0].name, text);
    dir.write(table[1].name, image);
  }
  std::string path(size_t row) const { return (dir.path() / table[row].name).string(); }

  Result<std::shared_ptr<OcrRuntime>> prepare(ExtractOptions& options, const ModelTable& t) const {
    options.ocr.ocr = true;
    options.ocr.ocr_models = dir.path().string();
    OcrPrepareEnv env;
    env.table = &t;
    return prepare_ocr_engine_in(options, env);
  }
  Result<std::shared_ptr<OcrRuntime>> prepare(ExtractOptions& options) const {
    return prepare(options, table);
  }
};

class RealRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(builtin_model_backend(), nullptr); }
};

TEST_F(RealRuntime, ANonModelFileFailsToLoadAsTheTextModel) {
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

TEST_F(RealRuntime, TinyFilesVerifyAndLoadWithOneSessionPerAllowedRecognition) {
  TinyModels models;
  EXPECT_LT(models.text_model.size() + models.projector.size(), 1u << 20);
  ExtractOptions options;
  options.ocr.ocr_concurrency = 3;
  auto runtime = models.prepare(options);
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  ASSERT_NE(*runtime, nullptr);
  EXPECT_EQ((*runtime)->engine().session_count(), 3u);
  EXPECT_EQ((*runtime)->engine_id().rfind("paddleocr-vl-1.6-q8:", 0), 0u);
  EXPECT_EQ(options.ocr.ocr_models, models.dir.path().string());
  EXPECT_FALSE(get_thread_log_quiet());
}

// The runtime's compute threads meet at a spinning barrier after every
// operation: on a loaded machine that makes a tiny model slow per token. The
// 4096-token runs therefore prepare their engine on one processor (one
// compute thread, no barrier), and a clock that stands still keeps the time
// limit out of them.
OcrClock frozen_clock() {
  return [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1)); };
}

// Two recognitions of `image` with nothing but the token limit to stop them.
void expect_token_limit_and_same_text_twice(const OcrRuntime& runtime, const std::string& image) {
  const ExtractOptions& options = runtime.options();
  const OcrResult first = ocr_image(runtime, image, 0, options, frozen_clock());
  EXPECT_EQ(first.status, OcrStatus::kFailed);
  EXPECT_EQ(first.error, "ocr_output_limit_exceeded");
  EXPECT_EQ(first.output_tokens, kOcrMaxGeneratedTokens);
  // The prompt's text tokens plus the image's: more than the text alone.
  ASSERT_TRUE(first.input_tokens);
  EXPECT_GT(*first.input_tokens, kOcrPrompt.size() / 2);
  EXPECT_FALSE(first.text.empty());
  EXPECT_LE(first.text.size(), kOcrMaxGeneratedTokens);
  EXPECT_TRUE(printable_ascii(first.text)) << first.text;
  const OcrResult second = ocr_image(runtime, image, 1, options, frozen_clock());
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(second.input_tokens, first.input_tokens);
  EXPECT_EQ(second.output_tokens, first.output_tokens);
  EXPECT_EQ(second.error, first.error);
  EXPECT_FALSE(get_thread_log_quiet());
}

TEST_F(RealRuntime, APngRunsToTheTokenLimitAndGivesTheSameTextTwice) {
  TinyModels models;
  ExtractOptions options;
  auto runtime = [&] {
    testing::ProcessorLimit one(1);
    return models.prepare(options);
  }();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  EXPECT_EQ((*runtime)->engine().threads(), 1);
  expect_token_limit_and_same_text_twice(**runtime, png(200, 120, 3));
}

TEST_F(RealRuntime, ARenderedPdfPageRunsToTheTokenLimitAndGivesTheSameTextTwice) {
  TinyModels models;
  ExtractOptions options;
  options.ocr.ocr_pdf_render = true;
  auto runtime = [&] {
    testing::ProcessorLimit one(1);
    return models.prepare(options);
  }();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  EXPECT_EQ((*runtime)->engine().threads(), 1);
  // The document stage renders the page (and recognises it briefly).
  ExtractOptions brief = options;
  brief.limits.max_output_bytes = 8;
  Document doc;
  doc.format = "pdf";
  Unit page;
  page.id = "page-1";
  page.kind = "page";
  page.index = 1;
  doc.units.push_back(page);
  run_document_ocr(**runtime, doc,
                   vostrel::testing::read_file(vostrel::testing::fixtures_dir() / "ocr/scan2.pdf"),
                   brief);
  ASSERT_EQ(doc.assets.size(), 1u);
  const Asset& rendered = doc.assets[0];
  EXPECT_EQ(rendered.mime_type, "image/png");
  EXPECT_EQ(rendered.height, 1280u);
  ASSERT_TRUE(rendered.ocr);
  EXPECT_EQ(rendered.ocr->error, "ocr_output_limit_exceeded");
  EXPECT_FALSE(rendered.ocr->text.empty());
  expect_token_limit_and_same_text_twice(**runtime, rendered.bytes);
}

TEST_F(RealRuntime, WorkersSharingSessionsGetEachImageItsOwnResult) {
  TinyModels models;
  ExtractOptions options;
  options.ocr.ocr_concurrency = 2;
  options.limits.max_output_bytes = 48;
  // One compute thread per recognition, so that the workers run side by
  // side instead of spinning against each other.
  auto runtime = [&] {
    testing::ProcessorLimit one(1);
    return models.prepare(options);
  }();
  ASSERT_TRUE(runtime.ok()) << runtime.error().message();
  std::vector<std::string> images;
  for (uint32_t seed = 1; seed <= 4; ++seed) images.push_back(png(64 + seed * 30, 90, seed));
  std::vector<std::string> alone;
  for (const std::string& image : images) {
    const OcrResult r = ocr_image(**runtime, image, 0, options);
    EXPECT_EQ(r.error, "ocr_output_limit_exceeded");
    EXPECT_FALSE(r.text.empty());
    alone.push_back(r.text);
  }
  // Different images read differently, so a swapped result would show.
  EXPECT_EQ(std::set<std::string>(alone.begin(), alone.end()).size(), images.size());

  constexpr size_t kWorkers = 4;
  constexpr size_t kRounds = 2;
  std::vector<std::vector<std::string>> seen(kWorkers);
  std::vector<std::thread> workers;
  for (size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (size_t round = 0; round < kRounds; ++round) {
        const std::string& image = images[(w + round) % images.size()];
        seen[w].push_back(ocr_image(**runtime, image, 0, options).text);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (size_t w = 0; w < kWorkers; ++w) {
    for (size_t round = 0; round < kRounds; ++round)
      EXPECT_EQ(seen[w][round], alone[(w + round) % images.size()]) << w << "/" << round;
  }
}

enum class Damage { kOneByteChanged, kOneByteShort };

struct DamageCase {
  size_t row;
  Damage damage;
  std::string_view check;
};

class DamagedFile : public RealRuntime, public ::testing::WithParamInterface<DamageCase> {};

// The changed byte is in the file's magic, so a load that came first would
// fail with the load message instead.
TEST_P(DamagedFile, FailsVerificationNamingTheFileBeforeLoading) {
  TinyModels models;
  const ModelTable good = models.table;
  std::string text = models.text_model;
  std::string image = models.projector;
  std::string& victim = GetParam().row == 0 ? text : image;
  if (GetParam().damage == Damage::kOneByteChanged)
    victim[3] = 'X';
  else
    victim.pop_back();
  models.write(text, image);
  ExtractOptions options;
  auto runtime = models.prepare(options, good);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().message(),
            std::string(GetParam().check) + models.path(GetParam().row) +
                ". PaddleOCR-VL 1.6 Q8 모델 패키지를 다시 설치하세요");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(DamageCase{0, Damage::kOneByteChanged, "OCR 모델 SHA-256 불일치: "},
                      DamageCase{1, Damage::kOneByteChanged, "OCR 모델 SHA-256 불일치: "},
                      DamageCase{0, Damage::kOneByteShort, "OCR 모델 크기 불일치: "},
                      DamageCase{1, Damage::kOneByteShort, "OCR 모델 크기 불일치: "}));

struct LoadCase {
  const char* name;
  std::string (*text)();
  std::string (*image)();
  std::string_view message;
};

std::string half(std::string s) { return s.substr(0, s.size() / 2); }

class UnloadableFile : public RealRuntime, public ::testing::WithParamInterface<LoadCase> {};

// The table matches the files as written, so only loading can refuse them.
TEST_P(UnloadableFile, VerifiesButFailsToLoadWithItsMessage) {
  TinyModels models;
  models.write(GetParam().text(), GetParam().image());
  ExtractOptions options;
  auto runtime = models.prepare(options);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().message(), GetParam().message);
  EXPECT_FALSE(get_thread_log_quiet());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnloadableFile,
    ::testing::Values(
        LoadCase{"TruncatedTextModel", [] { return half(testing::tiny_text_model()); },
                 testing::tiny_projector, kTextModelLoadFailed},
        LoadCase{"TruncatedProjector", [] { return testing::tiny_text_model(); },
                 [] { return half(testing::tiny_projector()); }, kProjectorLoadFailed},
        LoadCase{"TextModelOfAnotherArchitecture", [] { return testing::tiny_text_model("llama"); },
                 testing::tiny_projector, "OCR 모델 architecture가 paddleocr가 아닙니다"},
        LoadCase{"TextModelAsProjector", [] { return testing::tiny_text_model(); },
                 [] { return testing::tiny_text_model(); }, kProjectorLoadFailed}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Everything written to standard error while `f` runs.
template <class F>
std::string stderr_of(F&& f) {
  std::fflush(stderr);
  char path[] = "/tmp/vostrel-ocr-stderr-XXXXXX";
  const int capture = ::mkstemp(path);
  const int saved = ::dup(2);
  ::dup2(capture, 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(capture);
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return out;
}

TEST_F(RealRuntime, QuietLoggingKeepsTheRuntimeSilentAndOnlyWhileOn) {
  TinyModels models;
  ExtractOptions options;
  options.limits.max_output_bytes = 16;
  options.ocr.ocr_concurrency = 2;
  const std::string quiet = stderr_of([&] {
    auto runtime = models.prepare(options);
    ASSERT_TRUE(runtime.ok()) << runtime.error().message();
    const OcrResult r = ocr_image(**runtime, png(50, 40, 5), 0, options);
    EXPECT_EQ(r.error, "ocr_output_limit_exceeded");
  });
  EXPECT_EQ(quiet, "");
  // The same runtime talks when the switch is off, so the capture above
  // would have seen it.
  const std::string loud = stderr_of([&] {
    EXPECT_NE(builtin_model_backend()->load_text_model(models.path(0)), nullptr);
  });
  EXPECT_NE(loud, "");
}

// The commands' own preparation, with the product's table: files of the
// right names that are no published model say which file failed which check.
TEST_F(RealRuntime, UnverifiedFilesNameTheFileAndTheFailedCheck) {
  TinyModels models;
  ExtractOptions options;
  options.ocr.ocr = true;
  options.ocr.ocr_models = models.dir.path().string();
  std::vector<std::string> warnings;
  auto runtime =
      prepare_ocr_engine(options, [&](std::string_view w) { warnings.emplace_back(w); });
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().message(),
            "OCR 모델 크기 불일치: " + models.path(0) +
                ". PaddleOCR-VL 1.6 Q8 모델 패키지를 다시 설치하세요");
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace vostrel::ocr
