#pragma once
// Mesh shadings (ShadingType 4 to 7): the bit-packed vertex and patch data
// of the shading stream, decoded whole into memory and then painted in
// stream order as Gouraud triangles. Decoding stops quietly at the first
// fault (short data, unknown flag, a continuation without a predecessor)
// and what was complete before is painted.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/functions.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/shading.h"

namespace vostrel::pdf {

// Caps against hostile streams.
inline constexpr std::size_t kMaxMeshTriangles = 4'000'000;
inline constexpr std::size_t kMaxMeshPatches = 500'000;
inline constexpr std::uint64_t kMaxVerticesPerRow = 1'000'000;
// A patch is cut into at most this many cells a side.
inline constexpr std::uint32_t kMaxPatchCells = 10;
// Colour components a vertex may carry: no colour space has more (DeviceN
// is limited to 32), so a longer Decode array is refused as invalid.
inline constexpr std::size_t kMaxMeshComponents = 32;
// Floats a decoded mesh may hold for its points and colours (128 MiB):
// four million independent triangles of 32 components each would
// otherwise need 1.5 GiB. Decoding stops there like at the other caps.
inline constexpr std::size_t kMaxMeshColorValues = std::size_t{1} << 25;
// Triangle pixels (clamped bounding boxes, at least 1 each) that the mesh
// shadings of one page may visit: about 80 times a 1280-pixel page, a
// second or two of filling. Four million full-page triangles would
// otherwise hold a worker for hours; past the budget the rest of the mesh
// is skipped with a warning.
inline constexpr std::uint64_t kMeshTrianglePixelBudget = std::uint64_t{1} << 27;

struct MeshParams {
  std::vector<std::pair<float, float>> decode;  // x, y, then one per component
  std::uint64_t vertices_per_row = 0;
  std::uint32_t bits_per_flag = 8;
  std::uint32_t bits_per_coordinate = 0;
  std::uint32_t bits_per_component = 0;
  std::size_t components() const { return decode.size() > 2 ? decode.size() - 2 : 0; }
};

// Reads a byte string most significant bit first; the bytes are borrowed
// and must outlive the reader.
class MeshBitReader {
 public:
  explicit MeshBitReader(std::string_view data) : data_(data) {}
  // The next `bits` (1 to 32) as an unsigned number; none when fewer remain
  // (the position is then unchanged).
  std::optional<std::uint32_t> read(std::uint32_t bits);
  std::uint64_t remaining() const { return std::uint64_t{data_.size()} * 8 - position_; }
  void skip(std::uint64_t bits) { position_ += std::min(bits, remaining()); }

 private:
  std::string_view data_;
  std::uint64_t position_ = 0;
};

struct MeshVertex {
  std::vector<float> color;
  float x = 0, y = 0;
};

// Triangles over a shared vertex pool: a vertex repeated by a flag or a
// lattice is stored once. Vertex k has the point (xy[2k], xy[2k+1]) and
// the colour components colors[k·components ...].
struct MeshTriangles {
  std::size_t components = 0;
  std::vector<float> xy;
  std::vector<float> colors;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  MeshVertex vertex(std::uint32_t k) const;
};

// Boundary points P0..P11 in stream order and the interior points I0..I3
// (tensor-product patches; zero for Coons patches), in shading space.
struct MeshPatch {
  std::array<Point, 12> p{};
  std::array<Point, 4> interior{};
};

// Patches with their corner colours c0..c3: 4 × components floats a patch.
struct MeshPatches {
  std::size_t components = 0;
  std::vector<MeshPatch> patches;
  std::vector<float> colors;
};

// The Decode array as (min, max) pairs; an odd last entry is dropped.
std::vector<std::pair<float, float>> decode_ranges(const PdfArray& decode);

// The stream parameters of a mesh shading; none when they are missing or
// invalid.
std::optional<MeshParams> read_mesh_params(const PdfDictionary& shading);

std::optional<Point> read_mesh_point(const MeshParams& params, MeshBitReader& reader);
std::optional<std::vector<float>> read_mesh_color(const MeshParams& params, MeshBitReader& reader);
std::optional<MeshVertex> read_mesh_vertex(const MeshParams& params, MeshBitReader& reader);

MeshTriangles decode_free_form_triangles(std::string_view data, const MeshParams& params);
MeshTriangles decode_lattice_triangles(std::string_view data, const MeshParams& params);
// `tensor`: type 7 (interior points follow the boundary).
MeshPatches decode_patches(std::string_view data, const MeshParams& params, bool tensor);

// The surface point and colour of grid position (i, j) of an n × n cut.
GouraudVertex eval_patch_vertex(std::uint32_t n, bool tensor, const MeshPatch& patch, const Matrix& device,
                                const std::array<ShadingRgba, 4>& corners, std::uint32_t i, std::uint32_t j);

// The mesh branch of paint_shading: decodes and paints `type` 4 to 7. It
// counts the pixels it visits in the renderer's per-page triangle budget.
void paint_mesh_shading(PageRenderer& renderer, Pixmap& target, PdfDocument& doc, const PdfObject& shading,
                        std::optional<ObjectRef> ref, std::int64_t type, const Matrix& device, const Mask* clip,
                        const ShadingFunctionSource& source);

}  // namespace vostrel::pdf
