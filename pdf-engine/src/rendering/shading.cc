// The `sh` operator and shading patterns: finding the shading, its colours,
// axial and radial gradients, function-based grids and the Gouraud filler.
#include "pdf_engine/shading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pdf_engine/color_resolve.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/mesh_shading.h"

namespace vostrel::pdf {
namespace {

// Paints gradients into a pixmap, either for a named shading or as the fill of a path.
// render_shading looks the name up in the resources, while render_shading_pattern turns the path
// into a coverage mask; both then call paint_shading, which folds the shading's box into the clip
// and branches on its type. Axial and radial shadings become a list of stops plus a canvas
// gradient, function-based ones a grid of Gouraud triangles, and types 4 to 7 go to the mesh
// painter. Unusable input mostly ends in nothing painted and a success status; errors come from
// objects that fail to load during the lookups. Masks have the target's size, and a null clip
// means no clipping.
constexpr std::string_view kPageRendererTarget = "nurvi_native_pdf::rendering::page_renderer";
// Function-based grids follow the device size up to this many cells a side.
constexpr std::uint32_t kMaxFunctionGridCells = 128;

void warn_missing_resource() {
  NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "skipping missing shading resource",
                {{"operation", std::string("render_shading")}, {"error_code", std::string("missing_resource")}});
}

// Tries the integer form first, then the real one. Anything else becomes 0, so callers that must
// tell a real 0 from a wrong type ask is_number first.
float number_of(const PdfObject& v) {
  if (const std::int64_t* i = v.as_integer()) return static_cast<float>(*i);
  if (const double* r = v.as_real()) return static_cast<float>(*r);
  return 0;
}

bool is_number(const PdfObject& v) { return v.as_integer() != nullptr || v.as_real() != nullptr; }

// The first `count` numbers of an Array entry with at least that many
// elements (non-numbers count as 0); none otherwise.
std::optional<std::vector<float>> numbers_entry(const PdfDictionary& d, std::string_view key, std::size_t count) {
  const PdfObject* v = d.get(key);
  const PdfArray* a = v ? v->as_array() : nullptr;
  // A short array is refused as a whole, which lets callers index up to count - 1 without further
  // checks. Longer arrays are cut to count.
  if (!a || a->size() < count) return std::nullopt;
  std::vector<float> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(number_of((*a)[i]));
  return out;
}

// Row-vector convention: a and b carry x, c and d carry y, e and f are the shift. With a=2, d=3,
// e=10, f=20 and the rest 0, the point (1, 1) lands on (12, 23).
Point apply(const Matrix& m, float x, float y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

float distance(Point p, Point q) { return std::hypot(p.x - q.x, p.y - q.y); }

// A Reference loaded (nothing on failure), any other value as it is.
std::optional<PdfObject> load_optional(PdfDocument& doc, const PdfObject* value) {
  if (!value) return std::nullopt;
  if (const ObjectRef* r = value->as_reference()) {
    PdfResult<PdfObject> loaded = load_object(doc, *r);
    // The load error is dropped here, so callers see a broken reference as a missing entry and use
    // their fallback.
    if (!loaded.ok()) return std::nullopt;
    return std::move(loaded).value();
  }
  return *value;
}

bool has_entries(const PdfObject& o) {
  const PdfDictionary* d = o.dict_view();
  return d && !d->empty();
}

std::optional<std::int64_t> integer_of(const PdfDictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  const std::int64_t* i = v ? v->as_integer() : nullptr;
  return i ? std::optional<std::int64_t>(*i) : std::nullopt;
}

// A stream's decoded data with the key of the object it was loaded from;
// a stream met directly in an encrypted file has no key to use and is
// taken as it stands.
PdfResult<std::string> shading_stream_data(PdfDocument& doc, const PdfObject& stream, std::optional<ObjectRef> ref) {
  if (ref) return decode_stream(doc, stream, ref->id, ref->generation);
  // Without encryption no key depends on the object number, so zeros stand in for it.
  if (!encryption_state(doc)) return decode_stream(doc, stream, 0, 0);
  return decode_stream_data(stream, nullptr, 0, 0);
}

// ---- gradient ends ----

// Float noise such as 1.0000001 is clamped; only NaN and infinities mean
// the colour is unusable, and those paint opaque black.
std::array<float, 4> usable_stop(const std::array<float, 4>& c) {
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // One bad component discards the whole colour, alpha included. A finite colour is clamped per
    // channel: {1.2, -0.1, 0.5, 1} becomes {1, 0, 0.5, 1}.
    if (!std::isfinite(c[i])) return {0, 0, 0, 1};
    out[i] = std::clamp(c[i], 0.0f, 1.0f);
  }
  return out;
}

// Finds two end colours without running the general function evaluator. gradient_stops comes here
// when sampled_stops gives nothing, that is for a linear type 2 function or after a failed
// evaluation. Each dead end returns the same black to white pair at the fill alpha, so the caller
// gets a usable pair in every case.
ShadingGradientEnds gradient_ends(PageRenderer& renderer, PdfDocument& doc, const PdfDictionary& shading,
                                  float fill_alpha) {
  const ShadingGradientEnds defaults{{0, 0, 0, fill_alpha}, {1, 1, 1, fill_alpha}};
  const std::optional<PdfObject> space = load_optional(doc, shading.get("ColorSpace"));
  if (!space) return defaults;
  float t0 = 0;
  float t1 = 1;
  if (const PdfObject* dv = shading.get("Domain")) {
    const PdfArray* a = dv->as_array();
    // Both bounds must be numbers, otherwise 0..1 stays. numbers_entry would not do here, as it
    // turns a non-number into 0.
    if (a && a->size() >= 2 && is_number((*a)[0]) && is_number((*a)[1])) {
      t0 = number_of((*a)[0]);
      t1 = number_of((*a)[1]);
    }
  }
  const std::optional<PdfObject> function = load_optional(doc, shading.get("Function"));
  // A Function without a dictionary, such as an array of functions, also ends in the default pair.
  if (!function || !has_entries(*function)) return defaults;
  const PdfDictionary& fd = *function->dict_view();
  const std::optional<std::int64_t> type = integer_of(fd, "FunctionType");
  if (!type) return defaults;
  std::vector<float> start;
  std::vector<float> end;
  const auto array_of = [](const PdfDictionary& d, std::string_view key) -> const PdfArray* {
    const PdfObject* v = d.get(key);
    return v ? v->as_array() : nullptr;
  };
  if (*type == 2) {
    const PdfArray* c0 = array_of(fd, "C0");
    const PdfArray* c1 = array_of(fd, "C1");
    if (!c0 || !c1) return defaults;
    const std::vector<float> a = collect_f32_array(*c0);
    const std::vector<float> b = collect_f32_array(*c1);
    float n = 1;
    // A missing N counts as 1, matching the linear test in sampled_stops.
    if (const PdfObject* nv = fd.get("N"); nv && is_number(*nv)) n = number_of(*nv);
    // The ends are taken at the domain bounds and not at 0 and 1: with C0 = 0, C1 = 1, N = 1 and a
    // domain of 0.25 to 0.75 the colours are 0.25 and 0.75.
    start = exponential_color_at(a, b, n, t0);
    end = exponential_color_at(a, b, n, t1);
  } else if (*type == 3) {
    const PdfArray* functions = array_of(fd, "Functions");
    if (!functions || functions->empty()) return defaults;
    // A stitching function is reduced to C0 of its first part and C1 of its last; Domain plays no
    // role in this branch. With a single part both lookups meet the same function.
    PdfResult<PdfObject> first = resolve_object(doc, (*functions)[0]);
    PdfResult<PdfObject> last = resolve_object(doc, (*functions)[functions->size() - 1]);
    if (!first.ok() || !last.ok()) return defaults;
    const PdfDictionary* fa = first->dict_view();
    const PdfDictionary* fb = last->dict_view();
    if (!fa || !fb) return defaults;
    const PdfArray* c0 = array_of(*fa, "C0");
    const PdfArray* c1 = array_of(*fb, "C1");
    if (!c0 || !c1) return defaults;
    start = collect_f32_array(*c0);
    end = collect_f32_array(*c1);
  } else {
    return defaults;
  }
  const auto s = shading_color_to_rgba(renderer, doc, renderer.color_spaces, *space, start, fill_alpha);
  const auto e = shading_color_to_rgba(renderer, doc, renderer.color_spaces, *space, end, fill_alpha);
  // If one end cannot be converted, both are replaced, so a real colour is never paired with a
  // default one.
  if (!s || !e) return defaults;
  return {*s, *e};
}

// Stops of a gradient whose function is not a straight line between its
// ends (sampled, stitching, calculator, an exponent other than 1): two
// stops would paint a sampled function black to white and lose every
// middle colour of a stitching function, so the function is evaluated at
// kGradientSamples points along the domain. None when the shading has no
// usable colour space or function, or any point cannot be evaluated; the
// two end colours are used then.
constexpr std::size_t kGradientSamples = 256;

std::optional<std::vector<GradientStop>> sampled_stops(PageRenderer& renderer, PdfDocument& doc,
                                                       const PdfDictionary& shading, float fill_alpha) {
  const std::optional<PdfObject> space = load_optional(doc, shading.get("ColorSpace"));
  const PdfObject* function = shading.get("Function");
  const std::optional<PdfObject> loaded = load_optional(doc, function);
  if (!space || !loaded) return std::nullopt;
  if (const PdfDictionary* fd = loaded->dict_view()) {
    const PdfObject* nv = fd->get("N");
    // A type 2 function with exponent 1 is a straight line between its ends, so two stops describe
    // it and the sampling is skipped. A missing N means 1 here as well.
    const bool linear = integer_of(*fd, "FunctionType") == std::optional<std::int64_t>(2) &&
                        (!nv || (is_number(*nv) && number_of(*nv) == 1.0f));
    if (linear) return std::nullopt;
  }
  float t0 = 0;
  float t1 = 1;
  if (const auto dv = numbers_entry(shading, "Domain", 2)) {
    t0 = (*dv)[0];
    t1 = (*dv)[1];
  }
  // One cache serves all the evaluations in the loop below.
  ShadingFunctionCache cache;
  std::vector<GradientStop> stops;
  stops.reserve(kGradientSamples);
  for (std::size_t k = 0; k < kGradientSamples; ++k) {
    // Dividing by kGradientSamples - 1 puts the first sample exactly on 0 and the last exactly on
    // 1. For a domain of 2 to 4, k = 51 gives s = 0.2 and t = 2.4.
    const float s = static_cast<float>(k) / static_cast<float>(kGradientSamples - 1);
    const float t = t0 + (t1 - t0) * s;
    // Receives the entry as written, not the loaded copy, so a Reference reaches the evaluator
    // with its object number intact.
    const std::optional<std::vector<float>> comps = eval_shading_function(*function, doc, {&t, 1}, std::nullopt, &cache);
    if (!comps) return std::nullopt;
    const auto rgba = shading_color_to_rgba(renderer, doc, renderer.color_spaces, *space, *comps, fill_alpha);
    if (!rgba) return std::nullopt;
    // The stop's position is s, not t, so offsets run from 0 to 1 whatever the domain is.
    stops.push_back({s, *rgba});
  }
  return stops;
}

// A missing array, a short one or an element that is not a boolean all mean no extension on that
// side.
bool extend_flag(const PdfArray* extend, std::size_t i) {
  if (!extend || i >= extend->size()) return false;
  const bool* b = (*extend)[i].as_bool();
  return b && *b;
}

// The gradient's stops: the function sampled when it bends, else its two
// ends; every colour made usable (usable_stop).
std::vector<GradientStop> gradient_stops(PageRenderer& renderer, PdfDocument& doc, const PdfDictionary& d,
                                         float fill_alpha) {
  // The result has at least two stops, 256 when sampled and 2 otherwise; paint_axial relies on
  // this when it reads stops.back().
  std::vector<GradientStop> stops;
  if (auto sampled = sampled_stops(renderer, doc, d, fill_alpha)) {
    stops = std::move(*sampled);
  } else {
    const ShadingGradientEnds ends = gradient_ends(renderer, doc, d, fill_alpha);
    stops = {{0, ends.start}, {1, ends.end}};
  }
  // Runs after both branches, so sampled colours and end colours obey the same 0..1 range.
  for (GradientStop& stop : stops) stop.color = usable_stop(stop.color);
  return stops;
}

// ⌊mask × clip ÷ 255⌋ in place.
void intersect_clip(Mask& mask, const Mask* clip) {
  if (!clip) return;
  combine_with_clip(mask, *clip, mask.box, [](std::uint8_t& m, std::uint8_t c) {
    // Full clip coverage, 255, leaves the mask byte unchanged and 0 clears it; 128 with 128 gives
    // 16384 / 255 = 64. The largest product, 65025, fits easily in unsigned.
    m = static_cast<std::uint8_t>(unsigned{m} * c / 255u);
  });
}

Path polygon(std::initializer_list<Point> pts) {
  Path p;
  bool first = true;
  for (const Point q : pts) {
    if (first) {
      p.move_to(q.x, q.y);
      first = false;
    } else {
      p.line_to(q.x, q.y);
    }
  }
  p.close();
  return p;
}

Path circle(Point c, float r) {
  // Four cubic quarters; 0.5523 is the usual circle constant.
  constexpr float k = 0.55228475f;
  Path p;
  p.move_to(c.x + r, c.y);
  p.cubic_to(c.x + r, c.y + k * r, c.x + k * r, c.y + r, c.x, c.y + r);
  p.cubic_to(c.x - k * r, c.y + r, c.x - r, c.y + k * r, c.x - r, c.y);
  p.cubic_to(c.x - r, c.y - k * r, c.x - k * r, c.y - r, c.x, c.y - r);
  p.cubic_to(c.x + k * r, c.y - r, c.x + r, c.y - k * r, c.x + r, c.y);
  p.close();
  return p;
}

Path target_rect(const Pixmap& target) {
  const auto w = static_cast<float>(target.width());
  const auto h = static_cast<float>(target.height());
  return polygon({{0, 0}, {w, 0}, {w, h}, {0, h}});
}

// Sharing the target's size makes byte i of any two such masks the same pixel, which the ring cut
// in paint_radial depends on.
PdfResult<Mask> fresh_mask(const Pixmap& target) { return Mask::create(target.width(), target.height()); }

// Where t reaches 1 along the device-space gradient: the colour is constant
// on lines square to the axis in shading space, which a skewed or unevenly
// scaled matrix turns away from square to the mapped axis, so the device
// axis runs along the gradient of t instead (through the mapped start).
Point axial_device_end(const Matrix& m, const std::vector<float>& coords) {
  const Point mapped = apply(m, coords[2], coords[3]);
  const double dx = double{coords[2]} - coords[0];
  const double dy = double{coords[3]} - coords[1];
  const double len2 = dx * dx + dy * dy;
  const double det = double{m.a} * m.d - double{m.b} * m.c;
  // The comparisons are negated so that NaN fails them too. An axis of no length or a matrix that
  // flattens the plane has no gradient direction, and the plainly mapped end point is used.
  if (!(len2 > 0) || !std::isfinite(len2) || !(std::fabs(det) > 1e-12) || !std::isfinite(det)) return mapped;
  // t = g . p + const with g = L^-T (dx, dy) / |d|^2 for the matrix's linear part L.
  const double gx = (m.d * dx - m.b * dy) / det / len2;
  const double gy = (-m.c * dx + m.a * dy) / det / len2;
  // Moving from the start by g / |g|² raises t by g · g / |g|² = 1, the shortest way from t = 0 to
  // t = 1 in device space.
  const double g2 = gx * gx + gy * gy;
  if (!(g2 > 0) || !std::isfinite(g2)) return mapped;
  const Point start = apply(m, coords[0], coords[1]);
  // Example: a matrix with a = c = d = 1 and b = 0 sends the axis (0,0)-(1,0) to (0,0)-(1,0), but
  // lines of equal colour now slant. Here g = (1, -1), g2 = 2 and the end is (0.5, -0.5), where x
  // - y, which equals t, is 1.
  const Point end{static_cast<float>(start.x + gx / g2), static_cast<float>(start.y + gy / g2)};
  if (!std::isfinite(end.x) || !std::isfinite(end.y)) return mapped;
  return end;
}

// Works in device space: the axis is mapped first, and a band mask then hides the sides that are
// not extended. The canvas gradient itself is given no extension flags, so the mask alone stops
// the colour at the ends.
void paint_axial(PageRenderer& renderer, Pixmap& target, PdfDocument& doc, const PdfDictionary& d,
                 const Matrix& device, const GraphicsState& state, const Mask* clip) {
  const std::optional<std::vector<float>> coords = numbers_entry(d, "Coords", 4);
  if (!coords) return;
  const PdfObject* ev = d.get("Extend");
  const PdfArray* extend = ev ? ev->as_array() : nullptr;
  const bool e0 = extend_flag(extend, 0);
  const bool e1 = extend_flag(extend, 1);
  const std::vector<GradientStop> stops = gradient_stops(renderer, doc, d, state.fill_alpha);
  const Point p0 = apply(device, (*coords)[0], (*coords)[1]);
  const Point p1 = axial_device_end(device, *coords);

  std::optional<Mask> mask;
  // With both sides extended there is nothing to cut off, and the caller's clip serves as it is.
  if (!(e0 && e1)) {
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    const float len = std::hypot(dx, dy);
    // A shorter axis has no usable direction and dividing by len would blow up. Such cases go on
    // without a band to the checks below.
    if (std::isfinite(len) && len >= 1e-6f) {
      PdfResult<Mask> m = fresh_mask(target);
      // Without the band, colour would run past an end that is not extended, so a failed
      // allocation paints nothing.
      if (!m.ok()) return;
      const Point u{dx / len, dy / len};
      const Point n{-u.y, u.x};
      const auto tw = static_cast<float>(target.width());
      const auto th = static_cast<float>(target.height());
      // Four target diagonals: a 300 by 400 target has a diagonal of 500, so the band reaches 2000
      // pixels out.
      const float big = 4 * std::sqrt(tw * tw + th * th);
      const float b = e0 ? big : 0;
      const float a = e1 ? big : 0;
      // The band runs along u, the axis direction, and spreads along n, square to it. An axis from
      // (100, 0) to (200, 0) without extension covers x from 100 to 200 and y from -big to big;
      // extending the start moves its left edge to 100 - big.
      const Path quad = polygon({{p0.x - b * u.x - big * n.x, p0.y - b * u.y - big * n.y},
                                 {p0.x - b * u.x + big * n.x, p0.y - b * u.y + big * n.y},
                                 {p1.x + a * u.x + big * n.x, p1.y + a * u.y + big * n.y},
                                 {p1.x + a * u.x - big * n.x, p1.y + a * u.y - big * n.y}});
      // The corners are already device coordinates, hence the identity matrix.
      fill_mask_path(m.value(), quad, FillRule::kNonZero, Matrix::identity());
      // Must happen before the mask is used, because cover below takes the mask in place of the
      // clip and not in addition to it.
      intersect_clip(m.value(), clip);
      mask = std::move(m).value();
    }
  }
  if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
  const Mask* cover = mask ? &*mask : clip;
  const std::array<float, 4> end = stops.back().color;
  constexpr float kSamePoint = 1.0f / 32768.0f;
  // The band test uses a smaller limit, so a tiny axis can arrive here with a mask as well as
  // without one.
  if (std::fabs(p1.x - p0.x) < kSamePoint && std::fabs(p1.y - p0.y) < kSamePoint) {
    // No axis: the end colour everywhere.
    const Paint paint{end[0], end[1], end[2], end[3], BlendOp::kSourceOver, true};
    fill_path_guarded(target, target_rect(target), paint, FillRule::kNonZero, Matrix::identity(), cover);
  } else {
    // The points are in device space already, so no space matrix is set, unlike in paint_radial.
    GradientPaint g;
    g.kind = GradientPaint::Kind::kLinear;
    g.x0 = p0.x;
    g.y0 = p0.y;
    g.x1 = p1.x;
    g.y1 = p1.y;
    g.stops = stops;
    canvas_fill_gradient(target, g, cover);
  }
  NURVI_PDF_LOG(LogLevel::kTrace, kPageRendererTarget,
                fmt::format("Rendered axial gradient from ({:.1f},{:.1f}) to ({:.1f},{:.1f})", p0.x, p0.y, p1.x, p1.y));
}

void paint_radial(PageRenderer& renderer, Pixmap& target, PdfDocument& doc, const PdfDictionary& d,
                  const Matrix& device, const GraphicsState& state, const Mask* clip) {
  // Order of the six numbers: start centre x, y and radius, then end centre x, y and radius.
  const std::optional<std::vector<float>> coords = numbers_entry(d, "Coords", 6);
  if (!coords) return;
  const std::vector<float>& k = *coords;
  const PdfObject* ev = d.get("Extend");
  const PdfArray* extend = ev ? ev->as_array() : nullptr;
  const bool e0 = extend_flag(extend, 0);
  const bool e1 = extend_flag(extend, 1);
  // Circles are built in shading space and mapped whole, so a matrix that
  // stretches one axis draws ellipses.
  const Point c0{k[0], k[1]};
  const Point c1{k[3], k[4]};
  // A negative radius is taken by its size.
  const float r0 = std::fabs(k[2]);
  const float r1 = std::fabs(k[5]);

  std::optional<Mask> mask;
  // Builds the allowed area: the whole target if the end extends, otherwise the inside of the end
  // circle, minus the start circle when the start does not extend.
  if (!(e0 && e1)) {
    PdfResult<Mask> outer = fresh_mask(target);
    if (!outer.ok()) return;
    if (e1) {
      fill_mask_path(outer.value(), target_rect(target), FillRule::kNonZero, Matrix::identity());
    } else {
      // The small minimum keeps the circle from collapsing to a point when the end radius is 0.
      fill_mask_path(outer.value(), circle(c1, std::max(r1, 0.001f)), FillRule::kNonZero, device);
    }
    if (r0 > 0.001f && !e0) {
      PdfResult<Mask> inner = fresh_mask(target);
      if (!inner.ok()) return;
      fill_mask_path(inner.value(), circle(c0, r0), FillRule::kNonZero, device);
      std::vector<std::uint8_t>& o = outer.value().bytes;
      const std::vector<std::uint8_t>& in = inner.value().bytes;
      // Multiplies by the inverse of the inner coverage instead of testing for inside or outside,
      // which keeps soft edges: outer 255 with inner 128 leaves 127, inner 255 leaves 0.
      for (std::size_t i = 0; i < o.size(); ++i)
        o[i] = static_cast<std::uint8_t>(unsigned{o[i]} * (255u - in[i]) / 255u);
    }
    intersect_clip(outer.value(), clip);
    mask = std::move(outer).value();
  }
  GradientPaint g;
  g.kind = GradientPaint::Kind::kRadial;
  g.x0 = c0.x;
  g.y0 = c0.y;
  g.r0 = r0;
  g.x1 = c1.x;
  g.y1 = c1.y;
  g.r1 = r1;
  // The circles stay in shading space and the matrix travels with the paint; mapping the centres
  // beforehand as well would apply it twice.
  g.space = device;
  g.stops = gradient_stops(renderer, doc, d, state.fill_alpha);
  const bool finite = std::isfinite(c0.x) && std::isfinite(c0.y) && std::isfinite(c1.x) && std::isfinite(c1.y) &&
                      std::isfinite(r0) && std::isfinite(r1) && std::isfinite(device.a) && std::isfinite(device.b) &&
                      std::isfinite(device.c) && std::isfinite(device.d) && std::isfinite(device.e) &&
                      std::isfinite(device.f);
  // A single NaN or infinity in the circles or the matrix leaves the target untouched.
  if (finite) canvas_fill_gradient(target, g, mask ? &*mask : clip);
  NURVI_PDF_LOG(LogLevel::kTrace, kPageRendererTarget,
                fmt::format("Rendered radial gradient from ({:.1f},{:.1f}) r={:.1f} to ({:.1f},{:.1f}) r={:.1f}", c0.x,
                            c0.y, r0, c1.x, c1.y, r1));
}

// ---- function-based shading ----

std::uint32_t grid_cells(float d) {
  std::uint64_t n = 0;
  const float c = std::ceil(d);
  // Values from 2^64 up cannot be converted to the integer type, so they saturate first. NaN and
  // negative sizes fail c > 0 and keep n at 0.
  if (c > 0) n = c >= 1.8446744e19f ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(c);
  // At least 2 cells and at most 128: a size of 37.2 gives 38, 5000 gives 128 and 0 gives 2.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 2, kMaxFunctionGridCells));
}

GouraudVertex gouraud(Point p, const ShadingRgba& c) { return {p.x, p.y, c[0], c[1], c[2], c[3]}; }

// Evaluates the function at the corners of a regular grid over its domain and lets the Gouraud
// filler blend between them. Detail between grid points is therefore smoothed away.
void paint_function_based(Pixmap& target, const PdfDictionary& d, const Matrix& device, const Mask* clip,
                          const ShadingFunctionSource& source) {
  // Order is x0, x1, y0, y1; a missing or short Domain gives the unit square.
  std::vector<float> domain = numbers_entry(d, "Domain", 4).value_or(std::vector<float>{0, 1, 0, 1});
  Matrix m = Matrix::identity();
  if (const auto mv = numbers_entry(d, "Matrix", 6)) m = Matrix{(*mv)[0], (*mv)[1], (*mv)[2], (*mv)[3], (*mv)[4], (*mv)[5]};
  const Matrix full = Matrix::multiply(m, device);
  const float x0 = domain[0];
  const float x1 = domain[1];
  const float y0 = domain[2];
  const float y1 = domain[3];
  const Point corners[4] = {apply(full, x0, y0), apply(full, x1, y0), apply(full, x1, y1), apply(full, x0, y1)};
  // Compares all six corner pairs, so a diagonal can decide. A domain drawn as 30 by 40 pixels has
  // a diagonal of 50, giving 50 cells a side of 0.6 by 0.8 pixels each.
  float largest = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) largest = std::fmax(largest, distance(corners[i], corners[j]));
  const std::uint32_t n = grid_cells(largest);
  // n cells need n + 1 corners a side; at the cap of 128 that is 129 × 129 = 16641 vertices.
  const std::uint32_t side = n + 1;
  std::vector<GouraudVertex> grid;
  grid.reserve(std::size_t{side} * side);
  // i steps along x and j along y, so the corner (i, j) sits at index i × side + j. The triangle
  // loop below depends on this order.
  for (std::uint32_t i = 0; i <= n; ++i) {
    for (std::uint32_t j = 0; j <= n; ++j) {
      const float u = x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(n);
      const float v = y0 + (y1 - y0) * static_cast<float>(j) / static_cast<float>(n);
      const float in[2] = {u, v};
      // The colour is computed at the domain point, while the vertex is placed at its device
      // position.
      grid.push_back(gouraud(apply(full, u, v), shading_color_at(source, in)));
    }
  }
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) {
      // e0 to e3 go round one cell, and e0-e2 is the diagonal shared by its two triangles. For n =
      // 2 (side = 3), r = 1 and c = 0 they are 3, 6, 7 and 4.
      const std::size_t e0 = std::size_t{r} * side + c;
      const std::size_t e1 = e0 + side;
      const std::size_t e2 = e1 + 1;
      const std::size_t e3 = e0 + 1;
      fill_gouraud_triangle(target, clip, grid[e0], grid[e1], grid[e2]);
      fill_gouraud_triangle(target, clip, grid[e0], grid[e2], grid[e3]);
    }
  }
}

