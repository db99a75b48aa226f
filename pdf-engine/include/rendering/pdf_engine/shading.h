#pragma once
// Shadings: the `sh` operator and shading-pattern fills. Axial and radial
// shadings are drawn with the canvas's gradients under extension masks;
// function-based and mesh shadings as Gouraud triangles written straight
// into the target's bytes. Everything composites source-over; the
// shading's Background, BBox and AntiAlias entries are not read.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/functions.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page_renderer.h"

namespace vostrel::pdf {

// A triangle corner in device pixels with its straight colour.
struct GouraudVertex {
  float x = 0, y = 0;
  float r = 0, g = 0, b = 0, a = 0;
};

// The start and end colours of an axial or radial shading.
struct ShadingGradientEnds {
  std::array<float, 4> start{0, 0, 0, 1};
  std::array<float, 4> end{1, 1, 1, 1};
};

// Paints the shading named `name` (without the slash) from the resources'
// Shading dictionary. `device` maps the shading's space to target pixels.
// Success for every shading that is skipped (logged where it says so); an
// error only when the Shading entry or the named shading cannot be loaded.
PdfStatus render_shading(PageRenderer& renderer, Pixmap& target, std::string_view name, const Matrix& device,
                         const GraphicsState& state, const PdfObject& resources, PdfDocument& doc, const Mask* clip);

// Paints a shading dictionary or stream already at hand; `ref` is where it
// was loaded from (its stream's decryption key), when known.
PdfStatus paint_shading(PageRenderer& renderer, Pixmap& target, const PdfObject& shading,
                        std::optional<ObjectRef> ref, const Matrix& device, const GraphicsState& state,
                        PdfDocument& doc, const Mask* clip);

// Fills `path` with the state's fill pattern when it is a shading pattern
// (PatternType 2): the shading through the pattern matrix and `base`,
// inside the path and the clip. False when the fill is no shading pattern
// (the caller paints it plainly); an error when the pattern or its shading
// cannot be loaded.
PdfResult<bool> render_shading_pattern(PageRenderer& renderer, Pixmap& target, const Path& path, const Matrix& base,
                                       const Matrix& device, FillRule rule, const Mask* clip,
                                       const GraphicsState& state, PdfDocument& doc, const PdfObject& resources);

// The RGBA of colour components in `space` (a Name looked up in
// `color_spaces` first), with the fill alpha; none when it cannot be
// resolved.
std::optional<std::array<float, 4>> shading_color_to_rgba(PageRenderer& renderer, PdfDocument& doc,
                                                          const std::map<std::string, PdfObject>& color_spaces,
                                                          const PdfObject& space, std::span<const float> components,
                                                          float fill_alpha);

// C0 + w (C1 - C0) with w = copysign(1, t) |t|^n, over the shorter list.
std::vector<float> exponential_color_at(std::span<const float> c0, std::span<const float> c1, float n, float t);

// The array's numbers as floats; any other element counts as 0.
std::vector<float> collect_f32_array(const PdfArray& array);

// Paints one triangle without anti-aliasing: every pixel whose centre lies
// inside (within 1e-4 of an edge) gets the barycentric colour, alpha
// scaled by the clip mask. Degenerate or off-target triangles paint
// nothing. The clip mask must have the target's size (else it is ignored).
void fill_gouraud_triangle(Pixmap& target, const Mask* clip, const GouraudVertex& v0, const GouraudVertex& v1,
                           const GouraudVertex& v2);

}  // namespace vostrel::pdf
