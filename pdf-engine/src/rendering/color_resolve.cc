/*
 * Turns PDF colour values, a colour space plus its operands, into RGBA for painting. A paint
 * colour starts from the graphics state, becomes a device or general request, and is resolved
 * under a ColorContext holding the output intent, default spaces and rendering intent.
 * resolve_color_value is the recursive centre: palettes, tint transforms and patterns lead back to
 * it one level deeper until a nesting limit stops them. CMYK results can stay as inks until
 * final_rgba converts them at the end. Separation and DeviceN image samples take the same route in
 * bulk, and ICC transforms are shared through caches on the renderer.
 */
#include "pdf_engine/color_resolve.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pdf_engine/functions.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/render_values.h"
#include "pdf_engine/siphash.h"
#include "rendering/resample_alloc.h"

namespace vostrel::pdf {

namespace {

// NaN has to be caught first, because std::clamp compares with < and would hand it back unchanged.
// Infinities clamp normally to 0 or 1.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Image samples are cached by their bytes packed into 64 bits, so spaces of
// up to 8 colorants (more are hardly ever used) convert with a cache. The
// cache holds up to 2^18 colours (about 10 MiB), more than a 512 x 512
// image of all-different samples needs.
constexpr std::uint32_t kMaxTintCacheColorants = 8;
constexpr std::size_t kMaxTintCacheEntries = 262144;
// Images of two or three colorants above this many pixels (512 x 512) are
// converted through a lattice of (kTintLatticeSteps + 1)^n evaluated
// colours: a transform costs microseconds a colour, so converting every
// distinct sample of a large image exactly would take seconds.
constexpr std::uint64_t kTintLatticeFromPixels = 262144;
// Sixteen steps give 17 points an axis, so two colorants cost 289 evaluations and three cost 4913,
// however many pixels follow.
constexpr std::uint32_t kTintLatticeSteps = 16;

// The 8-bit sample of a component entering an ICC transform.
std::uint8_t quantise(float x) {
  if (x > 1) return 255;
  // Rounds to the nearest byte instead of truncating: 0.5 gives 127.5, which becomes 128. Negative
  // input becomes 0.
  const float v = std::round(std::max(x, 0.0f) * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

PaintColor rgba(float r, float g, float b, float alpha) {
  PaintColor p;
  p.r = r;
  p.g = g;
  p.b = b;
  p.alpha = alpha;
  return p;
}

// The common fallback for colours that cannot be resolved: the first operand is read as a gray
// level, the rest are ignored, and no operands gives black.
PaintColor gray_from(std::span<const float> ops, float alpha) {
  const float v = ops.empty() ? 0.0f : clamp01(ops[0]);
  return rgba(v, v, v, alpha);
}

// Reads four operands without a size check, so the caller must guarantee them. The RGB fields are
// not filled in; final_rgba converts the inks later, when the output intent is at hand.
PaintColor cmyk_colour(std::span<const float> ops, float alpha) {
  PaintColor p;
  p.kind = PaintColorKind::kCmyk;
  p.c = clamp01(ops[0]);
  p.m = clamp01(ops[1]);
  p.y = clamp01(ops[2]);
  p.k = clamp01(ops[3]);
  p.alpha = alpha;
  return p;
}

// CalRGB counts as plain RGB, so its calibration entries do not affect the result.
bool is_rgb_name(std::string_view n) { return n == "RGB" || n == "DeviceRGB" || n == "CalRGB"; }
bool is_cmyk_name(std::string_view n) { return n == "CMYK" || n == "DeviceCMYK"; }

// Follows a reference, or returns a direct value as it is. When loading fails the returned object
// is still the bare reference, so callers must test failed before using it.
PdfObject load_or_self(PdfDocument& doc, const PdfObject& v, bool& failed) {
  failed = false;
  if (const ObjectRef* r = v.as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) {
      failed = true;
      return v;
    }
    return std::move(loaded).value();
  }
  return v;
}

// The profile of an [/ICCBased stream] with `components` channels; none
// when it does not decode or is rejected.
std::shared_ptr<const IccProfile> embedded_profile(const PdfObject& stream, std::uint8_t components) {
  auto bytes = decode_stream_data(stream, nullptr, 0, 0);
  if (!bytes.ok()) return nullptr;
  auto profile = parse_icc_profile(std::move(bytes).value(), components);
  if (!profile) return nullptr;
  return std::make_shared<const IccProfile>(std::move(*profile));
}

std::shared_ptr<const IccTransform> transform_for(const ColorContext& ctx,
                                                  const std::shared_ptr<const IccProfile>& profile) {
  return cached_icc_transform(ctx.renderer, profile, ctx.intent);
}

// N selects the branch, and each branch first has a plain reading of the operands to return if the
// profile is missing or the conversion fails. The profile is decoded and parsed on each call; what
// the renderer caches is the transform built from it.
PaintColor icc_based_color(const PdfArray& array, std::span<const float> ops, const ColorContext& ctx, float alpha) {
  if (array.size() < 2) return gray_from(ops, alpha);
  bool failed = false;
  const PdfObject stream = load_or_self(ctx.doc, array[1], failed);
  if (failed || stream.dict_view() == nullptr) return gray_from(ops, alpha);
  const PdfObject* n_obj = stream.dict_view()->get("N");
  // A missing or non-integer N counts as 3, the same default component_count uses, so a palette
  // over such a space is cut into entries of matching size.
  const std::int64_t n = n_obj != nullptr && n_obj->as_integer() != nullptr ? *n_obj->as_integer() : 3;
  if (n == 4 && ops.size() >= 4) {
    PaintColor cmyk = cmyk_colour(ops, alpha);
    auto profile = embedded_profile(stream, 4);
    if (!profile) return cmyk;
    auto t = transform_for(ctx, profile);
    if (!t->valid() || t->input_channels() != 4) return cmyk;
    const auto rgb = cmyk8_to_rgb8(*t, quantise(cmyk.c), quantise(cmyk.m), quantise(cmyk.y), quantise(cmyk.k));
    // The inks stay beside the converted RGB. This kind tells final_rgba that the RGB is finished,
    // so the output intent is not applied on top of the embedded profile.
    cmyk.kind = PaintColorKind::kRgbWithCmyk;
    cmyk.r = rgb[0] / 255.0f;
    cmyk.g = rgb[1] / 255.0f;
    cmyk.b = rgb[2] / 255.0f;
    return cmyk;
  }
  if (n == 3 && ops.size() >= 3) {
    const PaintColor plain = rgba(clamp01(ops[0]), clamp01(ops[1]), clamp01(ops[2]), alpha);
    auto profile = embedded_profile(stream, 3);
    if (!profile) return plain;
    auto t = transform_for(ctx, profile);
    const std::string out = rgb8_through_icc(*t, quantise(ops[0]), quantise(ops[1]), quantise(ops[2]));
    // Fewer than three bytes means the transform produced no colour, and indexing the string would
    // read past its end.
    if (out.size() < 3) return plain;
    // char may be signed, so without the cast to an unsigned byte a sample of 255 could turn into
    // -1 before the division.
    return rgba(static_cast<std::uint8_t>(out[0]) / 255.0f, static_cast<std::uint8_t>(out[1]) / 255.0f,
                static_cast<std::uint8_t>(out[2]) / 255.0f, alpha);
  }
  if (n == 1 && !ops.empty()) {
    auto profile = embedded_profile(stream, 1);
    if (!profile) return gray_from(ops, alpha);
    auto t = transform_for(ctx, profile);
    const std::string out = gray8_to_rgb8(*t, quantise(ops[0]));
    if (out.size() < 3) return gray_from(ops, alpha);
    return rgba(static_cast<std::uint8_t>(out[0]) / 255.0f, static_cast<std::uint8_t>(out[1]) / 255.0f,
                static_cast<std::uint8_t>(out[2]) / 255.0f, alpha);
  }
  // Reached for an N without a branch above, such as 2, and when there are fewer operands than N
  // asks for.
  return gray_from(ops, alpha);
}

// Components of a colour space, for Indexed palettes and initial values; 1
// when unknown.
std::size_t component_count(const PdfObject& space, PdfDocument& doc, std::uint32_t depth) {
  if (const std::string* n = space.as_name()) {
    if (is_rgb_name(*n) || *n == "Lab") return 3;
    if (is_cmyk_name(*n)) return 4;
    // A bare Pattern has no components of its own. indexed_color refuses a count of 0, so a
    // pattern cannot serve as a palette base.
    if (*n == "Pattern") return 0;
    return 1;
  }
  const PdfArray* a = space.as_array();
  // The depth test ends a chain of Pattern spaces that leads back to itself.
  if (a == nullptr || a->empty() || depth > kMaxAlternateNesting) return 1;
  const std::string* family = (*a)[0].as_name();
  if (family == nullptr) return 1;
  if (is_rgb_name(*family) || *family == "Lab") return 3;
  if (is_cmyk_name(*family)) return 4;
  if (*family == "ICCBased" && a->size() >= 2) {
    const PdfObject s = resolve_indirect_reference(doc, (*a)[1]);
    const PdfObject* n = s.dict_view() != nullptr ? s.dict_view()->get("N") : nullptr;
    // An N outside 1 to 4 is not trusted as a size and falls to the default of 3 below.
    if (n != nullptr && n->as_integer() != nullptr && *n->as_integer() >= 1 && *n->as_integer() <= 4) {
      return static_cast<std::size_t>(*n->as_integer());
    }
    return 3;
  }
  if (*family == "DeviceN" && a->size() >= 2) {
    const PdfObject names = resolve_indirect_reference(doc, (*a)[1]);
    if (names.as_array() != nullptr && !names.as_array()->empty()) return names.as_array()->size();
    return 1;
  }
  if (*family == "Pattern") {
    if (a->size() >= 2) return component_count(resolve_indirect_reference(doc, (*a)[1]), doc, depth + 1);
    return 0;
  }
  // Separation, Indexed and gray families end here with their single component, as do unknown
  // ones.
  return 1;
}

// The palette entry of an Indexed colour resolved in its base space; none
// when the palette cannot be read.
std::optional<PdfResult<PaintColor>> indexed_color(const PdfArray& a, std::span<const float> ops,
                                                   const ColorContext& ctx, float alpha) {
  // The index must be finite because clamp passes NaN through, and converting NaN to an integer is
  // undefined. Returning nothing means the palette was unusable and lets the caller use gray,
  // while an error from resolving the base colour is passed on inside the optional.
  if (a.size() < 4 || ops.empty() || !std::isfinite(ops[0])) return std::nullopt;
  const PdfObject base = resolve_indirect_reference(ctx.doc, a[1]);
  const auto hival = resolve_indirect_reference(ctx.doc, a[2]).number();
  if (!hival || *hival < 0) return std::nullopt;
  const PdfObject lookup = resolve_indirect_reference(ctx.doc, a[3]);
  std::string table;
  if (const std::string* s = lookup.as_string()) {
    table = *s;
  } else if (lookup.as_stream() != nullptr) {
    auto bytes = a[3].as_reference() != nullptr ? decode_stream(ctx.doc, *a[3].as_reference())
                                                : decode_stream_data(lookup, nullptr, 0, 0);
    if (!bytes.ok()) return std::nullopt;
    table = std::move(bytes).value();
  } else {
    return std::nullopt;
  }
  const std::size_t n = component_count(base, ctx.doc, ctx.depth + 1);
  // Palette bases have one to four components; a DeviceN base with five names is refused here.
  if (n == 0 || n > 4) return std::nullopt;
  // Rounds to the nearest entry and holds it between 0 and hival, itself capped at 4095. With
  // three components, an operand of 2.6 rounds to entry 3, which starts at byte 9 and takes bytes
  // 9 to 11.
  const double index = std::clamp(std::round(double{ops[0]}), 0.0, std::min(*hival, 4095.0));
  const std::size_t at = static_cast<std::size_t>(index) * n;
  // A table shorter than hival promises is accepted as long as the entry asked for lies wholly
  // inside it.
  if (at + n > table.size()) return std::nullopt;
  std::vector<float> comps(n);
  for (std::size_t i = 0; i < n; ++i) comps[i] = static_cast<std::uint8_t>(table[at + i]) / 255.0f;
  ColorContext inner = ctx;
  // Counting a level here stops a palette whose base leads back to itself.
  inner.depth = ctx.depth + 1;
  return resolve_color_value(base, comps, inner, alpha);
}

// Runs the tint transform and reads its outputs as a colour in the alternate space. Named
// alternates are finished here, while array alternates return to resolve_color_value one level
// deeper.
PdfResult<PaintColor> tint_color(const PdfArray& a, bool separation, std::span<const float> ops,
                                 const ColorContext& ctx, float alpha) {
  if (ops.empty()) return rgba(0, 0, 0, alpha);
  // The None colorant leaves no mark, so it resolves to full transparency whatever alpha was
  // passed in.
  if (separation && a.size() >= 2 && a[1].is_name("None")) return rgba(0, 0, 0, 0);
  const float t = ops[0];
  // Stands in when the space is incomplete or cannot be loaded: more tint means darker gray, so a
  // tint of 0.25 gives 0.75. With several colorants the first alone decides.
  const PaintColor fallback = rgba(clamp01(1 - t), clamp01(1 - t), clamp01(1 - t), alpha);
  if (a.size() < 4) return fallback;
  bool failed_alt = false, failed_fn = false;
  const PdfObject alternate = load_or_self(ctx.doc, a[2], failed_alt);
  const PdfObject function = load_or_self(ctx.doc, a[3], failed_fn);
  if (failed_alt || failed_fn) return fallback;
  // The top-level space is the caller's and stays put, so its transform may
  // be kept; nested alternates are copies made here.
  const bool keep = ctx.functions != nullptr && ctx.depth == 0;
  // The kept route passes a[3] from the array itself, not the local copy in function, which is
  // gone when this call returns. An evaluation error is returned to the caller; a transform that
  // yields no outputs takes the gray fallback instead.
  NURVI_PDF_ASSIGN_OR_RETURN(auto outputs, keep ? eval_tint_transform(a[3], ops, ctx.doc, ctx.functions)
                                                : eval_tint_transform(function, ops, ctx.doc));
  if (!outputs) return fallback;
  const std::vector<float>& out = *outputs;
  if (const std::string* n = alternate.as_name()) {
    if (*n == "G" || *n == "DeviceGray") return gray_from(out, alpha);
    if ((*n == "RGB" || *n == "DeviceRGB") && out.size() >= 3) {
      return rgba(clamp01(out[0]), clamp01(out[1]), clamp01(out[2]), alpha);
    }
    if (is_cmyk_name(*n) && out.size() >= 4) {
      // Converted at once, so a tint over device CMYK leaves here as plain RGB with the output
      // intent already applied.
      const RgbFloat rgb = cmyk_color_to_rgb(out[0], out[1], out[2], out[3], ctx);
      return rgba(rgb.r, rgb.g, rgb.b, alpha);
    }
    // Also catches RGB and CMYK alternates whose transform gave too few outputs.
    return gray_from(out, alpha);
  }
  if (alternate.as_array() != nullptr) {
    ColorContext inner = ctx;
    inner.depth = ctx.depth + 1;
    return resolve_color_value(alternate, out, inner, alpha);
  }
  return gray_from(out, alpha);
}

RenderingIntent intent_of(const std::string& name) { return parse_rendering_intent(name); }

std::optional<PdfObject> resource_entry(const std::map<std::string, PdfObject>& spaces, const char* name) {
  auto it = spaces.find(name);
  if (it == spaces.end()) return std::nullopt;
  return it->second;
}

// Ink-only colours are the ones that still need converting; the other two kinds already carry
// their final RGB.
std::optional<Rgba> final_rgba(const PaintColor& p, const ColorContext& ctx) {
  switch (p.kind) {
    case PaintColorKind::kRgba: return Rgba{p.r, p.g, p.b, p.alpha};
    case PaintColorKind::kCmyk: {
      const RgbFloat rgb = cmyk_color_to_rgb(p.c, p.m, p.y, p.k, ctx);
      return Rgba{rgb.r, rgb.g, rgb.b, p.alpha};
    }
    case PaintColorKind::kRgbWithCmyk: return Rgba{p.r, p.g, p.b, p.alpha};
  }
  return std::nullopt;
}

// Written as a negated <= so that NaN on either side counts as a difference, which a plain > would
// miss.
bool differs(float a, float b) { return !(std::fabs(a - b) <= 1e-6f); }

}  // namespace

// The hash is a lookup key and not proof of identity; cached_icc_transform still compares the
// bytes on a match.
std::uint64_t icc_profile_hash(std::string_view profile_bytes) {
  SipHasher13 h;
  h.write_u64(profile_bytes.size());
  h.write(profile_bytes);
  return h.finish();
}

// Looks up in two stages: first by the address of the profile bytes, which needs no hashing, then
// by a hash of their content, which finds the same profile held in another buffer. Both keys
// include the intent, because one profile gives a different transform for each.
std::shared_ptr<const IccTransform> cached_icc_transform(PageRenderer* renderer,
                                                         const std::shared_ptr<const IccProfile>& profile,
                                                         RenderingIntent intent) {
  // Without a renderer there is nowhere to keep the transform, so each call builds a new one.
  if (renderer == nullptr) return std::make_shared<const IccTransform>(new_icc_transform(profile, intent));
  const std::string_view bytes = profile->bytes.view();
  const std::pair<const char*, std::uint8_t> buffer_key{bytes.data(), static_cast<std::uint8_t>(intent)};
  auto& by_buffer = renderer->icc_transforms_by_buffer;
  if (auto b = by_buffer.find(buffer_key); b != by_buffer.end() && b->second.profile_bytes.size() == bytes.size())
    return b->second.transform;
  const IccCacheKey key{icc_profile_hash(bytes), static_cast<std::uint8_t>(intent)};
  auto it = renderer->icc_transforms.find(key);
  // The entry keeps its profile's bytes: a hash collision builds a fresh
  // transform instead of converting through another profile.
  std::shared_ptr<const IccTransform> t;
  if (it != renderer->icc_transforms.end() && it->second.profile_bytes == profile->bytes) {
    t = it->second.transform;
  } else {
    t = std::make_shared<const IccTransform>(new_icc_transform(profile, intent));
    // After a collision this replaces the entry of the other profile, which is rebuilt when next
    // looked up by hash.
    renderer->icc_transforms[key] = IccCacheEntry{profile->bytes, t};
  }
  // Once this map is full, new buffers are no longer added and pay for the hash on each lookup,
  // but they still find their transform in the content map.
  if (by_buffer.size() < kMaxIccBufferEntries) by_buffer[buffer_key] = IccCacheEntry{profile->bytes, t};
  return t;
}

// With an output intent the inks pass through its profile as 8-bit values, so tints closer than
// about 1/255 may give the same colour. Without one the plain cmyk_to_rgb conversion is used on
// the floats.
RgbFloat cmyk_color_to_rgb(float c, float m, float y, float k, const ColorContext& ctx) {
  if (!ctx.output_intent) return cmyk_to_rgb(c, m, y, k);
  auto t = cached_icc_transform(ctx.renderer, ctx.output_intent, ctx.intent);
  const auto rgb = cmyk8_to_rgb8(*t, quantise(c), quantise(m), quantise(y), quantise(k));
  return {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
}

// Marks a request as device when the name is a device space and enough operands are present, which
// lets resolve_color_space index components unchecked. Anything else keeps all operands and a
// space object. RGB with just 0.4 and 0.9 and no resource entry therefore becomes DeviceGray at
// 0.4.
ColorRequest device_color_from_name(std::string_view name, std::span<const float> operands,
                                    const PdfObject* color_space) {
  ColorRequest r;
  auto device = [&](DeviceKind kind, std::size_t n) {
    // The caller must have checked that at least n operands exist, since the copy runs to begin()
    // + n. Surplus operands are dropped.
    r.device = true;
    r.kind = kind;
    r.components.assign(operands.begin(), operands.begin() + static_cast<std::ptrdiff_t>(n));
  };
  if ((name == "G" || name == "DeviceGray") && !operands.empty()) {
    device(DeviceKind::kGray, 1);
  } else if ((name == "RGB" || name == "DeviceRGB") && operands.size() >= 3) {
    device(DeviceKind::kRgb, 3);
  } else if (is_cmyk_name(name) && operands.size() >= 4) {
    device(DeviceKind::kCmyk, 4);
  } else {
    r.components.assign(operands.begin(), operands.end());
    r.space = color_space != nullptr ? *color_space : PdfObject::name("DeviceGray");
  }
  return r;
}

std::optional<Rgba> resolve_color_space(PdfDocument& doc, PageRenderer& renderer, const ColorRequest& request,
                                        const GraphicsState& state, bool stroke) {
  // The fields are set by position, so this list must follow the member order of ColorContext. The
  // last one, functions, stays null, which makes tint_color evaluate transforms without keeping
  // them.
  ColorContext ctx{doc, nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt, nullptr,
                   RenderingIntent::kRelativeColorimetric, 0, nullptr};
  ctx.color_spaces = &renderer.color_spaces;
  ctx.output_intent = load_output_intent_profile(doc);
  ctx.renderer = &renderer;
  ctx.intent = intent_of(state.rendering_intent);
  if (!renderer.color_spaces.empty()) {
    ctx.default_gray = resource_entry(renderer.color_spaces, "DefaultGray");
    ctx.default_rgb = resource_entry(renderer.color_spaces, "DefaultRGB");
    ctx.default_cmyk = resource_entry(renderer.color_spaces, "DefaultCMYK");
  }
  const float alpha = stroke ? state.stroke_alpha : state.fill_alpha;
  if (request.device) {
    const std::optional<PdfObject>& def = request.kind == DeviceKind::kGray  ? ctx.default_gray
                                          : request.kind == DeviceKind::kRgb ? ctx.default_rgb
                                                                             : ctx.default_cmyk;
    // A default space replaces the device space when it is a name or an array; any other object is
    // ignored. If resolving it fails, the call returns nothing and does not retry with the device
    // space.
    if (def && (def->as_name() != nullptr || def->as_array() != nullptr)) {
      auto c = resolve_color_value(*def, request.components, ctx, alpha);
      if (!c.ok()) return std::nullopt;
      return final_rgba(*c, ctx);
    }
    const auto& v = request.components;
    switch (request.kind) {
      // Gray and RGB leave as given, without clamping, whereas CMYK is clamped by cmyk_colour
      // before conversion.
      case DeviceKind::kGray: return Rgba{v[0], v[0], v[0], alpha};
      case DeviceKind::kRgb: return Rgba{v[0], v[1], v[2], alpha};
      case DeviceKind::kCmyk: return final_rgba(cmyk_colour(v, alpha), ctx);
    }
  }
  auto c = resolve_color_value(request.space, request.components, ctx, alpha);
  if (!c.ok()) return std::nullopt;
  return final_rgba(*c, ctx);
}

// Dispatches on the family of the space. Whatever is unknown, malformed or short of operands
// becomes gray from the first operand, so errors come from tint transforms and not from odd
// spaces.
PdfResult<PaintColor> resolve_color_value(const PdfObject& space, std::span<const float> ops,
                                          const ColorContext& ctx, float alpha) {
  // Each nested space adds one to the depth, so spaces that refer to themselves end here and do
  // not exhaust the stack.
  if (ctx.depth > kMaxAlternateNesting) return gray_from(ops, alpha);
  if (const std::string* n = space.as_name()) {
    if (is_rgb_name(*n) && ops.size() >= 3) return rgba(clamp01(ops[0]), clamp01(ops[1]), clamp01(ops[2]), alpha);
    if (is_cmyk_name(*n) && ops.size() >= 4) return cmyk_colour(ops, alpha);
    // Names are compared with the RGB and CMYK names alone. A resource name has to be replaced by
    // its space object before this call, or it is read as gray.
    return gray_from(ops, alpha);
  }
  const PdfArray* a = space.as_array();
  if (a == nullptr || a->empty() || (*a)[0].as_name() == nullptr) return gray_from(ops, alpha);
  const std::string& family = *(*a)[0].as_name();
  if (family == "RGB" || family == "CalRGB" || family == "DeviceRGB") {
    if (ops.size() >= 3) return rgba(clamp01(ops[0]), clamp01(ops[1]), clamp01(ops[2]), alpha);
    return gray_from(ops, alpha);
  }
  if (is_cmyk_name(family)) return ops.size() >= 4 ? cmyk_colour(ops, alpha) : gray_from(ops, alpha);
  if (family == "Indexed") {
    if (auto c = indexed_color(*a, ops, ctx, alpha)) return std::move(*c);
    // With no readable palette the index itself serves as an 8-bit gray level: index 51 gives 0.2.
    const float v = ops.empty() ? 0.0f : clamp01(ops[0] / 255.0f);
    return rgba(v, v, v, alpha);
  }
  if (family == "ICCBased") return icc_based_color(*a, ops, ctx, alpha);
  // The flag matters for the None colorant alone; otherwise both families are resolved alike.
  if (family == "Separation") return tint_color(*a, true, ops, ctx, alpha);
  if (family == "DeviceN") return tint_color(*a, false, ops, ctx, alpha);
  // An uncoloured pattern's components are a colour in the space it names.
  if (family == "Pattern" && a->size() >= 2) {
    ColorContext inner = ctx;
    inner.depth = ctx.depth + 1;
    return resolve_color_value(resolve_indirect_reference(ctx.doc, (*a)[1]), ops, inner, alpha);
  }
  return gray_from(ops, alpha);
}

std::optional<Rgba> resolve_paint_color(PageRenderer& renderer, PdfDocument& doc, const GraphicsState& state,
                                        PaintSide side) {
  const bool stroke = side == PaintSide::kStroke;
  const std::string& name = stroke ? state.stroke_color_space : state.fill_color_space;
  const ColorComponents& comps = stroke ? state.stroke_components : state.fill_components;
  // The lookup also runs for device names, but device_color_from_name ignores the entry when the
  // name is a device space with enough operands.
  auto it = renderer.color_spaces.find(name);
  const PdfObject* entry = it != renderer.color_spaces.end() ? &it->second : nullptr;
  const ColorRequest request = device_color_from_name(name, {comps.data(), comps.size()}, entry);
  return resolve_color_space(doc, renderer, request, state, stroke);
}

// Returns a changed copy of the state, or nothing when the current one can be used as it is.
// Values of 0 and 3 for which treat the fill, 1 the stroke and 2 both; a colour that fails to
// resolve leaves its side untouched.
std::optional<GraphicsState> state_with_resolved_colors(PageRenderer& renderer, PdfDocument& doc,
                                                        const GraphicsState& state, int which) {
  std::optional<Rgba> fill, stroke;
  auto changed = [](const Rgba& c, const std::array<float, 3>& rgb, float alpha) {
    return differs(c[0], rgb[0]) || differs(c[1], rgb[1]) || differs(c[2], rgb[2]) || differs(c[3], alpha);
  };
  if (which == 0 || which == 2 || which == 3) {
    fill = resolve_paint_color(renderer, doc, state, PaintSide::kFill);
    // Alpha is compared too: a None separation resolves to alpha 0, so a state with alpha 1 is
    // changed even if its RGB already matches.
    if (fill && !changed(*fill, state.fill_rgb, state.fill_alpha)) fill.reset();
  }
  if (which == 1 || which == 2) {
    stroke = resolve_paint_color(renderer, doc, state, PaintSide::kStroke);
    if (stroke && !changed(*stroke, state.stroke_rgb, state.stroke_alpha)) stroke.reset();
  }
  if (!fill && !stroke) return std::nullopt;
  GraphicsState out = state;
  if (fill) {
    out.fill_rgb = {(*fill)[0], (*fill)[1], (*fill)[2]};
    out.fill_alpha = (*fill)[3];
  }
  if (stroke) {
    out.stroke_rgb = {(*stroke)[0], (*stroke)[1], (*stroke)[2]};
    out.stroke_alpha = (*stroke)[3];
  }
  return out;
}

// Expects interleaved 8-bit samples, one byte per colorant, and returns four bytes a pixel. It
// gives nothing for a space that is not a tint space, an unsupported colorant count, too few
// samples or a failed allocation.
std::optional<std::vector<std::uint8_t>> tint_samples_to_rgba(PageRenderer& renderer, PdfDocument& doc,
                                                              const PdfObject& space, std::string_view samples,
                                                              std::uint32_t colorants, std::uint64_t pixels,
                                                              RenderingIntent intent) {
  PdfObject resolved = space.as_reference() != nullptr ? resolve_indirect_reference(doc, space) : space;
  const PdfArray* a = resolved.as_array();
  if (a == nullptr || a->empty() || !((*a)[0].is_name("Separation") || (*a)[0].is_name("DeviceN"))) return std::nullopt;
  // Dividing avoids the overflow that pixels * colorants could cause, and the zero test must come
  // first to protect the division. Seven bytes of two colorants hold three whole pixels.
  if (colorants == 0 || colorants > kMaxTintCacheColorants || samples.size() / colorants < pixels) return std::nullopt;
  // Lives for this one call and works with the depth of 0 in ctx, which is what makes tint_color
  // keep the transform. resolved must stay unchanged while it is in use.
  ShadingFunctionCache functions;
  ColorContext ctx{doc, &renderer.color_spaces, load_output_intent_profile(doc), std::nullopt, std::nullopt,
                   std::nullopt, &renderer, intent, 0, &functions};
  std::vector<std::uint8_t> out;
  if (!try_resize_zeroed(out, static_cast<std::size_t>(pixels) * 4)) return std::nullopt;
  std::vector<float> ops(colorants);
  bool failed = false;
  // A transform that fails leaves the pixel black, as a failing fill falls
  // back; the first failure is reported.
  auto convert = [&](const float* tints) {
    // Opaque black is the result for any colour that cannot be produced. After the first failure
    // the transform is not run again, so a broken one costs one evaluation and one log line.
    std::array<float, 4> px{0, 0, 0, 1};
    std::copy(tints, tints + colorants, ops.begin());
    if (failed) return px;
    auto colour = resolve_color_value(resolved, ops, ctx, 1);
    if (!colour.ok()) {
      NURVI_PDF_LOG(LogLevel::kWarn, "nurvi_native_pdf::rendering",
                    "image tint transform failed; its pixels are drawn black: " + colour.error().message());
      failed = true;
    } else if (auto rgb = final_rgba(*colour, ctx)) {
      px = *rgb;
    }
    return px;
  };
  const auto* in = reinterpret_cast<const std::uint8_t*>(samples.data());
  auto store = [&](std::uint64_t p, const std::array<float, 4>& px) {
    for (std::size_t c = 0; c < 4; ++c) out[p * 4 + c] = quantise(px[c]);
  };
  // Two or three colorants over many pixels: the transform is evaluated on
  // a lattice and interpolated, as colour transforms are.
  if ((colorants == 2 || colorants == 3) && pixels > kTintLatticeFromPixels) {
    constexpr std::uint32_t kSteps = kTintLatticeSteps;
    // With two colorants the third axis shrinks to a single point, so the same loops and index
    // formula serve both cases.
    const std::uint32_t n3 = colorants == 3 ? kSteps + 1 : 1;
    std::vector<std::array<float, 4>> lattice(std::size_t{kSteps + 1} * (kSteps + 1) * n3);
    for (std::uint32_t i = 0; i <= kSteps; ++i)
      for (std::uint32_t j = 0; j <= kSteps; ++j)
        for (std::uint32_t k = 0; k < n3; ++k) {
          const float t[3] = {static_cast<float>(i) / kSteps, static_cast<float>(j) / kSteps,
                              static_cast<float>(k) / kSteps};
          // The last axis varies fastest: with three colorants, point (1, 2, 3) is stored at (1 *
          // 17 + 2) * 17 + 3 = 326. The lookup below must use the same order.
          lattice[(std::size_t{i} * (kSteps + 1) + j) * n3 + k] = convert(t);
        }
    for (std::uint64_t p = 0; p < pixels; ++p) {
      const std::uint8_t* s = in + p * colorants;
      std::uint32_t lo[3] = {0, 0, 0};
      float f[3] = {0, 0, 0};
      for (std::uint32_t c = 0; c < colorants; ++c) {
        const float x = s[c] / 255.0f * kSteps;
        // Capped at 15 so that the upper neighbour exists. Sample 255 gives x = 16, split into
        // cell 15 with fraction 1, which lands exactly on the last point; sample 128 gives about
        // 8.03, cell 8 with fraction 0.03.
        lo[c] = std::min<std::uint32_t>(static_cast<std::uint32_t>(x), kSteps - 1);
        f[c] = x - static_cast<float>(lo[c]);
      }
      // Starts at zero in alpha as well, because all four channels are summed from the weighted
      // corners.
      std::array<float, 4> px{0, 0, 0, 0};
      // Bit c of corner chooses the upper or lower neighbour for colorant c, and the weights add
      // up to 1. With two colorants at fractions 0.25 and 0.5, corners 0 to 3 weigh 0.375, 0.125,
      // 0.375 and 0.125.
      for (std::uint32_t corner = 0; corner < (1u << colorants); ++corner) {
        float w = 1;
        std::uint32_t at[3] = {0, 0, 0};
        for (std::uint32_t c = 0; c < colorants; ++c) {
          const bool up = (corner >> c) & 1u;
          at[c] = lo[c] + (up ? 1 : 0);
          w *= up ? f[c] : 1 - f[c];
        }
        const auto& v = lattice[(std::size_t{at[0]} * (kSteps + 1) + at[1]) * n3 + (colorants == 3 ? at[2] : 0)];
        for (std::size_t c = 0; c < 4; ++c) px[c] += w * v[c];
      }
      store(p, px);
    }
    return out;
  }
  // One colorant has at most 256 values, and images of two or three colorants that get here have
  // no more pixels than the map has room for, so it can fill up with four or more colorants alone.
  std::unordered_map<std::uint64_t, std::array<float, 4>> seen;
  float tints[kMaxTintCacheColorants];
  for (std::uint64_t p = 0; p < pixels; ++p) {
    const std::uint8_t* s = in + p * colorants;
    std::uint64_t key = 0;
    // Eight colorants at eight bits fill the key exactly, so different samples cannot share one.
    // Samples 0x12 and 0x34 pack to 0x1234.
    for (std::uint32_t c = 0; c < colorants; ++c) key = key << 8 | s[c];
    if (auto it = seen.find(key); it != seen.end()) {
      store(p, it->second);
      continue;
    }
    for (std::uint32_t c = 0; c < colorants; ++c) tints[c] = s[c] / 255.0f;
    const std::array<float, 4> px = convert(tints);
    // Past the cache's size every further colour is converted afresh.
    if (seen.size() < kMaxTintCacheEntries) seen.emplace(key, px);
    store(p, px);
  }
  return out;
}

std::vector<float> initial_color_components(const PageRenderer& renderer, PdfDocument& doc, const std::string& name) {
  // Tested before the resource lookup, so an entry under one of these names has no influence. The
  // last component is 1, which makes the initial colour black.
  if (name == "DeviceCMYK" || name == "CMYK") return {0, 0, 0, 1};
  PdfObject space = PdfObject::name(name);
  if (auto it = renderer.color_spaces.find(name); it != renderer.color_spaces.end()) {
    space = resolve_indirect_reference(doc, it->second);
  }
  const std::size_t n = component_count(space, doc, 0);
  if (const PdfArray* a = space.as_array(); a != nullptr && !a->empty()) {
    // Tint spaces start at full tint for each colorant, unlike the zeros used below. A DeviceN
    // space with three names starts at 1, 1, 1.
    if ((*a)[0].is_name("Separation") || (*a)[0].is_name("DeviceN")) return std::vector<float>(n, 1.0f);
    if (is_cmyk_name((*a)[0].as_name() != nullptr ? *(*a)[0].as_name() : "")) return {0, 0, 0, 1};
  }
  // Covers a resource entry that is itself just a CMYK name.
  if (space.is_name("DeviceCMYK") || space.is_name("CMYK")) return {0, 0, 0, 1};
  // A bare Pattern has a count of 0 and yields an empty list. An ICCBased space with N of 4 starts
  // at four zeros, not at the device CMYK black.
  return std::vector<float>(n, 0.0f);
}

// Expresses the current colour as process inks for overprinting, or returns nothing when overprint
// is off for that side. Device names are tested first, then recorded CMYK, then spot inks, with
// the resolved RGB as the last resort.
std::optional<OverprintColour> overprint_colour(const GraphicsState& state, PaintSide side) {
  const bool fill = side == PaintSide::kFill;
  if (!(fill ? state.fill_overprint : state.stroke_overprint)) return std::nullopt;
  const std::string& name = fill ? state.fill_color_space : state.stroke_color_space;
  const ColorComponents& comps = fill ? state.fill_components : state.stroke_components;
  const auto& rgb = fill ? state.fill_rgb : state.stroke_rgb;
  const auto& cmyk = fill ? state.fill_cmyk : state.stroke_cmyk;
  const auto& inks = fill ? state.fill_spot_inks : state.stroke_spot_inks;
  OverprintColour out;
  if (name == "DeviceCMYK" || name == "CMYK") {
    out.cmyk = cmyk.value_or(std::array<float, 4>{0, 0, 0, 1});
    out.kind = OverprintKind::kDeviceCmyk;
    return out;
  }
  auto rgb_inks = [&](float r, float g, float b) {
    // Each ink is the complement of its primary and black stays 0, so pure red (1, 0, 0) becomes
    // (0, 1, 1, 0).
    return std::array<float, 4>{clamp01(1 - r), clamp01(1 - g), clamp01(1 - b), 0};
  };
  if (name == "DeviceGray" || name == "CalGray" || name == "G") {
    const float g = comps.empty() ? rgb[0] : comps[0];
    // Gray goes to the black ink alone: a level of 0.25 gives 0.75 black and no other ink.
    out.cmyk = {0, 0, 0, clamp01(1 - g)};
    return out;
  }
  if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") {
    out.cmyk = rgb_inks(comps.size() > 0 ? comps[0] : rgb[0], comps.size() > 1 ? comps[1] : rgb[1],
                        comps.size() > 2 ? comps[2] : rgb[2]);
    return out;
  }
  // This comes before the spot test, so a colour with both recorded CMYK and spot inks is reported
  // by its CMYK and is not marked as kSpot.
  if (cmyk) {
    out.cmyk = *cmyk;
    return out;
  }
  if (!inks.empty()) {
    // A spot colour puts nothing on the process inks; the kind is what tells the caller that spot
    // inks are involved.
    out.cmyk = {0, 0, 0, 0};
    out.kind = OverprintKind::kSpot;
    return out;
  }
  out.cmyk = rgb_inks(rgb[0], rgb[1], rgb[2]);
  return out;
}

}  // namespace vostrel::pdf
