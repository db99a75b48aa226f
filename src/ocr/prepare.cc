/*
 * Turns a run's options into a shared OCR runtime, or switches OCR off in those options and
 * returns none. Control passes through the unit and budget checks, the search for a model
 * directory, the CPU probe, the hashing of both model files and finally the loading through the
 * backend. Loading relies on the hashing having passed, so that order must stay. The hashing pass
 * also feeds one fingerprint across both files, which joins the options key to form the engine id.
 */
#include "ocr/prepare.h"

#include <fcntl.h>
#include <sched.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "ocr/quiet_log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "util/blake3.h"
#include "util/bytes.h"
#include "util/utf8.h"

namespace vostrel::ocr {

namespace {

constexpr std::string_view kModelsMissingWarning =
    "경고: OCR 모델 파일을 다음 디렉토리에서 찾지 못했습니다: {}. OCR=false로 전환하여 추출을 "
    "계속합니다. "
    "모델을 별도로 설치한 뒤 ocr_models/--ocr-models로 디렉토리를 지정하세요.";
constexpr std::string_view kReinstall = ". PaddleOCR-VL 1.6 Q8 모델 패키지를 다시 설치하세요";
constexpr int32_t kMaxComputeThreads = 4;

// Replaces the one "{}" of `pattern`.
std::string fill(std::string_view pattern, std::string_view value) {
  // The pattern must hold a "{}". For "a {} b" it is found at 2 and the tail starts at 4; the
  // value is not scanned, so braces in a path stay as they are.
  const size_t at = pattern.find("{}");
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

Error system_error_value(int code) { return platform::SystemError{code}.to_error(); }

// The concurrency counts only with OCR on, where 0 would leave the engine without a session; the
// other limits apply to extraction as a whole.
Result<void> check_budgets(const ExtractOptions& options) {
  const Limits& l = options.limits;
  const bool zero = l.max_input_bytes == 0 || l.max_expanded_bytes == 0 || l.max_blocks == 0 ||
                    l.max_assets == 0 || l.max_asset_bytes == 0 || l.max_image_pixels == 0 ||
                    l.max_output_bytes == 0 ||
                    (options.ocr.ocr && options.ocr.ocr_concurrency == 0);
  if (zero) return make_error(std::string(kZeroBudget));
  return {};
}

// An absent or empty list passes. For [2, 9, 2] the set refuses to insert the second 2, which is
// how duplicates are found.
Result<void> check_unit_numbers(const OcrOptions& o) {
  if (!o.ocr_unit_indices) return {};
  std::unordered_set<uint64_t> seen;
  for (uint64_t n : *o.ocr_unit_indices) {
    if (n == 0 || !seen.insert(n).second) return make_error(std::string(kBadUnitList));
  }
  return {};
}

// Keeps the first failure in ok_, so callers can feed data without checking each update;
// finish_hex() then reports it as none. Finishing ends the digest, so each file needs a new
// object.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_, data, size) == 1;
  }
  // None when the digest library failed.
  std::optional<std::string> finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return std::nullopt;
    return lower_hex(digest, length);
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

// Steps through one file: its size before any byte is read, then one pass
// feeding the fingerprint and the file's own SHA-256.
Result<void> verify_model_file(const std::filesystem::path& directory, const ModelFile& row,
                               Blake3Hasher& fingerprint, std::vector<char>& buffer) {
  // The name goes into the fingerprint ahead of the contents, so renaming a table row changes the
  // engine id even for equal bytes.
  fingerprint.update(row.name);
  const std::filesystem::path path = directory / row.name;
  auto fd = platform::open_read(path);
  if (!fd.ok()) return unexpected(fd.error().to_error());
  auto st = platform::stat_fd(fd->get());
  if (!st.ok()) return unexpected(st.error().to_error());
  // Comparing sizes first rejects a truncated file without hashing it.
  if (static_cast<uint64_t>(st->st_size) != row.size) {
    return make_error("OCR 모델 크기 불일치: " + path.string() + std::string(kReinstall));
  }
  Sha256 sha;
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(system_error_value(errno));
    }
    if (n == 0) break;
    fingerprint.update(buffer.data(), static_cast<size_t>(n));
    sha.update(buffer.data(), static_cast<size_t>(n));
  }
  const std::optional<std::string> digest = sha.finish_hex();
  if (!digest) return make_error("SHA-256 digest unavailable");
  if (*digest != row.sha256) {
    return make_error("OCR 모델 SHA-256 불일치: " + path.string() + std::string(kReinstall));
  }
  return {};
}

