// The rendering interpreter: walks a content stream's operators, keeps the
// render-state and clip stacks and hands paths, images and forms to the
// painters.
#include "interpreter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pdf_engine/color_resolve.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/paint_pass.h"
#include "pdf_engine/painters.h"
#include "pdf_engine/paths.h"
#include "pdf_engine/render_values.h"
#include "pdf_engine/shading.h"
#include "pdf_engine/soft_mask.h"
#include "pdf_engine/spot_inks.h"
#include "pdf_engine/text_painting.h"

namespace vostrel::pdf {

namespace rendering_detail {

namespace {

constexpr const char* kTarget = "nurvi_native_pdf::rendering";

// One entry of the q/Q stack. State and clip are kept together so that a restore brings back both
// at once.
struct Level {
  GraphicsState state;
  ClipEntry clip;
};

// The resources of the run being interpreted, with their sub-dictionaries
// looked up once.
struct RunResources {
  // Held by reference, so the caller's resources object has to outlive the run. Nested forms and
  // glyphs without resources of their own are given this same object.
  const PdfObject& dict_object;
  const PdfDictionary* dict = nullptr;
  std::optional<PdfObject> ext_gstates;
  std::optional<PdfObject> properties;
  std::optional<PdfObject> xobjects;
};

// Null stands both for an absent entry and for one that is no dictionary; callers treat the two
// alike, as a name that is not found.
const PdfDictionary* sub_dict(const std::optional<PdfObject>& o) { return o ? o->dict_view() : nullptr; }

// Besides the plain name, a named colour space counts when its value is Pattern or an array that
// starts with it, as in [/Pattern /DeviceRGB].
bool is_pattern_space(const PageRenderer& renderer, const std::string& name) {
  if (name == "Pattern") return true;
  auto it = renderer.color_spaces.find(name);
  if (it == renderer.color_spaces.end()) return false;
  if (it->second.is_name("Pattern")) return true;
  const PdfArray* a = it->second.as_array();
  return a != nullptr && !a->empty() && (*a)[0].is_name("Pattern");
}

// Runs one content stream. Type 3 glyphs and forms without a group get an interpreter of their
// own, so their state stack, path and marked-content flags cannot leak out, while the renderer and
// the RunContext with its caps are shared. Paints follow one order: settle the clip, resolve
// colours, take snapshots, draw, then post_paint. A non-ok status ends the run; most faults in a
// single object are skipped instead.
class Interpreter {
 public:
  Interpreter(PageRenderer& renderer, Pixmap& target, const Matrix& base, PdfDocument& doc, std::uint64_t page_index,
              const PdfObject& resources, const GraphicsState& initial, const ClipEntry& clip, RunContext& context)
      : renderer_(renderer),
        target_(target),
        base_(base),
        doc_(doc),
        page_index_(page_index),
        res_{resources, nullptr, std::nullopt, std::nullopt, std::nullopt},
        context_(context) {
    // This base level stays for the whole run, as Q pops only when more than one level is left.
    // That is why state() and clip() can use back() without a check.
    levels_.push_back({initial, clip});
    res_.dict = resources.dict_view();
    // Without a dictionary the three lookups stay empty, and names from them are simply not found.
    // XObject names still have the renderer's own map to fall back on.
    if (res_.dict != nullptr) {
      res_.ext_gstates = lookup_named_resource(*res_.dict, doc, "ExtGState");
      res_.properties = lookup_named_resource(*res_.dict, doc, "Properties");
      res_.xobjects = lookup_named_resource(*res_.dict, doc, "XObject");
    }
  }

  // Stops at the first step that fails. A path left open or a q without its Q at the end of the
  // stream is dropped with the interpreter.
  PdfStatus run(const std::vector<Operator>& ops) {
    for (const Operator& op : ops) {
      NURVI_PDF_TRY(step(op));
    }
    return {};
  }

 private:
  // The reference points into levels_, so it must not be held across a save or restore: a push may
  // move the vector's storage and a pop destroys the entry.
  GraphicsState& state() { return levels_.back().state; }
  ClipEntry& clip() { return levels_.back().clip; }
  const Mask* clip_mask() { return clip().mask.get(); }
  bool hidden() const { return hidden_depth_ > 0; }
  // User space to device pixels: the CTM is applied first, then the base matrix. It is worked out
  // on each call because cm, q and Q change the CTM.
  Matrix device() { return Matrix::multiply(state().ctm, base_); }

