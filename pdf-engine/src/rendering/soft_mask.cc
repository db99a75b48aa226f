// Soft masks, their transfer functions and backdrop colours.
#include "pdf_engine/soft_mask.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "pdf_engine/color.h"
#include "pdf_engine/functions.h"
#include "pdf_engine/log.h"

namespace vostrel::pdf {
namespace {

// Applies a soft mask to a paint that is already on the page. materialize_soft_mask takes the
// painted target and a snapshot from before the paint, has render_mask_values draw the mask's
// group into one float per page pixel, and blends the two by those values. On the way the group's
// backdrop colour is turned into RGB by way of its colour space, and a transfer function is built
// once and evaluated for each pixel. Finished masks are kept in the renderer's cache, and the
// renderer's depth counter and list of open groups stop masks that contain themselves.
constexpr const char* kPageRendererTarget = "nurvi_native_pdf::rendering::page_renderer";
// A stitching interval no wider than this counts as empty, which keeps evaluate_transfer_function
// from dividing by zero.
constexpr float kFloatEpsilon = 1.1920929e-7f;
// Sampled functions that declare more samples are refused before their stream is decoded.
constexpr std::size_t kMaxTransferSamples = 65536;
// Rendered masks a page keeps: each holds one float per page pixel.
constexpr std::size_t kMaxCachedSoftMasks = 4;
// Widths from here on cannot be painted by the canvas.
constexpr std::uint64_t kMaxMaskWidth = std::uint64_t{1} << 29;

// NaN and both infinities become 0; std::clamp alone would let NaN through to the byte
// conversions.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// PDF writes numbers as integers or reals, so both are accepted; anything else gives none.
std::optional<float> number_of(const PdfObject& v) {
  if (const std::int64_t* i = v.as_integer()) return static_cast<float>(*i);
  if (const double* d = v.as_real()) return static_cast<float>(*d);
  return std::nullopt;
}

// Null both for a missing key and for a value of another type, so callers need a single test.
const PdfArray* array_entry(const PdfDictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  return v == nullptr ? nullptr : v->as_array();
}

std::optional<PdfObject> resolve_or_none(PdfDocument& doc, const PdfObject& v) {
  auto r = resolve_object(doc, v);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Stream data through its filters, without decryption.
std::optional<std::string> plain_stream_data(const PdfObject& object) {
  auto data = decode_stream_data(object, nullptr, 0, 0);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

// ---- CIE conversion ----

RgbFloat xyz_to_srgb(float x, float y, float z) {
  // The sRGB curve: a straight line near black, then a power of 1/2.4. Linear 0.5 becomes about
  // 0.735. The input is clamped first because a negative base would make pow return NaN.
  auto encode = [](float u) {
    u = clamp01(u);
    return u <= 0.0031308f ? 12.92f * u : 1.055f * std::pow(u, 0.41666666f) - 0.055f;
  };
  // XYZ relative to D65 to linear sRGB. The default white of read_white_point, (0.9505, 1, 1.089),
  // comes out as very nearly (1, 1, 1).
  const float r = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
  const float g = -0.969266f * x + 1.8760108f * y + 0.041556f * z;
  const float b = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
  return {clamp01(encode(r)), clamp01(encode(g)), clamp01(encode(b))};
}

// Starts from D65. An array that is missing or not of length three changes nothing, and an entry
// that is not a number leaves just that component at its default.
std::array<float, 3> read_white_point(const PdfDictionary& d) {
  std::array<float, 3> w{0.9505f, 1.0f, 1.089f};
  const PdfArray* a = array_entry(d, "WhitePoint");
  if (a == nullptr || a->size() != 3) return w;
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto v = number_of((*a)[i])) w[i] = *v;
  }
  return w;
}

std::optional<RgbFloat> lab_to_rgb(const PdfObject& space_dict, std::span<const float> c) {
  const PdfDictionary* d = space_dict.dict_view();
  if (d == nullptr || c.size() < 3) return std::nullopt;
  const auto w = read_white_point(*d);
  // The components are taken as L*, a* and b* in their natural ranges, not as 0 to 1. (100, 0, 0)
  // gives 1 for fx, fy and fz, and so the white point itself.
  const float fy = (c[0] + 16) / 116;
  const float fx = fy + c[1] / 500;
  const float fz = fy - c[2] / 200;
  // Inverse of the CIE Lab function: a cube above 6/29 and a straight line below it, the two
  // meeting at that point.
  auto g = [](float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; };
  return xyz_to_srgb(w[0] * g(fx), w[1] * g(fy), w[2] * g(fz));
}

// The one component, raised to Gamma, scales the whole white point, so the result runs from black
// to that white. No component at all counts as 0.
std::optional<RgbFloat> cal_gray_to_rgb(const PdfObject& space_dict, std::span<const float> c) {
  const PdfDictionary* d = space_dict.dict_view();
  if (d == nullptr) return std::nullopt;
  const float a = c.empty() ? 0.0f : clamp01(c[0]);
  float gamma = 1;
  if (const PdfObject* g = d->get("Gamma")) gamma = number_of(*g).value_or(1.0f);
  const auto w = read_white_point(*d);
  const float ag = std::pow(a, gamma);
  return xyz_to_srgb(w[0] * ag, w[1] * ag, w[2] * ag);
}

// Each component is raised to its own gamma, then the matrix takes the three to XYZ. A Gamma entry
// that is not a number counts as 1 and a Matrix entry as 0.
std::optional<RgbFloat> cal_rgb_to_rgb(const PdfObject& space_dict, std::span<const float> c) {
  const PdfDictionary* d = space_dict.dict_view();
  if (d == nullptr || c.size() < 3) return std::nullopt;
  std::array<float, 3> gamma{1, 1, 1};
  if (const PdfArray* g = array_entry(*d, "Gamma"); g != nullptr && g->size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) gamma[i] = number_of((*g)[i]).value_or(1.0f);
  }
  std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (const PdfArray* a = array_entry(*d, "Matrix"); a != nullptr && a->size() == 9) {
    for (std::size_t i = 0; i < 9; ++i) m[i] = number_of((*a)[i]).value_or(0.0f);
  }
  const float a = std::pow(clamp01(c[0]), gamma[0]);
  const float b = std::pow(clamp01(c[1]), gamma[1]);
  const float cc = std::pow(clamp01(c[2]), gamma[2]);
  // The matrix holds one XYZ triple per component: the first component alone at 1 gives X = m[0],
  // Y = m[1], Z = m[2].
  return xyz_to_srgb(m[0] * a + m[3] * b + m[6] * cc, m[1] * a + m[4] * b + m[7] * cc,
                     m[2] * a + m[5] * b + m[8] * cc);
}

// Serves plain names and the first element of a colour space array alike. Extra components are
// ignored and too few give none. Gray and RGB values are passed on unclamped, so callers clamp
// before making bytes.
std::optional<RgbFloat> device_color(std::string_view name, std::span<const float> c) {
  if ((name == "G" || name == "DeviceGray") && !c.empty()) return RgbFloat{c[0], c[0], c[0]};
  if ((name == "RGB" || name == "DeviceRGB") && c.size() >= 3) return RgbFloat{c[0], c[1], c[2]};
  if ((name == "CMYK" || name == "DeviceCMYK") && c.size() >= 4)
    return cmyk_to_rgb(c[0], c[1], c[2], c[3]);
  return std::nullopt;
}

std::uint8_t quantise(float x) { return x > 1 ? 255 : unit_to_byte(std::max(x, 0.0f)); }

// Tries the embedded profile, then the Alternate space, then a device space guessed from the
// number of channels. Each step is reached when the one before it gives no colour, but an
// Alternate that is present has the last word even if it fails.
std::optional<RgbFloat> icc_based_group_color(PdfDocument& doc, const PdfObject& stream,
                                              std::span<const float> c, std::uint32_t depth) {
  const PdfDictionary* d = stream.dict_view();
  if (d == nullptr) return std::nullopt;
  std::int64_t n = 3;
  if (const PdfObject* v = d->get("N"); v != nullptr && v->as_integer() != nullptr)
    n = *v->as_integer();
  if (auto data = plain_stream_data(stream)) {
    // Clamped before narrowing, because 259 cast straight to a byte would pass for 3 channels.
    const auto channels = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n, 0, 255));
    if (auto profile = parse_icc_profile(std::move(*data), channels)) {
      const IccTransform transform =
          new_icc_transform(std::make_shared<const IccProfile>(std::move(*profile)),
                            RenderingIntent::kRelativeColorimetric);
      // Stays empty when the transform is not valid or N does not fit the components, and the code
      // then falls through to the Alternate.
      std::string bytes;
      if (transform.valid()) {
        if (n == 3 && c.size() >= 3)
          bytes = rgb8_through_icc(transform, quantise(c[0]), quantise(c[1]), quantise(c[2]));
        if (n == 4 && c.size() >= 4) {
          const auto rgb = cmyk8_to_rgb8(transform, quantise(c[0]), quantise(c[1]), quantise(c[2]),
                                         quantise(c[3]));
          bytes.assign(rgb.begin(), rgb.end());
        }
        if (n == 1 && !c.empty()) bytes = gray8_to_rgb8(transform, quantise(c[0]));
      }
      if (bytes.size() >= 3) {
        return RgbFloat{static_cast<std::uint8_t>(bytes[0]) / 255.0f,
                        static_cast<std::uint8_t>(bytes[1]) / 255.0f,
                        static_cast<std::uint8_t>(bytes[2]) / 255.0f};
      }
    }
  }
  if (const PdfObject* alternate = d->get("Alternate")) {
    auto resolved = resolve_or_none(doc, *alternate);
    if (!resolved) return std::nullopt;
    // The growing depth ends a chain of Alternates that leads back to itself; group_color_to_rgb
    // gives none once the limit is passed.
    return group_color_to_rgb(doc, *resolved, c, depth + 1);
  }
  if (n == 3 && c.size() >= 3) return RgbFloat{c[0], c[1], c[2]};
  if (n == 4 && c.size() >= 4) return cmyk_to_rgb(c[0], c[1], c[2], c[3]);
  if (n == 1 && !c.empty()) return RgbFloat{c[0], c[0], c[0]};
  return std::nullopt;
}

