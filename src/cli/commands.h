#pragma once
// The command handlers that main hands over to after its checks. They return
// an exit status or a summary, or an error that main prints (status 1).

#include "cli/args.h"
#include "cli/settings_file.h"
#include "document/options.h"
#include "pipeline/batch_summary.h"
#include "util/result.h"

namespace vostrel::cli {

// 0, 1 or 3.
Result<int> extract_command(const ExtractArgs& args, const TargetOptions& targets, const FileConfig& config);
Result<BatchSummary> batch_command(const BatchArgs& args, const FileConfig& config, const TargetOptions& targets);

}  // namespace vostrel::cli
