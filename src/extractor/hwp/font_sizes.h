#pragma once
// Paragraph font sizes for the heading analysis: every top-level paragraph
// gets one unambiguous dominant size, and the document is tested for one
// unambiguous body size.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extractor/hwp/model.h"

namespace vostrel::hwp {

// A size in points times 10, truncated toward zero into 32 bits: NaN and
// negative sizes give 0, sizes past the range the largest value.
uint32_t size_key(float points);

// Character counts by size key, in the order keys first came.
class SizeCharCounts {
 public:
  void add(uint32_t key, uint64_t count);
  bool empty() const { return entries_.empty(); }
  // The first key holding the largest count.
  std::optional<uint32_t> dominant() const;
  // Keys holding the largest count (in insertion order).
  std::vector<uint32_t> tied_at_max() const;
  const std::vector<std::pair<uint32_t, uint64_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<uint32_t, uint64_t>> entries_;
  std::unordered_map<uint32_t, size_t> index_;
};

// The key under which a paragraph's sized runs hold the most characters;
// none without sized runs.
std::optional<uint32_t> dominant_size_key(const Paragraph& paragraph);

// Gives the runs of every top-level paragraph (tables, headers and footers
// are not visited) one size where sizes tie at the top, and returns whether
// the document's characters have one unambiguous body size (true also when
// no paragraph has sized runs).
bool normalize_paragraph_sizes(ReaderDocument& doc);

}  // namespace vostrel::hwp
