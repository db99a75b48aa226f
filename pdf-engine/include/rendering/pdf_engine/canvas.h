#pragma once
// The one module that talks to cairo and pixman. Everything the painters
// draw goes through these types, so no other file includes cairo.h.
//
// Pixmap pixels are cairo's ARGB32: premultiplied, one 32-bit word per
// pixel in native order, which on the little-endian targets we build for is
// B, G, R, A in memory. Code that touches bytes uses the kChannel* offsets,
// never literal indices.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/glyph_pen.h"
#include "pdf_engine/image_raster.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

inline constexpr std::size_t kChannelBlue = 0;
inline constexpr std::size_t kChannelGreen = 1;
inline constexpr std::size_t kChannelRed = 2;
inline constexpr std::size_t kChannelAlpha = 3;
inline constexpr std::size_t kBytesPerPixel = 4;

// Largest pixmap width any painter sees; page set-up refuses wider pages.
inline constexpr std::uint32_t kMaxPixmapWidth = 536'870'911;
// Largest pixmap area (2^28 pixels, 1 GiB of ARGB32): bounds the memory of
// one page whatever its media box says.
inline constexpr std::uint64_t kMaxPixmapArea = std::uint64_t{1} << 28;

// cairo keeps device coordinates in 24.8 fixed point; anything outside
// ±kCairoCoordinateLimit wraps. Paths that reach beyond it are clipped
// before cairo sees them.
inline constexpr double kCairoCoordinateLimit = 4'000'000.0;

// A premultiplied ARGB32 raster owned by this object. Rows are contiguous:
// the stride is always width × 4.
class Pixmap {
 public:
  // Zero-filled (transparent). InvalidPdf when either side is 0 or the area
  // exceeds kMaxPixmapArea; an allocation failure is an error too.
  static PdfResult<Pixmap> create(std::uint32_t width, std::uint32_t height);
  Pixmap() = default;
  Pixmap(Pixmap&&) noexcept;
  Pixmap& operator=(Pixmap&&) noexcept;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;
  ~Pixmap();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t stride() const { return std::size_t{width_} * kBytesPerPixel; }
  std::span<std::uint8_t> bytes();
  std::span<const std::uint8_t> bytes() const;
  // A deep copy (the paint snapshots); an allocation failure is an error.
  PdfResult<Pixmap> clone() const;
  // Fills every pixel with a straight (not premultiplied) colour.
  void fill(float r, float g, float b, float a);

  struct Surface;  // the cairo surface, private to the glue
  Surface* surface() const { return surface_; }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  Surface* surface_ = nullptr;
};

// Whole pixels [x0, x1) × [y0, y1) of a page, never beyond it.
struct PixelBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t width() const { return x1 - x0; }
  std::uint32_t height() const { return y1 - y0; }
  std::size_t area() const { return std::size_t{width()} * height(); }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// An 8-bit coverage mask over a width × height surface: one byte a pixel,
// 0 = clipped away, 255 = fully visible. Only the pixels of `box` are held,
// row after row (stride = box.width()); every pixel outside it is 0, so a
// clip to a small part of the page costs that part only.
struct Mask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBox box;
  std::vector<std::uint8_t> bytes;
  // Zero-filled over the whole surface; InvalidPdf beyond kMaxPixmapArea.
  static PdfResult<Mask> create(std::uint32_t width, std::uint32_t height);
  // Zero-filled over `box` only (cut to the surface; it may be empty).
  static PdfResult<Mask> create_over(std::uint32_t width, std::uint32_t height, PixelBox box);
  // True when the bytes agree with the box and the box lies on the surface.
  bool valid() const {
    return box.x0 <= box.x1 && box.y0 <= box.y1 && box.x1 <= width && box.y1 <= height &&
           bytes.size() == box.area();
  }
  bool whole() const { return box == PixelBox{0, 0, width, height}; }
  // The byte at a surface pixel (0 outside the box).
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
    if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) return 0;
    return bytes[std::size_t{y - box.y0} * box.width() + (x - box.x0)];
  }
  // The held bytes of surface row y, starting at column box.x0.
  const std::uint8_t* row(std::uint32_t y) const { return bytes.data() + std::size_t{y - box.y0} * box.width(); }
  std::uint8_t* row(std::uint32_t y) { return bytes.data() + std::size_t{y - box.y0} * box.width(); }
};

// Calls combine(mask_byte, clip_byte) for every held pixel of `mask` inside
// `region`, the clip's byte being 0 outside its box. Nothing when the two
// lie over surfaces of different sizes or either is malformed.
template <typename Combine>
void combine_with_clip(Mask& mask, const Mask& clip, PixelBox region, Combine combine) {
  if (!mask.valid() || !clip.valid() || mask.width != clip.width || mask.height != clip.height) return;
  const PixelBox& m = mask.box;
  const std::uint32_t x0 = std::max(m.x0, region.x0), x1 = std::min(m.x1, region.x1);
  const std::uint32_t y0 = std::max(m.y0, region.y0), y1 = std::min(m.y1, region.y1);
  if (x0 >= x1 || y0 >= y1) return;
  const PixelBox& c = clip.box;
  // The columns of [x0, x1) the clip holds.
  const std::uint32_t cx0 = std::clamp(c.x0, x0, x1), cx1 = std::clamp(c.x1, cx0, x1);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* out = mask.row(y) + (x0 - m.x0);
    if (y < c.y0 || y >= c.y1) {
      for (std::uint32_t x = x0; x < x1; ++x) combine(out[x - x0], std::uint8_t{0});
      continue;
    }
    const std::uint8_t* in = clip.row(y) + (cx0 - c.x0);
    for (std::uint32_t x = x0; x < cx0; ++x) combine(out[x - x0], std::uint8_t{0});
    for (std::uint32_t x = cx0; x < cx1; ++x) combine(out[x - x0], in[x - cx0]);
    for (std::uint32_t x = cx1; x < x1; ++x) combine(out[x - x0], std::uint8_t{0});
  }
}