// Bytes from the formula's 0..255 value: halves away from zero, clamped.
// (std::round without the library call, exact for this range.)
std::uint8_t to_byte(float v) {
  // NaN fails the comparison and gives 0, so it never reaches the integer cast.
  if (!(v > 0)) return 0;
  if (v >= 254.5f) return 255;
  // v lies between 0 and 254.5 here, so the cast truncates within range and the step up cannot
  // pass 255: 127.5 becomes 128, 127.25 stays 127.
  auto i = static_cast<std::uint32_t>(v);
  if (v - static_cast<float>(i) >= 0.5f) ++i;
  return static_cast<std::uint8_t>(i);
}

// The columns of row centre `y` where a weight (p·X + q) / den can reach
// the filler's -1e-4 threshold, widened by two pixels so that the exact
// per-pixel test alone decides; [lo, hi) narrowed in place. False when no
// pixel of the row can pass.
bool narrow_span(double p, double q, double den, std::int64_t& lo, std::int64_t& hi) {
  const double a = p / den;
  const double b = q / den;
  // Slightly looser than the filler's own limit, since this side works in double and the pixel
  // test in float.
  const double threshold = -1e-4 - 1e-6;
  // The range stays as it is, and the pixel test sorts out the whole row.
  if (!std::isfinite(a) || !std::isfinite(b)) return true;  // no narrowing
  // The weight hardly changes along the row, so dividing by a would be meaningless; b alone
  // decides, with extra slack.
  if (std::fabs(a) < 1e-12) return b >= threshold - 1e-3;
  // X is a pixel centre, index + 0.5, hence the subtraction. With a = 0.1 and b = -1 the crossing
  // is near index 9.5, so lo becomes 9 - 2 = 7, while the first pixel to pass is 10.
  const double x = (threshold - b) / a - 0.5;  // pixel index where the weight crosses
  // A crossing this far away lies outside the row and might not fit the integer cast. A rising
  // weight passes everywhere if it crossed on the left and nowhere if it crosses on the right; a
  // falling one is the reverse.
  if (!(std::fabs(x) < 1e15)) return a > 0 ? x < 0 : x > 0;
  if (a > 0) {
    lo = std::max(lo, static_cast<std::int64_t>(std::floor(x)) - 2);
  } else {
    // hi is exclusive, so + 3 after rounding up keeps the two spare pixels.
    hi = std::min(hi, static_cast<std::int64_t>(std::ceil(x)) + 3);
  }
  return lo < hi;
}

