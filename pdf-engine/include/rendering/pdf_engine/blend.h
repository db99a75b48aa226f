// The four non-separable blend modes, which the rasteriser does not offer:
// one source layer composited over a backdrop of the same size, pixel by
// pixel, with the blend functions and compositing formula of PDF
// transparency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "pdf_engine/canvas.h"

namespace vostrel::pdf {

enum class NonSeparableMode : std::uint8_t { kHue = 0, kSaturation = 1, kColor = 2, kLuminosity = 3 };

// "Hue", "Saturation", "Color" or "Luminosity", compared exactly; nothing for
// any other blend-mode name.
std::optional<NonSeparableMode> non_separable_mode(std::string_view name);

// Byte positions of the colour channels in a 4-byte pixel. Alpha is byte
// kChannelAlpha in both layouts the renderer meets: the pixmap's native
// ARGB32 words and R, G, B, A buffers.
struct ChannelOrder {
  std::size_t red = kChannelRed;
  std::size_t green = kChannelGreen;
  std::size_t blue = kChannelBlue;
};
inline constexpr ChannelOrder kPixmapOrder{kChannelRed, kChannelGreen, kChannelBlue};
inline constexpr ChannelOrder kRgbaOrder{0, 1, 2};

struct BlendColor {
  float r = 0;
  float g = 0;
  float b = 0;
  friend bool operator==(const BlendColor&, const BlendColor&) = default;
};

// Composites every premultiplied source pixel (pixmap bytes unless `order`
// says otherwise) over the premultiplied
// destination pixel at the same index, in place. Pixels past the shorter
// buffer are left alone; a source pixel of alpha 0 leaves its destination
// byte for byte. Cannot fail.
void blend_nonseparable(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                        NonSeparableMode mode, ChannelOrder order = kPixmapOrder);

// The saturation of `color` set to `s`, hue kept: maximum to s, minimum to 0,
// middle scaled between; a grey gives (0, 0, 0).
BlendColor set_saturation(BlendColor color, float s);

// The blend result B(backdrop, source) of one mode on straight colours.
BlendColor blend_colors(BlendColor backdrop, BlendColor source, NonSeparableMode mode);

}  // namespace vostrel::pdf