struct Point {
  float x = 0;
  float y = 0;
};

struct PathBounds {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// A path in user space. `bounds` covers every point given, control points
// included, so it encloses the drawn shape.
class Path {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();
  void clear();
  // True when nothing would be drawn: no verb other than moves.
  bool empty() const;
  const std::vector<PathVerb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }
  PathBounds bounds() const { return bounds_; }
  // The current point, if a subpath is open.
  std::optional<Point> current_point() const;

 private:
  void add_point(float x, float y);
  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  PathBounds bounds_;
  bool has_points_ = false;
};

enum class FillRule : std::uint8_t { kNonZero = 0, kEvenOdd = 1 };
enum class LineCap : std::uint8_t { kButt, kRound, kSquare };
enum class LineJoin : std::uint8_t { kMiter, kRound, kBevel };

struct StrokeDash {
  std::vector<float> array;  // even length, every value ≥ 0, positive sum
  float phase = 0;           // already reduced into [0, sum)
};

struct StrokeSettings {
  float width = 1;  // 0 draws a one-pixel hairline
  float miter_limit = 10;
  LineCap cap = LineCap::kButt;
  LineJoin join = LineJoin::kMiter;
  std::optional<StrokeDash> dash;
};

// The compositing operators the paints use; all map to cairo operators.
enum class BlendOp : std::uint8_t {
  kSourceOver, kMultiply, kScreen, kOverlay, kDarken, kLighten, kColorDodge, kColorBurn,
  kHardLight, kSoftLight, kDifference, kExclusion, kHue, kSaturation, kColor, kLuminosity,
};

// A solid paint: straight colour with components in 0..1.
struct Paint {
  float r = 0, g = 0, b = 0, a = 1;
  BlendOp blend = BlendOp::kSourceOver;
  bool anti_alias = true;
};

// The raw drawing calls. They draw what they are given: bounds checks
// against the 5e8 device limit belong to the guarded layer above; here
// coordinates beyond cairo's fixed-point range are clipped so that cairo
// never wraps. A singular transform draws nothing. The clip mask, when
// given, must have the target's size (else it is ignored).
void canvas_fill_path(Pixmap& target, const Path& path, const Paint& paint, FillRule rule, const Matrix& transform,
                      const Mask* clip);
void canvas_stroke_path(Pixmap& target, const Path& path, const Paint& paint, const StrokeSettings& stroke,
                        const Matrix& transform, const Mask* clip);
// Fills the path into the mask with anti-aliasing: coverage is added over
// the mask's current bytes (a zeroed mask gets the path's coverage).
void canvas_fill_mask(Mask& target, const Path& path, FillRule rule, const Matrix& transform);
// Composites `source` (same size as the target) over the target with an
// opacity and operator, through an optional clip mask.
void canvas_composite(Pixmap& target, const Pixmap& source, float opacity, BlendOp blend, const Mask* clip);

// A gradient with pad spread: linear from (x0, y0) to (x1, y1), or
// two-point conical from the circle (x0, y0, r0) to (x1, y1, r1), the
// colour of a point being that of the largest t whose circle passes through
// it. Stops are (t in 0..1 ascending, straight RGBA in 0..1); coordinates
// are device pixels.
struct GradientStop {
  float offset = 0;
  std::array<float, 4> color{0, 0, 0, 1};
};
struct GradientPaint {
  enum class Kind : std::uint8_t { kLinear, kRadial };
  Kind kind = Kind::kLinear;
  double x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
  std::vector<GradientStop> stops;
  // Maps the coordinates above to device pixels; circles under a stretching
  // map are ellipses.
  Matrix space = Matrix::identity();
};

// Fills the whole target with the gradient, source-over, through `mask`
// (target-sized coverage; another size or none paints unmasked). False when
// cairo refuses the gradient (nothing painted).
bool canvas_fill_gradient(Pixmap& target, const GradientPaint& gradient, const Mask* mask);

// Sides above this are refused by cairo's image surfaces.
inline constexpr std::uint32_t kMaxCanvasImageSide = 32767;

// Draws a premultiplied raster in the pixmap's byte order (width × height,
// rows of width × 4 bytes) through `transform`, which maps raster pixels to
// device pixels. Nothing is drawn for a singular or non-finite transform, a
// side of 0 or above kMaxCanvasImageSide, or a buffer of another size.
void canvas_draw_image(Pixmap& target, std::span<const std::uint8_t> pixels, std::uint32_t width,
                       std::uint32_t height, const Matrix& transform, SampleFilter filter, float opacity,
                       BlendOp blend, const Mask* clip);

}  // namespace vostrel::pdf