  PdfStatus step(const Operator& op) {
    using K = OperatorKind;
    switch (op.kind()) {
      case K::kSaveState:
        // Past the depth cap a save is only counted, which bounds the memory a stream of endless q
        // operators can take. State changes after such a save act on the top level and are not
        // undone by its Q.
        if (levels_.size() < kMaxGraphicsStateDepth) {
          Level copy = levels_.back();
          levels_.push_back(std::move(copy));
        } else {
          ++uncopied_saves_;
        }
        return {};
      case K::kRestoreState:
        // Counted saves are the innermost ones, so they are used up first. After three of them,
        // three Q operators pass before a real level is popped; otherwise later restores would
        // pair with the wrong save.
        if (uncopied_saves_ > 0) {
          --uncopied_saves_;
        } else if (levels_.size() > 1) {
          // An unmatched Q at the base level does nothing, which keeps levels_ from becoming
          // empty.
          levels_.pop_back();
        }
        return {};
      case K::kConcatMatrix:
        // The new matrix goes on the left, so it acts before the existing CTM. After a scale by 2,
        // a translation by (10, 0) moves things by 20 in the outer space.
        state().ctm = Matrix::multiply(op.get<op::ConcatMatrix>()->m, state().ctm);
        return {};
      // ---- path construction ----
      case K::kMoveTo: {
        const auto* p = op.get<op::MoveTo>();
        path_.move_to(p->x, p->y);
        return {};
      }
      case K::kLineTo: {
        const auto* p = op.get<op::LineTo>();
        // A segment with no current point has nowhere to start from and is dropped; the curve
        // operators below do the same.
        if (path_.current_point()) path_.line_to(p->x, p->y);
        return {};
      }
      case K::kCurveTo: {
        const auto* c = op.get<op::CurveTo>();
        if (path_.current_point()) path_.cubic_to(c->x1, c->y1, c->x2, c->y2, c->x3, c->y3);
        return {};
      }
      case K::kCurveToV: {
        const auto* c = op.get<op::CurveToV>();
        // The v form has no first control point of its own, so the current point takes that place.
        if (auto cp = path_.current_point()) path_.cubic_to(cp->x, cp->y, c->v0, c->v1, c->v2, c->v3);
        return {};
      }
      case K::kCurveToY: {
        const auto* c = op.get<op::CurveToY>();
        // The y form uses its end point as the second control point as well, hence v2 and v3
        // twice.
        if (path_.current_point()) path_.cubic_to(c->v0, c->v1, c->v2, c->v3, c->v2, c->v3);
        return {};
      }
      case K::kClosePath:
        path_.close();
        return {};
      // The corners are built by plain addition, so a negative width or height just draws the
      // rectangle the other way round. It replaces no earlier subpath; it is added to the path.
      case K::kRectangle: {
        const auto* r = op.get<op::Rectangle>();
        path_.move_to(r->v0, r->v1);
        path_.line_to(r->v0 + r->v2, r->v1);
        path_.line_to(r->v0 + r->v2, r->v1 + r->v3);
        path_.line_to(r->v0, r->v1 + r->v3);
        path_.close();
        return {};
      }
      case K::kClip:
      case K::kClipEvenOdd:
        // W only records the clip with its rule, and the clip narrows at the next operator that
        // applies it. The path copied here is refreshed by take_clip_path when more segments
        // follow. Hidden content records nothing.
        if (!hidden()) {
          pending_clip_ = PendingClip{path_, op.kind() == K::kClip ? FillRule::kNonZero : FillRule::kEvenOdd};
        }
        return {};
      // ---- painting ----
      case K::kStroke: return paint(false, true, FillRule::kNonZero, false, true);
      case K::kCloseStroke: return paint(false, true, FillRule::kNonZero, true, true);
      case K::kFill: return paint(true, false, FillRule::kNonZero, false, true);
      case K::kFillEvenOdd: return paint(true, false, FillRule::kEvenOdd, false, false);
      case K::kFillStroke: return paint(true, true, FillRule::kNonZero, false, false);
      case K::kFillStrokeEvenOdd: return paint(true, true, FillRule::kEvenOdd, false, false);
      case K::kCloseFillStroke: return paint(true, true, FillRule::kNonZero, true, false);
      case K::kCloseFillStrokeEvenOdd: return paint(true, true, FillRule::kEvenOdd, true, false);
      case K::kEndPath:
        // The n operator paints nothing but is where a recorded clip usually takes effect.
        if (hidden()) {
          // A W seen just before the content became hidden would otherwise wait and clip some
          // later, visible path.
          pending_clip_.reset();
        } else {
          take_clip_path();
          // take_clip_path has to come first, since the clip must be built from the finished path
          // and not from what was there at W.
          apply_pending_clip(pending_clip_, clip(), target_.width(), target_.height(), base_, state());
        }
        path_.clear();
        return {};
      // ---- line parameters ----
      case K::kSetLineWidth: state().line_width = op.get<op::SetLineWidth>()->value; return {};
      case K::kSetLineCap: state().line_cap = op.get<op::SetLineCap>()->value; return {};
      case K::kSetLineJoin: state().line_join = op.get<op::SetLineJoin>()->value; return {};
      case K::kSetMiterLimit: state().miter_limit = op.get<op::SetMiterLimit>()->value; return {};
      case K::kSetDash: {
        const auto* d = op.get<op::SetDash>();
        state().dash_pattern = DashPattern{d->array, d->phase};
        return {};
      }
      case K::kSetRenderingIntent: state().rendering_intent = op.get<op::SetRenderingIntent>()->name; return {};
      case K::kSetFlatness: state().flatness = op.get<op::SetFlatness>()->value; return {};
      case K::kSetGraphicsStateParams: set_ext_gstate(op.get<op::SetGraphicsStateParams>()->name); return {};
      // ---- colour ----
      case K::kSetFillGray: set_device_colour(true, "DeviceGray", {op.get<op::SetFillGray>()->value}); return {};
      case K::kSetStrokeGray: set_device_colour(false, "DeviceGray", {op.get<op::SetStrokeGray>()->value}); return {};
      case K::kSetFillRgb: {
        const auto* c = op.get<op::SetFillRgb>();
        set_device_colour(true, "DeviceRGB", {c->r, c->g, c->b});
        return {};
      }
      case K::kSetStrokeRgb: {
        const auto* c = op.get<op::SetStrokeRgb>();
        set_device_colour(false, "DeviceRGB", {c->r, c->g, c->b});
        return {};
      }
      case K::kSetFillCmyk: {
        const auto* c = op.get<op::SetFillCmyk>();
        set_device_colour(true, "DeviceCMYK", {c->v0, c->v1, c->v2, c->v3});
        return {};
      }
      case K::kSetStrokeCmyk: {
        const auto* c = op.get<op::SetStrokeCmyk>();
        set_device_colour(false, "DeviceCMYK", {c->v0, c->v1, c->v2, c->v3});
        return {};
      }
      case K::kSetFillColorSpace: set_colour_space(true, op.get<op::SetFillColorSpace>()->name); return {};
      case K::kSetStrokeColorSpace: set_colour_space(false, op.get<op::SetStrokeColorSpace>()->name); return {};
      case K::kSetFillColor: set_components(true, op.get<op::SetFillColor>()->components, std::nullopt); return {};
      case K::kSetStrokeColor:
        set_components(false, op.get<op::SetStrokeColor>()->components, std::nullopt);
        return {};
      case K::kSetFillColorN: {
        const auto* c = op.get<op::SetFillColorN>();
        set_components(true, c->components, c->pattern);
        return {};
      }
      case K::kSetStrokeColorN: {
        const auto* c = op.get<op::SetStrokeColorN>();
        set_components(false, c->components, c->pattern);
        return {};
      }
      // ---- text ----
      case K::kBeginText:
        // Both matrices start afresh for each text object. Font, size and spacing are not reset
        // here and carry over from earlier text.
        state().text_matrix = Matrix::identity();
        state().text_line_matrix = Matrix::identity();
        return {};
      case K::kEndText:
        // Strings shown in clipping modes are gathered during the text object and narrow the clip
        // only here, so they do not clip one another.
        apply_text_clip();
        return {};
      case K::kSetFont: {
        const auto* f = op.get<op::SetFont>();
        state().font_name = f->font_name;
        state().font_size = f->size;
        auto it = renderer_.fonts.find(f->font_name);
        // The writing direction is fixed when the font is set, from the font map in force at that
        // moment. A name that is not in the map counts as horizontal.
        state().vertical = it != renderer_.fonts.end() && it->second->writing_mode == 1;
        return {};
      }
      case K::kSetCharSpacing: state().char_spacing = op.get<op::SetCharSpacing>()->value; return {};
      case K::kSetWordSpacing: state().word_spacing = op.get<op::SetWordSpacing>()->value; return {};
      case K::kSetHorizontalScaling: state().horizontal_scaling = op.get<op::SetHorizontalScaling>()->value; return {};
      case K::kSetLeading: state().leading = op.get<op::SetLeading>()->value; return {};
      case K::kSetTextRise: state().text_rise = op.get<op::SetTextRise>()->value; return {};
      case K::kSetRenderMode: state().render_mode = op.get<op::SetRenderMode>()->value; return {};
      case K::kSetTextMatrix:
        state().text_matrix = op.get<op::SetTextMatrix>()->m;
        // The line matrix has to follow, as the next Td or T* is measured from the start of the
        // line and not from the pen.
        state().text_line_matrix = state().text_matrix;
        return {};
      case K::kMoveText: {
        const auto* t = op.get<op::MoveText>();
        move_text(t->x, t->y);
        return {};
      }
      case K::kMoveTextSetLeading: {
        const auto* t = op.get<op::MoveTextSetLeading>();
        // The leading is the negated vertical step, so a later T* repeats the move: 0 -14 TD sets
        // it to 14, and T* then goes down by 14 again.
        state().leading = -t->y;
        move_text(t->x, t->y);
        return {};
      }
      case K::kNextLine:
        // Moves from the start of the line by the leading; a positive leading goes down the page
        // because y points up.
        move_text(0, -state().leading);
        return {};
      case K::kNextLineShowText:
        move_text(0, -state().leading);
        return show_string(op.get<op::NextLineShowText>()->text);
      case K::kNextLineShowTextSpaced: {
        const auto* t = op.get<op::NextLineShowTextSpaced>();
        // The two spacings are stored in the state, so they stay in force for later strings too.
        state().word_spacing = t->word_spacing;
        state().char_spacing = t->char_spacing;
        move_text(0, -state().leading);
        return show_string(t->text);
      }
      case K::kShowText: return show_string(op.get<op::ShowText>()->text);
      case K::kShowTextArray:
        for (const TextArrayElement& e : op.get<op::ShowTextArray>()->elements) {
          if (e.kind == TextArrayElement::Kind::kText) {
            NURVI_PDF_TRY(show_string(e.text));
          } else {
            // Adjustments are thousandths of the font size and are subtracted. An entry of 120 at
            // size 10 moves the pen back by 1.2, or by 0.6 with 50 percent horizontal scaling.
            // Vertical text takes the shift unscaled.
            const float shift = -e.adjustment / 1000.0f * state().font_size;
            advance_text(state().vertical ? shift : shift * state().horizontal_scaling / 100.0f);
          }
        }
        return {};
      // ---- XObjects, images, shadings ----
      case K::kPaintXObject: return paint_xobject(op.get<op::PaintXObject>()->name);
      case K::kInlineImage: paint_inline_image(*op.get<op::InlineImage>()); return {};
      case K::kPaintShading: return paint_shading_operator(op.get<op::PaintShading>()->name);
      // ---- marked content ----
      case K::kBeginMarkedContent:
        // A plain section cannot hide anything but still pushes a flag, so that its EMC does not
        // close an outer section.
        marked_.push_back(false);
        return {};
      case K::kBeginMarkedContentProps: {
        const auto* m = op.get<op::BeginMarkedContentProps>();
        // Only the OC tag can hide content; properties under other tags are not looked at.
        const bool hide = m->tag == "OC" && optional_content_hidden(m->properties);
        marked_.push_back(hide);
        if (hide) ++hidden_depth_;
        return {};
      }
      case K::kEndMarkedContent:
        if (!marked_.empty()) {
          // The counter falls only when a section that raised it ends. Inside two nested hidden
          // sections it is 2, and content shows again only after both are closed. A stray EMC is
          // ignored.
          if (marked_.back()) --hidden_depth_;
          marked_.pop_back();
        }
        return {};
      case K::kOther:
        // d1 makes the glyph a stencil of the colour it is shown in.
        if (glyph_procedure_ && op.get<op::Other>()->op == "d1") colour_locked_ = true;
        return {};
    }
    return {};
  }

