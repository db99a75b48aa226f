// The cairo glue: the only file that includes cairo.h.
#include "pdf_engine/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace vostrel::pdf {

// Keeps cairo's type out of the header. The Pixmap owns this struct and the surface reference in
// it; ~Pixmap releases both.
struct Pixmap::Surface {
  cairo_surface_t* cairo = nullptr;
};

namespace {

// cairo's image surfaces hold at most this many pixels a side.
constexpr std::uint32_t kCairoMaxSide = 32767;

// Both bounds apply: two sides that cairo accepts may still make an area above kMaxPixmapArea. A
// zero side is refused as well.
PdfStatus check_size(std::uint32_t width, std::uint32_t height, const char* what) {
  if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide ||
      std::uint64_t{width} * height > kMaxPixmapArea) {
    return PdfError::invalid_pdf(fmt::format("{} of {}x{} pixels is beyond the renderer's limits", what, width, height));
  }
  return {};
}

cairo_operator_t cairo_operator(BlendOp op) {
  switch (op) {
    case BlendOp::kSourceOver: return CAIRO_OPERATOR_OVER;
    case BlendOp::kMultiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendOp::kScreen: return CAIRO_OPERATOR_SCREEN;
    case BlendOp::kOverlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendOp::kDarken: return CAIRO_OPERATOR_DARKEN;
    case BlendOp::kLighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendOp::kColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendOp::kColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendOp::kHardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendOp::kSoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendOp::kDifference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendOp::kExclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendOp::kHue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendOp::kSaturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendOp::kColor: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendOp::kLuminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  return CAIRO_OPERATOR_OVER;
}

// An A8 surface over the held box of a mask's bytes, to be placed at the
// box's corner. cairo wants rows padded to 4 bytes: boxes of such widths
// are used in place, others through a padded copy. `writable` copies the
// surface back into the mask on release.
class A8Surface {
 public:
  // `writable`, when not null, is the same mask as `mask`, named again as the place to write back
  // to. The mask has to outlive this object, as the surface may point straight into its bytes.
  A8Surface(const Mask& mask, Mask* writable) : mask_(writable) {
    const int w = static_cast<int>(mask.box.width());
    const int h = static_cast<int>(mask.box.height());
    // A box 10 wide gets a stride of 12 and goes through padded_; one 12 wide has a stride of 12
    // and is used in place.
    stride_ = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    unsigned char* data = nullptr;
    if (stride_ == w && mask.bytes.size() >= mask.box.area()) {
      // cairo only reads it unless `writable` is this very mask.
      data = const_cast<unsigned char*>(mask.bytes.data());
    } else {
      padded_.assign(static_cast<std::size_t>(stride_) * mask.box.height(), 0);
      const std::size_t row = mask.box.width();
      // Stops at the last complete row that the mask holds; rows past it stay zero, which means
      // clipped away.
      for (std::size_t y = 0; y < mask.box.height() && (y + 1) * row <= mask.bytes.size(); ++y) {
        std::memcpy(padded_.data() + y * static_cast<std::size_t>(stride_), mask.bytes.data() + y * row, row);
      }
      data = padded_.data();
    }
    surface_ = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_A8, w, h, stride_);
  }
  // Order matters: the surface is flushed and destroyed while its pixels still exist, and then the
  // rows are copied back without their padding. In the in-place case cairo has drawn into the mask
  // itself and padded_ is empty, so there is nothing to copy.
  ~A8Surface() {
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
    if (mask_ != nullptr && !padded_.empty()) {
      const std::size_t row = mask_->box.width();
      for (std::size_t y = 0; y < mask_->box.height(); ++y) {
        std::memcpy(mask_->bytes.data() + y * row, padded_.data() + y * static_cast<std::size_t>(stride_), row);
      }
    }
  }
  A8Surface(const A8Surface&) = delete;
  A8Surface& operator=(const A8Surface&) = delete;
  cairo_surface_t* get() const { return surface_; }

 private:
  Mask* mask_;
  int stride_ = 0;
  std::vector<unsigned char> padded_;
  cairo_surface_t* surface_ = nullptr;
};

// A rectangle of a mask as its own A8 surface (a copy of just those bytes,
// zero outside the held box), for paints that touch a small part of the
// target: copying the whole mask for each glyph of a clipped page would cost
// more than drawing it.
class A8Window {
 public:
  // Takes the rectangle in target pixels; it may stick out of the held box. `w` and `h` must be
  // positive, which canvas_fill_path checks before it builds a window.
  A8Window(const Mask& mask, int x0, int y0, int w, int h) {
    stride_ = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    bytes_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(h), 0);
    const PixelBox& held = mask.box;
    const auto bx0 = static_cast<int>(held.x0), bx1 = static_cast<int>(held.x1);
    // The overlap of window and held box in x. With a window of 10..30 and a box of 20..50, from_x
    // is 20 and to_x 30: ten bytes per row land at offset 10.
    const int from_x = std::max(x0, bx0), to_x = std::min(x0 + w, bx1);
    for (int y = std::max(y0, static_cast<int>(held.y0)); y < std::min(y0 + h, static_cast<int>(held.y1)); ++y) {
      if (to_x <= from_x) break;
      const std::uint8_t* src = mask.row(static_cast<std::uint32_t>(y)) + (from_x - bx0);
      std::memcpy(bytes_.data() + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(stride_) +
                      static_cast<std::size_t>(from_x - x0),
                  src, static_cast<std::size_t>(to_x - from_x));
    }
    surface_ = cairo_image_surface_create_for_data(bytes_.data(), CAIRO_FORMAT_A8, w, h, stride_);
  }
  ~A8Window() { cairo_surface_destroy(surface_); }
  A8Window(const A8Window&) = delete;
  A8Window& operator=(const A8Window&) = delete;
  cairo_surface_t* get() const { return surface_; }

 private:
  int stride_ = 0;
  std::vector<unsigned char> bytes_;
  cairo_surface_t* surface_ = nullptr;
};

