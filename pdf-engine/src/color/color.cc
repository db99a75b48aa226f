/*
 * Converts colours to 8-bit sRGB, through Little CMS where a usable ICC profile exists and by
 * built-in arithmetic where it does not. An IccTransform owns the Little CMS context and the
 * transform that new_icc_transform builds from a profile. The pixel and buffer helpers use it only
 * when its channel count matches their input; otherwise CMYK is interpolated between fixed corner
 * colours, gray is repeated, and RGB passes through unchanged. Lab data takes a separate route
 * that needs no transform: white point, XYZ, linear RGB, then gamma-encoded bytes.
 */
#include "pdf_engine/color.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "pdf_engine/log.h"

namespace vostrel::pdf {

namespace {

constexpr std::string_view kColorTarget = "nurvi_native_pdf::color";

// RGB of the 16 corners of the CMYK unit hypercube, index 8·C + 4·M + 2·Y + K.
constexpr float kCmykCorners[16][3] = {
    {1.0f, 1.0f, 1.0f},          {0.1373f, 0.1216f, 0.1255f}, {1.0f, 0.949f, 0.0f},
    {0.1098f, 0.102f, 0.0f},     {0.9255f, 0.0f, 0.549f},     {0.1412f, 0.0f, 0.0f},
    {0.9294f, 0.1098f, 0.1412f}, {0.1333f, 0.0f, 0.0f},       {0.0f, 0.6784f, 0.9373f},
    {0.0f, 0.0588f, 0.1412f},    {0.0f, 0.651f, 0.3137f},     {0.0f, 0.0745f, 0.0f},
    {0.1804f, 0.1922f, 0.5725f}, {0.0f, 0.0f, 0.0078f},       {0.2118f, 0.2118f, 0.2235f},
    {0.0f, 0.0f, 0.0f},
};

float clamp_unit(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN counts as 0
  return v > 1.0f ? 1.0f : v;
}

// Little CMS reports through this instead of printing; the text goes to the
// engine log so a damaged profile never writes to stderr.
void log_cms_error(cmsContext, cmsUInt32Number code, const char* text) {
  // Building a std::string from a null pointer is undefined, so a missing text is logged as empty.
  NURVI_PDF_LOG(LogLevel::kWarn, kColorTarget, std::string("ICC colour management error: ") + (text ? text : ""),
                {{"error_code", std::uint64_t{code}}});
}

}  // namespace

// Unknown or misspelt names fall back to relative colorimetric. new_icc_transform casts the result
// straight to Little CMS's intent number, so the enumerators must keep that library's numbering.
RenderingIntent parse_rendering_intent(std::string_view name) {
  if (name == "Perceptual") return RenderingIntent::kPerceptual;
  if (name == "Saturation") return RenderingIntent::kSaturation;
  if (name == "AbsoluteColorimetric") return RenderingIntent::kAbsoluteColorimetric;
  return RenderingIntent::kRelativeColorimetric;
}

RgbFloat cmyk_to_rgb(float c, float m, float y, float k) {
  const float in[4] = {clamp_unit(c), clamp_unit(m), clamp_unit(y), clamp_unit(k)};
  // The corner weights, built ink by ink in the order C, M, Y, K: the same
  // products as multiplying each corner's four factors in turn, with 28
  // multiplications instead of 64.
  float w[16] = {1.0f};
  std::size_t n = 1;
  for (int ch = 0; ch < 4; ++ch) {
    // Doubles the weights in place. Counting down keeps each w[i] unread until its turn, and the
    // odd slot goes first because at i = 0 the even slot is w[0] itself.
    for (std::size_t i = n; i-- > 0;) {
      w[2 * i + 1] = w[i] * in[ch];
      w[2 * i] = w[i] * (1.0f - in[ch]);
    }
    n *= 2;
  }
  float out[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    if (w[i] == 0.0f) continue;
    for (int j = 0; j < 3; ++j) out[j] += w[i] * kCmykCorners[i][j];
  }
  return {clamp_unit(out[0]), clamp_unit(out[1]), clamp_unit(out[2])};
}

// Rounds halves up: 0.5 scales to 127.5 and gives 128. NaN and negatives give 0, and the upper
// test keeps the integer conversion within a byte.
std::uint8_t unit_to_byte(float v) {
  // std::round without its library call: every byte of a press page's ink
  // canvas comes through here. Truncating leaves an exact fraction.
  const float scaled = v * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 254.5f) return 255;
  const auto whole = static_cast<std::uint32_t>(scaled);
  return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

IccTransform::IccTransform() = default;

IccTransform::~IccTransform() {
  // The transform was created inside the context, so it has to go first.
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  if (context_) cmsDeleteContext(static_cast<cmsContext>(context_));
}

IccTransform::IccTransform(IccTransform&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      transform_(std::exchange(other.transform_, nullptr)),
      channels_(std::exchange(other.channels_, 0)) {}

IccTransform& IccTransform::operator=(IccTransform&& other) noexcept {
  if (this != &other) {
    // `old` takes the current handles and frees them at the end of this block, after the new ones
    // are in place.
    IccTransform old(std::move(*this));
    context_ = std::exchange(other.context_, nullptr);
    transform_ = std::exchange(other.transform_, nullptr);
    channels_ = std::exchange(other.channels_, 0);
  }
  return *this;
}

// `in` holds channels_ bytes per pixel and `out` three. Without a transform `out` stays untouched,
// so callers check validity first or fill it with a fallback.
void IccTransform::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
  if (!transform_) return;
  // Little CMS counts pixels in 32 bits.
  constexpr std::size_t kChunk = std::numeric_limits<cmsUInt32Number>::max();
  while (pixels > 0) {
    const std::size_t n = std::min(pixels, kChunk);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, static_cast<cmsUInt32Number>(n));
    in += n * channels_;
    out += n * 3;
    pixels -= n;
  }
}