  // Paints one string (outside hidden content) and moves the text matrix by
  // its advance. Glyph faults degrade inside the painter; only the
  // post-paint pass (a soft mask that cannot be built) stops the stream.
  PdfStatus show_string(const std::string& bytes) {
    float advance = 0;
    auto it = state().font_name ? renderer_.fonts.find(*state().font_name) : renderer_.fonts.end();
    const PdfFont* font = it != renderer_.fonts.end() ? it->second.get() : nullptr;
    if (font != nullptr) {
      auto t3 = renderer_.type3_fonts.find(font);
      // Type 3 strings branch off before the test for hidden content because show_type3 makes that
      // test itself, glyph by glyph, and still moves the pen.
      if (t3 != renderer_.type3_fonts.end()) return show_type3(bytes, *font, t3->second);
    }
    if (hidden()) {
      // Hidden text is measured but not drawn, so that visible text after it in the same line
      // keeps its place.
      advance = text_advance(bytes, state(), font);
    } else {
      // Stroke-only modes paint the glyph shapes in the stroke colour.
      const bool stroke_only = state().render_mode == 1 || state().render_mode == 5;
      // The last argument picks the side to resolve, 0 for the fill and 1 for the stroke. An empty
      // result means that the current state can be used as it is.
      std::optional<GraphicsState> resolved =
          state_with_resolved_colors(renderer_, doc_, state(), stroke_only ? 1 : 0);
      // A copy, so the stroke colour can be put in the fill fields for this paint alone. From here
      // on stroke-only text is handled as a fill, which is why the snapshots and post_paint below
      // ask for the fill side.
      GraphicsState paint_state = resolved ? *resolved : state();
      if (stroke_only) {
        paint_state.fill_rgb = paint_state.stroke_rgb;
        paint_state.fill_alpha = paint_state.stroke_alpha;
      }
      if (!stroke_only && fills_with_pattern(paint_state)) {
        NURVI_PDF_ASSIGN_OR_RETURN(const std::optional<float> shown, show_pattern_text(bytes, paint_state, font));
        // An empty result means the pattern could not be drawn, and control falls through to the
        // plain paint. A value is the advance of a string that is already dealt with.
        if (shown) {
          advance_text(*shown);
          if (state().render_mode >= 4) add_text_clip(bytes);
          return {};
        }
      }
      const std::optional<DeviceBox> reach =
          wants_copies(paint_state) ? text_reach(bytes, paint_state, font) : std::nullopt;
      // Has to come before show_text, as the snapshots hold what the target looked like before the
      // glyphs were drawn.
      PaintSnapshots snapshots =
          take_paint_snapshots(renderer_, target_, paint_state, PaintSide::kFill, doc_, reach);
      auto shown = show_text(renderer_, target_, bytes, device(), paint_state, std::nullopt, clip_mask(),
                             renderer_.fonts);
      // If the painter fails, the advance is measured instead, so that the strings after it do not
      // slide over the gap.
      advance = shown.ok() ? *shown : text_advance(bytes, state(), font);
      NURVI_PDF_TRY(post_paint(std::move(snapshots), std::nullopt, paint_state, PaintSide::kFill, true));
      // Modes 4 to 7 add the string to the clip. The ones that also fill or stroke have painted it
      // above by now.
      if (state().render_mode >= 4) add_text_clip(bytes);
    }
    advance_text(advance);
    return {};
  }

  // ---- Type 3 glyphs ----

  // The page's resource maps with a Type 3 font's own resources laid over
  // them, swapped into the renderer for the glyph runs.
  struct ResourceMaps {
    std::map<std::string, std::shared_ptr<const PdfFont>> fonts;
    std::map<std::string, PdfObject> color_spaces;
    std::map<std::string, PdfObject> xobjects;
  };
  // Swapping is its own inverse, so calls come in pairs around the work that needs the other maps.
  // A missing second call would leave the page running on the font's resources.
  void swap_maps(ResourceMaps& m) {
    std::swap(renderer_.fonts, m.fonts);
    std::swap(renderer_.color_spaces, m.color_spaces);
    std::swap(renderer_.xobjects, m.xobjects);
  }

  // The font's /FontMatrix; the usual thousandth when it is not six finite
  // numbers or does not invert.
  Matrix type3_font_matrix(const PdfDictionary& font) {
    const Matrix usual{0.001f, 0, 0, 0.001f, 0, 0};
    auto m = lookup_named_resource(font, doc_, "FontMatrix");
    // All six entries have to be good; one bad entry discards the whole matrix, since a mixture
    // would distort the glyphs.
    if (!m || m->as_array() == nullptr || m->as_array()->size() != 6) return usual;
    float v[6];
    for (std::size_t i = 0; i < 6; ++i) {
      auto n = resolve_indirect_reference(doc_, (*m->as_array())[i]).number();
      if (!n || !std::isfinite(*n)) return usual;
      v[i] = static_cast<float>(*n);
    }
    // The products are formed in double so that very small entries, such as 1e-30, do not
    // underflow to zero and make an invertible matrix look singular.
    const double det = double{v[0]} * v[3] - double{v[1]} * v[2];
    if (!std::isfinite(det) || det == 0) return usual;
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }

  // The parsed procedure of a glyph name, parsed once a page; null when the
  // font has none or it cannot be read.
  std::shared_ptr<const std::vector<Operator>> glyph_procedure(Type3Glyphs& glyphs, const std::string& name) {
    auto hit = glyphs.procedures.find(name);
    // The hit may be null, which records that an earlier attempt found nothing.
    if (hit != glyphs.procedures.end()) return hit->second;
    std::shared_ptr<const std::vector<Operator>> out;
    const PdfDictionary* font = glyphs.dict.dict_view();
    auto procs = font != nullptr ? lookup_named_resource(*font, doc_, "CharProcs") : std::nullopt;
    const PdfObject* entry = procs && procs->dict_view() != nullptr ? procs->dict_view()->get(name) : nullptr;
    if (entry != nullptr) {
      PdfResult<std::string> bytes = std::string();
      // The procedure may be a reference, as usual, or a stream held in the dictionary. Anything
      // else is turned into an error so that it is logged in the same way as a failed decode.
      if (const ObjectRef* r = entry->as_reference()) {
        bytes = decode_stream(doc_, *r);
      } else if (entry->as_stream() != nullptr) {
        bytes = decode_stream_data(*entry, nullptr, 0, 0);
      } else {
        bytes = PdfError::invalid_object_type("Stream", entry->type_name());
      }
      if (bytes.ok()) {
        out = std::make_shared<const std::vector<Operator>>(parse_content_stream(*bytes));
      } else if (log_enabled(LogLevel::kDebug, kTarget)) {
        log_write(LogLevel::kDebug, kTarget,
                  fmt::format("Type 3 glyph '{}' unreadable: {}", name, format_pdf_error(bytes.error())));
      }
    }
    // Failures are stored as null as well, so an unreadable glyph is decoded and logged once and
    // not each time it is shown.
    glyphs.procedures.emplace(name, out);
    return out;
  }

  // Shows a Type 3 string glyph by glyph: each procedure runs in glyph
  // space (the FontMatrix, then the text matrix), from the current state;
  // a code without a procedure is drawn from the stand-in face. The text
  // matrix moves by each glyph's /Widths advance, drawn or not. The
  // clipping modes paint as their filling ones but add nothing to the clip.
  PdfStatus show_type3(const std::string& bytes, const PdfFont& font, Type3Glyphs& glyphs) {
    const PdfDictionary& dict = *glyphs.dict.dict_view();
    const Matrix font_matrix = type3_font_matrix(dict);
    // Modes 3 and 7 draw nothing, so they are treated like hidden content: the loop still runs,
    // but only to move the pen.
    const bool invisible = hidden() || state().render_mode == 3 || state().render_mode == 7;
    std::optional<GraphicsState> resolved = state_with_resolved_colors(renderer_, doc_, state(), 0);
    // Copied because state() changes as the pen moves, while every glyph of the string should
    // start from the same paint settings.
    const GraphicsState paint_state = resolved ? *resolved : state();

    std::optional<PdfObject> own_resources;
    // The font's resources are looked up only when something will be drawn. A font without usable
    // ones runs its glyphs with the resources of the current stream.
    if (const PdfObject* own = invisible ? nullptr : dict.get("Resources")) {
      auto r = resolve_object(doc_, *own);
      if (r.ok() && r->dict_view() != nullptr) own_resources = std::move(r).value();
    }
    const PdfObject& glyph_resources = own_resources ? *own_resources : res_.dict_object;
    std::optional<ResourceMaps> glyph_maps;
    if (own_resources) {
      // Starts from copies of the page's maps. After the swap the copies are in the renderer, the
      // font's resources are loaded over them, and the second swap puts the originals back. The
      // page's maps stay as they were, and run_glyph brings the merged set in for each glyph.
      glyph_maps = ResourceMaps{renderer_.fonts, renderer_.color_spaces, renderer_.xobjects};
      swap_maps(*glyph_maps);
      (void)load_render_resources(renderer_, doc_, *own_resources);
      swap_maps(*glyph_maps);
    }

    std::size_t offset = 0;
    for (const CodeAndLength& c : decode_char_codes(font, bytes)) {
      const std::string code_bytes = bytes.substr(offset, c.length);
      offset += c.length;
      if (!invisible) {
        auto name = font.differences.find(static_cast<std::uint8_t>(c.code));
        // The lookup uses the low byte only, so the range test is needed: code 0x141 would
        // otherwise pick up the glyph name of 0x41.
        auto proc = c.code <= 0xFF && name != font.differences.end() ? glyph_procedure(glyphs, name->second) : nullptr;
        if (proc) {
          NURVI_PDF_TRY(run_glyph(*proc, font_matrix, paint_state, glyph_resources, glyph_maps));
        } else {
          GraphicsState at = paint_state;
          at.text_matrix = state().text_matrix;
          (void)show_text(renderer_, target_, code_bytes, device(), at, std::nullopt, clip_mask(), renderer_.fonts);
        }
      }
      const GraphicsState& s = state();
      const float th = s.horizontal_scaling / 100.0f;
      // With a width of 500, size 12 and a matrix scale of 0.001, w is 6. Character spacing of 1
      // and 50 percent scaling then move the pen by (6 + 1) * 0.5 = 3.5.
      const float w = type3_width(font, c.code) * s.font_size * font.font_matrix_scale;
      // Word spacing belongs to the single-byte code 32 only; a longer code with the same value
      // does not get it.
      const bool word = c.code == 32 && c.length == 1;
      advance_text((w + s.char_spacing + (word ? s.word_spacing : 0.0f)) * th);
    }
    return {};
  }