struct DevicePoint {
  double x, y;
};

DevicePoint map(const Matrix& m, Point p) {
  const double x = p.x, y = p.y;
  return {double{m.a} * x + double{m.c} * y + double{m.e}, double{m.b} * x + double{m.d} * y + double{m.f}};
}

// cairo keeps path coordinates in fixed point, which covers a limited range. NaN fails the
// comparisons and so counts as out of range.
bool within_cairo_range(DevicePoint p) {
  return std::fabs(p.x) <= kCairoCoordinateLimit && std::fabs(p.y) <= kCairoCoordinateLimit;
}

using Polyline = std::vector<DevicePoint>;

// Subdivisions of a curve by its control polygon's device length; capped so
// that a curve far off the page costs little.
int curve_steps(std::initializer_list<DevicePoint> pts) {
  double len = 0;
  const DevicePoint* prev = nullptr;
  for (const DevicePoint& p : pts) {
    if (prev != nullptr) len += std::hypot(p.x - prev->x, p.y - prev->y);
    prev = &p;
  }
  if (!std::isfinite(len)) return 1;
  // The square root grows slowly: a 100 pixel polygon gives 10 steps, and from 65536 pixels on the
  // cap of 256 holds. A quadratic passes its end point twice, which adds no length.
  return static_cast<int>(std::clamp(std::ceil(std::sqrt(len)), 1.0, 256.0));
}

// The path in device space, curves flattened, one polyline per subpath
// (with its closed flag).
std::vector<std::pair<Polyline, bool>> flatten(const Path& path, const Matrix& m) {
  std::vector<std::pair<Polyline, bool>> out;
  const auto& pts = path.points();
  std::size_t i = 0;
  for (PathVerb v : path.verbs()) {
    switch (v) {
      case PathVerb::kMove:
        out.push_back({{map(m, pts[i++])}, false});
        break;
      case PathVerb::kLine:
        // With no subpath to add to, the point is dropped but still consumed, so that i stays in
        // step with the verbs.
        if (!out.empty()) out.back().first.push_back(map(m, pts[i]));
        ++i;
        break;
      case PathVerb::kQuad:
      case PathVerb::kCubic: {
        const bool cubic = v == PathVerb::kCubic;
        if (out.empty()) {
          i += cubic ? 3 : 2;
          break;
        }
        const DevicePoint p0 = out.back().first.back();
        const DevicePoint p1 = map(m, pts[i]);
        const DevicePoint p2 = map(m, pts[i + 1]);
        const DevicePoint p3 = cubic ? map(m, pts[i + 2]) : p2;
        i += cubic ? 3 : 2;
        const int n = curve_steps({p0, p1, p2, p3});
        // k starts at 1 because p0 is already the subpath's last point. At k = n, t is 1 and u is
        // 0, so the curve ends on its end point without rounding error.
        for (int k = 1; k <= n; ++k) {
          const double t = static_cast<double>(k) / n, u = 1 - t;
          DevicePoint q;
          if (cubic) {
            q = {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                 u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
          } else {
            q = {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
          }
          out.back().first.push_back(q);
        }
        break;
      }
      case PathVerb::kClose:
        if (!out.empty()) {
          out.back().second = true;
          // Drawing continues from the subpath's start.
          out.push_back({{out.back().first.front()}, false});
        }
        break;
    }
  }
  return out;
}

// Sutherland–Hodgman against the square ±kCairoCoordinateLimit: exact for
// the visible part of a fill, since the square contains every target.
Polyline clip_polygon(const Polyline& poly) {
  constexpr double L = kCairoCoordinateLimit;
  Polyline cur = poly;
  // One pass per side of the square, in the order -x, +x, -y, +y, each working on what the one
  // before it left over.
  for (int edge = 0; edge < 4 && !cur.empty(); ++edge) {
    auto inside = [edge](DevicePoint p) {
      switch (edge) {
        case 0: return p.x >= -L;
        case 1: return p.x <= L;
        case 2: return p.y >= -L;
        default: return p.y <= L;
      }
    };
    // Called for an edge with exactly one end inside, so a and b differ in the tested coordinate
    // and the divisor is not zero. That coordinate is set to the bound itself instead of being
    // computed, which leaves no rounding error there.
    auto cross = [edge](DevicePoint a, DevicePoint b) {
      const double bound = (edge == 0 || edge == 2) ? -L : L;
      if (edge < 2) {
        const double t = (bound - a.x) / (b.x - a.x);
        return DevicePoint{bound, a.y + t * (b.y - a.y)};
      }
      const double t = (bound - a.y) / (b.y - a.y);
      return DevicePoint{a.x + t * (b.x - a.x), bound};
    };
    Polyline next;
    for (std::size_t k = 0; k < cur.size(); ++k) {
      const DevicePoint a = cur[k];
      // The modulo joins the last point to the first: a fill closes its subpaths whether or not
      // the path does.
      const DevicePoint b = cur[(k + 1) % cur.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) next.push_back(a);
      if (ia != ib) next.push_back(cross(a, b));
    }
    cur = std::move(next);
  }
  return cur;
}

// Liang–Barsky on one segment; false when it misses the square.
bool clip_segment(DevicePoint& a, DevicePoint& b) {
  constexpr double L = kCairoCoordinateLimit;
  // The part of the segment kept so far, as parameters from a (0) to b (1). A negative p means the
  // segment enters across that side and can raise t0; a positive p means it leaves there and can
  // lower t1.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x + L, L - a.x, a.y + L, L - a.y};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double r = q[k] / p[k];
    if (p[k] < 0) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
    if (t0 > t1) return false;
  }
  // b is computed from the old a, so a copy is needed before a is replaced. With a at x = -2L, b
  // at x = 2L and y = 0, t0 is 0.25 and t1 is 0.75, which gives -L and L.
  const DevicePoint a0 = a;
  a = {a0.x + t0 * dx, a0.y + t0 * dy};
  b = {a0.x + t1 * dx, a0.y + t1 * dy};
  return true;
}

// Tells three cases apart for set_device_path: true is a path cairo can take as it is, false with
// `finite` still true is one that has to be clipped first, and false with `finite` false is one
// that cannot be drawn. Testing the control points is enough, since a Bézier curve stays within
// their hull.
bool all_finite_and_in_range(const Path& path, const Matrix& m, bool& finite) {
  finite = true;
  bool in_range = true;
  for (Point p : path.points()) {
    const DevicePoint d = map(m, p);
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) {
      finite = false;
      return false;
    }
    in_range = in_range && within_cairo_range(d);
  }
  return in_range;
}