float clamp01(float v) {
  if (!(v > 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

// The integer pixel range [lo, hi) of coordinates, clamped to the target;
// NaN coordinates are ignored.
std::pair<std::int64_t, std::int64_t> pixel_range(float a, float b, float c, std::uint32_t limit) {
  // fmin and fmax skip a NaN operand. If all three are NaN, to_int turns both bounds into 0 and
  // the range is empty.
  const float lo = std::fmin(a, std::fmin(b, c));
  const float hi = std::fmax(a, std::fmax(b, c));
  const auto to_int = [](float v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    // Converting a float outside the integer's range is undefined, so both extremes are caught
    // beforehand.
    if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
  };
  // Coordinates 2.3, 5 and 7.8 give [2, 8). For a triangle off the target last can be at or below
  // first, so callers must test for that.
  const std::int64_t first = std::max<std::int64_t>(to_int(std::floor(lo)), 0);
  const std::int64_t last = std::min<std::int64_t>(to_int(std::ceil(hi)), limit);
  return {first, last};
}

}  // namespace

// Turns colour components into RGBA for stops and grid corners alike. A named space is looked up
// in color_spaces, and when it is absent the name alone is passed on; any other value is handed
// over as the space object itself.
std::optional<std::array<float, 4>> shading_color_to_rgba(PageRenderer& renderer, PdfDocument& doc,
                                                          const std::map<std::string, PdfObject>& color_spaces,
                                                          const PdfObject& space, std::span<const float> components,
                                                          float fill_alpha) {
  std::string_view name;
  const PdfObject* object = &space;
  if (const std::string* n = space.as_name()) {
    name = *n;
    auto it = color_spaces.find(*n);
    object = it != color_spaces.end() ? &it->second : nullptr;
  }
  const ColorRequest request = device_color_from_name(name, components, object);
  // A new state carrying just the alpha keeps the page's current colours and patterns out of the
  // conversion.
  GraphicsState fresh;
  fresh.fill_alpha = fill_alpha;
  return resolve_color_space(doc, renderer, request, fresh, false);
}

std::vector<float> exponential_color_at(std::span<const float> c0, std::span<const float> c1, float n, float t) {
  // The sign is taken off before pow and put back after, because a negative base with a fractional
  // exponent gives NaN: t = -0.25 with n = 0.5 yields -0.5. NaN is passed through by hand since
  // pow(NaN, 0) is 1 and would hide it.
  const float w = std::isnan(t) ? t : std::copysign(1.0f, t) * std::pow(std::fabs(t), n);
  const std::size_t count = std::min(c0.size(), c1.size());
  std::vector<float> out(count);
  // With c0 = 1, c1 = 0, n = 2 and t = 0.5 the weight is 0.25 and the result 0.75. Components
  // beyond the shorter array are dropped.
  for (std::size_t i = 0; i < count; ++i) out[i] = c0[i] + w * (c1[i] - c0[i]);
  return out;
}

// Non-numbers become 0 instead of being skipped, so later components keep their position.
std::vector<float> collect_f32_array(const PdfArray& array) {
  std::vector<float> out;
  out.reserve(array.size());
  for (const PdfObject& e : array) out.push_back(number_of(e));
  return out;
}

// Tests pixel centres with barycentric weights and blends the interpolated colour over the target.
// Rows are first narrowed in double precision, then each remaining pixel gets the exact float
// test, which alone decides coverage.
void fill_gouraud_triangle(Pixmap& target, const Mask* clip, const GouraudVertex& v0, const GouraudVertex& v1,
                           const GouraudVertex& v2) {
  const std::uint32_t width = target.width();
  const std::uint32_t height = target.height();
  const auto [px0, px1] = pixel_range(v0.x, v1.x, v2.x, width);
  const auto [py0, py1] = pixel_range(v0.y, v1.y, v2.y, height);
  if (px0 >= px1 || py0 >= py1) return;
  // Twice the signed area. Its sign follows the winding and cancels in the divisions below, so
  // both windings fill alike.
  const float den = (v0.x - v2.x) * (v1.y - v2.y) + (v2.x - v1.x) * (v0.y - v2.y);
  // Flat triangles are dropped before they can be divided by; the negated form drops NaN as well.
  if (!(std::fabs(den) >= 1e-9f)) return;
  const bool masked = clip && clip->width == width && clip->height == height && clip->valid();
  std::span<std::uint8_t> bytes = target.bytes();
  for (std::int64_t py = py0; py < py1; ++py) {
    const float y = static_cast<float>(py) + 0.5f;
    // Only the columns the triangle can reach in this row are tested.
    std::int64_t first = px0;
    std::int64_t last = px1;
    // p and q rewrite each weight below as (p · X + q) / den for this row. The third weight is 1
    // minus the other two, hence -(p0 + p1) and den - (q0 + q1). A change to the weight formulas
    // must be repeated here, or covered pixels get skipped.
    const double dy = double{y} - v2.y;
    const double p0 = double{v1.y} - v2.y;
    const double q0 = (double{v2.x} - v1.x) * dy - p0 * v2.x;
    const double p1 = double{v2.y} - v0.y;
    const double q1 = (double{v0.x} - v2.x) * dy - p1 * v2.x;
    if (!narrow_span(p0, q0, den, first, last) || !narrow_span(p1, q1, den, first, last) ||
        !narrow_span(-(p0 + p1), double{den} - (q0 + q1), den, first, last))
      continue;
    for (std::int64_t px = first; px < last; ++px) {
      const float x = static_cast<float>(px) + 0.5f;
      // Example: corners (0,0), (4,0) and (0,4) give den = 16; at the centre (0.5, 0.5) the
      // weights are 0.75, 0.125 and 0.125.
      const float w0 = ((v1.y - v2.y) * (x - v2.x) + (v2.x - v1.x) * (y - v2.y)) / den;
      const float w1 = ((v2.y - v0.y) * (x - v2.x) + (v0.x - v2.x) * (y - v2.y)) / den;
      const float w2 = 1 - w0 - w1;
      // The small tolerance keeps centres that lie on an edge but come out slightly negative
      // through rounding.
      if (w0 < -1e-4f || w1 < -1e-4f || w2 < -1e-4f) continue;
      float alpha = w0 * v0.a + w1 * v1.a + w2 * v2.a;
      // Fully transparent pixels stop here, and so does a NaN alpha.
      if (!(alpha > 0)) continue;
      const std::size_t p = static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px);
      if (masked) {
        // Clip coverage scales the alpha: 0.5 under a clip byte of 51 becomes 0.1.
        alpha = alpha * static_cast<float>(clip->at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py))) /
                255.0f;
        if (!(alpha > 0)) continue;
      }
      const std::size_t at = p * kBytesPerPixel;
      if (at + kBytesPerPixel > bytes.size()) continue;
      // Rounding and the edge tolerance can lift the sum just above 1, which would make 1 - v
      // negative.
      const float v = std::fmin(alpha, 1.0f);
      // Slightly negative weights can push a channel outside 0..1, hence the clamp.
      const float colour[3] = {clamp01(w0 * v0.r + w1 * v1.r + w2 * v2.r), clamp01(w0 * v0.g + w1 * v1.g + w2 * v2.g),
                               clamp01(w0 * v0.b + w1 * v1.b + w2 * v2.b)};
      const std::size_t channel[3] = {kChannelRed, kChannelGreen, kChannelBlue};
      if (v == 1.0f) {
        // Opaque: the formula leaves the colour alone (old × 0 drops out).
        for (int k = 0; k < 3; ++k) bytes[at + channel[k]] = to_byte(colour[k] * 255.0f);
        bytes[at + kChannelAlpha] = 255;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        std::uint8_t& old = bytes[at + channel[k]];
        // Source-over in 0..1: an old byte of 100 under colour 1 with v = 0.25 gives (75 + 63.75)
        // = 138.75, stored as 139.
        old = to_byte((static_cast<float>(old) / 255.0f * (1 - v) + colour[k] * v) * 255.0f);
      }
      std::uint8_t& a = bytes[at + kChannelAlpha];
      // Alpha builds up the same way with 1 as its colour: 0 under v = 0.25 becomes 63.75, stored
      // as 64.
      a = to_byte((static_cast<float>(a) / 255.0f * (1 - v) + v) * 255.0f);
    }
  }
}