  // A code outside /Widths moves the pen by nothing: a Type 3 font has no
  // program whose advances could stand in, and the text road's default
  // width would spread its strings.
  static float type3_width(const PdfFont& font, std::uint32_t code) {
    if (!font.widths || !font.first_char) return 0;
    // Taken in signed 64 bits so that a code below first_char gives a negative index and not a
    // huge one.
    const std::int64_t index = std::int64_t{code} - *font.first_char;
    if (index < 0 || static_cast<std::uint64_t>(index) >= font.widths->size()) return 0;
    const float w = (*font.widths)[static_cast<std::size_t>(index)];
    // A width that is not finite would spoil the text matrix for the rest of the text object, so
    // it counts as 0.
    return std::isfinite(w) ? w : 0;
  }

  PdfStatus run_glyph(const std::vector<Operator>& ops, const Matrix& font_matrix, const GraphicsState& paint_state,
                      const PdfObject& resources, std::optional<ResourceMaps>& maps) {
    // The nesting cap ends procedures that show text in their own font, and the page cap bounds
    // the total work. A glyph past either is left out, with success returned, so the string goes
    // on and the pen still moves.
    if (context_.glyph_depth >= kMaxType3GlyphNesting || context_.glyph_runs >= kMaxType3GlyphRunsPerPage) {
      renderer_.reports.note_omission("Type 3 glyphs past the nesting or per-page cap");
      // The flag is in the shared context, so the warning is logged once for all nested runs,
      // while the omission is reported each time.
      if (!context_.glyph_cap_warned) {
        context_.glyph_cap_warned = true;
        log_write(LogLevel::kWarn, kTarget,
                  fmt::format("Type 3 glyphs past {} nested levels or {} per page are not drawn",
                              kMaxType3GlyphNesting, kMaxType3GlyphRunsPerPage));
      }
      return {};
    }
    ++context_.glyph_runs;
    const GraphicsState& s = state();
    const float fs = s.font_size;
    const float th = s.horizontal_scaling / 100.0f;
    // Applies size, horizontal scaling and rise between glyph space and the text matrix. At size
    // 12 and 100 percent, a glyph coordinate of 500 under a 0.001 matrix ends up at 6 text units.
    const Matrix text_space{fs * th, 0, 0, fs, 0, s.text_rise};
    // The order is fixed: FontMatrix, text parameters, text matrix, then CTM and base. The result
    // is the base matrix of the nested run, so the procedure's own cm operators work in glyph
    // space.
    const Matrix glyph_base =
        Matrix::multiply(Matrix::multiply(Matrix::multiply(font_matrix, text_space), s.text_matrix), device());
    GraphicsState initial = paint_state;
    // glyph_base already contains the CTM; leaving it in the state would apply it twice.
    initial.ctm = Matrix::identity();
    if (maps) swap_maps(*maps);
    ++context_.glyph_depth;
    // The clip is copied into the nested interpreter's base level, so a clip set by the procedure
    // ends with the glyph.
    Interpreter glyph(renderer_, target_, glyph_base, doc_, page_index_, resources, initial, clip(), context_);
    glyph.glyph_procedure_ = true;
    // The status is kept and not returned at once, because the depth and the maps have to be put
    // back after a failed run too.
    PdfStatus status = glyph.run(ops);
    --context_.glyph_depth;
    if (maps) swap_maps(*maps);
    return status;
  }

  // Text modes that fill, in a pattern space with a pattern chosen.
  bool fills_with_pattern(const GraphicsState& s) const {
    // These four modes are the ones that fill; stroke-only, invisible and clip-only text does not
    // go down the pattern road.
    const bool fills = s.render_mode == 0 || s.render_mode == 2 || s.render_mode == 4 || s.render_mode == 6;
    return fills && s.fill_pattern && is_pattern_space(renderer_, s.fill_color_space);
  }

  // The glyphs' coverage filled with the pattern: the advance, or none when
  // the pattern cannot be drawn and the plain paint stands in.
  PdfResult<std::optional<float>> show_pattern_text(const std::string& bytes, const GraphicsState& paint_state,
                                                    const PdfFont* font) {
    std::optional<Scratch> scratch = scratch_over(text_reach(bytes, paint_state, font));
    // Off the page there is nothing to fill, but the advance is still reported so that the caller
    // moves the pen and skips the plain paint.
    if (!scratch) return std::optional<float>{text_advance(bytes, state(), font)};  // nothing on the page
    if (scratch->pixels.width() == 0) return std::optional<float>{};
    // The glyphs are drawn only for their alpha, which serves as coverage. No clip is given here,
    // since fill_coverage_with_pattern multiplies it in; doing both would thin soft clip edges
    // twice.
    auto shown = show_text(renderer_, scratch->pixels, bytes, scratch->device(device()),
                           opaque_render_state(paint_state), std::nullopt, nullptr, renderer_.fonts);
    const float advance = shown.ok() ? *shown : text_advance(bytes, state(), font);
    NURVI_PDF_ASSIGN_OR_RETURN(const bool handled, fill_coverage_with_pattern(*scratch, paint_state));
    // So far the glyphs are only in the scratch pixmap and not on the page, so the caller can
    // still paint them plainly.
    if (!handled) return std::optional<float>{};
    return std::optional<float>{advance};
  }

  // A transparent pixmap over the part of the page a paint may reach, and
  // where it lies.
  struct Scratch {
    Pixmap pixels;
    std::uint32_t x = 0, y = 0;
    Matrix device(const Matrix& page) const {
      // Shifts page pixels so that the scratch's corner becomes its origin. With the scratch at
      // (100, 50), page point (130, 60) lands on (30, 10).
      return Matrix::multiply(page, Matrix{1, 0, 0, 1, -static_cast<float>(x), -static_cast<float>(y)});
    }
  };

  // None when the reach misses the page; a pixmap of width 0 when one
  // cannot be made.
  std::optional<Scratch> scratch_over(std::optional<DeviceBox> reach) {
    const auto page_w = static_cast<double>(target_.width());
    const auto page_h = static_cast<double>(target_.height());
    // No reach means that the whole page is taken. A reach from 10.4 to 20.2 becomes columns 9 up
    // to 22: one pixel is added on each side, then the edges are rounded outward and held to the
    // page.
    const DeviceBox b = reach.value_or(DeviceBox{0, 0, page_w, page_h});
    // A pixel more on each side for the smoothing of edges.
    const double x0 = std::floor(std::clamp(b.min_x - 1, 0.0, page_w));
    const double y0 = std::floor(std::clamp(b.min_y - 1, 0.0, page_h));
    const double x1 = std::ceil(std::clamp(b.max_x + 1, 0.0, page_w));
    const double y1 = std::ceil(std::clamp(b.max_y + 1, 0.0, page_h));
    // Clamping squeezes a box beyond the page to zero width or height, which ends here. The
    // negated form also stops a NaN edge before the integer casts below.
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    Scratch out;
    out.x = static_cast<std::uint32_t>(x0);
    out.y = static_cast<std::uint32_t>(y0);
    auto made = Pixmap::create(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
    if (made.ok()) out.pixels = std::move(made).value();
    return out;
  }

  // Fills what `painted` covers (its alpha inside the clip) with the fill
  // pattern. False when no pattern painter takes it.
  PdfResult<bool> fill_coverage_with_pattern(const Scratch& painted, const GraphicsState& paint_state) {
    // The coverage is as large as the page and not as the scratch, because it is handed to the
    // pattern painters in the place of a clip mask.
    auto made = Mask::create(target_.width(), target_.height());
    if (!made.ok()) return false;
    Mask coverage = std::move(made).value();
    const Mask* clip = clip_mask();
    // A clip mask of another size, or one that is not valid, cannot be read at page positions and
    // is left out.
    if (clip != nullptr && (clip->width != coverage.width || clip->height != coverage.height || !clip->valid()))
      clip = nullptr;
    const auto px = painted.pixels.bytes();
    const std::uint32_t w = painted.pixels.width();
    const std::uint32_t h = painted.pixels.height();
    for (std::uint32_t y = 0; y < h; ++y) {
      // Index of the page pixel under the scratch row's first pixel. With the scratch at (100, 50)
      // on a page 600 wide, row 0 starts at 50 * 600 + 100 = 30100.
      const std::size_t row = std::size_t{painted.y + y} * target_.width() + painted.x;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t a = px[(std::size_t{y} * w + x) * kBytesPerPixel + kChannelAlpha];
        coverage.bytes[row + x] =
            clip != nullptr ? multiply_coverage(a, clip->at(painted.x + x, painted.y + y)) : a;
      }
    }
    const auto x0 = static_cast<float>(painted.x);
    const auto y0 = static_cast<float>(painted.y);
    const auto x1 = static_cast<float>(painted.x + w);
    const auto y1 = static_cast<float>(painted.y + h);
    // The rectangle is already in device pixels, hence the identity matrix in the calls below. It
    // only bounds the work; the shape of the paint comes from the coverage.
    Path area;
    area.move_to(x0, y0);
    area.line_to(x1, y0);
    area.line_to(x1, y1);
    area.line_to(x0, y1);
    area.close();
    const Matrix identity = Matrix::identity();
    NURVI_PDF_ASSIGN_OR_RETURN(bool handled,
                               render_tiling_pattern(renderer_, target_, area, base_, identity, FillRule::kNonZero,
                                                     &coverage, paint_state, doc_, page_index_, res_.dict_object));
    // The tiling painter is asked first and reports whether it took the pattern; only if it did
    // not is the pattern tried as a shading.
    if (!handled) {
      NURVI_PDF_ASSIGN_OR_RETURN(handled,
                                 render_shading_pattern(renderer_, target_, area, base_, identity, FillRule::kNonZero,
                                                        &coverage, paint_state, doc_, res_.dict_object));
    }
    return handled;
  }

