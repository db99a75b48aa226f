// Stand-in for the batch handler until it is built; replace this file with
// the real handler.
#include "cli/commands.h"

namespace vostrel::cli {

Result<BatchSummary> batch_command(const BatchArgs&, const FileConfig&, const TargetOptions&) {
  return make_error("batch is not available in this build yet");
}

}  // namespace vostrel::cli
