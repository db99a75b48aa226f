#pragma once
// The disjoint-set forest of the ruled-table stages: path halving, and a
// union puts the second root under the first, so groups and their order
// by root follow from the visiting order alone.

#include <cstddef>
#include <numeric>
#include <vector>

namespace vostrel::extractor::pdf_tables {

class Forest {
 public:
  explicit Forest(std::size_t n) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t a) {
    while (parent_[a] != a) {
      parent_[a] = parent_[parent_[a]];
      a = parent_[a];
    }
    return a;
  }
  void unite(std::size_t first, std::size_t second) {
    const std::size_t a = find(first);
    const std::size_t b = find(second);
    if (a != b) parent_[b] = a;
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace vostrel::extractor::pdf_tables