  // True unless the paint surely takes no snapshot (a cheap superset of
  // their conditions), so plain text never pays for a reach.
  bool wants_copies(const GraphicsState& s) const {
    // Keep this at least as wide as the conditions under which take_paint_snapshots copies pixels.
    // A needless true costs only time, but a wrong false would ask for the snapshots without a
    // reach for the text.
    if ((renderer_.surface && renderer_.surface->has_canvas()) || s.soft_mask || s.fill_overprint) return true;
    return s.fill_cmyk && (s.fill_alpha < 1 || s.blend_mode != "Normal");
  }

  // The pen's travel grown by kTextReachEms em on every side: glyphs reach
  // past their advance (tall delimiters, swashes). Without a font the
  // installed face places glyphs by its own advances, so the line grows by
  // as much again per code. None when it is not finite (the whole page).
  std::optional<DeviceBox> text_reach(const std::string& bytes, const GraphicsState& s, const PdfFont* font) {
    constexpr double kTextReachEms = 4;
    // Filled in by text_advance with the lowest and highest pen position along the line. Both are
    // needed, since negative spacing can take the pen back behind its start.
    PenRange pen;
    (void)text_advance(bytes, s, font, &pen);
    const double em = std::fabs(double{s.font_size});
    // Never less than 1, so narrow horizontal scaling does not shrink the margin.
    const double th = std::max(std::fabs(double{s.horizontal_scaling}) / 100.0, 1.0);
    // For five bytes at size 10 without a font this is 4 * 10 * 5 = 200. With the usual 40 for the
    // margin, the line grows by 240 at each end at 100 percent scaling.
    const double unplaced = font == nullptr ? kTextReachEms * em * static_cast<double>(bytes.size()) : 0;
    const double along_pad = kTextReachEms * em * (s.vertical ? 1 : th) + unplaced;
    const double across = kTextReachEms * em * (s.vertical ? th : 1);
    const double lo = double{pen.lo} - along_pad;
    const double hi = double{pen.hi} + along_pad;
    const double rise = s.text_rise;
    // Vertical writing moves the pen along y, and the rise along x.
    const double x0 = s.vertical ? rise - across : lo, x1 = s.vertical ? rise + across : hi;
    const double y0 = s.vertical ? lo : rise - across, y1 = s.vertical ? hi : rise + across;
    // One overflowing edge makes the box useless, so none is returned and callers take the whole
    // page.
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return std::nullopt;
    Path box;
    box.move_to(static_cast<float>(x0), static_cast<float>(y0));
    box.line_to(static_cast<float>(x1), static_cast<float>(y0));
    box.line_to(static_cast<float>(x1), static_cast<float>(y1));
    box.line_to(static_cast<float>(x0), static_cast<float>(y1));
    box.close();
    const Matrix dev = device();
    // The box is built in text space and then sent through the text matrix and the device matrix,
    // so rotated or slanted text gets the bounds of its turned corners.
    auto reach = device_bounds(box, Matrix::multiply(s.text_matrix, dev));
    // Stroking modes draw half the line width past the outline.
    const bool stroked = s.render_mode != 0 && s.render_mode != 3 && s.render_mode != 4 && s.render_mode != 7;
    return stroked ? grown_by_stroke(reach, dev, s) : reach;
  }

  void add_text_clip(const std::string& bytes) {
    // The current clip is not passed on here; it is combined once, in apply_text_clip, when the
    // text object ends.
    auto mask = render_text_clip_mask(renderer_, bytes, device(), state(), nullptr);
    if (!mask) return;
    // The first string provides the mask as it is. A mask of another size cannot be merged byte by
    // byte, so it replaces the old one.
    if (!text_clip_ || text_clip_->size() != mask->size()) {
      text_clip_ = std::move(mask);
      return;
    }
    // Taking the larger value joins the strings: where coverage of 100 and 200 overlap, the result
    // is 200.
    for (std::size_t i = 0; i < mask->size(); ++i) (*text_clip_)[i] = std::max((*text_clip_)[i], (*mask)[i]);
  }

  void apply_text_clip() {
    // Without clipping text the clip stays as it is; an empty mask here would hide all that
    // follows.
    if (!text_clip_) return;
    std::vector<std::uint8_t> cover = std::move(*text_clip_);
    // Emptied at once, so that the next text object does not inherit these glyphs.
    text_clip_.reset();
    if (cover.size() != std::size_t{target_.width()} * target_.height()) return;
    // A new mask is made and the old one is not written to, because saved levels may share it
    // through the pointer and need it unchanged after Q.
    auto mask = std::make_shared<Mask>();
    mask->width = target_.width();
    mask->height = target_.height();
    mask->box = PixelBox{0, 0, mask->width, mask->height};
    mask->bytes = std::move(cover);
    // The text coverage is multiplied with the clip already in force, so text can narrow the clip
    // but not widen it.
    if (const Mask* old = clip_mask(); old != nullptr) {
      combine_with_clip(*mask, *old, mask->box,
                        [](std::uint8_t& out, std::uint8_t was) { out = multiply_coverage(out, was); });
    }
    clip().mask = std::move(mask);
  }

  // The step goes on the left, so it is measured in text space and follows the text matrix's scale
  // and rotation. The line matrix is left alone, which lets T* return to the start of the line.
  void advance_text(float by) {
    const Matrix step = state().vertical ? Matrix{1, 0, 0, 1, 0, by} : Matrix{1, 0, 0, 1, by, 0};
    state().text_matrix = Matrix::multiply(step, state().text_matrix);
  }

  // Steps from the start of the line, not from where the last string ended, and puts the pen there
  // by setting both matrices.
  void move_text(float tx, float ty) {
    state().text_line_matrix = Matrix::multiply(Matrix{1, 0, 0, 1, tx, ty}, state().text_line_matrix);
    state().text_matrix = state().text_line_matrix;
  }

  // ---- paths ----

  // W marks the path that the next painting operator ends, so a clip set
  // before the path is built still clips to all of it.
  void take_clip_path() {
    if (pending_clip_) pending_clip_->path = path_;
  }