// ---- transfer functions ----

std::optional<TransferFunction> build_sampled(const PdfObject& object, const PdfDictionary& d) {
  // Accepts one input, one output and 8-bit samples; other shapes give none.
  const PdfArray* domain = array_entry(d, "Domain");
  const PdfArray* range = array_entry(d, "Range");
  const PdfArray* size = array_entry(d, "Size");
  if (domain == nullptr || domain->size() != 2 || range == nullptr || range->size() != 2)
    return std::nullopt;
  if (size == nullptr || size->size() != 1 || (*size)[0].as_integer() == nullptr)
    return std::nullopt;
  const std::int64_t s = *(*size)[0].as_integer();
  // The upper bound is checked before the stream is decoded, and the lower one guarantees the
  // evaluator at least one sample.
  if (s < 1 || s > static_cast<std::int64_t>(kMaxTransferSamples) || object.as_stream() == nullptr)
    return std::nullopt;
  // A missing BitsPerSample, or one that is not an integer, is read as 8.
  if (const PdfObject* bps = d.get("BitsPerSample");
      bps != nullptr && bps->as_integer() != nullptr) {
    if (*bps->as_integer() != 8) return std::nullopt;
  }
  auto data = plain_stream_data(object);
  // Longer data is accepted and its tail ignored; shorter data would be read past its end below.
  if (!data || data->size() < static_cast<std::size_t>(s)) return std::nullopt;
  float d0 = 0, d1 = 1;
  const PdfObject* decode = d.get("Decode");
  // Decode gives the outputs for bytes 0 and 255, and Range takes its place when there is none.
  if (decode != nullptr && decode->as_array() != nullptr) {
    const PdfArray& a = *decode->as_array();
    if (a.size() != 2) return std::nullopt;
    auto a0 = number_of(a[0]), a1 = number_of(a[1]);
    if (!a0 || !a1) return std::nullopt;
    d0 = *a0, d1 = *a1;
  } else {
    auto r0 = number_of((*range)[0]), r1 = number_of((*range)[1]);
    if (!r0 || !r1) return std::nullopt;
    d0 = *r0, d1 = *r1;
  }
  TransferFunction::Sampled sampled;
  sampled.samples.resize(static_cast<std::size_t>(s));
  for (std::size_t i = 0; i < sampled.samples.size(); ++i) {
    // Samples are stored already decoded, so evaluation just interpolates. With Decode [1 0], byte
    // 51 is 0.2 and is stored as 0.8.
    sampled.samples[i] = clamp01(static_cast<std::uint8_t>((*data)[i]) / 255.0f * (d1 - d0) + d0);
  }
  return TransferFunction{std::move(sampled)};
}

