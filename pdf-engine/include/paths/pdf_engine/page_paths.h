#pragma once
// The painted vector paths of a page, in page space, for the table finders:
// segments, box, colours and stroke style of every path the page and its
// Form XObjects paint. Nothing is rendered and clips are not applied; a page
// whose clips may hide paths in a way the walk cannot decide records a
// kClipVisibilityUnresolved entry in the document's damage list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/color.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page.h"
#include "pdf_engine/rect.h"

namespace vostrel::pdf {

enum class PathSegmentKind : std::uint32_t {
  kMoveTo = 0,
  kLineTo = 1,
  kCurveTo = 2,
  kRect = 3,
  kClosePath = 4
};

// Coordinates a kind does not use are 0. kRect: (x, y) is the transformed
// origin, (width, height) the transformed far corner minus it, signed;
// kCurveTo: (x1, y1), (x2, y2) control points, (x3, y3) end.
struct PathSegment {
  PathSegmentKind kind = PathSegmentKind::kMoveTo;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  float x() const { return x1; }
  float y() const { return y1; }
  float width() const { return x2; }
  float height() const { return y2; }
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct PathObject {
  std::vector<PathSegment> segments;
  std::optional<std::string> layer;      // optional-content group name
  std::optional<RgbFloat> stroke_color;  // present exactly when stroked
  std::optional<RgbFloat> fill_color;    // present exactly when filled
  Rect bbox;
  float line_width = 1;        // page space; 1 when not stroked
  std::uint8_t line_cap = 0;   // 0 when not stroked
  std::uint8_t line_join = 0;  // 0 when not stroked
};

// The paths page `page_index` (0-based) paints, in painting order. Errors:
// get_page's, a page that is no dictionary (ParseError "Page is not a
// dictionary"), a failed load of an indirect /Resources. Content that does
// not decode gives an empty list with a warning; a failing Do adds nothing.
PdfResult<std::vector<PathObject>> extract_page_paths(PdfDocument& doc, std::uint64_t page_index);
PdfResult<std::vector<PathObject>> extract_page_paths(PdfDocument& doc, const Page& page);

// One Rect segment, or a MoveTo and three LineTos (optionally a closing
// ClosePath) whose first three edges are each within 0.1 of axis-aligned.
bool is_rectangle_path(const std::vector<PathSegment>& segments);

// The box the stroke covers: bbox widened by half the line width (along a
// single straight segment only across it, plus along it for round and square
// caps); bbox itself for unstroked paths. Never negative in extent.
Rect path_stroke_bounds(const PathObject& path);

// ---- clip tracking (exposed for tests) ----

enum class ClipKind : std::uint32_t { kUnclipped = 0, kRect = 1, kEmpty = 2, kUnresolved = 3 };
// rect is meaningful only for kRect (positive extent); 0 otherwise.
struct ClipRegion {
  ClipKind kind = ClipKind::kUnclipped;
  Rect rect;
  friend bool operator==(const ClipRegion&, const ClipRegion&) = default;
};

// The clip a W/W* path makes: kRect for an exactly axis-aligned rectangle,
// kEmpty for a zero-area one, kUnresolved for anything else (curves, more
// corners, a rectangle built under a rotated or skewed matrix).
ClipRegion clip_region_from_path(const std::vector<PathSegment>& segments, bool non_axis_aligned);
// The intersection of two clips; kEmpty for rectangles that only touch.
ClipRegion combine_clip_regions(const ClipRegion& current, const ClipRegion& added);

}  // namespace vostrel::pdf