// Shared end point of the operator and the pattern fill. ref names the object the shading was
// loaded from, if any, and is passed on for reading mesh data.
PdfStatus paint_shading(PageRenderer& renderer, Pixmap& target, const PdfObject& shading,
                        std::optional<ObjectRef> ref, const Matrix& device, const GraphicsState& state,
                        PdfDocument& doc, const Mask* clip) {
  const PdfDictionary* d = shading.dict_view();
  if (!d) {
    warn_missing_resource();
    return {};
  }
  std::int64_t type = 0;
  // An empty dictionary, a missing type and one that is not an integer all stay 0 and are reported
  // as unsupported.
  if (!d->empty()) type = integer_of(*d, "ShadingType").value_or(0);
  if (type < 1 || type > 7) {
    renderer.reports.note_omission("shading");
    NURVI_PDF_LOG(LogLevel::kWarn, target::kRoot, "skipping unsupported shading",
                  {{"operation", std::string("render_shading")},
                   {"error_code", std::string("unsupported_shading_type")},
                   {"shading_type", type}});
    return {};
  }
  // The shading's own box clips it, in shading space.
  std::optional<Mask> boxed;
  if (const auto b = numbers_entry(*d, "BBox", 4)) {
    const std::vector<float>& v = *b;
    PdfResult<Mask> m = fresh_mask(target);
    if (!m.ok()) return {};
    // Mapped through the device matrix corner by corner, so a rotated page gives a rotated box and
    // not its upright bounds.
    fill_mask_path(m.value(), polygon({{v[0], v[1]}, {v[2], v[1]}, {v[2], v[3]}, {v[0], v[3]}}), FillRule::kNonZero,
                   device);
    // The caller's clip is folded in before clip is pointed at the new mask; the other way round
    // it would be lost.
    intersect_clip(m.value(), clip);
    boxed = std::move(m).value();
    clip = &*boxed;
  }
  // Types 2 and 3 read their own colour space and function, so they leave before the shared source
  // is set up.
  if (type == 2) {
    paint_axial(renderer, target, doc, *d, device, state, clip);
    return {};
  }
  if (type == 3) {
    paint_radial(renderer, target, doc, *d, device, state, clip);
    return {};
  }

  const std::optional<PdfObject> space = load_optional(doc, d->get("ColorSpace"));
  // The function stays as written (a Reference keeps its decryption key);
  // loaded once here to find a sampled function's data.
  std::optional<PdfObject> function;
  std::optional<PdfObject> loaded_function;
  if (const PdfObject* fv = d->get("Function")) {
    loaded_function = load_optional(doc, fv);
    // Set just when the load worked, so source.function is null for a broken reference.
    if (loaded_function) function = *fv;
  }
  std::optional<std::string> samples;
  if (loaded_function && has_entries(*loaded_function) &&
      integer_of(*loaded_function->dict_view(), "FunctionType") == std::optional<std::int64_t>(0)) {
    std::optional<ObjectRef> fref;
    if (const ObjectRef* r = function->as_reference()) fref = *r;
    PdfResult<std::string> data = shading_stream_data(doc, *loaded_function, fref);
    // A failed decode is not fatal; the source then simply has no decoded samples.
    if (data.ok()) samples = std::move(data).value();
  }

  ShadingFunctionCache cache;
  // Holds pointers and views into locals of this call (function, samples, cache, and space through
  // the converter), so it must not be kept after the painting returns.
  ShadingFunctionSource source;
  source.function = function ? &*function : nullptr;
  source.document = &doc;
  if (samples) source.decoded_samples = std::string_view(*samples);
  source.cache = &cache;
  const float alpha = state.fill_alpha;
  // Without a colour space the converter stays unset and the painters below receive the source
  // that way.
  if (space) {
    source.converter = [&renderer, &doc, &space, alpha](std::span<const float> c) {
      return shading_color_to_rgba(renderer, doc, renderer.color_spaces, *space, c, alpha);
    };
  }
  if (type == 1) {
    paint_function_based(target, *d, device, clip, source);
  } else {
    // Types 4 to 7 arrive here. The mesh painter gets the whole object and not just the
    // dictionary, along with ref.
    paint_mesh_shading(renderer, target, doc, shading, ref, type, device, clip, source);
  }
  return {};
}