std::optional<float> first_number(const PdfDictionary& d, std::string_view key) {
  const PdfArray* a = array_entry(d, key);
  if (a == nullptr || a->empty()) return std::nullopt;
  return number_of((*a)[0]);
}

// Builds the parts first, by recursion through build_transfer_function. One part that fails, or
// one entry that is not a number, fails the whole function.
std::optional<TransferFunction> build_stitching(PdfDocument& doc, const PdfDictionary& d,
                                                std::uint32_t depth) {
  const PdfArray* domain = array_entry(d, "Domain");
  const PdfArray* functions = array_entry(d, "Functions");
  const PdfArray* bounds = array_entry(d, "Bounds");
  const PdfArray* encode = array_entry(d, "Encode");
  if (domain == nullptr || domain->size() != 2 || functions == nullptr || functions->empty())
    return std::nullopt;
  auto d0 = number_of((*domain)[0]), d1 = number_of((*domain)[1]);
  if (!d0 || !d1) return std::nullopt;
  TransferFunction::Stitching st;
  st.domain = {*d0, *d1};
  for (const PdfObject& entry : *functions) {
    auto resolved = resolve_or_none(doc, entry);
    if (!resolved) return std::nullopt;
    auto sub = build_transfer_function(doc, *resolved, depth + 1);
    if (!sub) return std::nullopt;
    st.functions.push_back(std::move(*sub));
  }
  const std::size_t n = st.functions.size();
  // n functions need n - 1 bounds and n encode pairs. The evaluator indexes both lists without
  // checking, so this test is what keeps it in range; n is at least 1 here, so n - 1 cannot wrap.
  if (bounds == nullptr || bounds->size() != n - 1 || encode == nullptr || encode->size() != 2 * n)
    return std::nullopt;
  for (const PdfObject& b : *bounds) {
    auto v = number_of(b);
    if (!v) return std::nullopt;
    st.bounds.push_back(*v);
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto e0 = number_of((*encode)[2 * i]), e1 = number_of((*encode)[2 * i + 1]);
    if (!e0 || !e1) return std::nullopt;
    st.encode.push_back({*e0, *e1});
  }
  return TransferFunction{std::move(st)};
}

}  // namespace

