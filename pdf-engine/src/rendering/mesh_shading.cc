// Mesh shadings: stream parameters, bit-packed vertices and patches, and
// their painting as Gouraud triangles under the page's triangle budget.
#include "pdf_engine/mesh_shading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

// Turns the stream of a PDF mesh shading into coloured triangles on a pixmap. `paint_mesh_shading`
// decodes the stream, reads its parameters and picks a decoder by shading type: types 4 and 5
// yield pooled vertices with index triples, the rest yield cubic patches that are cut into a grid
// of small triangles. The decoders stop at the first record that is short or malformed and keep
// the complete ones before it. Both painters charge each triangle to a pixel count held in the
// `PageRenderer`, so the meshes of one page draw on a common budget.
constexpr std::string_view kMeshTarget = "nurvi_native_pdf::rendering::mesh_shading";

// An entry that is neither an integer nor a real counts as 0, so one odd number in an array does
// not reject the array.
float number_of(const PdfObject& v) {
  if (const std::int64_t* i = v.as_integer()) return static_cast<float>(*i);
  if (const double* r = v.as_real()) return static_cast<float>(*r);
  return 0;
}

// min + (max − min) × v ÷ (2^bits − 1), in floats as the stream's encoder
// meant them.
float decode_value(std::uint32_t v, std::uint32_t bits, std::pair<float, float> range) {
  // The shift is done in 64 bits because `bits` may be 32. With 8 bits, the value 51 and the range
  // 0 to 10, this gives 51 / 255 = 0.2 of the range, which is 2. `bits` must be at least 1, or the
  // divisor would be 0.
  const auto top = static_cast<float>((std::uint64_t{1} << bits) - 1);
  return range.first + (range.second - range.first) * (static_cast<float>(v) / top);
}

