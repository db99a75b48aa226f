/*
 * Checks before a run that the input and output limits fit into the memory budget, then that the
 * target options are valid.
 */
#include "pipeline/budgets.h"

#include <limits>
#include <string>

#include "targets/validate.h"

namespace vostrel {
namespace {

// Bytes that the input path keeps per document besides the document itself.
constexpr uint64_t kInputOverheadBytes = 56;
// Below this a result record cannot hold even its manifest.
constexpr uint64_t kMinOutputBytes = 1024;

}  // namespace

Result<void> validate_budgets(const BatchSettings& s) {
  // The default 1 GiB gives an input share of 256 MiB, an output share of 768 MiB and a flush
  // reserve of 192 MiB, so a record may take up to 576 MiB.
  const uint64_t input_share = s.memory_budget_bytes / 4;
  const uint64_t output_share = s.memory_budget_bytes - input_share;
  const uint64_t flush_reserve = output_share / 4;
  const uint64_t input_need = s.max_input_bytes > std::numeric_limits<uint64_t>::max() - kInputOverheadBytes
                                  ? std::numeric_limits<uint64_t>::max()
                                  : s.max_input_bytes + kInputOverheadBytes;
  // A saturated input_need cannot pass, because the input share is at most a quarter of the 64-bit
  // range. The reserve is a quarter of the output share, so the subtraction cannot wrap.
  const bool ok = s.max_input_bytes != 0 && s.max_expanded_bytes != 0 && input_need < input_share &&
                  s.max_output_bytes >= kMinOutputBytes && s.max_output_bytes <= output_share - flush_reserve;
  if (!ok) {
    return make_error("incompatible memory/input/output budgets: memory " + std::to_string(s.memory_budget_bytes) +
                      " (input share " + std::to_string(input_share) + ", output share " +
                      std::to_string(output_share) + ", flush reserve " + std::to_string(flush_reserve) +
                      "), max input " + std::to_string(s.max_input_bytes) + ", max output " +
                      std::to_string(s.max_output_bytes) + " (>= 1024 and <= output share - flush reserve)");
  }
  if (auto targets = validate_target_options(s.targets); !targets.ok()) {
    return make_error(targets.error().to_string());
  }
  return {};
}

}  // namespace vostrel
