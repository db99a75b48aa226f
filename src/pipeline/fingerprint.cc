/*
 * Joins the settings that shape a result with "|" into an inner text, then puts the build id
 * before it and the back-ends' version tags after it. A change in one of these parts changes the
 * text, and with it each job key made from it.
 */
#include "pipeline/fingerprint.h"

#include "document/records.h"
#include "engine/ocr_engine.h"
#include "util/json_writer.h"

namespace vostrel {

std::string ocr_engine_identity(const BatchSettings& settings) {
  return settings.ocr_engine ? settings.ocr_engine->identity() : std::string();
}

Result<std::string> settings_fingerprint(const BatchSettings& settings, const engine::ExtractorRegistry& registry) {
  std::string inner(kRecordSchema);
  inner += '|';
  inner += target_options_json(settings.targets);
  inner += '|';
  inner += std::to_string(settings.max_expanded_bytes);
  inner += '|';
  inner += std::to_string(settings.max_input_bytes);
  inner += '|';
  inner += std::to_string(settings.max_output_bytes);
  inner += '|';
  inner += ocr_engine_identity(settings);

  std::string out(kFingerprintBuildId);
  out += '|';
  json::StringSink sink{out};
  json::Writer<json::StringSink> writer(sink);
  // Quoted because the inner text has bars of its own; the closing quote marks where the tags
  // begin.
  writer.string(inner);
  for (const auto& backend : registry.backends()) {
    if (std::optional<std::string> tag = backend->version_tag()) {
      out += '|';
      out += *tag;
    }
  }
  return out;
}

}  // namespace vostrel