Point apply(const Matrix& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

// Whether `count` more vertices (or patch corners) of `components` values
// fit the colour budget.
bool colors_fit(std::size_t stored, std::size_t count, std::size_t components) {
  return stored + count * std::max<std::size_t>(components, 1) <= kMaxMeshColorValues;
}

// Appends a vertex to the pool; its index.
std::uint32_t add_vertex(MeshTriangles& mesh, const MeshVertex& v) {
  // The index is taken before the pushes, while `xy` still holds two floats for each earlier
  // vertex. `v.color` must have exactly `mesh.components` values, because colours are later found
  // by multiplying the index by that count.
  const auto index = static_cast<std::uint32_t>(mesh.xy.size() / 2);
  mesh.xy.push_back(v.x);
  mesh.xy.push_back(v.y);
  mesh.colors.insert(mesh.colors.end(), v.color.begin(), v.color.end());
  return index;
}

// Per-page pixel budget of the triangle filler. `spent` reports the first
// triangle that did not fit.
struct TriangleBudget {
  PageRenderer& renderer;
  const Pixmap& target;
  bool spent = false;

  // Charges the area of the triangle's bounding box, cut to the target, rather than the area of
  // the triangle itself. Corners (1.5, 2), (4.2, 2) and (1.5, 6.1) on a large target span x 1 to 5
  // and y 2 to 7, so they cost 4 × 5 = 20. Call it before each fill; once it has refused, it
  // refuses every later triangle of this mesh.
  bool take(const GouraudVertex& a, const GouraudVertex& b, const GouraudVertex& c) {
    if (spent) return false;
    const auto span = [](float p, float q, float r, std::uint32_t limit) -> std::uint64_t {
      // Cutting to 0 and `limit` before the cast keeps the difference small enough for an integer.
      // `fmin` and `fmax` pass over a NaN operand, so a side whose three coordinates are all NaN
      // is charged the full `limit`.
      const float lo = std::fmax(0.0f, std::floor(std::fmin(p, std::fmin(q, r))));
      const float hi = std::fmin(static_cast<float>(limit), std::ceil(std::fmax(p, std::fmax(q, r))));
      return hi > lo ? static_cast<std::uint64_t>(hi - lo) : 0;
    };
    // Every triangle costs at least one pixel, so off-target ones count too.
    const std::uint64_t cost =
        std::max<std::uint64_t>(1, span(a.x, b.x, c.x, target.width()) * span(a.y, b.y, c.y, target.height()));
    // The inner `min` keeps the unsigned subtraction from wrapping if the count is already past
    // the budget. Comparing with what is left also avoids adding first and overflowing.
    if (cost > kMeshTrianglePixelBudget - std::min(kMeshTrianglePixelBudget, renderer.mesh_triangle_pixels)) {
      spent = true;
      // The count is pinned to the full budget so that nothing is left for later meshes on the
      // page: a triangle costs at least 1, so their first one is refused, even if it is small.
      renderer.mesh_triangle_pixels = kMeshTrianglePixelBudget;
      NURVI_PDF_LOG(LogLevel::kWarn, kMeshTarget,
                    "mesh shading stopped: the page's triangle pixel budget is spent; the rest of the mesh is not "
                    "painted");
      return false;
    }
    renderer.mesh_triangle_pixels += cost;
    return true;
  }
};

GouraudVertex gouraud(Point p, const ShadingRgba& c) { return {p.x, p.y, c[0], c[1], c[2], c[3]}; }

void draw_mesh_triangles(PageRenderer& renderer, Pixmap& target, const MeshTriangles& mesh, const Matrix& device,
                         const Mask* clip, const ShadingFunctionSource& source) {
  TriangleBudget budget{renderer, target};
  // Colours are worked out once per pooled vertex: the function and the
  // conversion give the same colour for the same components.
  const std::size_t count = mesh.xy.size() / 2;
  // `colors` and `known` run parallel to the vertex pool. A colour is filled in when a triangle
  // first uses its vertex, so vertices that no painted triangle names cost no function call.
  std::vector<ShadingRgba> colors(count);
  std::vector<bool> known(count, false);
  const auto vertex = [&](std::uint32_t k) {
    if (!known[k]) {
      const std::span<const float> c(mesh.colors.data() + std::size_t{k} * mesh.components, mesh.components);
      colors[k] = shading_color_at(source, c);
      known[k] = true;
    }
    return gouraud(apply(device, {mesh.xy[2 * std::size_t{k}], mesh.xy[2 * std::size_t{k} + 1]}), colors[k]);
  };
  for (const auto& t : mesh.triangles) {
    // Geometry first, so a spent budget costs no colour evaluations.
    const Point p[3] = {apply(device, {mesh.xy[2 * std::size_t{t[0]}], mesh.xy[2 * std::size_t{t[0]} + 1]}),
                        apply(device, {mesh.xy[2 * std::size_t{t[1]}], mesh.xy[2 * std::size_t{t[1]} + 1]}),
                        apply(device, {mesh.xy[2 * std::size_t{t[2]}], mesh.xy[2 * std::size_t{t[2]} + 1]})};
    // Only positions matter to the budget, so the colours are left empty here. A refusal ends the
    // whole mesh, not just this triangle.
    if (!budget.take(gouraud(p[0], {}), gouraud(p[1], {}), gouraud(p[2], {}))) return;
    fill_gouraud_triangle(target, clip, vertex(t[0]), vertex(t[1]), vertex(t[2]));
  }
}

// Bernstein weights of t.
std::array<float, 4> bernstein(float t) {
  const float s = 1 - t;
  // The four weights add up to 1, so a weighted sum of control points stays in their convex hull
  // for t from 0 to 1. At t = 0.5 they are 0.125, 0.375, 0.375 and 0.125; at 0 and 1 a single
  // weight is 1 and the curve meets its end point.
  return {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
}

// Where P0..P11 and I0..I3 sit among the control points p_ab (a along u,
// b along v).
constexpr std::uint8_t kBoundarySlots[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                                 {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
constexpr std::uint8_t kInteriorSlots[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};

// Moves the points from stream order, which walks round the boundary, to a 4 × 4 grid. The corners
// P0, P3, P6 and P9 land at [0][0], [0][3], [3][3] and [3][0]. The interior points are copied for
// either patch kind, but `eval_patch_vertex` reads them only for tensor patches.
std::array<std::array<Point, 4>, 4> control_points(const MeshPatch& patch) {
  std::array<std::array<Point, 4>, 4> c{};
  for (std::size_t k = 0; k < 12; ++k) c[kBoundarySlots[k][0]][kBoundarySlots[k][1]] = patch.p[k];
  for (std::size_t k = 0; k < 4; ++k) c[kInteriorSlots[k][0]][kInteriorSlots[k][1]] = patch.interior[k];
  return c;
}

// Handles one patch at a time: skip it if its corners' box misses the target, pick a grid size
// from its size on the device, evaluate all grid points, then fill two triangles for each cell.
// Later patches paint over earlier ones, so the order of `mesh.patches` matters.
void paint_patches(PageRenderer& renderer, Pixmap& target, const MeshPatches& mesh, bool tensor,
                   const Matrix& device, const Mask* clip, const ShadingFunctionSource& source) {
  TriangleBudget budget{renderer, target};
  const auto w = static_cast<float>(target.width());
  const auto h = static_cast<float>(target.height());
  std::vector<GouraudVertex> grid;
  for (std::size_t k = 0; k < mesh.patches.size(); ++k) {
    const MeshPatch& patch = mesh.patches[k];
    const Point q[4] = {apply(device, patch.p[0]), apply(device, patch.p[3]), apply(device, patch.p[6]),
                        apply(device, patch.p[9])};
    bool any_inside = false;
    float min_x = q[0].x, max_x = q[0].x, min_y = q[0].y, max_y = q[0].y;
    for (const Point& c : q) {
      any_inside = any_inside || (c.x >= 0 && c.x <= w && c.y >= 0 && c.y <= h);
      min_x = std::fmin(min_x, c.x);
      max_x = std::fmax(max_x, c.x);
      min_y = std::fmin(min_y, c.y);
      max_y = std::fmax(max_y, c.y);
    }
    // The comparisons are strict, so a box that just touches an edge of the target is still
    // painted.
    const bool box_misses = max_x < 0 || max_y < 0 || min_x > w || min_y > h;
    if (!any_inside && box_misses) continue;
    float d = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) d = std::fmax(d, std::hypot(q[i].x - q[j].x, q[i].y - q[j].y));
    // One cell for each 16 device pixels of the longest distance between two corners. A distance
    // of 100 gives 6.25, rounded up to 7, so 49 cells and 98 triangles, unless `kMaxPatchCells` is
    // lower.
    const float cells = std::ceil(d * 0.0625f);
    // The limit is applied while the value is still a float, since casting a float too large for
    // the integer type is undefined. The test `cells >= 1` also sends a zero size, with all
    // corners on one point, to a single cell.
    std::uint32_t n = cells >= 1 ? static_cast<std::uint32_t>(std::fmin(cells, static_cast<float>(kMaxPatchCells))) : 1;
    n = std::clamp<std::uint32_t>(n, 1, kMaxPatchCells);

    std::array<ShadingRgba, 4> corners{};
    for (std::size_t c = 0; c < 4; ++c) {
      // Each patch owns four consecutive colours. For patch 2, corner 1 and 3 components, the
      // values start at (2 × 4 + 1) × 3 = 27.
      const std::span<const float> comps(mesh.colors.data() + (k * 4 + c) * mesh.components, mesh.components);
      corners[c] = shading_color_at(source, comps);
    }
    // The grid points are shared by neighbouring cells; each is the same
    // surface point whichever cell asks.
    const std::uint32_t side = n + 1;
    // The points are stored with `i` as the outer index, so point (i, j) is at i × side + j. For n
    // = 2, `side` is 3 and point (1, 2) is at 5. The loops below depend on this order.
    grid.clear();
    for (std::uint32_t i = 0; i <= n; ++i)
      for (std::uint32_t j = 0; j <= n; ++j) grid.push_back(eval_patch_vertex(n, tensor, patch, device, corners, i, j));
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const GouraudVertex& a = grid[std::size_t{i} * side + j];
        const GouraudVertex& b = grid[std::size_t{i + 1} * side + j];
        const GouraudVertex& c = grid[std::size_t{i} * side + j + 1];
        const GouraudVertex& e = grid[std::size_t{i + 1} * side + j + 1];
        // Both triangles of a cell share the diagonal from `a` to `e`, so they cover the cell
        // without a gap. When the budget runs out, the rest of this patch and all later patches
        // are left unpainted.
        if (!budget.take(a, b, e)) return;
        fill_gouraud_triangle(target, clip, a, b, e);
        if (!budget.take(a, e, c)) return;
        fill_gouraud_triangle(target, clip, a, e, c);
      }
    }
  }
}

void warn_invalid_params(std::int64_t type) {
  NURVI_PDF_LOG(LogLevel::kWarn, kMeshTarget, fmt::format("Mesh shading type {}: missing/invalid stream params", type));
}

}  // namespace

