#pragma once
// The painters the interpreter hands images, image masks, pattern fills and
// non-separable blends to.

#include <cstdint>
#include <optional>
#include <span>

#include "pdf_engine/blend.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"
#include "pdf_engine/operator.h"
#include "pdf_engine/page_renderer.h"

namespace vostrel::pdf {

// Paints an image XObject (or an inline image given as a stream) through
// `device`, the image's unit square mapped to pixels. An error only when the
// image cannot be decoded; later problems are passed over.
PdfStatus draw_image_xobject(PageRenderer& renderer, Pixmap& target, const PdfObject& image,
                             std::optional<ObjectRef> image_ref, const Matrix& device, PdfDocument& doc,
                             const Mask* clip, const std::optional<PdfObject>& soft_mask,
                             const std::optional<PdfObject>& mask, const GraphicsState& state);

// Paints a stencil mask in the state's fill colour.
PdfStatus draw_image_mask(Pixmap& target, const PdfObject& mask, std::optional<ObjectRef> mask_ref,
                          const Matrix& device, PdfDocument& doc, const Mask* clip, const GraphicsState& state);

// Fills `path` with the state's tiling pattern. Returns false when the fill
// is not a tiling pattern (the caller paints it plainly).
PdfResult<bool> render_tiling_pattern(PageRenderer& renderer, Pixmap& target, const Path& path, const Matrix& base,
                                      const Matrix& device, FillRule rule, const Mask* clip,
                                      const GraphicsState& state, PdfDocument& doc, std::uint64_t page_index,
                                      const PdfObject& resources);

}  // namespace vostrel::pdf
