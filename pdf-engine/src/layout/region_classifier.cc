// What kind of text a group of spans holds, from rebuilt lines.

#include <algorithm>
#include <limits>
#include <string>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/float_median.h"
#include "layout/layout_internal.h"

namespace vostrel::pdf::layout {

namespace {

std::string_view trim_leading_ws(std::string_view t) {
  std::size_t a = 0;
  while (a < t.size()) {
    const std::size_t l = text::unicode_ws_len(t, a);
    if (l == 0) break;
    a += l;
  }
  // The view points into the caller's text, which must outlive it.
  return t.substr(a);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "[1", "(2", or one to three digits followed by "." or ")".
bool starts_with_marker(std::string_view t) {
  if (t.size() >= 2 && (t[0] == '[' || t[0] == '(') && is_digit(t[1])) return true;
  std::size_t d = 0;
  while (d < t.size() && d < 4 && is_digit(t[d])) ++d;
  // The scan goes on to a fourth digit so that a year such as "1999." is refused while "12)"
  // passes.
  return d >= 1 && d <= 3 && d < t.size() && (t[d] == '.' || t[d] == ')');
}

}  // namespace

// Needs a quarter of the lines flush with the leftmost edge and a quarter indented by 0.8 to 5
// line heights. With line height 10, lefts of 72, 72, 90, 90, 90, 90 give two flush and four
// indented lines, which passes.
bool has_indent_pattern(const std::vector<float>& lefts, float line_height) {
  if (lefts.size() < 6) return false;
  float m = std::numeric_limits<float>::max();
  for (float v : lefts) m = min_skip_nan(m, v);
  std::size_t flush = 0, indented = 0;
  for (float v : lefts) {
    if (std::fabs(v - m) <= 0.5f * line_height) ++flush;
    const float d = v - m;
    if (0.8f * line_height <= d && d <= 5.0f * line_height) ++indented;
  }
  return 4 * flush >= lefts.size() && 4 * indented >= lefts.size();
}

// Rebuilds lines, then tests for sparse, tabular, list and prose in that order. The first match
// wins, so a gapped region with list markers is still tabular.
RegionKind classify_region(const std::vector<TextSpan>& spans, const Region& region) {
  if (region.size() < 6) return RegionKind::kUndetermined;
  constexpr float kBig = std::numeric_limits<float>::max();
  float lo = kBig, hi = -kBig;
  for (std::size_t i : region) {
    lo = min_skip_nan(lo, spans[i].bbox.x);
    hi = max_skip_nan(hi, right_of(spans[i]));
  }
  const float width = hi - lo;
  if (width <= 10.0f) return RegionKind::kUndetermined;
  std::vector<float> heights;
  for (std::size_t i : region) {
    const float h = spans[i].bbox.height;
    if (h != 0 && !std::isnan(h)) heights.push_back(std::fabs(h));
  }
  // The floor of 1 keeps the line tolerance above zero when no span has a usable height.
  const float line_height = std::max(heights.empty() ? 1.0f : upper_median_f32(std::move(heights)), 1.0f);

  Region order = region;
  // Sorting by y first lets the loop below compare a span with the last line alone. The direction
  // does not matter, as lines are only counted.
  sort_indices(spans, order, [](const TextSpan& a, const TextSpan& b) {
    const auto y = compare_f32(a.bbox.y, b.bbox.y);
    if (y != 0) return y < 0;
    return f32_less(a.bbox.x, b.bbox.x);
  });
  struct Line {
    float y, left, right;
    std::string_view text;
    std::size_t chars;
    std::vector<std::pair<float, float>> boxes;
  };
  std::vector<Line> lines;
  for (std::size_t i : order) {
    const TextSpan& s = spans[i];
    const std::string_view lead_trimmed = trim_leading_ws(s.text);
    const std::size_t chars = non_blank_count(s.text);
    // Measured from the line's first span, so a line cannot drift: with line height 10, spans at
    // 100 and 105 join, but 109 starts a new line.
    if (!lines.empty() && std::fabs(s.bbox.y - lines.back().y) <= 0.6f * line_height) {
      Line& l = lines.back();
      const bool leftmost = s.bbox.x < l.boxes.front().first;
      l.left = std::min(l.left, s.bbox.x);
      l.right = std::max(l.right, right_of(s));
      l.chars += chars;
      l.boxes.emplace_back(s.bbox.x, right_of(s));
      if (leftmost) l.text = lead_trimmed;
      continue;
    }
    lines.push_back(
        {s.bbox.y, s.bbox.x, right_of(s), lead_trimmed, chars, {{s.bbox.x, right_of(s)}}});
  }
  // Boxes arrived by y first, and the gap test below needs neighbours from left to right.
  for (Line& l : lines)
    std::stable_sort(l.boxes.begin(), l.boxes.end(),
                     [](const auto& a, const auto& b) { return f32_less(a.first, b.first); });
  if (lines.size() < 6) return RegionKind::kUndetermined;
  const auto count = static_cast<float>(lines.size());
  std::size_t wide = 0, markers = 0, gapped = 0, chars = 0;
  std::vector<float> lefts;
  for (const Line& l : lines) {
    if (std::max(l.right - l.left, 0.0f) >= 0.6f * width) ++wide;
    if (starts_with_marker(l.text)) ++markers;
    for (std::size_t k = 1; k < l.boxes.size(); ++k) {
      if (l.boxes[k].first - l.boxes[k - 1].second >= 0.25f * width) {
        // One wide gap is enough; stopping here counts lines, not gaps.
        ++gapped;
        break;
      }
    }
    chars += l.chars;
    lefts.push_back(l.left);
  }
  const float density = static_cast<float>(chars) / count;
  // Density is the mean of non-blank characters per line: 72 over 8 lines gives 9, which is sparse
  // whatever the gaps or markers.
  if (density < 10.0f) return RegionKind::kSparse;
  if (static_cast<float>(gapped) / count >= 0.4f) return RegionKind::kTabular;
  if (density > 12.0f) {
    if (static_cast<float>(markers) / count >= 0.3f) return RegionKind::kList;
    if (has_indent_pattern(lefts, line_height)) return RegionKind::kList;
  }
  // Strictly more than half the lines must be wide: 6 of 10, not 5.
  if (density > 20.0f && 2 * wide > lines.size()) return RegionKind::kProse;
  return RegionKind::kUndetermined;
}

}  // namespace vostrel::pdf::layout