// Reads the highest bit first and may cross byte boundaries. A request for 0 bits, more than 32
// bits or more than remain returns nothing and leaves the position unchanged. From bit 6 of
// 10110101 11000000, a 4-bit read takes 01 from the first byte and 11 from the second, giving 0111
// = 7.
std::optional<std::uint32_t> MeshBitReader::read(std::uint32_t bits) {
  if (bits < 1 || bits > 32 || bits > remaining()) return std::nullopt;
  std::uint64_t acc = 0;
  std::uint32_t left = bits;
  while (left > 0) {
    const auto byte = static_cast<unsigned char>(data_[position_ / 8]);
    const auto offset = static_cast<std::uint32_t>(position_ % 8);
    const std::uint32_t take = std::min(left, 8 - offset);
    const std::uint32_t chunk = (byte >> (8 - offset - take)) & ((1u << take) - 1);
    acc = (acc << take) | chunk;
    left -= take;
    position_ += take;
  }
  return static_cast<std::uint32_t>(acc);
}

// Rebuilds one vertex as a copy from the flat arrays. `k` must be an index that was handed out for
// this pool; it is not checked.
MeshVertex MeshTriangles::vertex(std::uint32_t k) const {
  MeshVertex v;
  v.x = xy[2 * std::size_t{k}];
  v.y = xy[2 * std::size_t{k} + 1];
  const auto first = colors.begin() + static_cast<std::ptrdiff_t>(std::size_t{k} * components);
  v.color.assign(first, first + static_cast<std::ptrdiff_t>(components));
  return v;
}

