#pragma once
// The pieces of the `batch` command that tests reach on their own; the
// handler itself is batch_command (cli/commands.h).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "engine/extractor.h"
#include "pipeline/batch_settings.h"
#include "run_interfaces/state_store.h"
#include "util/result.h"

namespace vostrel::cli {

// The run settings from the merged options: no state, cache or OCR engine.
BatchSettings batch_settings_from(const BatchArgs& args, const TargetOptions& targets);

// Fails when `path` (as written for `option`), once normalised, equals the
// canonical input or, for a directory input, lies below it: "{option} {path}
// must be outside the input tree {input}"; "{option} {path}: {error}" when
// it cannot be normalised.
Result<void> check_outside_input(std::string_view option, const std::string& path,
                                 const std::filesystem::path& canonical_input, bool input_is_directory);

// None without --state; otherwise the state file opened under the run's
// identity (input, output label, settings fingerprint), with its checks.
Result<std::shared_ptr<StateStore>> open_batch_state(const BatchArgs& args, const BatchSettings& settings,
                                                     const engine::ExtractorRegistry& registry,
                                                     std::string_view output_label);

}  // namespace vostrel::cli
