#pragma once
// Soft masks: the mask group rendered to per-pixel values that blend a fresh
// paint back toward the page as it was before the paint.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "pdf_engine/canvas.h"
#include "pdf_engine/color.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/pixel_box.h"
#include "pdf_engine/type4.h"

namespace vostrel::pdf {

// Soft masks being materialised at once on one renderer; deeper chains stay
// unmasked with a warning.
inline constexpr std::uint32_t kMaxSmaskDepth = 32;
// Nesting of stitching transfer functions and ICCBased /Alternate chains
// beyond which the object counts as unusable, so a self-reference ends.
inline constexpr std::uint32_t kMaxSoftMaskNesting = 3;

// A one-in, one-out transfer function (/TR of a soft mask).
struct TransferFunction {
  struct Identity {};
  struct Exponential {
    float c0 = 0, c1 = 1, n = 1;
  };
  struct Sampled {
    std::vector<float> samples;  // 1..65536 values in 0..1
  };
  struct PostScript {
    std::shared_ptr<const Type4Program> program;
  };
  struct Stitching {
    std::vector<TransferFunction> functions;
    std::vector<float> bounds;
    std::vector<std::array<float, 2>> encode;
    std::array<float, 2> domain{0, 1};
  };
  std::variant<Identity, Exponential, Sampled, PostScript, Stitching> kind;
};

// None when `object` (already resolved) is no usable transfer function;
// the mask then uses its raw values.
std::optional<TransferFunction> build_transfer_function(PdfDocument& doc, const PdfObject& object,
                                                        std::uint32_t depth = 0);
// A value in 0..1 for any x.
float evaluate_transfer_function(const TransferFunction& function, float x);

// A colour of a CIE-based or device space as RGB in 0..1; none when the
// space or the component count cannot be converted.
std::optional<RgbFloat> group_color_to_rgb(PdfDocument& doc, const PdfObject& color_space,
                                           std::span<const float> components,
                                           std::uint32_t depth = 0);

// The opaque backdrop of a luminosity mask with five or more /BC values,
// through the group's DeviceN tint transform; none means black.
std::optional<std::array<std::uint8_t, 3>> group_backdrop_rgb(const PdfDictionary& group,
                                                              std::span<const float> backdrop,
                                                              PdfDocument& doc);

// Blends `target` toward `snapshot` by the state's soft mask, and the spot
// lanes toward `lane_snapshot` when given; both copies hold the pixels of
// `box` only (as the paint snapshots do), and pixels outside it stay. Only
// an undecodable mask group is an error (the target then keeps the unmasked
// paint).
PdfStatus materialize_soft_mask(PageRenderer& renderer, Pixmap& target,
                                std::span<const std::uint8_t> snapshot,
                                const std::optional<std::vector<std::uint8_t>>& lane_snapshot,
                                const GraphicsState& state, PdfDocument& doc,
                                std::uint64_t page_index, const PdfObject& resources,
                                const Matrix& base, const PixelBox& box);

}  // namespace vostrel::pdf