// Pairs up minimum and maximum values; a last unpaired number is dropped. Pair 0 is for x, pair 1
// for y, and the pairs from 2 on are for the colour components.
std::vector<std::pair<float, float>> decode_ranges(const PdfArray& decode) {
  std::vector<std::pair<float, float>> out;
  out.reserve(decode.size() / 2);
  for (std::size_t i = 0; i + 1 < decode.size(); i += 2) out.emplace_back(number_of(decode[i]), number_of(decode[i + 1]));
  return out;
}

// Gathers and checks what the decoders rely on: bit widths that `MeshBitReader::read` accepts and
// at least three decode ranges. They index `decode[0]` and `decode[1]` without a check of their
// own.
std::optional<MeshParams> read_mesh_params(const PdfDictionary& d) {
  const auto integer = [&d](std::string_view key) -> std::optional<std::int64_t> {
    const PdfObject* v = d.get(key);
    const std::int64_t* i = v ? v->as_integer() : nullptr;
    return i ? std::optional<std::int64_t>(*i) : std::nullopt;
  };
  const std::optional<std::int64_t> coord = integer("BitsPerCoordinate");
  const std::optional<std::int64_t> comp = integer("BitsPerComponent");
  if (!coord || !comp) return std::nullopt;
  MeshParams p;
  p.bits_per_coordinate = static_cast<std::uint32_t>(*coord);
  p.bits_per_component = static_cast<std::uint32_t>(*comp);
  // A missing flag width is taken as 8. An explicit 0 is allowed and means that no flag bits are
  // stored; the decoders then treat each flag as 0.
  p.bits_per_flag = static_cast<std::uint32_t>(integer("BitsPerFlag").value_or(8));
  if (p.bits_per_coordinate < 1 || p.bits_per_coordinate > 32 || p.bits_per_component < 1 ||
      p.bits_per_component > 32 || p.bits_per_flag > 32)
    return std::nullopt;
  const PdfObject* dv = d.get("Decode");
  const PdfArray* decode = dv ? dv->as_array() : nullptr;
  if (!decode) return std::nullopt;
  p.decode = decode_ranges(*decode);
  // Three pairs are the least that can work: x, y and one colour value.
  if (p.decode.size() < 3 || p.components() > kMaxMeshComponents) return std::nullopt;
  if (const std::optional<std::int64_t> per_row = integer("VerticesPerRow")) {
    if (*per_row > static_cast<std::int64_t>(kMaxVerticesPerRow)) return std::nullopt;
    // A negative count becomes 0, which the lattice decoder turns into an empty mesh, whereas a
    // count above the maximum rejects the parameters for any mesh type.
    p.vertices_per_row = *per_row < 0 ? 0 : static_cast<std::uint64_t>(*per_row);
  }
  return p;
}