  // Shared by all path-painting operators. Fill comes before stroke, each with its own snapshots
  // and post_paint, and the path is used up whether or not anything is drawn.
  PdfStatus paint(bool fill, bool stroke, FillRule rule, bool close, bool simple) {
    if (close) path_.close();
    take_clip_path();
    apply_pending_clip(pending_clip_, clip(), target_.width(), target_.height(), base_, state());
    if (hidden() || path_.empty()) {
      // Hidden segments are thrown away here, as they would otherwise become part of the next
      // visible path.
      path_.clear();
      return {};
    }
    const Path path = std::move(path_);
    // A moved-from path has no promised content, so it is cleared before the next path operator
    // adds to it.
    path_.clear();
    // Tells the resolver which colours this paint needs: 0 for the fill, 1 for the stroke, 2 for
    // both.
    const int which = fill && stroke ? 2 : fill ? 0 : 1;
    std::optional<GraphicsState> resolved = state_with_resolved_colors(renderer_, doc_, state(), which);
    // Refers either to the resolved copy or straight to the current level. That holds because no q
    // or Q can run before this function returns.
    const GraphicsState& paint_state = resolved ? *resolved : state();
    const Matrix dev = device();
    if (fill) {
      bool handled = false;
      if (is_pattern_space(renderer_, paint_state.fill_color_space)) {
        // Tiling is tried before shading. If neither takes the pattern, handled stays false and
        // the path is filled below in the plain colour of the state.
        NURVI_PDF_ASSIGN_OR_RETURN(handled, render_tiling_pattern(renderer_, target_, path, base_, dev, rule,
                                                                  clip_mask(), paint_state, doc_, page_index_,
                                                                  res_.dict_object));
        if (!handled) {
          NURVI_PDF_ASSIGN_OR_RETURN(handled, render_shading_pattern(renderer_, target_, path, base_, dev, rule,
                                                                     clip_mask(), paint_state, doc_,
                                                                     res_.dict_object));
        }
      }
      if (!handled) {
        // The order matters: snapshots of the untouched pixels, then coverage, then the fill, then
        // the pass that compares or blends them. A pattern that was handled skips all four steps.
        PaintSnapshots snapshots =
            take_paint_snapshots(renderer_, target_, paint_state, PaintSide::kFill, doc_, device_bounds(path, dev));
        // Limited to the snapshot's box, which has to be read here because post_paint takes the
        // snapshots over by move.
        auto coverage = fill_coverage_mask(renderer_, path, dev, rule, clip_mask(), snapshots.box);
        PathRasterizer::fill_path(target_, path, dev, paint_state, rule, clip_mask());
        NURVI_PDF_TRY(post_paint(std::move(snapshots), coverage, paint_state, PaintSide::kFill, simple));
      }
    }
    if (stroke) {
      // Taken after the fill is finished, so the stroke's snapshots already contain this path's
      // fill as their backdrop.
      PaintSnapshots snapshots = take_paint_snapshots(renderer_, target_, paint_state, PaintSide::kStroke, doc_,
                                                      stroke_reach(path, dev, paint_state));
      auto coverage = stroke_coverage_mask(renderer_, path, dev, paint_state, clip_mask(), snapshots.box);
      PathRasterizer::stroke_path(target_, path, dev, paint_state, clip_mask());
      NURVI_PDF_TRY(post_paint(std::move(snapshots), coverage, paint_state, PaintSide::kStroke, simple));
    }
    return {};
  }

  // A box no stroke of `path` reaches beyond: half the width scaled by the
  // transform's largest stretch, times the miter limit (or the square-cap
  // diagonal), with a hairline's pixel as the floor.
  static std::optional<DeviceBox> stroke_reach(const Path& path, const Matrix& dev, const GraphicsState& s) {
    return grown_by_stroke(device_bounds(path, dev), dev, s);
  }

  static std::optional<DeviceBox> grown_by_stroke(std::optional<DeviceBox> box, const Matrix& dev,
                                                  const GraphicsState& s) {
    if (!box) return box;
    // The sum of the absolute entries is never smaller than the largest stretch of the matrix. It
    // can overestimate, which only makes the box larger, and it needs no square roots.
    const double stretch = std::fabs(double{dev.a}) + std::fabs(double{dev.b}) + std::fabs(double{dev.c}) +
                           std::fabs(double{dev.d});
    const double join = std::max({double{s.miter_limit}, 2.0, 1.0});
    // For a width of 2 under an unscaled matrix the stretch is 2, and with a miter limit of 10 the
    // box grows by 4 * 0.5 * 10 + 1 = 21 pixels a side. The floor of 1 covers a line width of 0.
    const double d = std::max(std::fabs(double{s.line_width}) * stretch, 1.0) * 0.5 * join + 1;
    // An endless margin cannot bound anything, so none is returned, which callers take as the
    // whole page.
    if (!std::isfinite(d)) return std::nullopt;
    box->min_x -= d;
    box->min_y -= d;
    box->max_x += d;
    box->max_y += d;
    return box;
  }

  // `sh` paints inside the current clip, source-over, with the fill alpha.
  PdfStatus paint_shading_operator(const std::string& name) {
    // The sh operator fills the clip and has no path of its own, so a recorded clip has to be
    // applied before the shading is drawn.
    apply_pending_clip(pending_clip_, clip(), target_.width(), target_.height(), base_, state());
    if (hidden()) return {};
    if (!state().soft_mask)
      return render_shading(renderer_, target_, name, device(), state(), res_.dict_object, doc_, clip_mask());
    // The soft mask in force shapes a shading as it does any paint.
    const PixelBox box = pixel_box_of(target_.width(), target_.height(), std::nullopt);
    // The page is copied before the shading because materialize_soft_mask needs the earlier pixels
    // beside the new ones. Without a soft mask the method has already returned and no copy is
    // made.
    const std::vector<std::uint8_t> before = copy_box(target_.bytes(), target_.width(), box, kBytesPerPixel);
    NURVI_PDF_TRY(render_shading(renderer_, target_, name, device(), state(), res_.dict_object, doc_, clip_mask()));
    return materialize_soft_mask(renderer_, target_, before, std::nullopt, state(), doc_, page_index_,
                                 res_.dict_object, base_, box);
  }

  // After S, s, f and F the full pass; after f* and the fill-and-stroke
  // operators the same pass per side, as the fill and the stroke are two
  // paints of their own.
  PdfStatus post_paint(PaintSnapshots snapshots, const std::optional<PaintCoverage>& coverage,
                       const GraphicsState& paint_state, PaintSide side, bool /*simple*/) {
    // Gathers what finish_paint needs beyond the pixels. Path paints hand in the coverage they
    // worked out, while text passes none.
    const PaintContext context{paint_state, doc_, res_.dict_object, page_index_, base_, side};
    return finish_paint(renderer_, target_, std::move(snapshots), coverage, context);
  }

  // ---- graphics-state parameters ----

  void set_ext_gstate(const std::string& name) {
    auto it = ext_gstate_cache_.find(name);
    // Each name is parsed once per interpreter. A missing or unreadable entry is cached as default
    // settings, so repeated gs operators do not parse it again.
    if (it == ext_gstate_cache_.end()) {
      ExtGStateSettings settings;
      if (const PdfDictionary* d = sub_dict(res_.ext_gstates)) {
        if (const PdfObject* entry = d->get(name)) {
          auto parsed = parse_ext_gstate(*entry, doc_);
          if (parsed.ok()) settings = std::move(parsed).value();
        }
      }
      it = ext_gstate_cache_.emplace(name, std::move(settings)).first;
    }
    apply_ext_gstate(it->second, state());
    // A soft mask is placed by the matrix in force at its gs operator. Storing it now keeps the
    // mask where it is when a later cm changes the CTM before anything is painted.
    if (it->second.soft_mask_change == SoftMaskChange::kSet && state().soft_mask) state().soft_mask->placed = device();
  }

  // ---- colour ----

  void set_device_colour(bool fill, const char* space, std::initializer_list<float> values) {
    // An uncoloured glyph takes the colour it is shown in, so after its d1 all three colour
    // setters return at once.
    if (colour_locked_) return;
    GraphicsState& s = state();
    (fill ? s.fill_color_space : s.stroke_color_space) = space;
    ColorComponents& comps = fill ? s.fill_components : s.stroke_components;
    comps.assign(values.begin(), values.size());
    // Has to come last, since it derives the RGB, CMYK and ink fields from the space and
    // components just stored.
    update_device_fields(fill);
  }

  void set_colour_space(bool fill, const std::string& name) {
    if (colour_locked_) return;
    GraphicsState& s = state();
    (fill ? s.fill_color_space : s.stroke_color_space) = name;
    // Choosing a space also sets its starting colour, so components left from the previous space
    // are not read with the wrong meaning.
    const std::vector<float> initial = initial_color_components(renderer_, doc_, name);
    ColorComponents& comps = fill ? s.fill_components : s.stroke_components;
    comps.assign(initial.data(), initial.size());
    // A pattern chosen under the previous space must not be used in the new one; the next scn has
    // to name its own.
    if (fill) s.fill_pattern.reset();
    update_device_fields(fill);
  }

  void set_components(bool fill, const std::vector<float>& values, const std::optional<std::string>& pattern) {
    if (colour_locked_) return;
    GraphicsState& s = state();
    ColorComponents& comps = fill ? s.fill_components : s.stroke_components;
    comps.assign(values.data(), values.size());
    // A pattern name is stored only when the operator has one; without it, the pattern chosen
    // before stays.
    if (fill && pattern) s.fill_pattern = pattern;
    update_device_fields(fill);
  }