// The processors this process may run on (its affinity mask), not all the
// machine has: a process confined to one core gains nothing from four
// threads that spin at every barrier.
int32_t compute_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  long n = 0;
  // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; the count
  // then comes from the standard library, which may answer 0, hence the floor of 1. A mask of 2
  // processors gives 2 threads, one of 16 gives 4.
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    n = CPU_COUNT(&set);
  else
    n = static_cast<long>(std::thread::hardware_concurrency());
  if (n <= 0) return 1;
  return static_cast<int32_t>(std::min<long>(kMaxComputeThreads, n));
}

// The text of a path for the model library: UTF-8 without NUL.
Result<std::string> library_path(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!utf8::is_valid(text)) return make_error("path contains invalid UTF-8 characters");
  // The runtime adapter passes the path on as a C string, which a NUL would cut short, so a
  // different name would be opened.
  if (text.find('\0') != std::string::npos) return make_error("path contains a NUL character");
  return text;
}

Result<std::filesystem::path> or_process(const std::function<Result<std::filesystem::path>()>& f,
                                         bool executable) {
  if (f) return f();
  auto p = executable ? platform::executable_path() : platform::current_directory();
  if (!p.ok()) return unexpected(p.error().to_error());
  return *p;
}

}  // namespace

const ModelTable& builtin_model_table() {
  // The published package's sizes and digests are not known to this build
  // yet: rows that no file can match, so nothing unverified is ever loaded.
  static const ModelTable kTable = {
      ModelFile{"PaddleOCR-VL-1.6-Q8_0.gguf", 0, ""},
      ModelFile{"PaddleOCR-VL-1.6-mmproj-Q8_0.gguf", 0, ""},
  };
  return kTable;
}

// On architectures other than x86 every field stays false, so all() fails and preparation ends
// with kCpuUnsupported.
CpuFeatures probe_cpu_features() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool fma = (c >> 12) & 1, sse42 = (c >> 20) & 1, osxsave = (c >> 27) & 1,
             avx = (c >> 28) & 1, f16c = (c >> 29) & 1;
  bool avx_state = false;
  // XGETBV is an illegal instruction unless OSXSAVE is set, so that bit is tested first. A low
  // word of 7 passes the mask test below, while 3 (no YMM state) leaves avx_state false.
  if (osxsave && avx) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    avx_state = (lo & 6u) == 6u;  // XMM and YMM state saved by the OS
  }
  f.sse42 = sse42;
  f.fma = fma && avx_state;
  f.f16c = f16c && avx_state;
  // Leaf 7 overwrites the registers, which is why the leaf 1 bits were copied into named flags
  // above.
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.avx2 = ((b >> 5) & 1) && avx_state;
    f.bmi2 = (b >> 8) & 1;
  }
#endif
  return f;
}

// Part of the engine id, so a change of format or field order changes the id. Ten assets,
// concurrency 2 and units 2 and 9, with only the empty-units flag on, give
// "10:2:1280:true:Some([2, 9]):false:false".
std::string ocr_options_key(const OcrOptions& o) {
  std::string indices = "None";
  if (o.ocr_unit_indices) {
    indices = "Some([";
    for (size_t i = 0; i < o.ocr_unit_indices->size(); ++i) {
      if (i) indices += ", ";
      indices += std::to_string((*o.ocr_unit_indices)[i]);
    }
    indices += "])";
  }
  auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  return std::to_string(o.ocr_max_assets) + ":" + std::to_string(o.ocr_concurrency) + ":" +
         std::to_string(kOcrLongSide) + ":" + flag(o.ocr_empty_units) + ":" + indices + ":" +
         flag(o.ocr_include_notes) + ":" + flag(o.ocr_pdf_render);
}

