/*
 * Selects spans by rectangle, orders them per rotation angle, and tells whether text reads right
 * to left. Both filters apply one shared match test and return copies in input order. The ordering
 * sorts on coordinates turned level for each rotation group and leaves the boxes themselves
 * unturned. Mirroring rewrites the boxes in place, so that sorting by rising x then starts from
 * what was the right edge. No state is kept between calls.
 */
#include "pdf_engine/reading_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "layout/rotation_groups.h"
#include "pdf_engine/byte_text.h"
#include "pdf_engine/float_util.h"

namespace vostrel::pdf {

namespace {
// Strict on every side: boxes that only touch do not intersect.
bool boxes_intersect(const Rect& s, const Rect& r) {
  return r.x < s.x + s.width && s.x < r.x + r.width && s.y < r.y + r.height && r.y < s.y + s.height;
}
}  // namespace

bool span_matches_region(const Rect& s, const Rect& r, RegionFilterMode mode) {
  switch (mode.kind) {
    case RegionFilterMode::Kind::kIntersects:
      return boxes_intersect(s, r);
    case RegionFilterMode::Kind::kOverlap: {
      float f = 0;
      if (boxes_intersect(s, r)) {
        const float area = s.width * s.height;
        if (area > 0) {
          const float w = std::fabs(std::fmin(s.x + s.width, r.x + r.width) - std::fmax(s.x, r.x));
          const float h = std::fabs(std::fmin(s.y + s.height, r.y + r.height) - std::fmax(s.y, r.y));
          f = w * h / area;
        } else {
          // A box of zero width or height can still lie strictly inside the region; it counts as
          // fully covered, which also avoids dividing by zero.
          f = 1;
        }
      }
      // The share is of the span's own area: a 10 by 10 span covered over 5 by 5 gives 0.25 and
      // passes a threshold of 0.25.
      return mode.threshold <= f;
    }
    case RegionFilterMode::Kind::kContained:
    default:
      return r.x <= s.x && s.x + s.width <= r.x + r.width && r.y <= s.y && s.y + s.height <= r.y + r.height;
  }
}

std::vector<TextSpan> filter_spans_outside_regions(const std::vector<TextSpan>& spans,
                                                   const std::vector<Rect>& regions, RegionFilterMode mode) {
  std::vector<TextSpan> out;
  for (const auto& s : spans) {
    const bool hit = std::any_of(regions.begin(), regions.end(),
                                 [&](const Rect& r) { return span_matches_region(s.bbox, r, mode); });
    if (!hit) out.push_back(s);
  }
  return out;
}

std::vector<TextSpan> filter_spans_in_region(const std::vector<TextSpan>& spans, const Rect& region,
                                             RegionFilterMode mode) {
  std::vector<TextSpan> out;
  for (const auto& s : spans)
    if (span_matches_region(s.bbox, region, mode)) out.push_back(s);
  return out;
}

std::vector<TextSpan> group_spans_by_rotation(std::vector<TextSpan> spans) {
  struct Group {
    float rotation;
    std::vector<std::size_t> members;
  };
  std::vector<Group> groups;
  layout::RotationGroups grouping;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t g = grouping.assign(spans[i].rotation);
    // Relies on assign numbering new groups consecutively: an index equal to the size means a
    // group not met before.
    if (g == groups.size()) groups.push_back(Group{grouping.angle(g), {}});
    groups[g].members.push_back(i);
  }
  std::vector<TextSpan> out;
  out.reserve(spans.size());
  struct Turned {
    float x, y;
    std::size_t index;
  };
  for (const Group& g : groups) {
    const float t = g.rotation * -0.017453292f;
    const float c = std::cos(t);
    const float s = std::sin(t);
    std::vector<Turned> turned;
    turned.reserve(g.members.size());
    for (std::size_t i : g.members) {
      const Rect& b = spans[i].bbox;
      // Turning by minus the group's angle makes its baselines level. At 90 degrees the point
      // (100, 200) becomes about (200, -100), so text running up the page gains x.
      turned.push_back(Turned{b.x * c - b.y * s, b.y * c + b.x * s, i});
    }
    std::stable_sort(turned.begin(), turned.end(), [](const Turned& a, const Turned& b) {
      if (std::isfinite(a.y) && std::isfinite(b.y)) {
        // Rows are fixed steps of 3 units, so the order stays transitive, as a sort requires; a
        // pairwise tolerance would not. Heights 700 and 698.6 both round to row 233 and are then
        // ordered by x.
        const auto ra = saturating_round<std::int32_t>(a.y / 3.0f);
        const auto rb = saturating_round<std::int32_t>(b.y / 3.0f);
        if (ra != rb) return ra > rb;
      } else if (const auto o = compare_f32(a.y, b.y); o != 0) {
        return o > 0;  // descending, NaN first
      }
      return compare_f32(a.x, b.x) < 0;
    });
    for (const Turned& t2 : turned) out.push_back(std::move(spans[t2.index]));
  }
  return out;
}

bool reads_right_to_left(const std::vector<TextSpan>& spans) {
  // Right-to-left letters start with a lead byte of 0xD6 or more; a page
  // without one is settled by this cheap scan alone.
  const bool may_hold_rtl = std::any_of(spans.begin(), spans.end(), [](const TextSpan& s) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison without
    // the cast.
    return std::any_of(s.text.begin(), s.text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xD6; });
  });
  if (!may_hold_rtl) return false;
  std::size_t rtl = 0, ltr = 0;
  for (const TextSpan& s : spans) {
    const std::string& t = s.text;
    for (std::size_t i = 0; i < t.size();) {
      const text::Utf8Step step = text::utf8_step(t, i);
      i += step.len;
      if (step.cp < 0) continue;  // invalid bytes have no direction
      const auto c = static_cast<char32_t>(step.cp);
      if (c < 0x80) {
        ltr += ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? 1u : 0u;
        continue;
      }
      if (c == 0xFEFF) continue;  // a byte-order mark, of no direction
      if (is_rtl_char(c)) {
        ++rtl;
      } else if (c >= 0xC0 && !(c >= 0x0300 && c <= 0x036F) && !(c >= 0x2000 && c <= 0x2BFF) &&
                 !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFE00 && c <= 0xFE0F) && c != 0xFFFD) {
        // Letters of other scripts, ideographs included, count here; combining marks, general
        // punctuation, symbols and variation selectors count for neither side.
        ++ltr;
      }
    }
  }
  // A tie reads left to right.
  return rtl > ltr;
}

void mirror_spans(std::vector<TextSpan>& spans) {
  // The negated right edge becomes the new left: x 10 with width 30 gives -40. A second call
  // restores the position, apart from rounding.
  for (TextSpan& s : spans) s.bbox.x = -(s.bbox.x + s.bbox.width);
}

}  // namespace vostrel::pdf
