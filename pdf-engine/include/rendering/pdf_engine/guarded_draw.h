#pragma once
// Every fill, stroke and clip fill reaches the canvas through these guards:
// they map the path's bounds to device space in double precision and skip
// draws that are non-finite, wholly off the target or beyond 5e8 device
// units, so the rasteriser never meets coordinates it cannot hold.

#include <optional>
#include <string_view>

#include "pdf_engine/canvas.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/operator.h"

namespace vostrel::pdf {

inline constexpr double kDeviceCoordinateLimit = 5e8;

struct DeviceBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The path's bounds mapped through `transform`; none when a corner is not
// finite.
std::optional<DeviceBox> device_bounds(const Path& path, const Matrix& transform);

void fill_path_guarded(Pixmap& target, const Path& path, const Paint& paint, FillRule rule, const Matrix& transform,
                       const Mask* clip);
void stroke_path_guarded(Pixmap& target, const Path& path, const Paint& paint, const StrokeSettings& stroke,
                         const Matrix& transform, const Mask* clip);
void fill_mask_path(Mask& target, const Path& path, FillRule rule, const Matrix& transform);

// The PDF blend-mode name as a canvas operator; unknown names are
// source-over.
BlendOp parse_blend_mode(std::string_view name);

// Solid paints from the state's fill or stroke colour and alpha. Finite
// values outside 0..1 are clamped; NaN or an infinity gives opaque black.
Paint make_fill_paint(const GraphicsState& state, std::string_view blend_mode);
Paint make_stroke_paint(const GraphicsState& state, std::string_view blend_mode);

// The stroke settings of the state's line parameters (an invalid dash is
// solid).
StrokeSettings stroke_settings(const GraphicsState& state);

}  // namespace vostrel::pdf