Result<std::vector<std::string>> missing_model_files(const std::filesystem::path& directory,
                                                     const ModelTable& table) {
  std::vector<std::string> missing;
  for (const ModelFile& row : table) {
    auto st = platform::stat_entry(directory / row.name);
    if (!st.ok()) {
      // Only "not found" counts as missing here; a refused permission, say, tells nothing about
      // the file and ends the check.
      if (st.error().not_found()) {
        missing.push_back(row.name);
        continue;
      }
      return unexpected(
          st.error().to_error().context(fill("OCR 모델 디렉토리 {} 확인", directory.string())));
    }
    if (!S_ISREG(st->st_mode)) missing.push_back(row.name);
  }
  return missing;
}

Result<std::unique_ptr<OcrEngine>> load_ocr_model(OcrModelBackend& backend,
                                                  const std::filesystem::path& directory,
                                                  uint64_t concurrency, const ModelTable& table) {
  // Must come before the first backend call, since the flag silences this thread's messages only
  // while the object lives.
  QuietLogScope quiet;
  if (const auto& failure = init_model_backend(backend)) {
    return make_error(fill("OCR 런타임 초기화 실패: {}", *failure));
  }
  auto text_path = library_path(directory / table[0].name);
  if (!text_path.ok())
    return unexpected(std::move(text_path).error().context(kTextModelLoadFailed));
  std::unique_ptr<OcrTextModel> model = backend.load_text_model(*text_path);
  if (!model) return make_error(std::string(kTextModelLoadFailed));

  auto architecture = model->metadata("general.architecture");
  if (!architecture.ok()) return unexpected(std::move(architecture).error());
  if (*architecture != "paddleocr")
    return make_error("OCR 모델 architecture가 paddleocr가 아닙니다");

  const std::optional<std::string> chat_template = model->chat_template();
  if (!chat_template) return make_error("OCR 모델 chat template 누락");
  if (!utf8::is_valid(*chat_template)) return make_error("chat template is not valid UTF-8");
  for (std::string_view part : {"<|begin_of_sentence|>", "User: ", "Assistant:"}) {
    if (chat_template->find(part) == std::string::npos) {
      return make_error("PaddleOCR-VL 1.6 chat template가 아닙니다");
    }
  }

  const int32_t threads = compute_threads();
  const std::filesystem::path projector_path = directory / table[1].name;
  if (!utf8::is_valid(projector_path.string()))
    return make_error("OCR 모델 경로는 UTF-8이어야 합니다");
  if (projector_path.string().find('\0') != std::string::npos) {
    return make_error(std::string(kProjectorLoadFailed));
  }
  // Declared after model, so on an early return the projectors are destroyed before the text model
  // they were loaded with.
  std::vector<std::unique_ptr<OcrSession>> sessions;
  sessions.reserve(static_cast<size_t>(concurrency));
  // The text model is loaded once and shared, while each session gets a projector of its own.
  for (uint64_t i = 0; i < concurrency; ++i) {
    std::unique_ptr<OcrProjector> projector =
        backend.load_projector(projector_path.string(), *model, threads);
    if (!projector) return make_error(std::string(kProjectorLoadFailed));
    if (!projector->supports_vision())
      return make_error("OCR 이미지 모델이 vision을 지원하지 않습니다");
    sessions.push_back(std::make_unique<OcrSession>(std::move(projector)));
  }
  // This decoder is dropped at once; making it here brings a failure to light before the first
  // image instead of during it.
  if (!model->new_decoder(threads)) return make_error("OCR decoder 준비 실패");
  return std::make_unique<OcrEngine>(backend, std::move(model), std::move(sessions), threads);
}