  // The RGB and native CMYK fields the paint builders and later passes read.
  void update_device_fields(bool fill) {
    GraphicsState& s = state();
    const std::string& space = fill ? s.fill_color_space : s.stroke_color_space;
    const ColorComponents& comps = fill ? s.fill_components : s.stroke_components;
    auto& rgb = fill ? s.fill_rgb : s.stroke_rgb;
    auto& cmyk = fill ? s.fill_cmyk : s.stroke_cmyk;
    // Cleared first, so that changing from CMYK to another space does not leave old ink values
    // behind for later passes.
    cmyk.reset();
    if ((space == "DeviceCMYK" || space == "CMYK") && comps.size() >= 4) {
      cmyk = std::array<float, 4>{comps[0], comps[1], comps[2], comps[3]};
    }
    // If the colour cannot be resolved, the RGB value from before stays in force.
    if (auto c = resolve_paint_color(renderer_, doc_, s, fill ? PaintSide::kFill : PaintSide::kStroke)) {
      rgb = {(*c)[0], (*c)[1], (*c)[2]};
    }
    auto& inks = fill ? s.fill_spot_inks : s.stroke_spot_inks;
    // Emptied before the early returns, so that inks of an earlier colour are not carried into one
    // that has none.
    inks.clear();
    // Colorant lists and process inks matter only to the ink canvas.
    if (!renderer_.surface || !renderer_.surface->has_canvas()) return;
    auto it = renderer_.color_spaces.find(space);
    if (it == renderer_.color_spaces.end()) return;
    const std::span<const float> values(comps.data(), comps.size());
    inks = colour_spot_inks(it->second, values, doc_);
    // For spaces that name process inks, these values take the place of the CMYK set or cleared
    // above.
    if (auto process = device_n_process_cmyk(it->second, values, doc_)) cmyk = *process;
  }

  // ---- optional content ----

  bool optional_content_hidden(const PdfObject& properties) {
    // Most useful as a short cut: with no hidden layers there is nothing to look up and all
    // content shows.
    if (!renderer_.hidden_layers || renderer_.hidden_layers->empty()) return false;
    PdfObject props = properties;
    // The properties are either a name, looked up in the resources, or a dictionary written in the
    // stream. A name that is not found leaves the content visible.
    if (const std::string* name = properties.as_name()) {
      const PdfDictionary* d = sub_dict(res_.properties);
      const PdfObject* entry = d != nullptr ? d->get(*name) : nullptr;
      if (entry == nullptr) return false;
      props = *entry;
    }
    return group_hidden(props, 0);
  }

  // An OCG is hidden when its name is in the page's hidden set; a
  // membership dictionary when all its groups are (the default policy,
  // visible if any is on).
  bool group_hidden(const PdfObject& value, int depth) {
    if (!renderer_.hidden_layers || renderer_.hidden_layers->empty()) return false;
    auto resolved = resolve_object(doc_, value);
    // Whatever cannot be read counts as visible, here and in the returns below, so a damaged group
    // does not make content vanish.
    if (!resolved.ok()) return false;
    const PdfDictionary* d = resolved->dict_view();
    if (d == nullptr) return false;
    const PdfObject* type = d->get("Type");
    if (type != nullptr && type->is_name("OCMD")) {
      // A membership dictionary inside another one is not followed. This ends the recursion after
      // one level, even when dictionaries refer to each other.
      if (depth > 0) return false;
      const PdfObject* ocgs = d->get("OCGs");
      if (ocgs == nullptr) return false;
      auto list = resolve_object(doc_, *ocgs);
      if (!list.ok()) return false;
      if (const PdfArray* a = list->as_array()) {
        // all_of is true for an empty list, which would hide the content, so that case is settled
        // first.
        if (a->empty()) return false;
        // With one group hidden and another shown, the content stays visible; only when all of
        // them are hidden is it left out.
        return std::all_of(a->begin(), a->end(), [&](const PdfObject& g) { return group_hidden(g, depth + 1); });
      }
      return group_hidden(*list, depth + 1);
    }
    const PdfObject* name = d->get("Name");
    if (name == nullptr) return false;
    std::string text;
    if (const std::string* n = name->as_name()) {
      // A name is compared as it is, while a string is decoded first so that its text form can
      // match the hidden set.
      text = *n;
    } else if (const std::string* s = name->as_string()) {
      text = decode_text_string(*s);
    } else {
      return false;
    }
    return renderer_.hidden_layers->count(text) > 0;
  }

  // ---- XObjects ----

  PdfStatus paint_xobject(const std::string& name) {
    // Hidden content stops before any lookup or decoding. Unlike text, an XObject leaves nothing
    // behind that later operators depend on.
    if (hidden()) return {};
    const PdfDictionary* xobjects = sub_dict(res_.xobjects);
    // The run's own resources are searched first and the renderer's map second. A name in neither
    // is skipped without an error.
    const PdfObject* entry = xobjects != nullptr ? xobjects->get(name) : nullptr;
    if (entry == nullptr) {
      auto it = renderer_.xobjects.find(name);
      if (it == renderer_.xobjects.end()) return {};
      entry = &it->second;
    }
    std::optional<ObjectRef> ref;
    // The reference is kept before it is resolved, because paint_form needs it to recognise a form
    // that is already running.
    if (const ObjectRef* r = entry->as_reference()) ref = *r;
    auto loaded = resolve_object(doc_, *entry);
    if (!loaded.ok()) return {};
    const PdfObject& obj = *loaded;
    const PdfDictionary* d = obj.dict_view();
    if (d == nullptr || obj.as_stream() == nullptr) return {};
    // The object itself can belong to a layer, apart from any marked content around the Do
    // operator.
    if (const PdfObject* oc = d->get("OC"); oc != nullptr && group_hidden(*oc, 0)) return {};
    const PdfObject* subtype = d->get("Subtype");
    if (subtype == nullptr) return {};
    if (subtype->is_name("Image")) {
      paint_image(obj, ref, /*masks=*/true);
      return {};
    }
    if (subtype->is_name("Form")) return paint_form(obj, ref);
    return {};
  }

  // Draws an image or a stencil for both Do and inline images. Failures are reported and logged
  // here and not returned, so one bad image does not stop the page.
  void paint_image(const PdfObject& image, std::optional<ObjectRef> ref, bool with_masks) {
    const PdfDictionary* d = image.dict_view();
    const Matrix dev = device();
    const PdfObject* image_mask = d->get("ImageMask");
    if (image_mask == nullptr) image_mask = d->get("IM");
    const bool is_mask = image_mask != nullptr && image_mask->as_bool() != nullptr && *image_mask->as_bool();
    PdfStatus status;
    if (is_mask) {
      // The value 3 asks the resolver for the colours of a stencil paint, apart from the 0 to 2
      // used for text and paths.
      std::optional<GraphicsState> resolved = state_with_resolved_colors(renderer_, doc_, state(), 3);
      const GraphicsState& paint_state = resolved ? *resolved : state();
      if (paint_state.fill_pattern && is_pattern_space(renderer_, paint_state.fill_color_space)) {
        // A stencil in a pattern space is the area the pattern fills.
        Path unit;
        unit.move_to(0, 0);
        unit.line_to(1, 0);
        unit.line_to(1, 1);
        unit.line_to(0, 1);
        unit.close();
        // Images occupy the unit square of user space, so its device bounds are as far as the
        // stencil can reach.
        std::optional<Scratch> scratch = scratch_over(device_bounds(unit, dev));
        if (!scratch) return;
        if (scratch->pixels.width() > 0) {
          // The stencil is drawn opaque and without a clip, only to obtain its coverage;
          // fill_coverage_with_pattern adds the clip and the pattern.
          status = draw_image_mask(scratch->pixels, image, ref, scratch->device(dev), doc_, nullptr,
                                   opaque_render_state(paint_state));
          if (status.ok()) {
            auto handled = fill_coverage_with_pattern(*scratch, paint_state);
            // Only a pattern that was really drawn ends here. If the scratch, the stencil or the
            // pattern fails, the plain stencil below is drawn in the state's colour.
            if (handled.ok() && *handled) return;
          }
        }
      }
      status = draw_image_mask(target_, image, ref, dev, doc_, clip_mask(), paint_state);
    } else {
      std::optional<PdfObject> smask, mask;
      // Inline images are drawn without the separate mask entries, so both stay empty for them.
      if (with_masks) {
        if (const PdfObject* v = d->get("SMask")) smask = *v;
        if (const PdfObject* v = d->get("Mask")) mask = *v;
      }
      status = draw_image_xobject(renderer_, target_, image, ref, dev, doc_, clip_mask(), smask, mask, state());
    }
    if (!status.ok()) {
      renderer_.reports.note_omission(is_mask ? "image mask" : "image");
      if (!with_masks) {
        log_write(LogLevel::kWarn, kTarget,
                  is_mask ? "skipping unrenderable inline ImageMask" : "skipping unrenderable inline image");
      } else {
        log_write(LogLevel::kWarn, kTarget,
                  fmt::format("skipping unrenderable image: {}", format_pdf_error(status.error())));
      }
    }
  }

  void paint_inline_image(const op::InlineImage& image) {
    if (hidden()) return;
    // Short keys are expanded and the data is wrapped as a stream, so the same painter can read
    // it. There is no reference to pass on, as the image is not a numbered object.
    const PdfObject stream = PdfObject::stream(expand_inline_image_keys(image.dict), SharedBytes(image.data));
    paint_image(stream, std::nullopt, /*masks=*/false);
  }