// The reads are sequenced one after the other because x comes first in the stream. If y is
// missing, the bits of x are already consumed, so a caller has to stop rather than try again.
std::optional<Point> read_mesh_point(const MeshParams& params, MeshBitReader& reader) {
  const std::optional<std::uint32_t> x = reader.read(params.bits_per_coordinate);
  if (!x) return std::nullopt;
  const std::optional<std::uint32_t> y = reader.read(params.bits_per_coordinate);
  if (!y) return std::nullopt;
  return Point{decode_value(*x, params.bits_per_coordinate, params.decode[0]),
               decode_value(*y, params.bits_per_coordinate, params.decode[1])};
}

std::optional<std::vector<float>> read_mesh_color(const MeshParams& params, MeshBitReader& reader) {
  std::vector<float> out;
  out.reserve(params.components());
  for (std::size_t i = 2; i < params.decode.size(); ++i) {
    const std::optional<std::uint32_t> v = reader.read(params.bits_per_component);
    if (!v) return std::nullopt;
    out.push_back(decode_value(*v, params.bits_per_component, params.decode[i]));
  }
  return out;
}

std::optional<MeshVertex> read_mesh_vertex(const MeshParams& params, MeshBitReader& reader) {
  const std::optional<Point> p = read_mesh_point(params, reader);
  if (!p) return std::nullopt;
  std::optional<std::vector<float>> color = read_mesh_color(params, reader);
  if (!color) return std::nullopt;
  return MeshVertex{std::move(*color), p->x, p->y};
}

