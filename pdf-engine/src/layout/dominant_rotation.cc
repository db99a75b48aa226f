#include <cmath>
#include <cstddef>
#include <vector>

#include "core/text.h"
#include "pdf_engine/reading_layout.h"

namespace vostrel::pdf {

std::optional<float> dominant_text_rotation(const std::vector<TextSpan>& spans) {
  struct Group {
    float angle;
    std::size_t count;
  };
  std::vector<Group> groups;
  std::size_t visible = 0;
  for (const TextSpan& s : spans) {
    if (text::trim_unicode_ws(s.text).empty()) continue;
    ++visible;
    if (s.rotation == 0) continue;
    bool joined = false;
    for (Group& g : groups) {
      if (std::fabs(g.angle - s.rotation) < 0.5f) {
        ++g.count;
        joined = true;
        break;
      }
    }
    if (!joined) groups.push_back({s.rotation, 1});
  }
  const Group* best = nullptr;
  for (const Group& g : groups) {
    if (best == nullptr || g.count >= best->count) best = &g;  // a later group wins a tie
  }
  if (best == nullptr || 2 * best->count < visible) return std::nullopt;
  return best->angle;
}

}  // namespace vostrel::pdf
