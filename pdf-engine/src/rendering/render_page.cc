// The page entry: page size and base transform, resources, hidden layers,
// the interpreter run and the encoded result.
#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include <fmt/format.h>

#include "interpreter.h"
#include "pdf_engine/canvas.h"
#include "pdf_engine/annotations.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/font_cache.h"
#include "pdf_engine/guarded_draw.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_geometry.h"
#include "pdf_engine/page_renderer.h"
#include "pdf_engine/page_resources.h"
#include "pdf_engine/paths.h"
#include "pdf_engine/png_encode.h"
#include "pdf_engine/render_values.h"

namespace vostrel::pdf {

namespace {

constexpr const char* kTarget = "nurvi_native_pdf::rendering";

// The page's base transform: default user space to pixels, the media box's
// corner at the origin and the page turned clockwise by `rotate`.
Matrix base_transform(const PageBox& box, double s, std::uint32_t rotate) {
  // User space has y pointing up and pixels have y pointing down, hence the flip in the unrotated
  // case: on a 612x792 page at scale 1, (0, 792) lands on (0, 0). At 90 the axes swap instead, and
  // the page's lower left corner becomes the top left pixel.
  const double x0 = box.x0, y0 = box.y0, w = box.width(), h = box.height();
  auto f = [](double v) { return static_cast<float>(v); };
  switch (rotate) {
    case 90: return Matrix{0, f(s), f(s), 0, f(-s * y0), f(-s * x0)};
    case 180: return Matrix{f(-s), 0, 0, f(s), f(s * (x0 + w)), f(-s * y0)};
    case 270: return Matrix{0, f(-s), f(-s), 0, f(s * (y0 + h)), f(s * (x0 + w))};
    default: return Matrix{f(s), 0, 0, f(-s), f(-s * x0), f(s * (y0 + h))};
  }
}

PdfResult<std::uint32_t> pixel_extent(double points, const RenderOptions& options, double scale) {
  // A fixed scale rounds to nearest and gives at least one pixel; a dpi scale rounds up so that a
  // partial last pixel is kept. At scale 1, 595.28 points become 595 pixels by the first rule and
  // 596 by the second.
  const double px = options.fixed_scale ? std::max(1.0, std::round(points * scale)) : std::ceil(points * scale);
  // The one limit serves both width and height. Checking before the cast matters, since a double
  // out of range for uint32_t has no defined conversion.
  if (!std::isfinite(px) || px < 1 || px > kMaxPixmapWidth) {
    return PdfError::invalid_pdf(fmt::format("page of {} points is too large to render at this scale", points));
  }
  return static_cast<std::uint32_t>(px);
}

std::shared_ptr<const std::unordered_set<std::string>> hidden_layers(PdfDocument& doc,
                                                                      const std::set<std::string>& extra) {
  // Starts from the caller's extra names and adds those the default configuration turns off. A
  // missing or mistyped dictionary along the way just ends the lookup, leaving what was gathered
  // so far.
  std::unordered_set<std::string> hidden(extra.begin(), extra.end());
  auto root = catalog(doc);
  if (root.ok() && root->dict_view() != nullptr) {
    if (auto props = lookup_named_resource(*root->dict_view(), doc, "OCProperties"); props && props->dict_view()) {
      if (auto d = lookup_named_resource(*props->dict_view(), doc, "D"); d && d->dict_view()) {
        const PdfDictionary& config = *d->dict_view();
        auto off = collect_group_names(config.get("OFF"), doc);
        hidden.insert(off.begin(), off.end());
        const PdfObject* base_state = config.get("BaseState");
        // With a base state of OFF, each group is hidden unless ON lists it: groups A, B and C
        // with ON holding B hide A and C.
        if (base_state != nullptr && resolve_indirect_reference(doc, *base_state).is_name("OFF")) {
          auto all = collect_group_names(props->dict_view()->get("OCGs"), doc);
          auto on = collect_group_names(config.get("ON"), doc);
          for (const std::string& g : all) {
            if (on.count(g) == 0) hidden.insert(g);
          }
        }
      }
    }
  }
  // Null means that nothing is hidden, so users of the set have to test the pointer before
  // searching it.
  if (hidden.empty()) return nullptr;
  return std::make_shared<const std::unordered_set<std::string>>(std::move(hidden));
}

// Straight RGBA from the premultiplied pixmap. Most pixels of a page are
// opaque and only change byte order, a whole run at a time; a run holding
// any other alpha is then divided pixel by pixel.
std::vector<std::uint8_t> straight_rgba(const Pixmap& pixmap) {
  // The word arithmetic below depends on this layout: read as a little-endian word, a pixel has
  // blue in the lowest byte and alpha in the highest.
  static_assert(std::endian::native == std::endian::little && kChannelBlue == 0 && kChannelGreen == 1 &&
                kChannelRed == 2 && kChannelAlpha == 3);
  constexpr std::size_t kRun = 256;
  const auto in = pixmap.bytes();
  std::vector<std::uint8_t> out(in.size());
  const std::size_t pixels = in.size() / kBytesPerPixel;
  for (std::size_t first = 0; first < pixels; first += kRun) {
    const std::size_t last = std::min(pixels, first + kRun);
    std::uint32_t translucent = 0;
    for (std::size_t i = first; i < last; ++i) {
      std::uint32_t p = 0;
      std::memcpy(&p, in.data() + i * kBytesPerPixel, sizeof p);
      // Inverted alpha bits are gathered over the run, so the result is zero exactly when every
      // alpha in it is 255.
      translucent |= ~p & 0xFF000000u;
      // Green and alpha stay in place while red and blue trade ends: 0xFF112233 becomes
      // 0xFF332211.
      const std::uint32_t q = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
      std::memcpy(out.data() + i * kBytesPerPixel, &q, sizeof q);
    }
    if (translucent == 0) continue;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t at = i * kBytesPerPixel;
      const unsigned a = in[at + kChannelAlpha];
      if (a == 255) continue;
      auto un = [a](unsigned v) -> std::uint8_t {
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
        // division by zero.
        if (a == 0) return 0;
        // Adding a / 2 rounds to nearest: 100 at alpha 128 gives 25564 / 128, so 199. The cap
        // covers a colour byte larger than its alpha, which would otherwise wrap round in the
        // cast.
        return static_cast<std::uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
      };
      // Only the three colour bytes are rewritten; alpha was already copied by the first pass.
      out[at] = un(in[at + kChannelRed]);
      out[at + 1] = un(in[at + kChannelGreen]);
      out[at + 2] = un(in[at + kChannelBlue]);
    }
  }
  return out;
}

PdfResult<std::vector<std::uint8_t>> encode_png_page(const Pixmap& pixmap) {
  std::vector<std::uint8_t> rgba = straight_rgba(pixmap);
  bool opaque = true;
  // A single pixel with alpha below 255 keeps the whole image RGBA. A fully opaque page is written
  // as RGB, with three bytes a pixel instead of four.
  for (std::size_t i = 3; i < rgba.size(); i += 4) opaque = opaque && rgba[i] == 255;
  PdfResult<std::string> png = [&]() {
    if (!opaque) return encode_png(rgba, pixmap.width(), pixmap.height(), PngColor::kRgba);
    std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
    for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
      rgb[j] = rgba[i];
      rgb[j + 1] = rgba[i + 1];
      rgb[j + 2] = rgba[i + 2];
    }
    return encode_png(rgb, pixmap.width(), pixmap.height(), PngColor::kRgb);
  }();
  if (!png.ok()) return png.error();
  return std::vector<std::uint8_t>(png->begin(), png->end());
}