// Flag 0 starts a new triangle from three vertices; flags 1 and 2 add one vertex to an edge of the
// triangle before it. After triangle {0, 1, 2}, a new vertex 3 gives {1, 2, 3} for flag 1 and {0,
// 2, 3} for flag 2. Shared vertices are reused by index, not stored again.
MeshTriangles decode_free_form_triangles(std::string_view data, const MeshParams& params) {
  MeshTriangles mesh;
  mesh.components = params.components();
  MeshBitReader reader(data);
  const std::uint32_t fb = params.bits_per_flag;
  // The dereference relies on the loop condition, which has checked that `fb` bits remain. A width
  // of 0 must not reach `read`, since it refuses that.
  const auto flag = [&]() -> std::uint32_t { return fb == 0 ? 0 : *reader.read(fb); };
  const auto skip_flag = [&] {
    if (reader.remaining() >= fb) reader.skip(fb);
  };
  while (reader.remaining() >= fb && mesh.triangles.size() < kMaxMeshTriangles) {
    const std::uint32_t f = flag();
    const std::optional<MeshVertex> a = read_mesh_vertex(params, reader);
    if (!a) break;
    // Room for three vertices is asked for whatever the flag says. Positions count along with
    // colours, hence the two extra values for each vertex.
    if (!colors_fit(mesh.colors.size() + mesh.xy.size(), 3, mesh.components + 2)) break;
    if (f == 0) {
      // The second and third vertices carry flags too, but their values play no part here.
      skip_flag();
      const std::optional<MeshVertex> b = read_mesh_vertex(params, reader);
      if (!b) break;
      skip_flag();
      const std::optional<MeshVertex> c = read_mesh_vertex(params, reader);
      if (!c) break;
      // Vertices enter the pool only once all three have been read, so a triangle cut short leaves
      // nothing behind.
      const std::uint32_t ia = add_vertex(mesh, *a);
      const std::uint32_t ib = add_vertex(mesh, *b);
      const std::uint32_t ic = add_vertex(mesh, *c);
      mesh.triangles.push_back({ia, ib, ic});
    } else if (f == 1 || f == 2) {
      // There is no earlier edge to continue from, so decoding ends with an empty mesh.
      if (mesh.triangles.empty()) break;
      const std::array<std::uint32_t, 3> prev = mesh.triangles.back();
      const std::uint32_t ia = add_vertex(mesh, *a);
      mesh.triangles.push_back(f == 1 ? std::array<std::uint32_t, 3>{prev[1], prev[2], ia}
                                      : std::array<std::uint32_t, 3>{prev[0], prev[2], ia});
    } else {
      break;
    }
  }
  return mesh;
}

// Reads rows of `vertices_per_row` vertices and joins each row to the one before it. The loop has
// no end test of its own: it returns when a row runs short or a limit is met. Two rows of three
// vertices give 6 pooled vertices and 4 triangles.
MeshTriangles decode_lattice_triangles(std::string_view data, const MeshParams& params) {
  MeshTriangles mesh;
  mesh.components = params.components();
  const std::uint64_t per_row = params.vertices_per_row;
  if (per_row < 2) return mesh;
  MeshBitReader reader(data);
  std::vector<std::uint32_t> previous;
  std::vector<std::uint32_t> current;
  std::vector<MeshVertex> row;
  for (;;) {
    row.clear();
    for (std::uint64_t k = 0; k < per_row; ++k) {
      std::optional<MeshVertex> v = read_mesh_vertex(params, reader);
      if (!v) return mesh;  // an incomplete row is dropped
      row.push_back(std::move(*v));
    }
    // The whole row is checked before any of it is pooled, so the pool never holds part of a row.
    if (!colors_fit(mesh.colors.size() + mesh.xy.size(), row.size(), mesh.components + 2)) return mesh;
    current.clear();
    for (const MeshVertex& v : row) current.push_back(add_vertex(mesh, v));
    if (!previous.empty()) {
      for (std::uint64_t k = 1; k < per_row; ++k) {
        // Each cell adds two triangles, so room for both is needed before the first is pushed.
        if (mesh.triangles.size() > kMaxMeshTriangles - 2) return mesh;
        // Each cell is split along the diagonal from `previous[k]` to `current[k - 1]`. With rows
        // 0, 1, 2 and 3, 4, 5, the first cell gives {0, 1, 3} and {1, 4, 3}.
        mesh.triangles.push_back({previous[k - 1], previous[k], current[k - 1]});
        mesh.triangles.push_back({previous[k], current[k], current[k - 1]});
      }
    }
    std::swap(previous, current);
  }
}