// Two outcomes differ here: an entry that is absent is logged and skipped with success, while a
// reference that fails to load returns its error to the caller.
PdfStatus render_shading(PageRenderer& renderer, Pixmap& target, std::string_view name, const Matrix& device,
                         const GraphicsState& state, const PdfObject& resources, PdfDocument& doc, const Mask* clip) {
  const PdfDictionary* res = resources.dict_view();
  const PdfObject* shadings_value = res && !res->empty() ? res->get("Shading") : nullptr;
  if (!shadings_value) {
    warn_missing_resource();
    return {};
  }
  PdfObject shadings = *shadings_value;
  if (const ObjectRef* r = shadings_value->as_reference()) {
    NURVI_PDF_ASSIGN_OR_RETURN(shadings, load_object(doc, *r));
  }
  const PdfDictionary* table = shadings.dict_view();
  const PdfObject* entry = table && !table->empty() ? table->get(name) : nullptr;
  if (!entry) {
    warn_missing_resource();
    return {};
  }
  PdfObject shading = *entry;
  std::optional<ObjectRef> ref;
  if (const ObjectRef* r = entry->as_reference()) {
    // Kept before loading, because the loaded object is passed on separately from its number.
    ref = *r;
    NURVI_PDF_ASSIGN_OR_RETURN(shading, load_object(doc, *r));
  }
  if (!shading.dict_view()) {
    warn_missing_resource();
    return {};
  }
  return paint_shading(renderer, target, shading, ref, device, state, doc, clip);
}

