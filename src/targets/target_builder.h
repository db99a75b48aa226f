#pragma once
// Builds the requested target outputs of one finished document, each guarded
// and charged to the document's output byte budget in build order.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "document/document.h"
#include "document/options.h"
#include "document/records.h"

namespace vostrel {

// The outputs of `document` for the selected targets, built in the order
// text, embedding, search, agent. Each output is measured as exact compact
// JSON and taken from `output_budget`; one that does not fit fails its target
// with "size_limit_exceeded", one whose build throws fails with
// "native_parser_error: {target} panic", and the others go on. The manifest
// status is "success", "partial" (some failed, or content loss) or "failed".
// The document's assets move into the agent output when that target succeeds.
// Fails only for invalid options, with the message of validate_target_options
// (DocumentError::kOther). Nothing is thrown. With a `spill`, the text,
// embedding and search outputs are offered to it as each is built and
// charged; the record's size still counts what it took.
DocResult<TargetOutputs> build_target_outputs(Document document, uint64_t file_size,
                                              const TargetOptions& options, uint64_t output_budget,
                                              OutputSpill* spill = nullptr);

// Sets `name` to {"failed", error} when an error is given, else {"success"}.
void insert_target_state(std::map<std::string, TargetState, std::less<>>& targets,
                         std::string_view name, std::optional<std::string_view> error);

// Test hook: `inject` runs inside the guard of each step ("toc", "title",
// "text", "embedding", "search", "agent", and "chunk" inside each chunking
// run) before its work, so a test can make that step throw.
struct TargetBuildHooks {
  std::function<void(std::string_view step)> inject;
};
DocResult<TargetOutputs> build_target_outputs_for_testing(Document document, uint64_t file_size,
                                                          const TargetOptions& options,
                                                          uint64_t output_budget,
                                                          const TargetBuildHooks& hooks,
                                                          OutputSpill* spill = nullptr);

}  // namespace vostrel
