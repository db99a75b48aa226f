#pragma once

#include "document/document.h"
#include "document/options.h"

namespace vostrel {

// Whether target options can be used: at least one purpose, and chunk limits
// that leave room for their overlap (checked whether or not the purpose is
// selected). The error is a plain message (DocumentError::kOther).
DocResult<void> validate_target_options(const TargetOptions& options);

}  // namespace vostrel
