/*
 * Hands concurrent recognitions their sessions by a shared ticket counter, and tears down the
 * model set in a fixed order.
 */
#include "ocr/runtime.h"

#include "ocr/quiet_log.h"

namespace vostrel::ocr {

OcrEngine::OcrEngine(OcrModelBackend& backend, std::unique_ptr<OcrTextModel> model,
                     std::vector<std::unique_ptr<OcrSession>> sessions, std::int32_t threads)
    : backend_(backend),
      model_(std::move(model)),
      sessions_(std::move(sessions)),
      threads_(threads) {}

OcrEngine::~OcrEngine() {
  // Members would be destroyed only after `quiet` has ended, so both are released here in the
  // body.
  QuietLogScope quiet;
  sessions_.clear();  // the projectors use the text model, so they go first
  model_.reset();
}

OcrSession& OcrEngine::next_session() const {
  // The counter's old value is the ticket: with 3 sessions, calls 0 to 3 get 0, 1, 2, 0.
  const std::uint64_t n = next_session_.fetch_add(1, std::memory_order_relaxed);
  return *sessions_[static_cast<std::size_t>(n % sessions_.size())];
}

OcrRuntime::OcrRuntime(std::string engine_id, std::string model_directory, ExtractOptions options,
                       std::unique_ptr<ocr::OcrEngine> engine)
    : engine_id_(std::move(engine_id)),
      model_directory_(std::move(model_directory)),
      options_(std::move(options)),
      engine_(std::move(engine)) {}

}  // namespace vostrel::ocr