// Sets the path on `cr` in device coordinates (cr's matrix is identity).
// False when there is nothing drawable.
bool set_device_path(cairo_t* cr, const Path& path, const Matrix& m, bool for_stroke) {
  bool finite = true;
  if (all_finite_and_in_range(path, m, finite)) {
    const auto& pts = path.points();
    std::size_t i = 0;
    bool open = false;
    DevicePoint current{0, 0};
    for (PathVerb v : path.verbs()) {
      switch (v) {
        case PathVerb::kMove: {
          current = map(m, pts[i++]);
          cairo_move_to(cr, current.x, current.y);
          open = true;
          break;
        }
        case PathVerb::kLine: {
          current = map(m, pts[i++]);
          if (open) cairo_line_to(cr, current.x, current.y);
          break;
        }
        case PathVerb::kQuad: {
          const DevicePoint p1 = map(m, pts[i]), p2 = map(m, pts[i + 1]);
          i += 2;
          // The inner control points lie two thirds of the way from either end to p1: for ends at
          // 0 and 6 with p1 at 3 they are 2 and 4.
          if (open) {
            // The quadratic as the cubic it equals.
            cairo_curve_to(cr, current.x + 2.0 / 3.0 * (p1.x - current.x), current.y + 2.0 / 3.0 * (p1.y - current.y),
                           p2.x + 2.0 / 3.0 * (p1.x - p2.x), p2.y + 2.0 / 3.0 * (p1.y - p2.y), p2.x, p2.y);
          }
          current = p2;
          break;
        }
        case PathVerb::kCubic: {
          const DevicePoint p1 = map(m, pts[i]), p2 = map(m, pts[i + 1]), p3 = map(m, pts[i + 2]);
          i += 3;
          if (open) cairo_curve_to(cr, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
          current = p3;
          break;
        }
        case PathVerb::kClose:
          if (open) cairo_close_path(cr);
          break;
      }
    }
    return true;
  }
  // A NaN or infinity cannot be clipped to the square, so the whole path is dropped and the caller
  // draws nothing.
  if (!finite) return false;
  for (auto& [poly, closed] : flatten(path, m)) {
    if (!for_stroke) {
      const Polyline clipped = clip_polygon(poly);
      if (clipped.size() < 3) continue;
      cairo_move_to(cr, clipped[0].x, clipped[0].y);
      for (std::size_t k = 1; k < clipped.size(); ++k) cairo_line_to(cr, clipped[k].x, clipped[k].y);
      cairo_close_path(cr);
      continue;
    }
    if (closed && poly.size() > 1) poly.push_back(poly.front());
    for (std::size_t k = 1; k < poly.size(); ++k) {
      // Copies, since clip_segment moves its arguments and poly[k] is still needed unclipped as
      // the start of the next segment.
      DevicePoint a = poly[k - 1], b = poly[k];
      if (!clip_segment(a, b)) continue;
      cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
    }
  }
  return true;
}

// A context on a pixmap whose bytes painters may have written directly.
cairo_t* begin(Pixmap& target) {
  cairo_surface_t* s = target.surface()->cairo;
  // cairo has to be told of writes it did not make itself before it draws on the surface again.
  cairo_surface_mark_dirty(s);
  return cairo_create(s);
}

// Ends what begin started. The flush lets code read or write bytes() directly afterwards, so a
// drawing function that has called begin has to come through here on each way out.
void end(Pixmap& target, cairo_t* cr) {
  cairo_destroy(cr);
  cairo_surface_flush(target.surface()->cairo);
}

// A null clip, or one that is not valid or whose size differs from the target's, counts as no
// clip, and the callers then paint unclipped. Code that dereferences a clip must test this first.
bool clip_fits(const Pixmap& target, const Mask* clip) {
  return clip != nullptr && clip->width == target.width() && clip->height == target.height() && clip->valid();
}

// Everything is clipped away: the mask holds no pixel.
bool clip_is_empty(const Pixmap& target, const Mask* clip) {
  return clip_fits(target, clip) && clip->box.area() == 0;
}

// Confines the context to the mask's held box, outside which the mask is
// zero: the groups pushed later are then no larger than the box.
void clip_to_held_box(cairo_t* cr, const Mask& clip) {
  cairo_rectangle(cr, clip.box.x0, clip.box.y0, clip.box.width(), clip.box.height());
  cairo_clip(cr);
}

// Masks the context's source with the clip placed at its box's corner.
void mask_with_clip(cairo_t* cr, const Mask& clip) {
  A8Surface mask(clip, nullptr);
  cairo_mask_surface(cr, mask.get(), clip.box.x0, clip.box.y0);
}

// The pixels a stroke can touch: its path's control-point box grown by the
// farthest the pen reaches past the path (half the width through the
// transform, times the miter limit or a square cap's corner), plus a pixel
// of anti-aliasing. The whole target where that is not finite.
PixelBox stroke_reach(const Pixmap& target, const Path& path, const StrokeSettings& stroke, const Matrix& m) {
  const PixelBox whole{0, 0, target.width(), target.height()};
  if (path.points().empty()) return whole;
  const PathBounds b = path.bounds();
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  // Mapping just two opposite corners would not do: under a rotation the other two can be the
  // extremes.
  for (const Point p : {Point{b.left, b.top}, Point{b.right, b.top}, Point{b.left, b.bottom}, Point{b.right, b.bottom}}) {
    const DevicePoint d = map(m, p);
    x0 = std::min(x0, d.x);
    y0 = std::min(y0, d.y);
    x1 = std::max(x1, d.x);
    y1 = std::max(y1, d.y);
  }
  double pad = 1;
  if (stroke.width != 0) {
    // The transform's largest stretch is at most its Frobenius norm.
    const double stretch = std::sqrt(double{m.a} * m.a + double{m.b} * m.b + double{m.c} * m.c + double{m.d} * m.d);
    // The factor by which the stroke can reach beyond half its width. A width of 2 with miter
    // joins and a limit of 10 under the identity gives 1 * 1.414 * 10 = 14.1, and 16.1 with the
    // margin added below.
    double spike = stroke.cap == LineCap::kSquare ? std::sqrt(2.0) : 1.0;
    if (stroke.join == LineJoin::kMiter) spike = std::max(spike, double{std::max(1.0f, stroke.miter_limit)});
    pad = std::fabs(double{stroke.width}) / 2 * stretch * spike;
  }
  pad += 2;
  x0 -= pad;
  y0 -= pad;
  x1 += pad;
  y1 += pad;
  const double w = target.width(), h = target.height();
  // Tested before the conversion in `at`, because a NaN would pass through the clamp and has no
  // integer value. Finite values outside the target are dealt with by the clamp.
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return whole;
  const auto at = [](double v, double limit) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, limit)); };
  // Rounds outwards, so partly covered pixels at the rim stay inside: 10.2..19.7 becomes 10..20.
  return PixelBox{at(std::floor(x0), w), at(std::floor(y0), h), at(std::ceil(x1), w), at(std::ceil(y1), h)};
}