// What a rendered mask depends on besides the page.
struct MaskCacheKey {
  SoftMask mask;
  Matrix base;
  std::uint32_t width = 0, height = 0;
  // Part of the key because a group without Resources of its own is drawn with these, and the same
  // group could then look different.
  PdfObject resources;
  // Compares every member. An input newly used in rendering a mask has to become a member too, or
  // a stale mask would be taken for a match.
  friend bool operator==(const MaskCacheKey&, const MaskCacheKey&) = default;
};

// Held through shared pointers to const, so an entry pushed out of the cache lives on while a
// paint is still blending with it. The values cover the full page, not just the box of the paint.
struct RenderedSoftMask {
  MaskCacheKey key;
  std::vector<float> values;
};

// Malformed functions give none, while an unknown FunctionType gives Identity; render_mask_values
// leaves the mask's values as they are in both cases. The depth grows with each level of
// stitching, so a function that contains itself ends in none instead of endless recursion.
std::optional<TransferFunction> build_transfer_function(PdfDocument& doc, const PdfObject& object,
                                                        std::uint32_t depth) {
  if (object.is_name("Identity")) return TransferFunction{TransferFunction::Identity{}};
  const PdfDictionary* d = object.dict_view();
  if (d == nullptr || d->empty() || depth > kMaxSoftMaskNesting) return std::nullopt;
  const PdfObject* type = d->get("FunctionType");
  if (type == nullptr || type->as_integer() == nullptr) return std::nullopt;
  switch (*type->as_integer()) {
    case 0:
      return build_sampled(object, *d);
    case 2: {
      TransferFunction::Exponential e;
      // A mask has a single channel, so the first entry of C0 and of C1 is enough; 0 and 1 are the
      // defaults PDF gives them.
      e.c0 = first_number(*d, "C0").value_or(0.0f);
      e.c1 = first_number(*d, "C1").value_or(1.0f);
      if (const PdfObject* n = d->get("N")) e.n = number_of(*n).value_or(1.0f);
      return TransferFunction{e};
    }
    case 3:
      return build_stitching(doc, *d, depth);
    case 4: {
      const PdfArray* domain = array_entry(*d, "Domain");
      const PdfArray* range = array_entry(*d, "Range");
      if (object.as_stream() == nullptr || domain == nullptr || domain->size() != 2 ||
          range == nullptr || range->size() != 2) {
        return std::nullopt;
      }
      auto data = plain_stream_data(object);
      if (!data) return std::nullopt;
      // Parsed once here and held by shared pointer, since the evaluator runs the program for
      // every pixel.
      auto program = parse_type4_function(*data);
      if (!program.ok()) return std::nullopt;
      return TransferFunction{TransferFunction::PostScript{
          std::make_shared<const Type4Program>(std::move(program).value())}};
    }
    default:
      return TransferFunction{TransferFunction::Identity{}};
  }
}

