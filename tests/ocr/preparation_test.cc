// Model discovery, verification and loading, against fixture files and the
// scripted backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "ocr/prepare.h"
#include "ocr/quiet_log.h"

namespace vostrel::ocr {
namespace {

using testing::FakeBackend;
using testing::FakeScript;
using testing::ScratchDir;

// Both names must match the model table, since the table decides which files are looked for,
// verified and listed in the warnings. In the fixture table entry 0 is the text model and entry 1
// the projector.
constexpr std::string_view kTextName = "PaddleOCR-VL-1.6-Q8_0.gguf";
constexpr std::string_view kProjectorName = "PaddleOCR-VL-1.6-mmproj-Q8_0.gguf";

// The baseline that passes the processor check. The feature test starts from it and clears one
// flag at a time, so a refusal can be put down to that flag alone.
CpuFeatures all_features() {
  CpuFeatures f;
  f.avx2 = f.fma = f.f16c = f.bmi2 = f.sse42 = true;
  return f;
}

// What one preparation gave back: the runtime or error, and the warnings in the order they were
// raised. A null runtime inside an ok result means that OCR was switched off, not that preparation
// failed.
struct Prepared {
  Result<std::shared_ptr<OcrRuntime>> runtime;
  std::vector<std::string> warnings;
};

// Runs prepare_ocr_engine_in with each outside dependency passed in. `options` is taken by
// reference because preparation may change it, and several tests look at `options.ocr.ocr`
// afterwards. The warning callback writes into `out`, which outlives the call.
Prepared prepare(ExtractOptions& options, FakeBackend* backend, const ModelTable& table,
                 std::function<CpuFeatures()> cpu = all_features) {
  Prepared out{std::shared_ptr<OcrRuntime>(), {}};
  OcrPrepareEnv env;
  env.table = &table;
  env.backend = backend;
  env.cpu_features = std::move(cpu);
  env.warn = [&](std::string_view w) { out.warnings.emplace_back(w); };
  out.runtime = prepare_ocr_engine_in(options, env);
  return out;
}

// Names the model directory outright, so the working directory and the executable's path play no
// part in tests built on this; those go through `discover` instead.
ExtractOptions ocr_on(const ScratchDir& dir) {
  ExtractOptions options;
  options.ocr.ocr = true;
  options.ocr.ocr_models = dir.path().string();
  return options;
}

// The key ends up in the engine id, so its spelling must stay stable. The order is assets,
// concurrency, 1280, empty units, unit list, notes, PDF rendering; no option set here changes the
// third field. An absent list prints None and an empty one Some([]), so the two give different
// keys.
TEST(OcrOptionsKey, SevenFieldsInOrder) {
  OcrOptions o;
  EXPECT_EQ(ocr_options_key(o), "0:1:1280:false:None:true:false");
  o.ocr_max_assets = 3;
  o.ocr_concurrency = 2;
  o.ocr_empty_units = true;
  o.ocr_unit_indices = std::vector<uint64_t>{2, 9};
  o.ocr_include_notes = false;
  o.ocr_pdf_render = true;
  EXPECT_EQ(ocr_options_key(o), "3:2:1280:true:Some([2, 9]):false:true");
  o.ocr_unit_indices = std::vector<uint64_t>{};
  EXPECT_EQ(ocr_options_key(o), "3:2:1280:true:Some([]):false:true");
}

// `set` zeroes one budget in otherwise default options, `ocr` says whether OCR is asked for, and
// `refused` whether that zero must end preparation.
struct BudgetCase {
  const char* name;
  void (*set)(ExtractOptions&);
  bool ocr;
  bool refused;
};

class BudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// The model directory does not exist, yet the refused cases expect exactly kZeroBudget: budgets
// are checked before models are looked for. The accepted case has OCR off, so the bad directory
// does no harm there.
TEST_P(BudgetTest, ZeroBudgetsAreRefused) {
  ExtractOptions options;
  options.ocr.ocr = GetParam().ocr;
  options.ocr.ocr_models = "/nonexistent/models";
  GetParam().set(options);
  Prepared p = prepare(options, nullptr, builtin_model_table());
  if (GetParam().refused) {
    ASSERT_FALSE(p.runtime.ok());
    EXPECT_EQ(p.runtime.error().message(), kZeroBudget);
  } else {
    EXPECT_TRUE(p.runtime.ok()) << p.runtime.error().message();
  }
}

// The input budget is refused even with OCR off, so the general limits do not depend on the
// switch. Zero concurrency is the exception: it is an error with OCR on and ignored with OCR off.
INSTANTIATE_TEST_SUITE_P(
    Budgets, BudgetTest,
    ::testing::Values(
        BudgetCase{"input", [](ExtractOptions& o) { o.limits.max_input_bytes = 0; }, false, true},
        BudgetCase{"expanded", [](ExtractOptions& o) { o.limits.max_expanded_bytes = 0; }, true,
                   true},
        BudgetCase{"blocks", [](ExtractOptions& o) { o.limits.max_blocks = 0; }, true, true},
        BudgetCase{"assets", [](ExtractOptions& o) { o.limits.max_assets = 0; }, true, true},
        BudgetCase{"asset_bytes", [](ExtractOptions& o) { o.limits.max_asset_bytes = 0; }, true,
                   true},
        BudgetCase{"pixels", [](ExtractOptions& o) { o.limits.max_image_pixels = 0; }, true, true},
        BudgetCase{"output", [](ExtractOptions& o) { o.limits.max_output_bytes = 0; }, true, true},
        BudgetCase{"concurrency_on", [](ExtractOptions& o) { o.ocr.ocr_concurrency = 0; }, true,
                   true},
        BudgetCase{"concurrency_off", [](ExtractOptions& o) { o.ocr.ocr_concurrency = 0; }, false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Preparation without `ocr_models`, the working directory and the
// executable's path standing in; returns the warnings.
std::vector<std::string> discover(const std::filesystem::path& cwd,
                                  const std::filesystem::path& exe, ExtractOptions& options) {
  // `ocr_models` is left unset on purpose, since that is what makes preparation try the `models`
  // directories beside the two given paths.
  options.ocr.ocr = true;
  std::vector<std::string> warnings;
  OcrPrepareEnv env;
  // No backend is needed, because the callers leave at least one model file out of every candidate
  // directory and preparation ends before it would load anything.
  env.backend = nullptr;
  env.current_directory = [&]() -> Result<std::filesystem::path> { return cwd; };
  env.executable_path = [&]() -> Result<std::filesystem::path> { return exe; };
  env.warn = [&](std::string_view w) { warnings.emplace_back(w); };
  auto runtime = prepare_ocr_engine_in(options, env);
  EXPECT_TRUE(runtime.ok());
  // Missing models are not an error: the result is ok and holds a null runtime. The guard keeps a
  // failed result from being dereferenced.
  if (runtime.ok()) {
    EXPECT_EQ(*runtime, nullptr);
  }
  return warnings;
}

// The first candidate holds the text model, so only the projector is listed for it; the second has
// no `models` directory at all, so both names are listed. One file present is not enough. The
// file's content is irrelevant here, as presence is judged before size or digest.
TEST(ModelDiscovery, WarningNamesBothCandidatesAndSwitchesOcrOff) {
  ScratchDir cwd, exe_dir;
  std::filesystem::create_directory(cwd.path() / "models");
  cwd.write("models/" + std::string(kTextName), "x");
  ExtractOptions options;
  const std::vector<std::string> warnings =
      discover(cwd.path(), exe_dir.path() / "vostrel", options);
  EXPECT_FALSE(options.ocr.ocr);
  // The directory option stays unset: a candidate that failed is not left behind in the caller's
  // options.
  EXPECT_FALSE(options.ocr.ocr_models);
  ASSERT_EQ(warnings.size(), 1u);
  const std::string first = (cwd.path() / "models").string(),
                    second = (exe_dir.path() / "models").string();
  EXPECT_EQ(warnings[0],
            "경고: OCR 모델 파일을 다음 디렉토리에서 찾지 못했습니다: " + first +
                " (누락: PaddleOCR-VL-1.6-mmproj-Q8_0.gguf); " + second +
                " (누락: PaddleOCR-VL-1.6-Q8_0.gguf, PaddleOCR-VL-1.6-mmproj-Q8_0.gguf). "
                "OCR=false로 전환하여 추출을 계속합니다. 모델을 별도로 설치한 뒤 "
                "ocr_models/--ocr-models로 디렉토리를 지정하세요.");
}

// Here both candidates come out as the same `models` path. The warning puts "; " between
// candidates, so its absence shows that the directory was listed once.
TEST(ModelDiscovery, ExecutableBesideTheWorkingDirectoryIsTriedOnce) {
  ScratchDir cwd;
  ExtractOptions options;
  const std::vector<std::string> warnings = discover(cwd.path(), cwd.path() / "vostrel", options);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("; "), std::string::npos) << warnings[0];
}

// The callback reports a processor without the needed features, which would end preparation with
// kCpuUnsupported if it were consulted first. An ok result with a warning about the projector
// proves the order: a machine that merely lacks the models continues without OCR and gets no hard
// error.
TEST(ModelDiscovery, MissingModelsAreFoundBeforeTheProcessorIsAsked) {
  ScratchDir dir;
  dir.write(std::string(kTextName), "x");
  ExtractOptions options = ocr_on(dir);
  FakeBackend backend(FakeScript{});
  Prepared p =
      prepare(options, &backend, testing::fake_model_table(), [] { return CpuFeatures{}; });
  ASSERT_TRUE(p.runtime.ok());
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_NE(p.warnings[0].find(dir.path().string() + " (누락: PaddleOCR-VL-1.6-mmproj-Q8_0.gguf)"),
            std::string::npos);
  EXPECT_FALSE(options.ocr.ocr);
}

// Presence means a regular file after links are followed. The directory bearing the text model's
// name is reported missing, while the link to a real file elsewhere counts, so models may be
// linked into place.
TEST(ModelDiscovery, DirectoryNamedLikeAModelIsMissingAndALinkIsPresent) {
  ScratchDir dir, elsewhere;
  std::filesystem::create_directory(dir.path() / std::string(kTextName));
  elsewhere.write("real", "x");
  std::filesystem::create_symlink(elsewhere.path() / "real",
                                  dir.path() / std::string(kProjectorName));
  auto missing = missing_model_files(dir.path(), builtin_model_table());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, std::vector<std::string>{std::string(kTextName)});
}

// Only "not found" counts as a missing file; other lookup errors are returned, so that a wrong
// path is not mistaken for models that were not installed. The comparison covers just the start of
// the message, because the rest is the system's own error text.
TEST(ModelDiscovery, MetadataErrorOtherThanNotFoundEndsPreparation) {
  ScratchDir dir;
  dir.write("plain", "x");  // a file where a directory is expected: ENOTDIR
  auto missing = missing_model_files(dir.path() / "plain", builtin_model_table());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind(
                "OCR 모델 디렉토리 " + (dir.path() / "plain").string() + " 확인: ", 0),
            0u)
      << missing.error().message();
}

// The fixture files are valid, so the processor is the only possible cause of the refusal. Zero
// text loads show that the check comes before the backend is asked to load a model.
TEST(ModelVerification, ProcessorWithoutOneFeatureIsRefused) {
  ScratchDir dir;
  testing::write_fake_models(dir);
  for (int missing = 0; missing < 5; ++missing) {
    ExtractOptions options = ocr_on(dir);
    FakeBackend backend(FakeScript{});
    Prepared p = prepare(options, &backend, testing::fake_model_table(), [missing] {
      CpuFeatures f = all_features();
      // Pointers to the five flags let the loop index pick the one to clear: turn 0 clears avx2,
      // turn 4 clears sse42. A newly required feature needs an entry here and a higher loop bound.
      bool* flags[] = {&f.avx2, &f.fma, &f.f16c, &f.bmi2, &f.sse42};
      *flags[missing] = false;
      return f;
    });
    ASSERT_FALSE(p.runtime.ok());
    EXPECT_EQ(p.runtime.error().message(), kCpuUnsupported);
    EXPECT_EQ(backend.text_loads, 0);
  }
}

TEST(ModelVerification, HugeSparseFileFailsTheSizeCheckWithoutBeingRead) {
  ScratchDir dir;
  testing::write_fake_models(dir);
  const std::filesystem::path big = dir.path() / std::string(kTextName);
  // Growing the file leaves a hole, so its 21474836480 bytes take up next to no disk space. The
  // size no longer matches the table, and preparation must stop there, before hashing.
  std::filesystem::resize_file(big, 20ull << 30);
  ExtractOptions options = ocr_on(dir);
  FakeBackend backend(FakeScript{});
  const auto start = std::chrono::steady_clock::now();
  Prepared p = prepare(options, &backend, testing::fake_model_table());
  ASSERT_FALSE(p.runtime.ok());
  EXPECT_EQ(p.runtime.error().message(), "OCR 모델 크기 불일치: " + big.string() +
                                             ". PaddleOCR-VL 1.6 Q8 모델 패키지를 다시 설치하세요");
  // Hashing 20 GB would take many seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The replacement differs in its last letter only and is as long as the original, so the size
// check passes and the digest check has to catch it.
TEST(ModelVerification, OneChangedByteFailsTheDigest) {
  ScratchDir dir;
  testing::write_fake_models(dir);
  dir.write(std::string(kProjectorName), "fake projectoR");
  ExtractOptions options = ocr_on(dir);
  FakeBackend backend(FakeScript{});
  Prepared p = prepare(options, &backend, testing::fake_model_table());
  ASSERT_FALSE(p.runtime.ok());
  EXPECT_EQ(p.runtime.error().message(),
            "OCR 모델 SHA-256 불일치: " + (dir.path() / std::string(kProjectorName)).string() +
                ". PaddleOCR-VL 1.6 Q8 모델 패키지를 다시 설치하세요");
}

// The id is a 20 character prefix, a digest of 64 characters and then a colon with the options
// key. The first 84 characters therefore identify the models and the rest the options, which the
// cuts at 84 below rely on.
TEST(ModelVerification, EngineIdFollowsFileBytesNamesAndOptions) {
  ScratchDir dir;
  ExtractOptions options;
  FakeBackend backend(FakeScript{});
  auto runtime = testing::fake_runtime(backend, options, dir);
  ASSERT_NE(runtime, nullptr);
  const std::string id = runtime->engine_id();
  EXPECT_EQ(id.rfind("paddleocr-vl-1.6-q8:", 0), 0u);
  EXPECT_EQ(id.substr(20 + 64), ":0:1:1280:false:None:true:false");
  EXPECT_EQ(options.ocr.ocr_models, dir.path().string());
  EXPECT_TRUE(options.ocr.ocr);
  EXPECT_EQ(runtime->identity(), id);

  // One changed byte of the text model (table updated to match).
  ModelTable table = testing::fake_model_table();
  // The new text keeps the old length, so only the digest in the table must change. Without that
  // change preparation would stop at the SHA-256 check and no second id could be compared.
  dir.write(std::string(kTextName), "fake text modeL");
  table[0].sha256 = "00a171997e3b054825fb9a12d03ed98b0f053a8a042162dcdf2407166b170d82";
  ExtractOptions again = ocr_on(dir);
  Prepared p = prepare(again, &backend, table);
  ASSERT_TRUE(p.runtime.ok()) << p.runtime.error().message();
  EXPECT_NE((*p.runtime)->engine_id(), id);

  // A different file name with the same bytes.
  testing::write_fake_models(dir);
  // The fixture files were written again first, so the text model is back to its original bytes.
  // Size and digest of the renamed entry still hold, which leaves the name as the only difference,
  // and it must change the model part of the id.
  ModelTable renamed = testing::fake_model_table();
  renamed[1].name = "other-mmproj.gguf";
  dir.write("other-mmproj.gguf", testing::kFakeProjector);
  ExtractOptions third = ocr_on(dir);
  Prepared q = prepare(third, &backend, renamed);
  ASSERT_TRUE(q.runtime.ok());
  EXPECT_NE((*q.runtime)->engine_id().substr(0, 84), id.substr(0, 84));

  // A key field.
  ExtractOptions fourth = ocr_on(dir);
  // An option must alter the tail and leave the model part alone: the first 84 characters stay
  // equal while the whole ids differ.
  fourth.ocr.ocr_pdf_render = true;
  Prepared r = prepare(fourth, &backend, testing::fake_model_table());
  ASSERT_TRUE(r.runtime.ok());
  EXPECT_EQ((*r.runtime)->engine_id().substr(0, 84), id.substr(0, 84));
  EXPECT_NE((*r.runtime)->engine_id(), id);
}

// `script` spoils one thing in a script that otherwise loads, and `error` is the full message
// expected, so each row pins one loading step.
struct LoadCase {
  const char* name;
  void (*script)(FakeScript&);
  const char* error;
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

// The last check matters as much as the message: loading may silence this thread's log, and a
// failure on the way out must not leave it silenced for later work.
TEST_P(LoadTest, LoadingFailuresEndPreparation) {
  ScratchDir dir;
  testing::write_fake_models(dir);
  FakeScript script;
  GetParam().script(script);
  FakeBackend backend(script);
  ExtractOptions options = ocr_on(dir);
  Prepared p = prepare(options, &backend, testing::fake_model_table());
  ASSERT_FALSE(p.runtime.ok());
  EXPECT_EQ(p.runtime.error().message(), GetParam().error);
  EXPECT_FALSE(get_thread_log_quiet());
}

// "paddleocr2" shows that the architecture is compared whole and not by its beginning. The
// template row keeps the sentence marker but drops the user part, so the marker alone is not
// accepted. The decoder row fails already in preparation, because a probe context is tried there.
INSTANTIATE_TEST_SUITE_P(
    Load, LoadTest,
    ::testing::Values(
        LoadCase{"init", [](FakeScript& s) { s.init_failure = "BackendAlreadyInitialized"; },
                 "OCR 런타임 초기화 실패: BackendAlreadyInitialized"},
        LoadCase{"text_model", [](FakeScript& s) { s.text_model_loads = false; },
                 "PaddleOCR-VL 1.6 Q8 텍스트 모델 로드 실패"},
        LoadCase{"architecture_prefix", [](FakeScript& s) { s.architecture = "paddleocr2"; },
                 "OCR 모델 architecture가 paddleocr가 아닙니다"},
        LoadCase{"no_template", [](FakeScript& s) { s.chat_template.reset(); },
                 "OCR 모델 chat template 누락"},
        LoadCase{"template_without_user",
                 [](FakeScript& s) { s.chat_template = "<|begin_of_sentence|>Assistant:"; },
                 "PaddleOCR-VL 1.6 chat template가 아닙니다"},
        LoadCase{"projector", [](FakeScript& s) { s.projector_loads = false; },
                 "PaddleOCR-VL 1.6 Q8 이미지 모델 로드 실패"},
        LoadCase{"vision", [](FakeScript& s) { s.vision = false; },
                 "OCR 이미지 모델이 vision을 지원하지 않습니다"},
        LoadCase{"decoder", [](FakeScript& s) { s.decoder_fails = true; },
                 "OCR decoder 준비 실패"}),
    [](const auto& info) { return std::string(info.param.name); });

// Concurrency 3 gives three projectors, one for each session, while all sessions share a single
// text model. The thread count stays within 1 to 4 whatever machine runs the test.
TEST(ModelLoading, OneProjectorSessionPerAllowedRecognition) {
  ScratchDir dir;
  FakeBackend backend(FakeScript{});
  ExtractOptions options;
  options.ocr.ocr_concurrency = 3;
  auto runtime = testing::fake_runtime(backend, options, dir);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(backend.projector_loads, 3);
  EXPECT_EQ(backend.text_loads, 1);
  EXPECT_EQ(runtime->engine().session_count(), 3u);
  EXPECT_EQ(backend.decoders, 1);  // the probe, freed at once
  EXPECT_GE(runtime->engine().threads(), 1);
  EXPECT_LE(runtime->engine().threads(), 4);
  EXPECT_EQ(runtime->engine().prompt().size(), 54u);
  // The backend cell is filled once however often it is asked.
  ExtractOptions again;
  ScratchDir other;
  ASSERT_NE(testing::fake_runtime(backend, again, other), nullptr);
  EXPECT_EQ(backend.init_calls, 1);
}

// The limit covers preparation only and is lifted before the checks. Reading 1 afterwards means
// that the count was fixed while the runtime was prepared and does not follow later changes of the
// mask.
TEST(ModelLoading, ComputeThreadsFollowTheProcessorsTheProcessMayUse) {
  ScratchDir dir;
  FakeBackend backend(FakeScript{});
  ExtractOptions options;
  std::shared_ptr<OcrRuntime> runtime;
  {
    testing::ProcessorLimit one(1);
    runtime = testing::fake_runtime(backend, options, dir);
  }
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->engine().threads(), 1);
}

// A scope puts back the value it found. The flag is lowered by hand inside `outer`, so `inner`
// finds false, raises it to true and returns it to false; `outer` then restores the false from
// before it.
TEST(QuietLog, SetReturnsThePreviousValueAndScopesRestore) {
  EXPECT_FALSE(get_thread_log_quiet());
  {
    QuietLogScope outer;
    EXPECT_TRUE(get_thread_log_quiet());
    EXPECT_TRUE(set_thread_log_quiet(false));
    {
      QuietLogScope inner;
      EXPECT_TRUE(get_thread_log_quiet());
    }
    EXPECT_FALSE(get_thread_log_quiet());
  }
  EXPECT_FALSE(get_thread_log_quiet());
}

}  // namespace
}  // namespace vostrel::ocr