// For boxes that do not meet, the smaller end can lie before the larger start; raising it gives an
// empty box. 0..10 and 20..30 become 20..20.
PixelBox overlap(const PixelBox& a, const PixelBox& b) {
  PixelBox r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  r.x1 = std::max(r.x1, r.x0);
  r.y1 = std::max(r.y1, r.y0);
  return r;
}

// The colour goes in unpremultiplied, as cairo multiplies by alpha itself. With anti_alias off a
// pixel is either painted or not, with no partial coverage.
void set_paint(cairo_t* cr, const Paint& paint) {
  cairo_set_source_rgba(cr, paint.r, paint.g, paint.b, paint.a);
  cairo_set_operator(cr, cairo_operator(paint.blend));
  cairo_set_antialias(cr, paint.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

}  // namespace

PdfResult<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  NURVI_PDF_TRY(check_size(width, height, "a pixmap"));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // A failed surface is still an object to be destroyed. The stride test makes sure rows follow
  // each other with no gap, so that pixel x, y is found at (y * width + x) * kBytesPerPixel.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(s) != static_cast<int>(width * kBytesPerPixel)) {
    cairo_surface_destroy(s);
    return PdfError::invalid_pdf(fmt::format("unable to allocate a pixmap of {}x{} pixels", width, height));
  }
  Pixmap p;
  p.width_ = width;
  p.height_ = height;
  p.surface_ = new Surface{s};
  return p;
}