struct JpegError {
  // Has to stay the first member: jpeg_fail casts the jpeg_error_mgr pointer that libjpeg holds
  // back to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
// Jumping back to the setjmp in write_jpeg turns the error into an ordinary false result.
[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// libjpeg may jump out of here: no C++ object with a destructor is live
// across the calls.
bool write_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality, unsigned char** out,
                unsigned long* out_size) {
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  // Set before the first libjpeg call that can fail, since jpeg_fail would otherwise jump to a
  // buffer that was not yet filled in. After a jump, control comes back here with a nonzero value.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults are derived from in_color_space, so that field has to be set before this call,
  // and the quality after it, as the defaults include a quality of their own.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // next_scanline is advanced by jpeg_write_scanlines, which is what ends the loop. The cast is
    // needed because the libjpeg row type is not const, although the rows are only read.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{info.next_scanline} * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// JPEG has no alpha: the page is flattened onto white.
PdfResult<std::vector<std::uint8_t>> encode_jpeg_page(const Pixmap& pixmap, std::uint8_t quality) {
  const auto in = pixmap.bytes();
  std::vector<std::uint8_t> rgb(in.size() / kBytesPerPixel * 3);
  for (std::size_t i = 0, j = 0; i + kBytesPerPixel <= in.size(); i += kBytesPerPixel, j += 3) {
    // The colour is already multiplied by alpha, so compositing onto white just adds the uncovered
    // part: 100 at alpha 128 gives 100 + 127 = 227. A transparent pixel comes out pure white.
    const unsigned white = 255u - in[i + kChannelAlpha];
    rgb[j] = static_cast<std::uint8_t>(std::min(255u, in[i + kChannelRed] + white));
    rgb[j + 1] = static_cast<std::uint8_t>(std::min(255u, in[i + kChannelGreen] + white));
    rgb[j + 2] = static_cast<std::uint8_t>(std::min(255u, in[i + kChannelBlue] + white));
  }
  // Both start out empty so that jpeg_mem_dest allocates the output itself. It uses malloc, hence
  // std::free below rather than delete.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg qualities run from 1 to 100, so a setting of 0 is encoded as 1 and anything above 100
  // as 100.
  const int q = std::clamp(int{quality}, 1, 100);
  const bool ok = write_jpeg(rgb.data(), pixmap.width(), pixmap.height(), q, &buffer, &size);
  std::vector<std::uint8_t> out;
  if (ok && buffer != nullptr) out.assign(buffer, buffer + size);
  std::free(buffer);
  if (!ok) return PdfError::encode_error("JPEG encoding failed");
  return out;
}

void load_map(PdfDocument& doc, const PdfDictionary& resources, const char* key,
              std::map<std::string, PdfObject>& into) {
  // Entries are copied as they stand, references unresolved, and replace entries of the same name.
  // A missing or mistyped category leaves the map as it was.
  auto sub = lookup_named_resource(resources, doc, key);
  if (!sub || sub->dict_view() == nullptr) return;
  for (const auto& [name, value] : *sub->dict_view()) into[name] = value;
}


// Forms looked into when deciding whether a page composites in ink space:
// deeper or further forms are not examined (the page then renders without
// the canvas if nothing nearer asked for it).
constexpr std::uint32_t kMaxInkScanDepth = 8;
constexpr std::size_t kMaxInkScanForms = 256;
// Spot lanes a page keeps: one page-sized byte plane each.
constexpr std::size_t kMaxSpotLanes = 32;

bool ext_gstates_of_need_ink(PdfDocument& doc, const PdfObject& resources) {
  const PdfObject dict = resolve_indirect_reference(doc, resources);
  const PdfDictionary* d = dict.dict_view();
  if (d == nullptr) return false;
  auto gs = lookup_named_resource(*d, doc, "ExtGState");
  return gs && gs->dict_view() != nullptr && ext_gstates_need_transparency(doc, *gs->dict_view());
}

// Whether the content, or a form it draws, sets transparency or overprint.
bool content_needs_ink(PdfDocument& doc, const PdfObject& resources, std::string_view content, std::uint32_t depth,
                       std::size_t& forms) {
  // This check comes before the depth limit, so a form at the last permitted depth still has its
  // own graphics states examined, just not the forms it draws.
  if (ext_gstates_of_need_ink(doc, resources)) return true;
  if (depth >= kMaxInkScanDepth) return false;
  auto names = parse_do_names(content);
  if (!names.ok() || names->empty()) return false;
  const PdfObject dict = resolve_indirect_reference(doc, resources);
  const PdfDictionary* d = dict.dict_view();
  if (d == nullptr) return false;
  auto xobjects = lookup_named_resource(*d, doc, "XObject");
  if (!xobjects || xobjects->dict_view() == nullptr) return false;
  for (const std::string& name : *names) {
    const PdfObject* entry = xobjects->dict_view()->get(name);
    // The count is shared by the whole recursion through the reference, which bounds the total
    // work even when forms draw one another in a cycle. It goes up for each reference reached,
    // images included, because the subtype is known only after loading.
    if (entry == nullptr || entry->as_reference() == nullptr || ++forms > kMaxInkScanForms) continue;
    const ObjectRef ref = *entry->as_reference();
    auto form = load_object(doc, ref);
    if (!form.ok() || form->as_stream() == nullptr) continue;
    const PdfDictionary& fd = form->as_stream()->dict;
    if (const PdfObject* st = fd.get("Subtype"); st == nullptr || !st->is_name("Form")) continue;
    auto data = decode_stream(doc, *form, ref.id, ref.generation);
    if (!data.ok()) continue;
    const PdfObject* own = fd.get("Resources");
    // A form without /Resources is scanned with those of the content that draws it, so names in
    // its stream are looked up there.
    if (content_needs_ink(doc, own != nullptr ? *own : resources, *data, depth + 1, forms)) return true;
  }
  return false;
}

// The spot inks of the page's colour spaces and forms, sorted, each once;
// empty (with a warning) when they cannot be gathered.
std::vector<std::string> page_spot_inks(PdfDocument& doc, const PdfObject& resources, std::string_view content,
                                        std::uint64_t page_index) {
  std::vector<std::string> inks;
  PdfStatus status = resolve_resource_color_spaces(doc, resources, inks);
  if (status.ok()) {
    auto names = parse_do_names(content);
    // If the drawn names cannot be parsed, status stays as it was and the inks of the page's own
    // colour spaces are still used.
    if (names.ok()) status = walk_form_xobjects(doc, *names, resources, inks, parse_do_names);
  }
  if (!status.ok()) {
    log_write(LogLevel::kWarn, kTarget,
              fmt::format("spot inks of page {} not gathered: {}; rendering without spot lanes", page_index,
                          format_pdf_error(status.error())));
    return {};
  }
  std::sort(inks.begin(), inks.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first. It also makes
  // the cut to kMaxSpotLanes below repeatable: the inks kept are the first ones by name.
  inks.erase(std::unique(inks.begin(), inks.end()), inks.end());
  // None and All are reserved colorant names in PDF: the first marks nothing and the second stands
  // for every colorant, so neither gets a lane of its own.
  inks.erase(std::remove_if(inks.begin(), inks.end(), [](const std::string& n) { return n == "None" || n == "All"; }),
             inks.end());
  if (inks.size() > kMaxSpotLanes) {
    log_write(LogLevel::kWarn, kTarget,
              fmt::format("page {} names {} spot inks; lanes kept for the first {}", page_index, inks.size(),
                          kMaxSpotLanes));
    inks.resize(kMaxSpotLanes);
  }
  return inks;
}

}  // namespace

PdfStatus load_render_resources(PageRenderer& renderer, PdfDocument& doc, const PdfObject& resources) {
  const PdfObject dict = resolve_indirect_reference(doc, resources);
  // Absent resources are not an error: nothing is added and the caller goes on. Any other value
  // that is not a dictionary is reported.
  if (dict.is_null()) return {};
  const PdfDictionary* d = dict.dict_view();
  if (d == nullptr) return PdfError::invalid_object_type("Dictionary", dict.type_name());
  // Colour spaces are kept resolved one level, as the colour code reads them.
  std::map<std::string, PdfObject> spaces;
  load_map(doc, *d, "ColorSpace", spaces);
  // Entries are added to the renderer's maps, with a later load replacing an earlier entry of the
  // same name; names not mentioned here stay.
  for (auto& [name, value] : spaces) renderer.color_spaces[name] = resolve_indirect_reference(doc, value);
  load_map(doc, *d, "XObject", renderer.xobjects);
  // A font that does not load is left out (the loader reports it); the
  // text then falls back to a system face.
  FontMap fonts;
  (void)load_font_resource(doc, dict, fonts);
  std::optional<PdfObject> font_dicts;
  for (auto& [name, font] : fonts) {
    // Glyph records are keyed by the font object's address, so a font met again under another name
    // or in another form keeps the record it already has.
    if (font && font->subtype == "Type3" && renderer.type3_fonts.count(font.get()) == 0) {
      if (!font_dicts) font_dicts = lookup_named_resource(*d, doc, "Font");
      const PdfDictionary* all = font_dicts ? font_dicts->dict_view() : nullptr;
      const PdfObject* entry = all != nullptr ? all->get(name) : nullptr;
      PdfObject font_dict = entry != nullptr ? resolve_indirect_reference(doc, *entry) : PdfObject();
      // The record holds the font itself as well as its dictionary, so the address used as the key
      // stays in use for as long as the record does.
      if (font_dict.dict_view() != nullptr) renderer.type3_fonts[font.get()] = Type3Glyphs{font, std::move(font_dict), {}};
    }
    // The font is moved out here, so the Type3 step above has to run first while the pointer is
    // still set.
    renderer.fonts[name] = std::move(font);
  }
  return {};
}

namespace rendering_detail {

PdfStatus render_group_in_run(PageRenderer& renderer, Pixmap& target, const PdfObject& form_dict,
                              std::string_view content, const Matrix& base, PdfDocument& doc, std::uint64_t page_index,
                              const PdfObject& fallback_resources, const GraphicsState& state, const Mask* clip,
                              RunContext& context) {
  const PdfDictionary* d = form_dict.dict_view();
  if (d == nullptr) return {};
  // The form's matrix is applied first and the surrounding transform after it. As group_base
  // already carries both, the CTM below restarts at identity; keeping the old one would apply that
  // transform twice.
  const Matrix group_base = Matrix::multiply(read_form_matrix(doc, *d), base);
  // The scratch pixmap has the target's full size, so the group can be composited without an
  // offset and the clip mask lines up with both. If it cannot be created, the group is left out
  // and the call still succeeds.
  auto scratch = Pixmap::create(target.width(), target.height());
  if (!scratch.ok()) return {};
  // Inside the group paints are plain; the group's alpha and blend mode
  // apply once, when it is composited.
  GraphicsState initial = state;
  initial.ctm = Matrix::identity();
  initial.fill_alpha = 1;
  initial.stroke_alpha = 1;
  initial.blend_mode = "Normal";
  initial.soft_mask.reset();
  ClipEntry group_clip;
  clip_to_form_box(doc, *d, group_clip, target.width(), target.height(), group_base, initial);
  const PdfObject* own = d->get("Resources");
  std::optional<PdfObject> resources;
  // The form's own resources are used only if they resolve to a dictionary; otherwise the caller's
  // fallback applies.
  if (own != nullptr) {
    auto r = resolve_object(doc, *own);
    if (r.ok() && r->dict_view() != nullptr) resources = std::move(r).value();
  }
  const std::vector<Operator> ops = parse_content_stream(content);
  // An error returns from here, before compositing, so a group that fails halfway leaves none of
  // its scratch pixels on the target.
  NURVI_PDF_TRY(run_content(renderer, *scratch, group_base, ops, doc, page_index,
                            resources ? *resources : fallback_resources, initial, group_clip, context));
  // The group as a whole takes the fill alpha. A non-finite value counts as opaque here, unlike
  // clamp01 in press.cc, which turns it into 0.
  const float alpha = std::isfinite(state.fill_alpha) ? std::clamp(state.fill_alpha, 0.0f, 1.0f) : 1.0f;
  // The outer clip is applied once, to the finished group; the content inside was limited only by
  // group_clip, which starts from the form's box.
  canvas_composite(target, *scratch, alpha, parse_blend_mode(state.blend_mode), clip);
  return {};
}

}  // namespace rendering_detail

PdfStatus render_transparency_group(PageRenderer& renderer, Pixmap& target, const PdfObject& form_dict,
                                    std::string_view content, const Matrix& base, PdfDocument& doc,
                                    std::uint64_t page_index, const PdfObject& fallback_resources,
                                    const GraphicsState& state, const Mask* clip) {
  // A call from outside starts a fresh run context, whereas render_group_in_run lets a group drawn
  // within a run go on using that run's context.
  rendering_detail::RunContext context;
  return rendering_detail::render_group_in_run(renderer, target, form_dict, content, base, doc, page_index,
                                               fallback_resources, state, clip, context);
}

namespace {

// The normal appearance of an annotation: /AP /N itself when it is a stream,
// else its /AS state's entry.
std::optional<PdfObject> normal_appearance(PdfDocument& doc, const PdfDictionary& annot) {
  const PdfObject* ap = annot.get("AP");
  if (ap == nullptr) return std::nullopt;
  const PdfObject ap_dict = resolve_indirect_reference(doc, *ap);
  const PdfDictionary* d = ap_dict.dict_view();
  const PdfObject* n = d != nullptr && ap_dict.as_stream() == nullptr ? d->get("N") : nullptr;
  if (n == nullptr) return std::nullopt;
  // The entry is kept next to its resolved form because the entry is what gets returned:
  // paint_annotations puts it into an /XObject dictionary, where a reference should stay a
  // reference.
  PdfObject entry = *n;
  PdfObject resolved = resolve_indirect_reference(doc, entry);
  if (resolved.as_stream() == nullptr) {
    const PdfDictionary* states = resolved.dict_view();
    const PdfObject* as = annot.get("AS");
    const PdfObject state = as != nullptr ? resolve_indirect_reference(doc, *as) : PdfObject();
    const std::string* name = state.as_name();
    // With /N holding /Yes and /Off and an /AS of /Yes, the /Yes entry is chosen. A missing /AS,
    // or one naming no entry, means no appearance.
    const PdfObject* chosen = states != nullptr && name != nullptr ? states->get(*name) : nullptr;
    if (chosen == nullptr) return std::nullopt;
    entry = *chosen;
    resolved = resolve_indirect_reference(doc, entry);
  }
  if (resolved.as_stream() == nullptr) return std::nullopt;
  return entry;
}

// The appearance's box, through its /Matrix, fitted onto /Rect: the matrix
// from the form's space after /Matrix to the page's.
std::optional<Matrix> appearance_fit(PdfDocument& doc, const PdfDictionary& form, const std::array<double, 4>& rect) {
  auto bbox = lookup_named_resource(form, doc, "BBox");
  if (!bbox || bbox->as_array() == nullptr || bbox->as_array()->size() != 4) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = resolve_indirect_reference(doc, (*bbox->as_array())[i]).number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  const Matrix m = rendering_detail::read_form_matrix(doc, form);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  // All four corners go through the matrix, since a rotation can make any of them the outermost;
  // two opposite corners would not give the bounds.
  for (const auto& [x, y] : {std::pair{v[0], v[1]}, {v[2], v[1]}, {v[2], v[3]}, {v[0], v[3]}}) {
    const double tx = m.a * x + m.c * y + m.e, ty = m.b * x + m.d * y + m.f;
    x0 = std::min(x0, tx), x1 = std::max(x1, tx), y0 = std::min(y0, ty), y1 = std::max(y1, ty);
  }
  const double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
  const double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
  // Written as negations so that NaN is refused as well. An empty box would otherwise divide by
  // zero in the scale below.
  if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return std::nullopt;
  // For a box of 0 0 10 20 with no matrix and a rectangle of 100 200 120 220, sx is 2, sy is 1 and
  // the offsets are 100 and 200.
  const double sx = (rx1 - rx0) / (x1 - x0), sy = (ry1 - ry0) / (y1 - y0);
  return Matrix{static_cast<float>(sx), 0, 0, static_cast<float>(sy), static_cast<float>(rx0 - x0 * sx),
                static_cast<float>(ry0 - y0 * sy)};
}

// Each annotation's normal appearance, in /Annots order, as a Form drawn
// into its rectangle; hidden ones (flags Hidden, NoView) and those without
// an appearance stream are passed over, and an /OC entry hides as marked
// content does.
void paint_annotations(PageRenderer& renderer, Pixmap& pixmap, const Matrix& base, PdfDocument& doc,
                       std::uint64_t page_index, const PdfDictionary& page) {
  const PdfObject* entry = page.get("Annots");
  if (entry == nullptr) return;
  const PdfObject list = resolve_indirect_reference(doc, *entry);
  const PdfArray* annots = list.as_array();
  if (annots == nullptr) return;
  constexpr std::uint32_t kHidden = 2, kNoView = 32;
  for (const PdfObject& item : *annots) {
    const ObjectRef* ref = item.as_reference();
    // Entries written directly into the array are passed over, because read_annotation needs an
    // object number and generation.
    if (ref == nullptr) continue;
    auto annot = read_annotation(doc, ref->id, ref->generation);
    if (!annot.ok() || !annot->rect || (annot->flags & (kHidden | kNoView)) != 0) continue;
    auto appearance = normal_appearance(doc, annot->dictionary);
    if (!appearance) continue;
    const PdfObject form = resolve_indirect_reference(doc, *appearance);
    if (form.dict_view() == nullptr) continue;
    auto fit = appearance_fit(doc, *form.dict_view(), *annot->rect);
    if (!fit) continue;
    PdfDictionary xobjects;
    // The appearance is drawn by a small content stream made up for it, with resources that hold
    // just this one form, so it takes the same path as a form drawn by the page.
    xobjects.set("Ap", *appearance);
    PdfDictionary resources;
    resources.set("XObject", PdfObject::dictionary(std::move(xobjects)));
    // For the fit worked out in appearance_fit this reads q 2 0 0 1 100 200 cm /Ap Do Q.
    std::string content = fmt::format("q {} {} {} {} {} {} cm /Ap Do Q", fit->a, fit->b, fit->c, fit->d, fit->e, fit->f);
    if (const PdfObject* oc = annot->dictionary.get("OC")) {
      PdfDictionary properties;
      properties.set("Oc", *oc);
      resources.set("Properties", PdfObject::dictionary(std::move(properties)));
      // The marks go round the whole sequence, and Oc is resolved through the /Properties entry
      // added above.
      content = "/OC /Oc BDC " + content + " EMC";
    }
    const PdfStatus status = render_content_stream(renderer, pixmap, base, parse_content_stream(content), doc,
                                                   page_index, PdfObject::dictionary(std::move(resources)));
    // A failure is recorded and the loop goes on, so one bad annotation does not cost the page or
    // the annotations after it.
    if (!status.ok()) {
      renderer.reports.note_omission("annotation appearance");
      log_write(LogLevel::kWarn, kTarget,
                fmt::format("annotation {} {} R not drawn: {}", ref->id, ref->generation, format_pdf_error(status.error())));
    }
  }
}

}  // namespace

PdfResult<RenderedPage> render_page(PageRenderer& renderer, std::uint64_t page_index, PdfDocument& doc) {
  LogSpan span("pdf.render_page", kTarget, {{"page", page_index}, {"dpi", std::uint64_t{renderer.options.dpi}}});
  // One renderer can serve many pages, so per-page state is reset before anything below writes to
  // it.
  renderer.reset_page();

  // A page the tree counts but whose object cannot be read is drawn blank
  // at the default size, as other readers draw it, and flagged.
  bool unreadable = false;
  PdfObject page;
  RenderGeometry geometry;
  if (auto loaded = load_page(doc, page_index); loaded.ok()) {
    page = (*loaded)->object;
    geometry = render_geometry(**loaded);
  } else {
    auto count = count_pages(doc);
    // An index beyond the page count, or a count that cannot be had, returns the original load
    // error; just a page that is known to exist is drawn blank.
    if (!count.ok() || page_index >= *count) return std::move(loaded).error();
    log_write(LogLevel::kWarn, "nurvi_native_pdf::rendering",
              fmt::format("page {} cannot be read, drawn blank: {}", page_index, format_pdf_error(loaded.error())));
    page = PdfObject::dictionary(PdfDictionary());
    unreadable = true;
  }
  const PdfDictionary* page_dict = page.dict_view();
  if (page_dict == nullptr) return PdfError::invalid_object_type("Dictionary", page.type_name());
  // A quarter turn swaps the sides: a 612x792 page with a rotation of 90 is rendered 792 wide and
  // 612 high.
  const bool turned = geometry.rotate == 90 || geometry.rotate == 270;
  const double w_pt = turned ? geometry.media_box.height() : geometry.media_box.width();
  const double h_pt = turned ? geometry.media_box.width() : geometry.media_box.height();
  const RenderOptions& options = renderer.options;
  // A fixed scale overrides the dpi. User space has 72 units to the inch, so 144 dpi gives a scale
  // of 2.
  const double scale = options.fixed_scale ? double{*options.fixed_scale} : options.dpi / 72.0;
  if (!std::isfinite(scale) || scale <= 0) return PdfError::invalid_pdf("render scale must be positive");
  NURVI_PDF_ASSIGN_OR_RETURN(std::uint32_t width, pixel_extent(w_pt, options, scale));
  NURVI_PDF_ASSIGN_OR_RETURN(std::uint32_t height, pixel_extent(h_pt, options, scale));
  // Each side has already passed its own limit, but the product can still be too large; it is
  // computed in 64 bits because two 32-bit sides could overflow 32.
  if (std::uint64_t{width} * height > kMaxPixmapArea) {
    return PdfError::invalid_pdf(fmt::format("page of {}x{} pixels exceeds the renderer's limit of {} pixels", width,
                                             height, kMaxPixmapArea));
  }

  renderer.hidden_layers = hidden_layers(doc, options.extra_hidden_layers);
  // The record starts without ink planes. They are allocated further down, once the content is
  // known to need them.
  renderer.surface = SurfaceRecord{width, height, {}, {}, {}};

  NURVI_PDF_ASSIGN_OR_RETURN(Pixmap pixmap, Pixmap::create(width, height));
  if (const auto& bg = options.background) {
    const bool valid = std::all_of(bg->begin(), bg->end(), [](float v) { return std::isfinite(v) && v >= 0 && v <= 1; });
    // A background with any component outside 0..1 is ignored as a whole rather than clamped, and
    // the pixmap stays as it was created.
    if (valid) pixmap.fill((*bg)[0], (*bg)[1], (*bg)[2], (*bg)[3]);
  }

  const PdfObject* resources_entry = page_dict->get("Resources");
  const PdfObject resources = resources_entry != nullptr ? resolve_indirect_reference(doc, *resources_entry) : PdfObject();
  if (auto loaded = load_render_resources(renderer, doc, resources); !loaded.ok()) {
    // Unreadable resources do not fail the page: the omission is noted for the result and the
    // content still runs.
    renderer.reports.note_omission("page resources");
    log_write(LogLevel::kWarn, kTarget, fmt::format("page resources unreadable: {}", format_pdf_error(loaded.error())));
  }
  // A page whose content cannot be decoded renders blank, with a warning.
  std::shared_ptr<const std::string> content = std::make_shared<const std::string>();
  if (!unreadable) {
    if (auto bytes = page_content_bytes(doc, page_index); bytes.ok()) {
      content = std::move(*bytes);
    } else {
      log_write(LogLevel::kWarn, "nurvi_native_pdf::rendering",
                fmt::format("skipping undecodable content stream: {}", format_pdf_error(bytes.error())));
      // The same flag covers an unreadable page object and undecodable content; either way the
      // caller sees it as content_not_decoded.
      unreadable = true;
    }
  }
  const std::vector<Operator> ops = parse_content_stream(*content);
  std::size_t scanned_forms = 0;
  // The planes have to exist before the content runs, because the press code checks for a canvas
  // at each paint and skips the ink bookkeeping without one. Pages that need no ink space are
  // spared four bytes a pixel plus one for each spot ink.
  if (content_needs_ink(doc, resources, *content, 0, scanned_forms)) {
    renderer.surface->cmyk_canvas.assign(std::size_t{width} * height * 4, 0);
    renderer.surface->spot_ink_names = page_spot_inks(doc, resources, *content, page_index);
    // The names have to be gathered first, as their number sets the size. Starting the product
    // with size() keeps the multiplication in size_t.
    renderer.surface->spot_lanes.assign(renderer.surface->spot_ink_names.size() * width * height, 0);
  }
  const Matrix base = base_transform(geometry.media_box, scale, geometry.rotate);
  // Unlike unreadable resources or content, an error from the run itself fails the whole page and
  // no image is returned.
  NURVI_PDF_TRY(render_content_stream(renderer, pixmap, base, ops, doc, page_index, resources));
  // Annotations come after the page content so that they lie on top of it.
  if (options.annotations) paint_annotations(renderer, pixmap, base, doc, page_index, *page_dict);

  RenderedPage out;
  out.content_not_decoded = unreadable;
  // Read after the annotations are painted, so that appearances which could not be drawn are
  // included.
  out.omissions = renderer.reports.omissions();
  out.width = width;
  out.height = height;
  out.format = options.format;
  // PNG and raw RGBA carry straight alpha, while JPEG is flattened onto white. An encoder error is
  // returned in place of the page.
  switch (options.format) {
    case RenderFormat::kPng: {
      NURVI_PDF_ASSIGN_OR_RETURN(out.bytes, encode_png_page(pixmap));
      break;
    }
    case RenderFormat::kJpeg: {
      NURVI_PDF_ASSIGN_OR_RETURN(out.bytes, encode_jpeg_page(pixmap, options.jpeg_quality));
      break;
    }
    case RenderFormat::kRgba: out.bytes = straight_rgba(pixmap); break;
  }
  return out;
}

}  // namespace vostrel::pdf
