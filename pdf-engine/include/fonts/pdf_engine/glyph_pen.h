#pragma once
// Glyph outlines into a 2D path: the pen that outline readers (TrueType
// quadratic and CFF cubic alike) draw into, and the path it records.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vostrel::pdf {

enum class PathVerb : std::uint8_t { kMove, kLine, kQuad, kCubic, kClose };

struct PathPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

// A path as verbs and their points (move and line one, quad two, cubic
// three, close none).
struct PathBuilder {
  std::vector<PathVerb> verbs;
  std::vector<PathPoint> points;
  // Index in `points` where the current subpath started.
  std::size_t subpath_start = 0;
  // Set by a close: the next drawing verb first moves back to the start.
  bool move_required = false;
};

// What an outline reader draws into. Coordinates are the reader's, passed
// on unchanged.
class OutlinePen {
 public:
  virtual ~OutlinePen() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float cx, float cy, float x, float y) = 0;
  virtual void curve_to(float cx0, float cy0, float cx1, float cy1, float x, float y) = 0;
  virtual void close() = 0;
};

// Records an outline in a borrowed builder, which must outlive the pen.
// Consecutive moves collapse into the last one, a drawing verb after a
// close starts again at the subpath start, and a close repeated (or on an
// empty path) adds nothing. No scaling, flip or offset is applied.
class GlyphPathPen final : public OutlinePen {
 public:
  explicit GlyphPathPen(PathBuilder& path) : path_(path) {}
  void move_to(float x, float y) override;
  void line_to(float x, float y) override;
  void quad_to(float cx, float cy, float x, float y) override;
  void curve_to(float cx0, float cy0, float cx1, float cy1, float x, float y) override;
  void close() override;

 private:
  void reopen_if_closed();
  PathBuilder& path_;
};

}  // namespace vostrel::pdf
