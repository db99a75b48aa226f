#pragma once
// Colour services of the engine: the profile-less CMYK conversion, ICC
// transforms to sRGB through Little CMS, rendering intents and Lab samples.
// Every function here is pure apart from the colour-management module's
// error messages, which go to the engine log.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf_engine/filters.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// Numbered as the PDF intents and as Little CMS's INTENT_* constants.
enum class RenderingIntent : std::uint8_t {
  kPerceptual = 0,
  kRelativeColorimetric = 1,
  kSaturation = 2,
  kAbsoluteColorimetric = 3,
};

// "Perceptual", "Saturation", "AbsoluteColorimetric"; every other name
// (exact, case-sensitive) is RelativeColorimetric.
RenderingIntent parse_rendering_intent(std::string_view name);

struct RgbFloat {
  float r = 0, g = 0, b = 0;
};

// Device CMYK to RGB without a profile: each input clamped to 0..1, then
// multilinear interpolation between the 16 corners of the CMYK hypercube;
// results in 0..1. Never fails.
RgbFloat cmyk_to_rgb(float c, float m, float y, float k);

// round(v × 255), halves away from zero, clamped to 0..255.
std::uint8_t unit_to_byte(float v);

// A transform from an ICC profile to sRGB, private to its maker. Invalid
// when the colour-management module could not build it; callers then do
// without it.
class IccTransform {
 public:
  IccTransform();
  ~IccTransform();
  IccTransform(IccTransform&& other) noexcept;
  IccTransform& operator=(IccTransform&& other) noexcept;
  IccTransform(const IccTransform&) = delete;
  IccTransform& operator=(const IccTransform&) = delete;

  bool valid() const { return transform_ != nullptr; }
  // The profile's component count (1, 3 or 4 for the profiles images carry).
  std::uint8_t input_channels() const { return channels_; }
  // `pixels` pixels of input_channels() bytes each into 3 bytes each.
  void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const;

 private:
  friend IccTransform new_icc_transform(const std::shared_ptr<const IccProfile>& profile, RenderingIntent intent);
  void* context_ = nullptr;
  void* transform_ = nullptr;
  std::uint8_t channels_ = 0;
};

// Builds the transform from `profile` (8-bit samples of its `components`
// channels) to 8-bit sRGB. Failures leave it invalid and are logged.
IccTransform new_icc_transform(const std::shared_ptr<const IccProfile>& profile, RenderingIntent intent);

// (cmyk.size() / 4) × 3 RGB bytes; a trailing partial pixel is dropped. One
// transform call for the whole buffer when `transform` is valid and takes
// four channels, else cmyk_to_rgb per pixel.
std::string cmyk_buffer_to_rgb(const IccTransform& transform, std::string_view cmyk);

// One CMYK colour to RGB bytes: through `transform` when it is valid and
// takes four channels, else cmyk_to_rgb of the bytes / 255.
std::array<std::uint8_t, 3> cmyk8_to_rgb8(const IccTransform& transform, std::uint8_t c, std::uint8_t m,
                                          std::uint8_t y, std::uint8_t k);
// Three RGB bytes through a valid three-channel transform, else unchanged.
std::string rgb8_through_icc(const IccTransform& transform, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// One gray byte through a valid one-channel transform, else repeated three
// times.
std::string gray8_to_rgb8(const IccTransform& transform, std::uint8_t gray);

// A Lab white point (Xw, Yw, Zw).
struct WhitePoint {
  double x = 0.9505, y = 1.0, z = 1.089;
  friend bool operator==(const WhitePoint&, const WhitePoint&) = default;
};

// /WhitePoint of a direct [/Lab << ... >>] array; the default for anything
// else (references are not followed).
WhitePoint lab_white_point(const PdfObject& color_space);

// 8-bit L, a, b triples to sRGB bytes (D65 matrix, no adaptation). A trailing
// group of one or two bytes gives one black pixel.
std::string lab_to_rgb(std::string_view lab, const WhitePoint& white);

}  // namespace vostrel::pdf
