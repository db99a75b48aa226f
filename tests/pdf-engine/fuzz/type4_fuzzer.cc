// libFuzzer entry: the PostScript calculator's parser and interpreter.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "pdf_engine/type4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto program = vostrel::pdf::parse_type4_function(in);
  if (!program.ok()) return 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The inputs hold from zero to three operands and include a NaN and a value far beyond the
  // integer range.
  const std::vector<std::vector<double>> inputs = {{}, {0.5}, {0, 1, 0.25}, {nan}, {-1e300, 7}};
  for (const auto& x : inputs) (void)vostrel::pdf::eval_type4_function(*program, x);
  // The second pair runs from 1 down to 0, and inputs[2] brings three values to these two bounds.
  const std::vector<vostrel::pdf::Type4Bounds> unit = {{0, 1}, {1, 0}};
  (void)vostrel::pdf::call_type4_function(in, inputs[2], unit, unit);
  return 0;
}
