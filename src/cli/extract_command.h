#pragma once
// The pieces of the `extract` handler (commands.h) that tests reach on their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/run_options.h"
#include "document/document.h"
#include "document/records.h"
#include "pipeline/document_outcome.h"
#include "util/result.h"

namespace vostrel::output {
class StagedDocumentFolder;
}

namespace vostrel::cli {

// What follows "Error: input {path}: " in the skip line: the code
// ("unsupported_format", else "empty_or_binary") with the archive hint for an
// unsupported archive extension, else with "(skipped: {label}; not a
// document, nothing was written)".
std::string skip_message(std::string_view input_path, SkipReason reason);

// The lines shown after "Error: " for a written record: "input {path}: {error}"
// for a failed document; else "target {name}: {error}" per purpose error, in
// purpose order; else, for a partial document, "input {path}: partial
// extraction ({codes})" with its distinct diagnostic codes sorted; else none.
std::vector<std::string> collect_error_lines(const TargetRecord& record, const DocumentError* error);

// Writes the record to the destination: a new document folder at the path
// (its parent must exist; errors under "output {path}"), or one-document
// shards in the directory (created with its parents; errors under "output
// directory {path}" and the shard writer's own). True when the destination
// stored the record. A folder `stage` that took outputs while the record was
// built finishes the folder instead.
Result<bool> write_extract_result(const OutputTarget& target, TargetRecord record, const TargetOptions& targets,
                                  const ExtractArgs& args, output::StagedDocumentFolder* stage = nullptr);

}  // namespace vostrel::cli
