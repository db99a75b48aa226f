/*
 * Groups the non-zero rotations of non-blank spans and returns the largest group's angle if it
 * covers at least half of all non-blank spans.
 */
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "pdf_engine/byte_text.h"
#include "layout/rotation_groups.h"
#include "pdf_engine/reading_layout.h"

namespace vostrel::pdf {

std::optional<float> dominant_text_rotation(const std::vector<TextSpan>& spans) {
  layout::RotationGroups grouping;
  std::vector<std::size_t> counts;
  std::size_t visible = 0;
  for (const TextSpan& s : spans) {
    if (text::trim_unicode_ws(s.text).empty()) continue;
    ++visible;
    if (s.rotation == 0) continue;
    const std::size_t g = grouping.assign(s.rotation);
    // Relies on new groups being numbered consecutively from 0, keeping counts indexed by group.
    if (g == counts.size()) counts.push_back(0);
    ++counts[g];
  }
  std::optional<std::size_t> best;
  for (std::size_t g = 0; g < counts.size(); ++g) {
    if (!best || counts[g] >= counts[*best]) best = g;  // a later group wins a tie
  }
  // Unrotated spans weigh in through visible: 2 of 4 passes, 2 of 5 gives nothing.
  if (!best || 2 * counts[*best] < visible) return std::nullopt;
  return grouping.angle(*best);
}

}  // namespace vostrel::pdf
