#pragma once
// A disjoint-set forest over indices 0..n-1 with a fixed union direction
// (the first root goes under the second), so groupings never depend on
// hashing or on the order of equal keys.

#include <cstddef>
#include <numeric>
#include <vector>

namespace vostrel::pdf {

class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  std::size_t find(std::size_t a) {
    while (parent_[a] != a) {
      parent_[a] = parent_[parent_[a]];
      a = parent_[a];
    }
    return a;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[a] = b;
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace vostrel::pdf