// Takes any x, as each round clamps it to 0 to 1 first. A stitching function picks one part, maps
// x into that part's input range and goes round again; any other kind yields the result. The
// pointer walks inside `function` and nothing is copied.
float evaluate_transfer_function(const TransferFunction& function, float x) {
  const TransferFunction* f = &function;
  // Stitching descends without recursion; the builder bounds the depth.
  for (;;) {
    x = clamp01(x);
    if (const auto* st = std::get_if<TransferFunction::Stitching>(&f->kind)) {
      // The clamp needs its limits in order, so a domain written backwards is sorted for it.
      const float lo_d = std::min(st->domain[0], st->domain[1]);
      const float hi_d = std::max(st->domain[0], st->domain[1]);
      x = std::clamp(x, lo_d, hi_d);
      const std::size_t n = st->functions.size();
      // Counting the bounds at or below x gives the part's index, as long as the bounds rise. A
      // value equal to a bound belongs to the part above it: with one bound at 0.5, x = 0.5
      // selects the second part.
      const auto k = static_cast<std::size_t>(
          std::count_if(st->bounds.begin(), st->bounds.end(), [&](float b) { return b <= x; }));
      const std::size_t idx = std::min(k, n - 1);
      const float lo = idx > 0 ? st->bounds[idx - 1] : st->domain[0];
      const float hi = k < n - 1 ? st->bounds[idx] : st->domain[1];
      const auto [e0, e1] = st->encode[idx];
      // Maps the part's interval onto its encode pair. With domain 0 to 1, a bound at 0.5 and a
      // second pair of (1, 0), x = 0.75 gives 1 + 0.25 * (-1) / 0.5 = 0.5. An empty interval takes
      // the start of the pair.
      x = std::fabs(hi - lo) > kFloatEpsilon ? e0 + (x - lo) * (e1 - e0) / (hi - lo) : e0;
      f = &st->functions[idx];
      continue;
    }
    float v = x;
    if (const auto* e = std::get_if<TransferFunction::Exponential>(&f->kind)) {
      // With C0 = 1, C1 = 0 and N = 1 this inverts the mask: 0.25 becomes 0.75. A result that is
      // not finite, as from a negative N at x = 0, ends as 0 in the final clamp.
      v = e->c0 + std::pow(x, e->n) * (e->c1 - e->c0);
    } else if (const auto* s = std::get_if<TransferFunction::Sampled>(&f->kind)) {
      const std::size_t len = s->samples.size();
      if (len == 1) {
        v = s->samples[0];
      } else {
        // Interpolates between neighbours. With five samples, x = 0.3 gives t = 1.2, so 0.8 of
        // sample 1 plus 0.2 of sample 2. At x = 1 there is no right neighbour, hence the cap on j.
        const float t = x * static_cast<float>(len - 1);
        const auto i = static_cast<std::size_t>(std::floor(t));
        const std::size_t j = std::min(i + 1, len - 1);
        const float frac = t - static_cast<float>(i);
        v = s->samples[i] * (1 - frac) + s->samples[j] * frac;
      }
    } else if (const auto* p = std::get_if<TransferFunction::PostScript>(&f->kind)) {
      const double in[1] = {x};
      auto out = eval_type4_function(*p->program, in);
      // A program that fails or leaves nothing behind keeps v at x, so the mask value passes
      // through unchanged.
      if (out.ok() && !out->empty()) v = clamp01(static_cast<float>(out->front()));
    }
    return clamp01(v);
  }
}

// A bare name can be a device space only. An array is tried as a device space first and then by
// family, with its second element holding the parameters. None means the space is not handled, the
// components are too few or the nesting is too deep.
std::optional<RgbFloat> group_color_to_rgb(PdfDocument& doc, const PdfObject& color_space,
                                           std::span<const float> components, std::uint32_t depth) {
  if (depth > kMaxSoftMaskNesting) return std::nullopt;
  if (const std::string* name = color_space.as_name()) return device_color(*name, components);
  const PdfArray* a = color_space.as_array();
  if (a == nullptr || a->empty() || (*a)[0].as_name() == nullptr) return std::nullopt;
  const std::string& family = *(*a)[0].as_name();
  if (auto device = device_color(family, components)) return device;
  if (a->size() < 2) return std::nullopt;
  if (family == "Lab") return lab_to_rgb((*a)[1], components);
  if (family == "CalRGB") return cal_rgb_to_rgb((*a)[1], components);
  if (family == "CalGray") return cal_gray_to_rgb((*a)[1], components);
  if (family == "ICCBased") {
    // The profile is a stream, which PDF always stores as an indirect object, so it has to be
    // resolved first.
    auto stream = resolve_or_none(doc, (*a)[1]);
    if (!stream) return std::nullopt;
    return icc_based_group_color(doc, *stream, components, depth);
  }
  return std::nullopt;
}

