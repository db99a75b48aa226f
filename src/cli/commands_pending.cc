// Stand-ins for the two command handlers until they are built; replace this
// file with the real handlers.
#include "cli/commands.h"

namespace vostrel::cli {

Result<int> extract_command(const ExtractArgs&, const TargetOptions&, const FileConfig&) {
  return make_error("extract is not available in this build yet");
}

Result<BatchSummary> batch_command(const BatchArgs&, const FileConfig&, const TargetOptions&) {
  return make_error("batch is not available in this build yet");
}

}  // namespace vostrel::cli
