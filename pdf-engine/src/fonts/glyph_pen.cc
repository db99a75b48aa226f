/*
 * Builds a glyph outline as a list of verbs beside a flat list of points, where a move or line
 * adds one point, a quad two and a cubic three. After close() the next segment first emits a move
 * back to the start of the subpath just closed, so no segment directly follows a close.
 */
#include "pdf_engine/glyph_pen.h"

namespace vostrel::pdf {

void GlyphPathPen::move_to(float x, float y) {
  // A move straight after a move replaces its point, so no subpath is left without segments
  // between them; subpath_start already refers to that point.
  if (!path_.verbs.empty() && path_.verbs.back() == PathVerb::kMove) {
    path_.points.back() = {x, y};
    return;
  }
  path_.subpath_start = path_.points.size();
  path_.move_required = false;
  path_.verbs.push_back(PathVerb::kMove);
  path_.points.push_back({x, y});
}

void GlyphPathPen::reopen_if_closed() {
  if (!path_.move_required) return;
  // A close without any point before it leaves nothing to return to.
  const PathPoint start =
      path_.subpath_start < path_.points.size() ? path_.points[path_.subpath_start] : PathPoint{};
  move_to(start.x, start.y);
}

void GlyphPathPen::line_to(float x, float y) {
  reopen_if_closed();
  path_.verbs.push_back(PathVerb::kLine);
  path_.points.push_back({x, y});
}

void GlyphPathPen::quad_to(float cx, float cy, float x, float y) {
  reopen_if_closed();
  path_.verbs.push_back(PathVerb::kQuad);
  path_.points.push_back({cx, cy});
  path_.points.push_back({x, y});
}

void GlyphPathPen::curve_to(float cx0, float cy0, float cx1, float cy1, float x, float y) {
  reopen_if_closed();
  path_.verbs.push_back(PathVerb::kCubic);
  path_.points.push_back({cx0, cy0});
  path_.points.push_back({cx1, cy1});
  path_.points.push_back({x, y});
}

void GlyphPathPen::close() {
  if (!path_.verbs.empty() && path_.verbs.back() != PathVerb::kClose)
    path_.verbs.push_back(PathVerb::kClose);
  path_.move_required = true;
}

}  // namespace vostrel::pdf