// Converts a backdrop given in inks. The path runs from the group's attributes to its CS array,
// whose fourth element is the tint function and whose third is the alternate space: the function
// turns ink amounts into alternate components, and group_color_to_rgb turns those into RGB. Each
// step that fails gives none, which backdrop_colour replaces with black.
std::optional<std::array<std::uint8_t, 3>> group_backdrop_rgb(const PdfDictionary& group,
                                                              std::span<const float> backdrop,
                                                              PdfDocument& doc) {
  const PdfObject* g = group.get("Group");
  if (g == nullptr) return std::nullopt;
  auto attrs = resolve_or_none(doc, *g);
  if (!attrs || attrs->dict_view() == nullptr) return std::nullopt;
  const PdfObject* cs_entry = attrs->dict_view()->get("CS");
  if (cs_entry == nullptr) return std::nullopt;
  auto cs = resolve_or_none(doc, *cs_entry);
  const PdfArray* a = cs ? cs->as_array() : nullptr;
  if (a == nullptr || a->size() < 4 || !((*a)[0].is_name("DeviceN") || (*a)[0].is_name("NChannel")))
    return std::nullopt;
  auto transform = resolve_or_none(doc, (*a)[3]);
  if (!transform || transform->dict_view() == nullptr) return std::nullopt;
  auto outputs = eval_tint_function(*transform, doc, backdrop);
  if (!outputs) return std::nullopt;
  auto alternate = resolve_or_none(doc, (*a)[2]);
  if (!alternate) return std::nullopt;
  auto rgb = group_color_to_rgb(doc, *alternate, *outputs);
  if (!rgb) return std::nullopt;
  return std::array<std::uint8_t, 3>{unit_to_byte(clamp01(rgb->r)), unit_to_byte(clamp01(rgb->g)),
                                     unit_to_byte(clamp01(rgb->b))};
}

namespace {

// Logged for a group that is already being rendered as well as for the depth limit.
void warn_depth() {
  log_write(LogLevel::kWarn, kPageRendererTarget,
            fmt::format("SMask materialisation reached MAX_SMASK_DEPTH={}; likely cyclic /SMask /G "
                        "chain. Skipping "
                        "further modulation on this paint.",
                        kMaxSmaskDepth));
}

// The mask group's paints must not reach the page's ink planes, nor may a
// group masked by itself start another render of itself; both are restored
// exactly on every exit.
class MaskScope {
 public:
  MaskScope(PageRenderer& renderer, ObjectRef group) : renderer_(renderer) {
    ++renderer.smask_depth;
    renderer.soft_mask_groups.push_back(group);
    if (renderer.surface) {
      // Swapping with the empty members moves the page's planes out without copying them, so the
      // group is drawn on a surface that has no planes.
      std::swap(cmyk_, renderer.surface->cmyk_canvas);
      std::swap(lanes_, renderer.surface->spot_lanes);
    }
  }
  // Assigning the saved planes discards whatever the group left there. The surface must still
  // exist at this point, since there is nowhere else to put them back. Scopes nest, so the last
  // entry of the group list is this scope's own.
  ~MaskScope() {
    if (renderer_.surface) {
      renderer_.surface->cmyk_canvas = std::move(cmyk_);
      renderer_.surface->spot_lanes = std::move(lanes_);
    }
    renderer_.soft_mask_groups.pop_back();
    --renderer_.smask_depth;
  }
  MaskScope(const MaskScope&) = delete;
  MaskScope& operator=(const MaskScope&) = delete;

