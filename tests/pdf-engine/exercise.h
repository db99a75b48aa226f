#pragma once
// Runs the engine's read paths over one input; used by the fuzzers and the
// mutant sweep. Must never crash or hang, whatever the bytes.

#include <string>

namespace vostrel::pdf::testing {
void exercise_document(const std::string& bytes);
}
