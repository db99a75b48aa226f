#pragma once
// Operation lists as one line of text, for table-driven content tests.

#include <string>
#include <vector>

#include "pdf_engine/operator.h"

namespace vostrel::pdf::testing {

inline std::string join_operators(const std::vector<Operator>& ops) {
  std::string out;
  for (const auto& o : ops) {
    if (!out.empty()) out += "; ";
    out += describe_operator(o);
  }
  return out;
}

}  // namespace vostrel::pdf::testing