// The result says whether the fill was dealt with: false when no shading pattern was found under
// the name, true when there was one, even if nothing was painted. Errors come from references that
// fail to resolve.
PdfResult<bool> render_shading_pattern(PageRenderer& renderer, Pixmap& target, const Path& path, const Matrix& base,
                                       const Matrix& device, FillRule rule, const Mask* clip,
                                       const GraphicsState& state, PdfDocument& doc, const PdfObject& resources) {
  if (!state.fill_pattern) return false;
  const PdfDictionary* res = resources.dict_view();
  const PdfObject* patterns_value = res ? res->get("Pattern") : nullptr;
  if (!patterns_value) return false;
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject patterns, resolve_object(doc, *patterns_value));
  const PdfDictionary* table = patterns.dict_view();
  const PdfObject* entry = table ? table->get(*state.fill_pattern) : nullptr;
  if (!entry) return false;
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject pattern, resolve_object(doc, *entry));
  const PdfDictionary* pd = pattern.dict_view();
  // Other pattern types are left to the caller.
  if (!pd || integer_of(*pd, "PatternType") != std::optional<std::int64_t>(2)) return false;
  const PdfObject* shading_value = pd->get("Shading");
  if (!shading_value) return true;  // a shading pattern without a shading paints nothing
  PdfObject shading = *shading_value;
  std::optional<ObjectRef> ref;
  if (const ObjectRef* r = shading_value->as_reference()) {
    // Loaded by hand and not with resolve_object, so that the object number can be passed on.
    ref = *r;
    NURVI_PDF_ASSIGN_OR_RETURN(shading, load_object(doc, *r));
  }
  Matrix pattern_matrix = Matrix::identity();
  if (const auto m = numbers_entry(*pd, "Matrix", 6))
    pattern_matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  // The path's coverage inside the clip is the shading's clip.
  PdfResult<Mask> area = fresh_mask(target);
  // Without the mask the gradient would cover the whole clip, so nothing is painted and the fill
  // still counts as done.
  if (!area.ok()) return true;
  // The path follows device, while the shading below follows the pattern's Matrix and base. The
  // gradient thus stays in place when the drawing transform changes.
  fill_mask_path(area.value(), path, rule, device);
  intersect_clip(area.value(), clip);
  // area already contains the clip, so it replaces it here.
  NURVI_PDF_TRY(paint_shading(renderer, target, shading, ref, Matrix::multiply(pattern_matrix, base), state, doc,
                              &area.value()));
  return true;
}

}  // namespace vostrel::pdf
