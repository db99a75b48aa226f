#pragma once
// Grouping of span rotations: a rotation joins the earliest group whose angle
// lies within 0.5 degree of it, else opens a new group with its own angle.
// Shared by rotation-group ordering and the dominant-rotation test so both
// group alike.

#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace vostrel::pdf::layout {

class RotationGroups {
 public:
  // The index of the group `rotation` joins, opening one when none is near.
  // Group angles lie at least 0.5 apart, so only the keys within 1 of a
  // rotation can qualify. A NaN or infinite rotation matches no group (the
  // difference is NaN or infinite) and opens its own, so it is never a key.
  std::size_t assign(float rotation) {
    std::optional<std::size_t> found;
    if (std::isfinite(rotation)) {
      for (auto it = finite_.lower_bound(rotation - 1.0f); it != finite_.end() && it->first <= rotation + 1.0f; ++it)
        if (std::fabs(it->first - rotation) < 0.5f && (!found || it->second < *found)) found = it->second;
    }
    if (found) return *found;
    if (std::isfinite(rotation)) finite_.emplace(rotation, angles_.size());
    angles_.push_back(rotation);
    return angles_.size() - 1;
  }

  float angle(std::size_t group) const { return angles_[group]; }
  std::size_t size() const { return angles_.size(); }

 private:
  std::vector<float> angles_;
  std::multimap<float, std::size_t> finite_;
};

}  // namespace vostrel::pdf::layout
