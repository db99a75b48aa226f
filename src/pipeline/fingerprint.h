#pragma once
// The text that identifies what a batch run's results look like: the output
// contract and every setting that changes a document's result. It names
// every cache entry (through the job key) and enters the identity of a
// resumable run.

#include <string>

#include "engine/extractor.h"
#include "pipeline/batch_settings.h"
#include "util/result.h"

namespace vostrel {

// The build id that leads every fingerprint.
inline constexpr std::string_view kFingerprintBuildId = "0.1.1+f2ef38dbc796d345";

// "{build id}|{inner as a JSON string}" followed by "|{tag}" for every
// back-end in registry order that has a version tag. The inner text is
// "vostrel.output/1|{purposes JSON}|{max expanded}|{max input}|{max
// output}|{OCR engine id or empty}". Nothing else enters: not the memory
// budget, the workers, the destination, the cache or state options.
Result<std::string> settings_fingerprint(const BatchSettings& settings, const engine::ExtractorRegistry& registry);

// The OCR engine's id text, empty without an engine.
std::string ocr_engine_identity(const BatchSettings& settings);

}  // namespace vostrel