// The moved-from pixmap is left at 0x0 without a surface: bytes() is then an empty span and the
// drawing functions return at once.
Pixmap::Pixmap(Pixmap&& o) noexcept
    : width_(std::exchange(o.width_, 0)), height_(std::exchange(o.height_, 0)), surface_(std::exchange(o.surface_, nullptr)) {}

Pixmap& Pixmap::operator=(Pixmap&& o) noexcept {
  if (this != &o) {
    this->~Pixmap();
    width_ = std::exchange(o.width_, 0);
    height_ = std::exchange(o.height_, 0);
    surface_ = std::exchange(o.surface_, nullptr);
  }
  return *this;
}

Pixmap::~Pixmap() {
  if (surface_ != nullptr) {
    cairo_surface_destroy(surface_->cairo);
    delete surface_;
    surface_ = nullptr;
  }
}

// The span points into cairo's own memory and is good for as long as the pixmap keeps its surface.
// Writes through it are picked up by the next drawing call, as begin marks the surface dirty.
std::span<std::uint8_t> Pixmap::bytes() {
  if (surface_ == nullptr) return {};
  return {cairo_image_surface_get_data(surface_->cairo), stride() * height_};
}

std::span<const std::uint8_t> Pixmap::bytes() const {
  if (surface_ == nullptr) return {};
  return {cairo_image_surface_get_data(surface_->cairo), stride() * height_};
}

PdfResult<Pixmap> Pixmap::clone() const {
  auto copy = Pixmap::create(width_, height_);
  if (!copy.ok()) return copy.error();
  Pixmap out = std::move(copy).value();
  const auto src = bytes();
  std::copy(src.begin(), src.end(), out.bytes().begin());
  return out;
}

void Pixmap::fill(float r, float g, float b, float a) {
  if (surface_ == nullptr) return;
  cairo_t* cr = begin(*this);
  // SOURCE replaces pixels, alpha included; with OVER a transparent fill would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_paint(cr);
  end(*this, cr);
}

PdfResult<Mask> Mask::create(std::uint32_t width, std::uint32_t height) {
  return create_over(width, height, PixelBox{0, 0, width, height});
}

// Bytes are held for the box alone, and a pixel outside it counts as zero, so a mask for a small
// part of a large page stays small.
PdfResult<Mask> Mask::create_over(std::uint32_t width, std::uint32_t height, PixelBox box) {
  NURVI_PDF_TRY(check_size(width, height, "a mask"));
  // The ends are limited first and the starts to the ends after that, so a box beyond the mask
  // becomes empty instead of inverted: 120..150 in a width of 100 gives 100..100.
  box.x1 = std::min(box.x1, width);
  box.y1 = std::min(box.y1, height);
  box.x0 = std::min(box.x0, box.x1);
  box.y0 = std::min(box.y0, box.y1);
  Mask m;
  m.width = width;
  m.height = height;
  m.box = box;
  m.bytes.assign(box.area(), 0);
  return m;
}

// The bounds cover control points as well, so they may be larger than the curve but not smaller;
// stroke_reach builds on that. The first point sets them outright, as growing them from a zero box
// would pull the origin in.
void Path::add_point(float x, float y) {
  points_.push_back({x, y});
  if (!has_points_) {
    bounds_ = {x, y, x, y};
    has_points_ = true;
    return;
  }
  bounds_.left = std::min(bounds_.left, x);
  bounds_.top = std::min(bounds_.top, y);
  bounds_.right = std::max(bounds_.right, x);
  bounds_.bottom = std::max(bounds_.bottom, y);
}

void Path::move_to(float x, float y) {
  verbs_.push_back(PathVerb::kMove);
  add_point(x, y);
}

void Path::line_to(float x, float y) {
  // A path has to open with a move, because flatten and set_device_path drop drawing verbs until
  // they meet one. The line itself then has no length.
  if (verbs_.empty()) move_to(x, y);
  verbs_.push_back(PathVerb::kLine);
  add_point(x, y);
}

void Path::quad_to(float x1, float y1, float x, float y) {
  if (verbs_.empty()) move_to(x1, y1);
  verbs_.push_back(PathVerb::kQuad);
  add_point(x1, y1);
  add_point(x, y);
}

void Path::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  if (verbs_.empty()) move_to(x1, y1);
  verbs_.push_back(PathVerb::kCubic);
  add_point(x1, y1);
  add_point(x2, y2);
  add_point(x, y);
}

