#pragma once
// Paint colours from a colour space and its operands: device spaces, the
// document's Default spaces and output intent, ICCBased, Indexed,
// Separation and DeviceN. Results are straight RGBA in 0..1 except where
// noted.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/color.h"
#include "pdf_engine/document.h"
#include "pdf_engine/error.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/functions.h"
#include "pdf_engine/graphics_state.h"
#include "pdf_engine/object.h"
#include "pdf_engine/page_renderer.h"

namespace vostrel::pdf {

// Separation and DeviceN alternates (and Indexed bases) nest at most this
// deep; deeper colours are gray from operand 0, so a cycle of indirect
// spaces ends.
inline constexpr std::uint32_t kMaxAlternateNesting = 8;

using Rgba = std::array<float, 4>;

// The key of the ICC transform cache.
std::uint64_t icc_profile_hash(std::string_view profile_bytes);

// The renderer's transform for (profile, intent), built on first use; an
// unusable transform is cached like any other.
std::shared_ptr<const IccTransform> cached_icc_transform(PageRenderer* renderer,
                                                         const std::shared_ptr<const IccProfile>& profile,
                                                         RenderingIntent intent);

struct ColorContext {
  PdfDocument& doc;
  const std::map<std::string, PdfObject>* color_spaces = nullptr;
  std::shared_ptr<const IccProfile> output_intent;
  std::optional<PdfObject> default_gray, default_rgb, default_cmyk;
  PageRenderer* renderer = nullptr;  // the transform cache; none: built per call
  RenderingIntent intent = RenderingIntent::kRelativeColorimetric;
  std::uint32_t depth = 0;
  // Keeps the tint transform of the top-level space read once while many
  // colours of it are converted; the space must outlive it. None: read per
  // colour.
  ShadingFunctionCache* functions = nullptr;
};

enum class PaintColorKind : std::uint8_t { kRgba, kCmyk, kRgbWithCmyk };

struct PaintColor {
  PaintColorKind kind = PaintColorKind::kRgba;
  float r = 0, g = 0, b = 0;
  float c = 0, m = 0, y = 0, k = 0;
  float alpha = 1;
};

// DeviceCMYK to RGB through the output intent when the document has one.
RgbFloat cmyk_color_to_rgb(float c, float m, float y, float k, const ColorContext& context);

enum class DeviceKind : std::uint8_t { kGray = 0, kRgb = 1, kCmyk = 2 };

struct ColorRequest {
  bool device = false;
  DeviceKind kind = DeviceKind::kGray;
  std::vector<float> components;
  PdfObject space;  // when not a device colour: the space, DeviceGray if none was found
};

ColorRequest device_color_from_name(std::string_view name, std::span<const float> operands,
                                    const PdfObject* color_space);

std::optional<Rgba> resolve_color_space(PdfDocument& doc, PageRenderer& renderer, const ColorRequest& request,
                                        const GraphicsState& state, bool stroke);

// The colour of `operands` in `space`; an error only from a failing Type 4
// tint transform.
PdfResult<PaintColor> resolve_color_value(const PdfObject& space, std::span<const float> operands,
                                          const ColorContext& context, float alpha);

// The state's fill or stroke colour as device RGBA; none when it cannot be
// resolved (the state's colour is then used as it is).
std::optional<Rgba> resolve_paint_color(PageRenderer& renderer, PdfDocument& doc, const GraphicsState& state,
                                        PaintSide side);

// A copy of the state with resolved colours written in (which: 0 or 3 fill,
// 1 stroke, 2 both); none when nothing changed by more than 1e-6.
std::optional<GraphicsState> state_with_resolved_colors(PageRenderer& renderer, PdfDocument& doc,
                                                        const GraphicsState& state, int which);

// Samples of a Separation or DeviceN image (8-bit, `colorants` a pixel, 0
// to 255 for tints 0 to 1) as straight R, G, B, A bytes, each converted as
// a fill of that colour is; equal samples are converted once. None when
// `space` is not such a space or the samples do not fill `pixels`.
std::optional<std::vector<std::uint8_t>> tint_samples_to_rgba(PageRenderer& renderer, PdfDocument& doc,
                                                              const PdfObject& space, std::string_view samples,
                                                              std::uint32_t colorants, std::uint64_t pixels,
                                                              RenderingIntent intent);

// The components a colour space starts with after cs or CS.
std::vector<float> initial_color_components(const PageRenderer& renderer, PdfDocument& doc, const std::string& name);

}  // namespace vostrel::pdf