 private:
  PageRenderer& renderer_;
  std::vector<std::uint8_t> cmyk_;
  std::vector<std::uint8_t> lanes_;
};

// `snapshot` holds the page's pixels in `box` (copy_box).
bool snapshot_fits(const Pixmap& target, std::span<const std::uint8_t> snapshot,
                   const PixelBox& box) {
  return box.x1 <= target.width() && box.y1 <= target.height() &&
         snapshot.size() == box.area() * kBytesPerPixel;
}

// Undoes the paint within the box. A snapshot that does not fit leaves the target as it is.
void restore(Pixmap& target, std::span<const std::uint8_t> snapshot, const PixelBox& box) {
  if (!snapshot_fits(target, snapshot, box)) return;
  auto bytes = target.bytes();
  // `i` numbers pixels in the whole target and `k` those in the box. In a target 100 wide, the
  // first pixel of a box at x = 10, y = 2 has i = 210 and k = 0.
  for_each_box_pixel(target.width(), box, [&](std::size_t i, std::size_t k) {
    std::copy_n(snapshot.begin() + static_cast<std::ptrdiff_t>(k * kBytesPerPixel), kBytesPerPixel,
                bytes.begin() + static_cast<std::ptrdiff_t>(i * kBytesPerPixel));
  });
}

std::array<std::uint8_t, 3> backdrop_colour(const std::vector<float>& bc,
                                            const PdfDictionary& group, PdfDocument& doc) {
  auto q = [](float v) { return unit_to_byte(clamp01(v)); };
  // The number of components stands for the colour space: one is gray, three RGB, four CMYK, and
  // five or more are inks that need the group's tint function. None or two give black.
  switch (bc.size()) {
    case 1:
      return {q(bc[0]), q(bc[0]), q(bc[0])};
    case 3:
      return {q(bc[0]), q(bc[1]), q(bc[2])};
    case 4: {
      const RgbFloat rgb = cmyk_to_rgb(bc[0], bc[1], bc[2], bc[3]);
      return {unit_to_byte(rgb.r), unit_to_byte(rgb.g), unit_to_byte(rgb.b)};
    }
    case 0:
    case 2:
      return {0, 0, 0};
    default:
      return group_backdrop_rgb(group, bc, doc).value_or(std::array<std::uint8_t, 3>{0, 0, 0});
  }
}

// The mask's values, one a pixel; none when the group cannot be loaded (the
// caller removes the paint). The group's decoding error is returned.
PdfResult<std::optional<std::vector<float>>> render_mask_values(
    PageRenderer& renderer, const Pixmap& target, const SoftMask& mask, PdfDocument& doc,
    std::uint64_t page_index, const PdfObject& resources, const Matrix& base) {
  auto pixmap = Pixmap::create(target.width(), target.height());
  // An empty optional is not an error: the caller answers it by restoring the snapshot, so the
  // paint disappears.
  if (!pixmap.ok()) return std::optional<std::vector<float>>{};
  auto group = load_object(doc, mask.group);
  if (!group.ok() || group->as_stream() == nullptr) return std::optional<std::vector<float>>{};
  NURVI_PDF_ASSIGN_OR_RETURN(std::string content,
                             decode_stream(doc, *group, mask.group.id, mask.group.generation));
  const PdfDictionary& dict = group->as_stream()->dict;
  // Kind 1 reads the mask from the group's brightness, other kinds from its alpha.
  const bool luminosity = mask.kind == 1;
  // The opaque fill gives places the group does not paint the backdrop's brightness. An alpha mask
  // must not get it, because every pixel would then count as fully covered.
  if (luminosity && mask.backdrop) {
    const auto rgb = backdrop_colour(*mask.backdrop, dict, doc);
    pixmap->fill(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f);
  }
  // The group's own Resources replace the caller's altogether. If they cannot be resolved, the
  // caller's stay in use.
  PdfObject group_resources = resources;
  if (const PdfObject* own = dict.get("Resources")) {
    if (auto r = resolve_or_none(doc, *own)) group_resources = std::move(*r);
  }
  // The group starts from a default state, so the opacity or soft mask of the paint being masked
  // does not act on it.
  const GraphicsState plain = opaque_render_state(GraphicsState{});
  // A group that fails part-way masks with what it drew.
  (void)render_transparency_group(renderer, *pixmap, *group, content, base, doc, page_index,
                                  group_resources, plain, nullptr);
  std::optional<TransferFunction> transfer;
  // A transfer that cannot be resolved or built leaves `transfer` empty, and the raw values are
  // used.
  if (mask.transfer) {
    if (auto tr = resolve_or_none(doc, *mask.transfer))
      transfer = build_transfer_function(doc, *tr);
  }
  const auto bytes = pixmap->bytes();
  std::vector<float> values(bytes.size() / kBytesPerPixel);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t* px = bytes.data() + i * kBytesPerPixel;
    // Weights the channels 0.3, 0.59 and 0.11, which add up to 1: pure red gives 0.3 and white
    // gives 1.
    const float raw = luminosity
                          ? 0.3f * px[kChannelRed] / 255.0f + 0.59f * px[kChannelGreen] / 255.0f +
                                0.11f * px[kChannelBlue] / 255.0f
                          : px[kChannelAlpha] / 255.0f;
    values[i] =
        transfer ? clamp01(evaluate_transfer_function(*transfer, clamp01(raw))) : clamp01(raw);
  }
  return std::optional<std::vector<float>>{std::move(values)};
}

// m = 1 keeps the paint and m = 0 brings back what was there before. With 200 painted over 100, m
// = 0.25 gives 50 + 75 = 125.
std::uint8_t blend_byte(std::uint8_t after, std::uint8_t before, float m) {
  const float v = static_cast<float>(after) * m + static_cast<float>(before) * (1 - m);
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
}

}  // namespace