void Path::close() {
  if (!verbs_.empty() && verbs_.back() != PathVerb::kClose) verbs_.push_back(PathVerb::kClose);
}

void Path::clear() {
  verbs_.clear();
  points_.clear();
  bounds_ = {};
  has_points_ = false;
}

// Moves alone draw nothing, so a path made of them counts as empty even though it has points.
bool Path::empty() const {
  return std::none_of(verbs_.begin(), verbs_.end(), [](PathVerb v) { return v != PathVerb::kMove; });
}

std::optional<Point> Path::current_point() const {
  if (points_.empty()) return std::nullopt;
  // After a close the current point is the subpath's start.
  if (!verbs_.empty() && verbs_.back() == PathVerb::kClose) {
    // `i` counts the points that belong to the verbs not yet walked back over. For move, line,
    // line, close it goes 3, 2, 1 and the move yields points_[0].
    std::size_t i = points_.size();
    for (auto it = verbs_.rbegin(); it != verbs_.rend(); ++it) {
      switch (*it) {
        case PathVerb::kMove: return points_[i - 1];
        case PathVerb::kLine: i -= 1; break;
        case PathVerb::kQuad: i -= 2; break;
        case PathVerb::kCubic: i -= 3; break;
        case PathVerb::kClose: break;
      }
    }
    return points_.front();
  }
  return points_.back();
}

void canvas_fill_path(Pixmap& target, const Path& path, const Paint& paint, FillRule rule, const Matrix& transform,
                      const Mask* clip) {
  if (target.surface() == nullptr || clip_is_empty(target, clip)) return;
  cairo_t* cr = begin(target);
  cairo_set_fill_rule(cr, rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  set_paint(cr, paint);
  if (set_device_path(cr, path, transform, false)) {
    if (clip_fits(target, clip)) {
      // The path's control-point box holds all it fills and costs no
      // tessellation, which the exact fill box did for every glyph.
      double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      // Has to be read before cairo_clip, which consumes the path.
      cairo_path_extents(cr, &x1, &y1, &x2, &y2);
      cairo_clip(cr);
      // Only the part of the mask under the path is needed.
      const double tw = target.width(), th = target.height();
      // Whole pixels, limited to the target: extents of 3.2..7.5 give 3..8. For a path wholly to
      // one side of the target, start and end fall on the same edge and nothing is painted.
      const int x0 = static_cast<int>(std::clamp(std::floor(x1), 0.0, tw));
      const int y0 = static_cast<int>(std::clamp(std::floor(y1), 0.0, th));
      const int xe = static_cast<int>(std::clamp(std::ceil(x2), 0.0, tw));
      const int ye = static_cast<int>(std::clamp(std::ceil(y2), 0.0, th));
      if (xe > x0 && ye > y0) {
        A8Window mask(*clip, x0, y0, xe - x0, ye - y0);
        cairo_mask_surface(cr, mask.get(), x0, y0);
      }
    } else {
      cairo_fill(cr);
    }
  }
  end(target, cr);
}

// Without a usable clip the stroke goes straight to the target. With one it takes two passes: the
// path is stroked into `layer`, whose corner sits at reach's corner, and then `finish` blends that
// layer onto the target through the clip.
void canvas_stroke_path(Pixmap& target, const Path& path, const Paint& paint, const StrokeSettings& stroke,
                        const Matrix& transform, const Mask* clip) {
  if (target.surface() == nullptr) return;
  const double det = double{transform.a} * transform.d - double{transform.b} * transform.c;
  const bool hairline = stroke.width == 0;
  // A singular transform flattens the pen: nothing but a hairline is left.
  if (!hairline && !(std::isfinite(det) && std::fabs(det) > 1e-12)) return;
  if (clip_is_empty(target, clip)) return;
  // A clipped stroke is drawn into a layer of the pixels it can reach and
  // the clip, not a page-sized group, then masked onto the target.
  // The layer is not cut to the clip's box: cairo then leaves out the parts
  // of the path beyond it, which moves the coverage at the box's edges.
  std::optional<PixelBox> reach;
  if (clip_fits(target, clip)) {
    reach = stroke_reach(target, path, stroke, transform);
    if (reach->area() == 0 || overlap(*reach, clip->box).area() == 0) return;
  }
  cairo_surface_t* layer = nullptr;
  cairo_t* cr = nullptr;
  if (reach) {
    layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(reach->width()),
                                       static_cast<int>(reach->height()));
    if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(layer);
      return;
    }
    cr = cairo_create(layer);
    // Whole pixels: cairo's coverage is the same as on the page.
    cairo_translate(cr, -static_cast<double>(reach->x0), -static_cast<double>(reach->y0));
  } else {
    cr = begin(target);
  }
  set_paint(cr, paint);
  // The layer starts transparent and collects the stroke alone; paint.blend needs the real
  // backdrop, so finish applies it.
  if (layer != nullptr) cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const auto finish = [&] {
    if (layer == nullptr) {
      end(target, cr);
      return;
    }
    // The layer's context is closed and flushed before the layer serves as a source. `clip` can be
    // dereferenced below, because a layer exists just when clip_fits held.
    cairo_destroy(cr);
    cairo_surface_flush(layer);
    cairo_t* out = begin(target);
    cairo_set_operator(out, cairo_operator(paint.blend));
    cairo_set_source_surface(out, layer, reach->x0, reach->y0);
    mask_with_clip(out, *clip);
    end(target, out);
    cairo_surface_destroy(layer);
  };
  if (!set_device_path(cr, path, transform, true)) {
    if (layer != nullptr) {
      cairo_destroy(cr);
      cairo_surface_destroy(layer);
    } else {
      end(target, cr);
    }
    return;
  }
  double dash_scale = 1;
  // A hairline gets no pen transform, so its width is one pixel at whatever scale. Its dash
  // lengths are in the path's units and have to be scaled by hand: a transform that doubles
  // lengths has a det of 4, and a dash of 3 becomes 6 pixels.
  if (hairline) {
    cairo_set_line_width(cr, 1.0);
    dash_scale = std::sqrt(std::fabs(det));
  } else {
    // cairo stored the path in device space when it was built, so a new matrix no longer moves it.
    // It shapes the pen instead, which an uneven or skewed transform makes elliptical.
    cairo_matrix_t m;
    cairo_matrix_init(&m, transform.a, transform.b, transform.c, transform.d, transform.e, transform.f);
    if (reach) {
      m.x0 -= reach->x0;
      m.y0 -= reach->y0;
    }
    cairo_set_matrix(cr, &m);
    cairo_set_line_width(cr, stroke.width);
  }
  // The limit is a ratio of miter length to line width, which cannot be below 1.
  cairo_set_miter_limit(cr, std::max(1.0f, stroke.miter_limit));
  cairo_set_line_cap(cr, stroke.cap == LineCap::kRound    ? CAIRO_LINE_CAP_ROUND
                         : stroke.cap == LineCap::kSquare ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, stroke.join == LineJoin::kRound   ? CAIRO_LINE_JOIN_ROUND
                          : stroke.join == LineJoin::kBevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_MITER);
  if (stroke.dash && !stroke.dash->array.empty()) {
    std::vector<double> dashes(stroke.dash->array.begin(), stroke.dash->array.end());
    for (double& d : dashes) d *= dash_scale;
    cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), stroke.dash->phase * dash_scale);
  }
  cairo_stroke(cr);
  finish();
}

