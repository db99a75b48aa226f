/*
 * Tallies events in an ordered map of bounded size and lists the tallies by count.
 */
#include "vfs/label_counts.h"

#include <algorithm>

namespace vostrel {

void count_by_label(LabelCounts& counts, std::string_view label) {
  ++counts.total;
  if (label.size() > kMaxLabelBytes) label = kOtherLabel;
  auto it = counts.labels.find(label);
  if (it == counts.labels.end()) {
    // "(other)" may thus become a 65th key; once present, try_emplace returns it unchanged.
    if (counts.labels.size() >= kMaxLabels) label = kOtherLabel;
    it = counts.labels.try_emplace(std::string(label), 0).first;
  }
  ++it->second;
}

std::vector<std::pair<std::string, uint64_t>> labels_by_count(const LabelCounts& counts) {
  std::vector<std::pair<std::string, uint64_t>> rows(counts.labels.begin(), counts.labels.end());
  // Rows arrive in key order, which a stable sort keeps among ties.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return rows;
}

}  // namespace vostrel
