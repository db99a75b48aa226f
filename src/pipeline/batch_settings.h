#pragma once
// What the batch pipeline needs besides its input. The batch command fills
// it step by step and lends it to the pipeline.

#include <cstdint>
#include <memory>

#include "document/options.h"

namespace vostrel {

class StateStore;  // resumable job state
class DiskCache;   // per-run disk cache
namespace engine {
class OcrEngine;  // prepared OCR engine
}

struct BatchSettings {
  std::shared_ptr<StateStore> state;
  uint64_t memory_budget_bytes = 1ull << 30;
  uint64_t max_input_bytes = 64ull << 20;
  uint64_t max_output_bytes = 256ull << 20;
  uint64_t max_expanded_bytes = 256ull << 20;
  uint64_t workers = 0;  // as written: 0 means one per logical processor
  std::shared_ptr<DiskCache> cache;
  std::shared_ptr<engine::OcrEngine> ocr_engine;
  // As OCR preparation left them (`ocr` off when no engine was prepared).
  OcrOptions ocr;
  TargetOptions targets;
};

}  // namespace vostrel
