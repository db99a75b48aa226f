/*
 * Rejects unusable target options, reporting the first failed check: selection, then embedding
 * limits, then search limits.
 */
#include "targets/validate.h"

namespace vostrel {

DocResult<void> validate_target_options(const TargetOptions& o) {
  bool any = false;
  for (TargetKind k : kAllTargets) any |= o.is_selected(k);
  if (!any) return unexpected(DocumentError::other("targets가 비었습니다"));
  // Integer division rounds down: max_tokens 512 allows an overlap of (512 - 64) / 4 = 112, and 16
  // allows 3.
  if (o.max_tokens < 16 || o.overlap_tokens > (o.max_tokens - o.max_tokens / 8) / 4) {
    return unexpected(DocumentError::other(
        "embedding 옵션은 max_tokens >= 16, overlap_tokens <= (max_tokens - max_tokens/8) / 4 "
        "이어야 합니다"));
  }
  if (o.max_chars == 0 || o.overlap_chars > o.max_chars / 4) {
    return unexpected(
        DocumentError::other("search 옵션은 max_chars > 0, overlap_chars <= max_chars / 4 이어야 합니다"));
  }
  return {};
}

}  // namespace vostrel
