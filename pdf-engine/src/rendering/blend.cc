/*
 * Mixes a source pixel buffer into a destination buffer in place, using PDF blend modes that treat
 * a colour as a whole instead of channel by channel. For each pixel blend_nonseparable undoes
 * premultiplication, lets blend_colors mix backdrop and source, composites the result by both
 * alphas and stores it premultiplied again. In the mixes set_saturation comes first and may upset
 * the luminosity, so set_lum comes last, restores it and pulls the channels back towards 0..1.
 */
#include "pdf_engine/blend.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vostrel::pdf {
namespace {

// Below this a ClipColor step would divide by (almost) zero; it is skipped
// and the final clamp limits the colour instead.
constexpr float kClipGuard = 1e-9f;

// The weights add up to 1, so adding d to each channel raises this value by d; set_lum depends on
// that.
float lum(BlendColor c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

float sat(BlendColor c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

// Shrinks the colour towards its grey level l until the offending channel lands on 0 or 1, which
// keeps the luminosity. For {1.2, 0.5, 0.5}, l is 0.71 and k is 0.29 / 0.49, giving about {1,
// 0.586, 0.586}.
BlendColor clip_color(BlendColor c) {
  const float l = lum(c);
  const float n = std::min({c.r, c.g, c.b});
  const float x = std::max({c.r, c.g, c.b});
  if (n < 0 && std::abs(l - n) > kClipGuard) {
    const float k = l / (l - n);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  if (x > 1 && std::abs(x - l) > kClipGuard) {
    const float k = (1 - l) / (x - l);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  return c;
}

BlendColor set_lum(BlendColor c, float l) {
  const float d = l - lum(c);
  return clip_color({c.r + d, c.g + d, c.b + d});
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::uint8_t quantise(float v) {
  const float scaled = std::round(std::min(1.0f, v) * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// A colour byte can exceed its alpha, such as 200 over 100, hence the cap at 1.
float straight(std::uint8_t premultiplied, float inverse_alpha) {
  return std::min(1.0f, (static_cast<float>(premultiplied) / 255.0f) * inverse_alpha);
}

}  // namespace

std::optional<NonSeparableMode> non_separable_mode(std::string_view name) {
  if (name == "Hue") return NonSeparableMode::kHue;
  if (name == "Saturation") return NonSeparableMode::kSaturation;
  if (name == "Color") return NonSeparableMode::kColor;
  if (name == "Luminosity") return NonSeparableMode::kLuminosity;
  return std::nullopt;
}

BlendColor set_saturation(BlendColor color, float s) {
  float* c[3] = {&color.r, &color.g, &color.b};
  // Order the three pointers max, mid, min; ties end equal whichever wins.
  std::sort(std::begin(c), std::end(c), [](const float* a, const float* b) { return *a > *b; });
  float& max = *c[0];
  float& mid = *c[1];
  float& min = *c[2];
  if (max > min) {
    // mid has to be worked out before max is overwritten. For {0.2, 0.6, 1.0} and s = 0.4 it
    // becomes 0.4 * 0.4 / 0.8 = 0.2, and the colour {0, 0.2, 0.4}.
    mid = (mid - min) * s / (max - min);
    max = s;
  } else {
    mid = 0;
    max = 0;
  }
  min = 0;
  return color;
}

BlendColor blend_colors(BlendColor backdrop, BlendColor source, NonSeparableMode mode) {
  switch (mode) {
    case NonSeparableMode::kHue:
      return set_lum(set_saturation(source, sat(backdrop)), lum(backdrop));
    case NonSeparableMode::kSaturation:
      return set_lum(set_saturation(backdrop, sat(source)), lum(backdrop));
    case NonSeparableMode::kColor:
      return set_lum(source, lum(backdrop));
    case NonSeparableMode::kLuminosity:
      return set_lum(backdrop, lum(source));
  }
  return source;
}

void blend_nonseparable(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                        NonSeparableMode mode, ChannelOrder order) {
  const std::size_t pixels = std::min(destination.size(), source.size()) / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = source.data() + 4 * i;
    std::uint8_t* d = destination.data() + 4 * i;
    // A transparent source leaves the pixel as it was, and skipping it keeps 1 / as from dividing
    // by zero.
    if (s[kChannelAlpha] == 0) continue;
    const float as = static_cast<float>(s[kChannelAlpha]) / 255.0f;
    const float inv_as = 1.0f / as;
    const BlendColor cs{straight(s[order.red], inv_as), straight(s[order.green], inv_as),
                        straight(s[order.blue], inv_as)};
    const float ab = static_cast<float>(d[kChannelAlpha]) / 255.0f;
    BlendColor cb;
    if (ab > 0) {
      const float inv_ab = 1.0f / ab;
      cb = {straight(d[order.red], inv_ab), straight(d[order.green], inv_ab), straight(d[order.blue], inv_ab)};
    }
    const BlendColor b = blend_colors(cb, cs, mode);
    const float ar = as + (1 - as) * ab;
    const auto composite = [&](float s_c, float b_c, float blended) {
      if (ar <= 0) return 0.0f;
      // Over an opaque backdrop this is as * blended + (1 - as) * b_c; over a transparent one the
      // source colour comes through unblended.
      return (as * ((1 - ab) * s_c + ab * blended) + (1 - as) * ab * b_c) / ar;
    };
    d[order.red] = quantise(ar * clamp01(composite(cs.r, cb.r, b.r)));
    d[order.green] = quantise(ar * clamp01(composite(cs.g, cb.g, b.g)));
    d[order.blue] = quantise(ar * clamp01(composite(cs.b, cb.b, b.b)));
    d[kChannelAlpha] = quantise(clamp01(ar));
  }
}

}  // namespace vostrel::pdf