// Flag 0 reads a full patch of 12 boundary points and 4 colours. Flags 1 to 3 take 4 points and 2
// colours from an edge of the patch before it, leaving 8 points and 2 colours to read. Tensor
// patches add 4 interior points in either case, stored between the boundary points and the
// colours.
MeshPatches decode_patches(std::string_view data, const MeshParams& params, bool tensor) {
  MeshPatches mesh;
  const std::size_t nc = params.components();
  mesh.components = nc;
  MeshBitReader reader(data);
  const std::uint32_t fb = params.bits_per_flag;
  std::vector<float> colors(4 * nc);
  while (reader.remaining() >= fb && mesh.patches.size() < kMaxMeshPatches &&
         colors_fit(mesh.colors.size(), 4, nc)) {
    const std::uint32_t f = fb == 0 ? 0 : *reader.read(fb);
    MeshPatch patch;
    std::size_t first_point = 0;
    std::size_t first_color = 0;
    if (f == 1 || f == 2 || f == 3) {
      if (mesh.patches.empty()) break;
      const MeshPatch& prev = mesh.patches.back();
      // `prev` and `prev_colors` point into vectors that grow at the end of the loop body, so they
      // must not be used after those appends.
      const float* prev_colors = mesh.colors.data() + (mesh.patches.size() - 1) * 4 * nc;
      // Row f − 1 names the shared edge. For flag 1, the old points 3, 4, 5 and 6 become the new
      // points 0 to 3, and the old corner colours 1 and 2 become the new 0 and 1.
      static constexpr std::size_t kEdge[3][4] = {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
      static constexpr std::size_t kCorners[3][2] = {{1, 2}, {2, 3}, {3, 0}};
      for (std::size_t i = 0; i < 4; ++i) patch.p[i] = prev.p[kEdge[f - 1][i]];
      for (std::size_t i = 0; i < 2; ++i)
        std::copy_n(prev_colors + kCorners[f - 1][i] * nc, nc, colors.begin() + static_cast<std::ptrdiff_t>(i * nc));
      first_point = 4;
      first_color = 2;
    } else if (f != 0) {
      break;
    }
    bool ok = true;
    for (std::size_t i = first_point; i < 12 && ok; ++i) {
      const std::optional<Point> p = read_mesh_point(params, reader);
      ok = p.has_value();
      if (ok) patch.p[i] = *p;
    }
    for (std::size_t i = 0; tensor && i < 4 && ok; ++i) {
      const std::optional<Point> p = read_mesh_point(params, reader);
      ok = p.has_value();
      if (ok) patch.interior[i] = *p;
    }
    for (std::size_t c = first_color; c < 4 && ok; ++c) {
      const std::optional<std::vector<float>> color = read_mesh_color(params, reader);
      ok = color.has_value();
      if (ok) std::copy(color->begin(), color->end(), colors.begin() + static_cast<std::ptrdiff_t>(c * nc));
    }
    if (!ok) break;  // the incomplete patch is dropped
    mesh.patches.push_back(patch);
    mesh.colors.insert(mesh.colors.end(), colors.begin(), colors.end());
  }
  return mesh;
}

// Computes the surface point at u = i / n, v = j / n and its colour; `n` must not be 0. The point
// is worked out in shading space and only then mapped to the device.
GouraudVertex eval_patch_vertex(std::uint32_t n, bool tensor, const MeshPatch& patch, const Matrix& device,
                                const std::array<ShadingRgba, 4>& corners, std::uint32_t i, std::uint32_t j) {
  const float u = static_cast<float>(i) / static_cast<float>(n);
  const float v = static_cast<float>(j) / static_cast<float>(n);
  const std::array<float, 4> bu = bernstein(u);
  const std::array<float, 4> bv = bernstein(v);
  const auto c = control_points(patch);
  Point s{0, 0};
  if (tensor) {
    for (std::size_t a = 0; a < 4; ++a) {
      for (std::size_t b = 0; b < 4; ++b) {
        s.x += bu[a] * bv[b] * c[a][b].x;
        s.y += bu[a] * bv[b] * c[a][b].y;
      }
    }
  } else {
    // A patch without interior points is the sum of two ruled surfaces minus a bilinear one. `c1`
    // and `c2` are the edges at v = 0 and v = 1, `d1` and `d2` those at u = 0 and u = 1. The
    // subtraction removes the corners that both sums count: at u = v = 0 it gives P0 + P0 − P0 =
    // P0.
    Point c1{0, 0}, c2{0, 0}, d1{0, 0}, d2{0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
      c1.x += bu[k] * c[k][0].x;
      c1.y += bu[k] * c[k][0].y;
      c2.x += bu[k] * c[k][3].x;
      c2.y += bu[k] * c[k][3].y;
      d1.x += bv[k] * c[0][k].x;
      d1.y += bv[k] * c[0][k].y;
      d2.x += bv[k] * c[3][k].x;
      d2.y += bv[k] * c[3][k].y;
    }
    const float w00 = (1 - u) * (1 - v);
    const float w03 = (1 - u) * v;
    const float w33 = u * v;
    const float w30 = u * (1 - v);
    s.x = (1 - v) * c1.x + v * c2.x + (1 - u) * d1.x + u * d2.x -
          (w00 * c[0][0].x + w03 * c[0][3].x + w33 * c[3][3].x + w30 * c[3][0].x);
    s.y = (1 - v) * c1.y + v * c2.y + (1 - u) * d1.y + u * d2.y -
          (w00 * c[0][0].y + w03 * c[0][3].y + w33 * c[3][3].y + w30 * c[3][0].y);
  }
  const Point d = apply(device, s);
  // The colour is bilinear between the corners, which follow the stream order P0, P3, P6, P9, so
  // `corners[1]` belongs to u = 0, v = 1. In the middle each corner weighs 0.25.
  const float w00 = (1 - u) * (1 - v);
  const float w03 = (1 - u) * v;
  const float w33 = u * v;
  const float w30 = u * (1 - v);
  GouraudVertex out{d.x, d.y, 0, 0, 0, 0};
  float* channel[4] = {&out.r, &out.g, &out.b, &out.a};
  for (std::size_t k = 0; k < 4; ++k)
    *channel[k] = w00 * corners[0][k] + w03 * corners[1][k] + w33 * corners[2][k] + w30 * corners[3][k];
  return out;
}

void paint_mesh_shading(PageRenderer& renderer, Pixmap& target, PdfDocument& doc, const PdfObject& shading,
                        std::optional<ObjectRef> ref, std::int64_t type, const Matrix& device, const Mask* clip,
                        const ShadingFunctionSource& source) {
  std::string data;
  if (shading.as_stream()) {
    // PDF encryption derives keys from an object's number and generation, so they are passed when
    // the shading has a reference. Without one there are no such numbers, and an encrypted
    // document goes through the call that is not given the document.
    PdfResult<std::string> decoded = ref ? decode_stream(doc, shading, ref->id, ref->generation)
                                         : (encryption_state(doc) ? decode_stream_data(shading, nullptr, 0, 0)
                                                                  : decode_stream(doc, shading, 0, 0));
    if (!decoded.ok()) {
      renderer.reports.note_omission("shading");
      if (log_enabled(LogLevel::kWarn, kMeshTarget)) {
        std::vector<LogField> fields{{"shading_type", type}};
        append_error_fields(fields, decoded.error());
        log_write_fields(LogLevel::kWarn, kMeshTarget, "mesh shading stream decode failed", std::move(fields));
      }
      return;
    }
    data = std::move(decoded).value();
  }
  const PdfDictionary* d = shading.dict_view();
  const std::optional<MeshParams> params = d ? read_mesh_params(*d) : std::nullopt;
  if (!params) {
    warn_invalid_params(type);
    return;
  }
  // A shading that is not a stream also ends here, since `data` was never filled. Its parameters
  // have been checked by then, so bad ones are still logged.
  if (data.empty()) return;
  if (type == 4 || type == 5) {
    const MeshTriangles mesh =
        type == 4 ? decode_free_form_triangles(data, *params) : decode_lattice_triangles(data, *params);
    draw_mesh_triangles(renderer, target, mesh, device, clip, source);
    return;
  }
  // Every type other than 4 and 5 is decoded as patches, and only 7 has interior points; keep
  // other shading types from reaching this function.
  const bool tensor = type == 7;
  paint_patches(renderer, target, decode_patches(data, *params, tensor), tensor, device, clip, source);
}

}  // namespace vostrel::pdf
