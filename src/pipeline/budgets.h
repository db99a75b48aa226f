#pragma once

#include "pipeline/batch_settings.h"
#include "util/result.h"

namespace vostrel {

// Input share = memory / 4, output share = memory - input share, flush
// reserve = output share / 4. Passes when the input and expansion limits are
// not 0, input + 56 (saturating) < input share and 1024 <= output <= output
// share - flush reserve, and then gives validate_target_options' verdict on
// the settings' targets. Otherwise fails with "incompatible
// memory/input/output budgets: ..." naming the six numbers.
Result<void> validate_budgets(const BatchSettings& settings);

}  // namespace vostrel
