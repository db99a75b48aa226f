#pragma once
// Counts of events by label (skipped files by extension, finished documents
// by format), kept small whatever the input: long labels and labels beyond
// the first 64 count under "(other)".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel {

// The label that takes every event whose own label is not kept.
inline constexpr std::string_view kOtherLabel = "(other)";
// Labels longer than this are not kept: extensions and formats are short.
inline constexpr size_t kMaxLabelBytes = 32;
// Distinct labels kept, so that a tree of odd names cannot grow the table.
inline constexpr size_t kMaxLabels = 64;

struct LabelCounts {
  std::map<std::string, uint64_t, std::less<>> labels;
  uint64_t total = 0;  // every counted event
};

// Adds one event under `label`, or under "(other)" when the label is longer
// than 32 bytes or new while 64 labels are held.
void count_by_label(LabelCounts& counts, std::string_view label);

// The labels with their counts, largest count first; equal counts in label
// order.
std::vector<std::pair<std::string, uint64_t>> labels_by_count(const LabelCounts& counts);

}  // namespace vostrel