// Paints opaque alpha with cairo's default OVER, so a fill adds to the coverage the mask already
// has and lowers none of it. A path that cannot be drawn leaves the mask unchanged.
void canvas_fill_mask(Mask& target, const Path& path, FillRule rule, const Matrix& transform) {
  if (target.width == 0 || target.height == 0 || !target.valid() || target.box.area() == 0) return;
  A8Surface surface(target, &target);
  cairo_surface_mark_dirty(surface.get());
  cairo_t* cr = cairo_create(surface.get());
  // Surface pixels map to the box's bytes; a whole-pixel shift in cairo's
  // own transform keeps every coverage value.
  cairo_translate(cr, -static_cast<double>(target.box.x0), -static_cast<double>(target.box.y0));
  cairo_set_fill_rule(cr, rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (set_device_path(cr, path, transform, false)) cairo_fill(cr);
  cairo_destroy(cr);
}

// Both pixmaps must have the same size, since the source is laid over the target corner to corner
// without scaling; otherwise nothing is drawn.
void canvas_composite(Pixmap& target, const Pixmap& source, float opacity, BlendOp blend, const Mask* clip) {
  if (target.surface() == nullptr || source.surface() == nullptr || source.width() != target.width() ||
      source.height() != target.height()) {
    return;
  }
  if (clip_is_empty(target, clip)) return;
  // The source's bytes may have been written directly too, and begin marks just the target.
  cairo_surface_mark_dirty(source.surface()->cairo);
  cairo_t* cr = begin(target);
  cairo_set_operator(cr, cairo_operator(blend));
  // An opacity that is NaN or infinite counts as fully opaque.
  const double alpha = std::isfinite(opacity) ? std::clamp(double{opacity}, 0.0, 1.0) : 1.0;
  if (clip_fits(target, clip)) {
    clip_to_held_box(cr, *clip);
    // Opacity and mask need a pass each: the group takes the source at its opacity and then
    // becomes the source that the mask is applied to.
    cairo_push_group(cr);
    cairo_set_source_surface(cr, source.surface()->cairo, 0, 0);
    cairo_paint_with_alpha(cr, alpha);
    cairo_pop_group_to_source(cr);
    mask_with_clip(cr, *clip);
  } else {
    cairo_set_source_surface(cr, source.surface()->cairo, 0, 0);
    cairo_paint_with_alpha(cr, alpha);
  }
  end(target, cr);
}

void canvas_draw_image(Pixmap& target, std::span<const std::uint8_t> pixels, std::uint32_t width,
                       std::uint32_t height, const Matrix& transform, SampleFilter filter, float opacity,
                       BlendOp blend, const Mask* clip) {
  // The raster must be exactly 4 bytes per pixel with unpadded rows, as the stride below assumes.
  // The product is taken in size_t and not in the 32-bit type of the sides.
  if (target.surface() == nullptr || width == 0 || height == 0 || width > kMaxCanvasImageSide ||
      height > kMaxCanvasImageSide || pixels.size() != std::size_t{4} * width * height ||
      clip_is_empty(target, clip)) {
    return;
  }
  cairo_matrix_t m;
  cairo_matrix_init(&m, transform.a, transform.b, transform.c, transform.d, transform.e, transform.f);
  const double det = double{transform.a} * transform.d - double{transform.b} * transform.c;
  const double values[] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  for (const double v : values) {
    if (!std::isfinite(v) || std::fabs(v) > kCairoCoordinateLimit) return;
  }
  // A pattern's matrix goes from device to raster, the inverse of `transform`: at a scale of 0.5,
  // device x 50 reads raster x 100. A transform that squashes the image to a line has no inverse
  // and draws nothing.
  if (!(std::fabs(det) > 1e-12) || cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return;
  const int stride = static_cast<int>(width) * 4;
  // cairo only reads the raster: the surface lives for this call.
  cairo_surface_t* image = cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels.data()),
                                                               CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                               static_cast<int>(height), stride);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
  cairo_pattern_set_filter(pattern, filter == SampleFilter::kNearest    ? CAIRO_FILTER_NEAREST
                                    : filter == SampleFilter::kBilinear ? CAIRO_FILTER_BILINEAR
                                                                       : CAIRO_FILTER_GOOD);
  const double alpha = std::isfinite(opacity) ? std::clamp(double{opacity}, 0.0, 1.0) : 1.0;
  cairo_t* cr = begin(target);
  if (clip_fits(target, clip)) clip_to_held_box(cr, *clip);
  cairo_set_operator(cr, cairo_operator(blend));
  // The raster covers exactly its transformed outline: the clip is that
  // outline and the pattern pads, so edge pixels sample the edge instead of
  // fading into transparency. The clip also bounds the work, the clip mask's
  // included. An outline beyond cairo's fixed-point range is not clipped
  // (the pattern then ends at the raster's edge by itself).
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const std::pair<double, double> corners[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  bool in_range = true;
  std::pair<double, double> device_corners[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [px, py] = corners[i];
    device_corners[i] = {transform.a * px + transform.c * py + transform.e,
                         transform.b * px + transform.d * py + transform.f};
    in_range = in_range && std::fabs(device_corners[i].first) < kCairoCoordinateLimit &&
               std::fabs(device_corners[i].second) < kCairoCoordinateLimit;
  }
  // Outline clip and PAD go together: with PAD alone the edge colours would run on across the
  // target.
  if (in_range) {
    cairo_move_to(cr, device_corners[0].first, device_corners[0].second);
    for (std::size_t i = 1; i < 4; ++i) cairo_line_to(cr, device_corners[i].first, device_corners[i].second);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  }
  // In the group the image is drawn with OVER and its opacity, so the blend mode acts once, when
  // the masked group meets the target.
  if (clip_fits(target, clip)) {
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, alpha);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, cairo_operator(blend));
    mask_with_clip(cr, *clip);
  } else {
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, alpha);
  }
  end(target, cr);
  // `pixels` is borrowed, so the image surface has to be gone before the caller's buffer is; end
  // has already released the context that drew from it.
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(image);
}

