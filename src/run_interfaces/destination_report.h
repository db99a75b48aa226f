#pragma once
// Kept apart from the batch summary so that the output layer, which fills
// it, needs nothing else of the pipeline.

#include <cstdint>
#include <string>

namespace vostrel {

// What a destination reports at the end of a run.
struct DestinationReport {
  std::string label;  // "{url with ****} · table={} · mode={}"
  uint64_t inserted = 0;
  uint64_t updated = 0;
  uint64_t kept = 0;
  uint64_t oversize_skipped = 0;
  uint64_t path_conflicts = 0;  // documents written under "%conflict" (document layout)
};

}  // namespace vostrel