IccTransform new_icc_transform(const std::shared_ptr<const IccProfile>& profile, RenderingIntent intent) {
  IccTransform t;
  if (!profile || profile->components == 0) return t;
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  if (!ctx) return t;
  // Stored at once so that each early return below still frees the context through the destructor.
  t.context_ = ctx;
  cmsSetLogErrorHandlerTHR(ctx, log_cms_error);
  const std::string_view bytes = profile->bytes.view();
  if (bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return t;
  cmsHPROFILE in = cmsOpenProfileFromMemTHR(ctx, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!in) return t;
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(ctx);
  const cmsUInt32Number in_format = cmsFormatterForColorspaceOfProfile(in, 1, FALSE);
  // The profile's own colour space must agree with the declared component count: Little CMS reads
  // pixels by in_format, while apply and the callers size their input by channels_.
  if (srgb && in_format != 0 && T_CHANNELS(in_format) == profile->components) {
    t.transform_ = cmsCreateTransformTHR(ctx, in, in_format, srgb, TYPE_RGB_8,
                                         static_cast<cmsUInt32Number>(intent), cmsFLAGS_NOCACHE);
    if (t.transform_) t.channels_ = profile->components;
  }
  // A finished transform no longer needs its profiles, so both are closed whether or not it was
  // created.
  if (srgb) cmsCloseProfile(srgb);
  cmsCloseProfile(in);
  return t;
}

std::array<std::uint8_t, 3> cmyk8_to_rgb8(const IccTransform& transform, std::uint8_t c, std::uint8_t m,
                                          std::uint8_t y, std::uint8_t k) {
  std::array<std::uint8_t, 3> out{};
  if (transform.valid() && transform.input_channels() == 4) {
    const std::uint8_t in[4] = {c, m, y, k};
    transform.apply(in, out.data(), 1);
    return out;
  }
  const RgbFloat rgb = cmyk_to_rgb(c / 255.0f, m / 255.0f, y / 255.0f, k / 255.0f);
  return {unit_to_byte(rgb.r), unit_to_byte(rgb.g), unit_to_byte(rgb.b)};
}

std::string rgb8_through_icc(const IccTransform& transform, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::string out = {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  if (transform.valid() && transform.input_channels() == 3) {
    const std::uint8_t in[3] = {r, g, b};
    transform.apply(in, reinterpret_cast<std::uint8_t*>(out.data()), 1);
  }
  return out;
}

std::string gray8_to_rgb8(const IccTransform& transform, std::uint8_t gray) {
  std::string out(3, static_cast<char>(gray));
  if (transform.valid() && transform.input_channels() == 1) {
    transform.apply(&gray, reinterpret_cast<std::uint8_t*>(out.data()), 1);
  }
  return out;
}

// Bytes after the last whole pixel are dropped: 10 input bytes give 2 pixels, 6 output bytes.
std::string cmyk_buffer_to_rgb(const IccTransform& transform, std::string_view cmyk) {
  const std::size_t pixels = cmyk.size() / 4;
  std::string rgb(pixels * 3, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(rgb.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(cmyk.data());
  if (transform.valid() && transform.input_channels() == 4) {
    transform.apply(in, out, pixels);
    return rgb;
  }
  // Images repeat colours; a small direct-mapped memo of converted pixels
  // skips most of the interpolation and gives the same bytes.
  struct Memo {
    std::uint32_t key;
    std::uint8_t rgb[3];
    // Key 0 is a real colour, no ink at all; without this flag an empty slot would match it and
    // return black instead of white.
    bool used;
  };
  std::vector<Memo> memo(4096, Memo{0, {0, 0, 0}, false});
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = in + 4 * i;
    const std::uint32_t key = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    // The top 12 bits of the 32-bit product index the 4096 slots, so the shift and the table size
    // must change together. Colliding colours simply replace each other, since the full key is
    // compared.
    Memo& m = memo[(key * 2654435761u) >> 20];
    if (!m.used || m.key != key) {
      const RgbFloat v = cmyk_to_rgb(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
      m = Memo{key, {unit_to_byte(v.r), unit_to_byte(v.g), unit_to_byte(v.b)}, true};
    }
    out[3 * i] = m.rgb[0];
    out[3 * i + 1] = m.rgb[1];
    out[3 * i + 2] = m.rgb[2];
  }
  return rgb;
}

// Reads the dictionary in the array's second element. A missing, short or non-numeric entry yields
// the default WhitePoint as a whole, never a mix of read and default values.
WhitePoint lab_white_point(const PdfObject& color_space) {
  const PdfArray* a = color_space.as_array();
  if (!a || a->size() < 2) return {};
  const PdfDictionary* d = (*a)[1].as_dictionary();
  if (!d || d->empty()) return {};
  const PdfObject* wp = d->get("WhitePoint");
  const PdfArray* w = wp ? wp->as_array() : nullptr;
  if (!w || w->size() < 3) return {};
  double v[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<double> n = (*w)[i].number();
    if (!n) return {};
    v[i] = *n;
  }
  return {v[0], v[1], v[2]};
}

namespace {

// Inverse of the CIE Lab curve: a cube above 6/29, a straight line below. Both pieces give about
// 0.008856 at the joint.
double lab_g(double t) {
  return t > 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
}

// Negative values take the linear branch, so pow never sees them. Clamping comes after encoding
// because out-of-gamut Lab colours leave 0 to 1; NaN ends as 0.
std::uint8_t encode_srgb(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
  if (!(v > 0.0)) v = 0.0;
  if (v > 1.0) v = 1.0;
  return static_cast<std::uint8_t>(v * 255.0 + 0.5);
}

}  // namespace

std::string lab_to_rgb(std::string_view lab, const WhitePoint& white) {
  // Rounded up, so 7 bytes give 9 output bytes, of which the first two groups are converted.
  const std::size_t groups = (lab.size() + 2) / 3;
  std::string out(groups * 3, '\0');
  const auto* in = reinterpret_cast<const std::uint8_t*>(lab.data());
  const std::size_t full = lab.size() / 3;
  for (std::size_t i = 0; i < full; ++i) {
    // L spans 0 to 100 over the byte range, and a and b are stored offset by 128. Bytes 255, 128,
    // 128 make fx, fy and fz all 1, so XYZ equals the white point.
    const double l = in[3 * i] / 255.0 * 100.0;
    const double a = in[3 * i + 1] - 128.0;
    const double b = in[3 * i + 2] - 128.0;
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const double x = white.x * lab_g(fx), y = white.y * lab_g(fy), z = white.z * lab_g(fz);
    const double r = 3.2406254773 * x - 1.5372079722 * y - 0.4986285987 * z;
    const double g = -0.9689307147 * x + 1.8757560609 * y + 0.041517558 * z;
    const double bl = 0.0557101204 * x - 0.2040210506 * y + 1.0569959423 * z;
    out[3 * i] = static_cast<char>(encode_srgb(r));
    out[3 * i + 1] = static_cast<char>(encode_srgb(g));
    out[3 * i + 2] = static_cast<char>(encode_srgb(bl));
  }
  return out;  // a started trailing group stays black
}

}  // namespace vostrel::pdf
