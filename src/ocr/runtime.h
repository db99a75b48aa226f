#pragma once
// The prepared OCR state one run shares: the loaded model set with its
// sessions, and the runtime handle that the extraction driver calls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "document/options.h"
#include "engine/ocr_engine.h"
#include "ocr/backend.h"

namespace vostrel::ocr {

// The fixed prompt of every recognition (54 bytes).
inline constexpr std::string_view kOcrPrompt =
    "<|begin_of_sentence|>User: <__media__>OCR:\nAssistant:\n";

// One projector context behind a mutex. A holder that leaves by an exception
// while holding it poisons the session: it stays unusable for the run, since
// the context may be half-way through an evaluation.
class OcrSession {
 public:
  explicit OcrSession(std::unique_ptr<OcrProjector> projector) : projector_(std::move(projector)) {}

  // Runs `f(projector)` under the lock, waiting while another holds it.
  // Returns false, without calling `f`, when the session is poisoned. An
  // exception from `f` poisons the session and propagates.
  template <class F>
  bool with_projector(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    if (poisoned_) return false;
    try {
      f(*projector_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mu_);
    return poisoned_;
  }

 private:
  friend class OcrEngine;
  std::mutex mu_;
  bool poisoned_ = false;
  std::unique_ptr<OcrProjector> projector_;
};

// The loaded model set: one text model, one session per allowed concurrent
// recognition. Released with the model libraries silenced.
class OcrEngine {
 public:
  OcrEngine(OcrModelBackend& backend, std::unique_ptr<OcrTextModel> model,
            std::vector<std::unique_ptr<OcrSession>> sessions, std::int32_t threads);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  OcrModelBackend& backend() const { return backend_; }
  OcrTextModel& text_model() const { return *model_; }
  std::string_view prompt() const { return kOcrPrompt; }
  std::int32_t threads() const { return threads_; }
  std::size_t session_count() const { return sessions_.size(); }
  OcrSession& session(std::size_t i) const { return *sessions_[i]; }
  // The session of the next recognition, round robin whatever is busy.
  OcrSession& next_session() const;

 private:
  OcrModelBackend& backend_;
  std::unique_ptr<OcrTextModel> model_;
  std::vector<std::unique_ptr<OcrSession>> sessions_;
  mutable std::atomic<std::uint64_t> next_session_{0};
  std::int32_t threads_;
};

// One per run, shared by every worker; read-only after preparation except
// for the engine's session counter and session locks.
class OcrRuntime final : public engine::OcrEngine {
 public:
  OcrRuntime(std::string engine_id, std::string model_directory, ExtractOptions options,
             std::unique_ptr<ocr::OcrEngine> engine);

  const std::string& engine_id() const { return engine_id_; }
  const std::string& model_directory() const { return model_directory_; }
  const ExtractOptions& options() const { return options_; }
  ocr::OcrEngine& engine() const { return *engine_; }
  std::uint64_t ocr_max_assets() const { return options_.ocr.ocr_max_assets; }
  std::uint64_t ocr_concurrency() const { return options_.ocr.ocr_concurrency; }

  std::string identity() const override { return engine_id_; }
  void run_document_ocr(Document& doc, std::string_view bytes,
                        const ExtractOptions& options) override;

 private:
  std::string engine_id_;
  std::string model_directory_;
  ExtractOptions options_;
  std::unique_ptr<ocr::OcrEngine> engine_;
};

}  // namespace vostrel::ocr