  PdfStatus paint_form(const PdfObject& form, std::optional<ObjectRef> ref) {
    // One limit bounds how deep forms nest and the other how many run in all. The second is needed
    // because forms that each draw several others multiply quickly even at a small depth.
    if (context_.depth + 1 > kMaxFormNesting || context_.form_runs >= kMaxFormRunsPerPage) return {};
    ++context_.form_runs;
    // A form that is still running is not entered again, so A drawing B drawing A stops at the
    // second A. Forms without a reference cannot be recognised and rely on the nesting cap.
    if (ref && context_.active_forms.count(*ref) > 0) return {};
    const PdfDictionary& d = *form.dict_view();
    auto content = ref ? decode_stream(doc_, *ref) : decode_stream_data(form, nullptr, 0, 0);
    if (!content.ok()) return {};
    // The form's own matrix acts first, then the CTM at the Do operator, then the base. This
    // becomes the base of the nested run.
    const Matrix form_base = Matrix::multiply(Matrix::multiply(read_form_matrix(doc_, d), state().ctm), base_);
    // The run starts from the current state with the CTM reset, clipped to
    // the form's box.
    GraphicsState initial = state();
    initial.ctm = Matrix::identity();
    ClipEntry form_clip = clip();
    // Only the copy of the clip is narrowed, so the caller's clip is unchanged after the form. The
    // CTM in initial is reset already, since form_base contains it.
    clip_to_form_box(doc_, d, form_clip, target_.width(), target_.height(), form_base, initial);
    const PdfObject* own = d.get("Resources");
    std::optional<PdfObject> form_resources;
    if (own != nullptr) {
      auto r = resolve_object(doc_, *own);
      if (r.ok() && r->dict_view() != nullptr) form_resources = std::move(r).value();
    }
    // A form without a usable dictionary of its own sees the resources of the stream that draws
    // it.
    const PdfObject& resources = form_resources ? *form_resources : res_.dict_object;

    // The form's resources replace the renderer's maps for the nested run.
    auto saved_fonts = renderer_.fonts;
    // Copies are kept because loading changes the renderer's maps, and the operators after this Do
    // need the old ones again.
    auto saved_spaces = renderer_.color_spaces;
    auto saved_xobjects = renderer_.xobjects;
    if (form_resources) (void)load_render_resources(renderer_, doc_, *form_resources);

    // Marked only while the form runs, so the same form can be drawn again later on the page.
    if (ref) context_.active_forms.insert(*ref);
    ++context_.depth;
    PdfStatus status;
    if (d.get("Group") != nullptr) {
      // The group runs without the soft mask in force; it shapes the
      // composited group as one paint.
      std::optional<std::vector<std::uint8_t>> before;
      const PixelBox box = pixel_box_of(target_.width(), target_.height(), std::nullopt);
      // The copy is made only when a soft mask is in force; otherwise the group needs no pass
      // afterwards.
      if (state().soft_mask) before = copy_box(target_.bytes(), target_.width(), box, kBytesPerPixel);
      // Given the plain CTM and base and the clip from before the form's box, unlike the nested
      // run below. The form object goes along with them.
      status = render_group_in_run(renderer_, target_, form, *content, Matrix::multiply(state().ctm, base_), doc_,
                                   page_index_, resources, state(), clip_mask(), context_);
      // The mask is applied only to a group that was drawn; after a failure the error is passed on
      // as it is.
      if (status.ok() && before) {
        status = materialize_soft_mask(renderer_, target_, *before, std::nullopt, state(), doc_, page_index_,
                                       res_.dict_object, base_, box);
      }
    } else {
      const std::vector<Operator> ops = parse_content_stream(*content);
      status = run_content(renderer_, target_, form_base, ops, doc_, page_index_, resources, initial, form_clip,
                           context_);
    }
    // From here on everything is put back, after failure as well as success, which is why the
    // branches above store their status and do not return it.
    --context_.depth;
    if (ref) context_.active_forms.erase(*ref);
    renderer_.fonts = std::move(saved_fonts);
    renderer_.color_spaces = std::move(saved_spaces);
    renderer_.xobjects = std::move(saved_xobjects);
    return status;
  }

  PageRenderer& renderer_;
  Pixmap& target_;
  // Maps the stream's starting user space to target pixels. It is fixed for the run, and cm
  // changes only the CTM in the state.
  Matrix base_;
  PdfDocument& doc_;
  std::uint64_t page_index_;
  RunResources res_;
  // Shared with nested runs: it counts glyph and form runs and lists the forms in progress, so the
  // caps hold across all of them.
  RunContext& context_;
  // The last entry is the current state and clip, and there is at least one entry throughout the
  // run.
  std::vector<Level> levels_;
  // Saves made at the depth cap that have no entry in levels_ and still wait for their Q.
  std::uint64_t uncopied_saves_ = 0;
  Path path_;
  // Set by W or W* and passed to apply_pending_clip by the operator that ends the path, or by sh.
  std::optional<PendingClip> pending_clip_;
  // Coverage of the strings shown in clipping render modes (4 to 7) since
  // BT; it narrows the clip at ET.
  std::optional<std::vector<std::uint8_t>> text_clip_;
  std::map<std::string, ExtGStateSettings> ext_gstate_cache_;
  // One flag for each open marked-content section, true when that section hides its content.
  std::vector<bool> marked_;
  // Equals the number of true flags in marked_, so hidden() need not search them.
  std::uint64_t hidden_depth_ = 0;
  // A run of a Type 3 glyph procedure; after its d1 the colour operators
  // are passed over.
  bool glyph_procedure_ = false;
  bool colour_locked_ = false;
};

}  // namespace

// A missing matrix or one without six entries becomes the identity.
Matrix read_form_matrix(PdfDocument& doc, const PdfDictionary& form) {
  auto m = lookup_named_resource(form, doc, "Matrix");
  if (!m || m->as_array() == nullptr || m->as_array()->size() != 6) return Matrix::identity();
  float v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    auto n = resolve_indirect_reference(doc, (*m->as_array())[i]).number();
    // A single bad entry takes the identity's value at its place, 1 on the diagonal and 0
    // elsewhere, while the other entries are kept. The FontMatrix reader, by contrast, drops the
    // whole matrix.
    v[i] = n ? static_cast<float>(*n) : (i == 0 || i == 3 ? 1.0f : 0.0f);
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void clip_to_form_box(PdfDocument& doc, const PdfDictionary& form, ClipEntry& clip, std::uint32_t width,
                      std::uint32_t height, const Matrix& base, const GraphicsState& state) {
  auto bbox = lookup_named_resource(form, doc, "BBox");
  // A form without a usable box gets no extra clip and is bounded only by the clip it was given.
  if (!bbox || bbox->as_array() == nullptr || bbox->as_array()->size() != 4) return;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = resolve_indirect_reference(doc, (*bbox->as_array())[i]).number();
    if (!n) return;
    v[i] = *n;
  }
  Path box;
  // The corners may be given in either order: [100 0 0 50] becomes x from 0 to 100 and y from 0 to
  // 50.
  const auto x0 = static_cast<float>(std::min(v[0], v[2])), x1 = static_cast<float>(std::max(v[0], v[2]));
  const auto y0 = static_cast<float>(std::min(v[1], v[3])), y1 = static_cast<float>(std::max(v[1], v[3]));
  box.move_to(x0, y0);
  box.line_to(x1, y0);
  box.line_to(x1, y1);
  box.line_to(x0, y1);
  box.close();
  // Uses the same path as W, so the box cuts into the clip already in the entry. The caller's base
  // has to contain the form's matrix, as it is not read here.
  std::optional<PendingClip> pending = PendingClip{std::move(box), FillRule::kNonZero};
  apply_pending_clip(pending, clip, width, height, base, state);
}

// Creates a fresh interpreter for each stream, so nothing but the pixels, the renderer and the
// context outlasts the run.
PdfStatus run_content(PageRenderer& renderer, Pixmap& target, const Matrix& base, const std::vector<Operator>& ops,
                      PdfDocument& doc, std::uint64_t page_index, const PdfObject& resources,
                      const GraphicsState& initial, const ClipEntry& initial_clip, RunContext& context) {
  Interpreter interpreter(renderer, target, base, doc, page_index, resources, initial, initial_clip, context);
  return interpreter.run(ops);
}

}  // namespace rendering_detail

PdfStatus render_content_stream(PageRenderer& renderer, Pixmap& target, const Matrix& base,
                                const std::vector<Operator>& ops, PdfDocument& doc, std::uint64_t page_index,
                                const PdfObject& resources) {
  // A new context for each call, so the form and glyph caps count from zero and no form is marked
  // as running. The stream starts with a default state and an empty clip entry.
  rendering_detail::RunContext context;
  return rendering_detail::run_content(renderer, target, base, ops, doc, page_index, resources, GraphicsState{},
                                       ClipEntry{}, context);
}

}  // namespace vostrel::pdf