// Returns false for a missing surface, a bad pattern, a singular space or a cairo error. An empty
// mask is a success, since there is nothing to paint. The mask gives the gradient its shape;
// without a usable one the whole target is painted.
bool canvas_fill_gradient(Pixmap& target, const GradientPaint& gradient, const Mask* mask) {
  if (target.surface() == nullptr) return false;
  if (clip_is_empty(target, mask)) return true;
  const GradientPaint& g = gradient;
  cairo_pattern_t* pattern = g.kind == GradientPaint::Kind::kLinear
                                 ? cairo_pattern_create_linear(g.x0, g.y0, g.x1, g.y1)
                                 : cairo_pattern_create_radial(g.x0, g.y0, g.r0, g.x1, g.y1, g.r1);
  if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
    cairo_pattern_destroy(pattern);
    return false;
  }
  for (const GradientStop& stop : g.stops)
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, stop.color[0], stop.color[1], stop.color[2],
                                      stop.color[3]);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // cairo wants device-to-gradient; a singular map paints nothing.
  cairo_matrix_t to_gradient;
  cairo_matrix_init(&to_gradient, g.space.a, g.space.b, g.space.c, g.space.d, g.space.e, g.space.f);
  if (cairo_matrix_invert(&to_gradient) != CAIRO_STATUS_SUCCESS) {
    cairo_pattern_destroy(pattern);
    return false;
  }
  cairo_pattern_set_matrix(pattern, &to_gradient);
  cairo_t* cr = begin(target);
  cairo_set_source(cr, pattern);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (clip_fits(target, mask)) {
    clip_to_held_box(cr, *mask);
    mask_with_clip(cr, *mask);
  } else {
    cairo_paint(cr);
  }
  // Read before end destroys the context, which holds the status.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  end(target, cr);
  cairo_pattern_destroy(pattern);
  return ok;
}

}  // namespace vostrel::pdf
