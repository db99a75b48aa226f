#pragma once
// Path geometry that the walk and the table detectors share: boxes of
// drawn segments and the clip tests of Forms.

#include <array>
#include <optional>
#include <vector>

#include "pdf_engine/page_paths.h"

namespace vostrel::pdf {

// Origin moved by any negative extent, extent made positive.
Rect normalized_rect(Rect r);
// Whether a path draws anything a clip could hide: a LineTo, CurveTo or Rect.
bool path_has_extent_segment(const std::vector<PathSegment>& segments);
// The box of a path's drawn points: a MoveTo only when a LineTo, CurveTo or
// ClosePath follows it, curves with their control points, both corners of a
// Rect; NaN coordinates skipped; (0, 0, 0, 0) without any point.
Rect path_bounding_box(const std::vector<PathSegment>& segments);
// The clip inside a form whose matrix is already in `ctm`: its /BBox
// (x0, y0, x1, y1) in page space combined with `current`; kUnresolved when the
// box is missing, the matrix invalid, or the CTM rotated, skewed or
// non-finite; kEmpty at once for a zero-area box.
ClipRegion form_bbox_clip(const ClipRegion& current, const Matrix& ctm,
                          const std::optional<std::array<float, 4>>& bbox, bool matrix_valid);
// Whether `clip` may hide a path with box `b`: always for kEmpty and
// kUnresolved; for kRect when b is not finite or lies wholly outside
// (touching counts as visible).
bool clip_hides_path(const ClipRegion& clip, const Rect& b);

}  // namespace vostrel::pdf