// Call it after the paint, with `snapshot` and `lane_snapshot` taken from `box` before it. How it
// ends depends on what fails: a cycle or too much depth leaves the paint unmasked, a group that
// cannot be loaded or a page that is too wide removes it, and a decoding error is returned with
// the target as painted.
PdfStatus materialize_soft_mask(PageRenderer& renderer, Pixmap& target,
                                std::span<const std::uint8_t> snapshot,
                                const std::optional<std::vector<std::uint8_t>>& lane_snapshot,
                                const GraphicsState& state, PdfDocument& doc,
                                std::uint64_t page_index, const PdfObject& resources,
                                const Matrix& base, const PixelBox& box) {
  if (!state.soft_mask) return {};
  const SoftMask mask = *state.soft_mask;
  // Groups are told apart by object reference, so a group met again inside its own rendering is
  // caught at once, before the depth limit is reached.
  const bool cyclic = std::find(renderer.soft_mask_groups.begin(), renderer.soft_mask_groups.end(),
                                mask.group) != renderer.soft_mask_groups.end();
  if (renderer.smask_depth >= kMaxSmaskDepth || cyclic) {
    warn_depth();
    return {};
  }
  if (target.width() >= kMaxMaskWidth) {
    restore(target, snapshot, box);
    return {};
  }
  // A matrix stored with the mask wins over the caller's. It is also part of the key, so one group
  // placed in two ways makes two entries.
  const Matrix& placed = mask.placed ? *mask.placed : base;
  MaskCacheKey key{mask, placed, target.width(), target.height(), resources};
  auto& entries = renderer.soft_mask_cache;
  auto hit =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->key == key; });
  std::shared_ptr<const RenderedSoftMask> rendered;
  if (hit != entries.end()) {
    rendered = *hit;
  } else {
    std::optional<std::vector<float>> values;
    {
      // The inner block ends the scope before any blending, since the ink planes must be back on
      // the surface when they are masked below. The early return in the macro runs the destructor
      // as well.
      MaskScope scope(renderer, mask.group);
      // Drawing the group may apply masks of its own and so change `entries`. For that reason
      // `hit` is not used after this call and the cache's size is tested afterwards.
      NURVI_PDF_ASSIGN_OR_RETURN(
          values, render_mask_values(renderer, target, mask, doc, page_index, resources, placed));
    }
    if (!values) {
      restore(target, snapshot, box);
      return {};
    }
    auto made = std::make_shared<RenderedSoftMask>();
    // The key is moved and stored only after a successful render, so a failed one is tried again
    // by the next paint.
    made->key = std::move(key);
    made->values = std::move(*values);
    // Drops the entry added first; a hit does not move an entry back, so use does not prolong its
    // stay.
    if (entries.size() >= kMaxCachedSoftMasks) entries.erase(entries.begin());
    entries.push_back(made);
    rendered = std::move(made);
  }
  const std::vector<float>& m = rendered->values;
  const std::size_t pixels = std::size_t{target.width()} * target.height();
  // Both loops below index without checks. If the sizes disagree, the paint stays unmasked.
  if (!snapshot_fits(target, snapshot, box) || m.size() != pixels) return {};
  auto bytes = target.bytes();
  // Unchanged pixels blend to themselves; most of a box is untouched.
  for_each_changed_pixel(
      bytes, snapshot, target.width(), box, kBytesPerPixel, [&](std::size_t i, std::size_t k) {
        // Alpha is blended along with the colours. The mask is read by page index and the snapshot
        // by box index.
        for (std::size_t c = 0; c < kBytesPerPixel; ++c) {
          const std::size_t at = i * kBytesPerPixel + c;
          bytes[at] = blend_byte(bytes[at], snapshot[k * kBytesPerPixel + c], m[i]);
        }
      });
  // The spot inks get the same mask as the pixels, so that both agree on how much of the paint
  // remains.
  if (lane_snapshot && renderer.surface && renderer.surface->has_canvas()) {
    auto& lanes = renderer.surface->spot_lanes;
    const std::size_t count = renderer.surface->spot_ink_names.size();
    // Ink planes lie one after another, page-sized on the surface and box-sized in the snapshot.
    // Two inks on a 100 by 50 page take 10000 bytes, and their snapshot of a 10 by 10 box takes
    // 200.
    if (lanes.size() != count * pixels || lane_snapshot->size() != count * box.area()) return {};
    for (std::size_t lane = 0; lane < count; ++lane) {
      std::uint8_t* now = lanes.data() + lane * pixels;
      const std::uint8_t* was = lane_snapshot->data() + lane * box.area();
      for_each_changed_pixel(
          std::span<const std::uint8_t>(now, pixels), {was, box.area()}, target.width(), box, 1,
          [&](std::size_t i, std::size_t k) { now[i] = blend_byte(now[i], was[k], m[i]); });
    }
  }
  return {};
}

}  // namespace vostrel::pdf