Result<std::shared_ptr<OcrRuntime>> prepare_ocr_engine_in(ExtractOptions& options,
                                                          const OcrPrepareEnv& env) {
  OcrOptions& o = options.ocr;
  // Both checks precede the return for OCR off, so a bad unit list or a zero limit ends the run
  // either way.
  VOSTREL_TRY(check_unit_numbers(o));
  VOSTREL_TRY(check_budgets(options));
  if (!o.ocr) return std::shared_ptr<OcrRuntime>();

  std::vector<std::filesystem::path> candidates;
  // A directory given in the options is the only candidate; the defaults below are not tried when
  // it lacks a file.
  if (o.ocr_models) {
    candidates.emplace_back(*o.ocr_models);
  } else {
    VOSTREL_ASSIGN_OR_RETURN(const std::filesystem::path cwd,
                             or_process(env.current_directory, false));
    VOSTREL_ASSIGN_OR_RETURN(const std::filesystem::path exe,
                             or_process(env.executable_path, true));
    candidates.push_back(cwd / "models");
    if (exe.has_parent_path()) {
      std::filesystem::path beside = exe.parent_path() / "models";
      // Without this test a program started from its own directory would have the same path
      // reported twice.
      if (beside != candidates.front()) candidates.push_back(std::move(beside));
    }
  }
  // Points into candidates, which must not change from here on.
  const std::filesystem::path* chosen = nullptr;
  std::string reports;
  for (const std::filesystem::path& dir : candidates) {
    VOSTREL_ASSIGN_OR_RETURN(const std::vector<std::string> missing,
                             missing_model_files(dir, *env.table));
    // The first complete directory wins; files are never combined from two directories.
    if (missing.empty()) {
      chosen = &dir;
      break;
    }
    if (!reports.empty()) reports += "; ";
    reports += dir.string() + " (누락: ";
    for (size_t i = 0; i < missing.size(); ++i) reports += (i ? ", " : "") + missing[i];
    reports += ")";
  }
  if (chosen == nullptr) {
    if (env.warn) env.warn(fill(kModelsMissingWarning, reports));
    o.ocr = false;
    return std::shared_ptr<OcrRuntime>();
  }
  // Tested after the search, so absent models are reported ahead of an absent engine.
  if (env.backend == nullptr) {
    if (env.warn) env.warn(kNoEngineWarning);
    o.ocr = false;
    return std::shared_ptr<OcrRuntime>();
  }
  o.ocr_models = chosen->string();
  // Probed before the files are read, so an unsuitable processor is reported without hashing them.
  const CpuFeatures cpu = env.cpu_features ? env.cpu_features() : probe_cpu_features();
  if (!cpu.all()) return make_error(std::string(kCpuUnsupported));

  Blake3Hasher fingerprint;
  std::vector<char> buffer(kModelReadChunk);
  for (const ModelFile& row : *env.table)
    VOSTREL_TRY(verify_model_file(*chosen, row, fingerprint, buffer));
  VOSTREL_ASSIGN_OR_RETURN(std::unique_ptr<OcrEngine> engine,
                           load_ocr_model(*env.backend, *chosen, o.ocr_concurrency, *env.table));
  // The directory is not part of the id: the same files and options elsewhere give the same one.
  std::string engine_id =
      "paddleocr-vl-1.6-q8:" + fingerprint.finalize_hex() + ":" + ocr_options_key(o);
  return std::make_shared<OcrRuntime>(std::move(engine_id), chosen->string(), options,
                                      std::move(engine));
}

Result<std::shared_ptr<OcrRuntime>> prepare_ocr_engine(
    ExtractOptions& options, const std::function<void(std::string_view)>& warn) {
  OcrPrepareEnv env;
  env.warn = warn;
  return prepare_ocr_engine_in(options, env);
}

}  // namespace vostrel::ocr
