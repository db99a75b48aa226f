// The path walk: one page's content and the Form XObjects it draws, through
// the path, painting, clipping, state, colour and marked-content operators.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_engine/path_geometry.h"
#include "pdf_engine/content_numbers.h"
#include "pdf_engine/content_parser.h"
#include "pdf_engine/form_content.h"
#include "pdf_engine/graphics_operations.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"
#include "pdf_engine/marked_content.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/page_paths.h"

namespace vostrel::pdf {

namespace {

using K = PathSegmentKind;

// Forms nested inside one another that the walk enters at most.
constexpr std::size_t kMaxPathFormNesting = 100;
// Optional-content membership dictionaries followed at most: /OCGs of an
// OCMD may name another OCMD.
constexpr std::uint8_t kLayerNameDepth = 8;

// The clip member is only the copy taken at the last save; the clip in force is PathWalk::clip_,
// and the two may differ between q and Q.
struct PathGraphicsState {
  ClipRegion clip;  // stored by q, restored by Q
  Matrix ctm;
  RgbFloat stroke;
  RgbFloat fill;
  float line_width = 1;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
};

// A form under one transform: the linear part rounded to 0.01, the
// translation to 0.1, so that transforms differing only by noise meet.
struct VisitedFormKey {
  ObjectRef ref;
  std::array<std::int32_t, 6> m{};
  friend bool operator==(const VisitedFormKey&, const VisitedFormKey&) = default;
};
// Each value is cast to unsigned before mixing, so a negative entry does not spread its sign bits
// over the upper half of the hash.
struct VisitedFormKeyHash {
  std::size_t operator()(const VisitedFormKey& k) const noexcept {
    std::size_t h = ObjectRefHash{}(k.ref);
    for (std::int32_t v : k.m) h = h * 1000003u ^ static_cast<std::uint32_t>(v);
    return h;
  }
};

std::int32_t rounded(float v, float scale) {
  return saturating_cast<std::int32_t>(std::round(v * scale));
}

// With these scales, 1.004 and 1.0 in the linear part both give 100, and translations 72.04 and
// 72.0 both give 720, so the two placements share one key.
VisitedFormKey visited_form_key(ObjectRef ref, const Matrix& m) {
  return {ref,
          {rounded(m.a, 100), rounded(m.b, 100), rounded(m.c, 100), rounded(m.d, 100),
           rounded(m.e, 10), rounded(m.f, 10)}};
}

// A Reference loaded (nothing when the load fails), anything else as it is.
std::optional<PdfObject> resolved(PdfDocument& doc, const PdfObject& value) {
  auto r = resolve_object(doc, value);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The type test comes first because number() is dereferenced without a check of its own.
std::optional<float> number_f32(const PdfObject& v) {
  if (!v.as_integer() && !v.as_real()) return std::nullopt;
  return to_f32(*v.number());
}

// The form's /Matrix; identity when it is not six numbers.
Matrix form_matrix(const PdfObject* entry) {
  const auto parsed = entry ? parse_form_matrix(*entry) : std::nullopt;
  return parsed.value_or(Matrix::identity());
}

// Absent, or six numbers finite as f32.
bool form_matrix_is_valid(const PdfObject* entry) {
  if (!entry) return true;
  const auto m = parse_form_matrix(*entry);
  return m && std::isfinite(m->a) && std::isfinite(m->b) && std::isfinite(m->c) &&
         std::isfinite(m->d) && std::isfinite(m->e) && std::isfinite(m->f);
}

// Needs an array of exactly four numbers. Anything else gives nothing, which form_bbox_clip treats
// as a clip it cannot resolve.
std::optional<std::array<float, 4>> read_form_bbox(const PdfObject* entry) {
  const PdfArray* a = entry ? entry->as_array() : nullptr;
  if (!a || a->size() != 4) return std::nullopt;
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto n = number_f32((*a)[i]);
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// Elements that fail to load or are not dictionaries are passed over, so one broken entry does not
// cost the layer its name.
std::optional<PdfObject> first_dictionary_in_array(PdfDocument& doc, const PdfArray& array) {
  for (const PdfObject& element : array) {
    auto value = resolved(doc, element);
    if (value && value->dict_view()) return value;
  }
  return std::nullopt;
}

// A group gives its /Name; a membership dictionary is followed to a group, the first usable one
// when /OCGs is an array. Each step lowers depth, so memberships that name each other end with no
// name instead of recursing forever.
std::optional<std::string> layer_name_of_dictionary(PdfDocument& doc, const PdfDictionary& dict,
                                                    std::uint8_t depth) {
  if (depth == 0 || dict.empty()) return std::nullopt;
  const PdfObject* type = dict.get("Type");
  if (type && type->is_name("OCMD")) {
    const PdfObject* ocgs = dict.get("OCGs");
    if (!ocgs) return std::nullopt;
    auto groups = resolved(doc, *ocgs);
    if (!groups) return std::nullopt;
    std::optional<PdfObject> group = groups->as_array()
                                         ? first_dictionary_in_array(doc, *groups->as_array())
                                         : std::move(groups);
    if (!group || !group->dict_view()) return std::nullopt;
    return layer_name_of_dictionary(doc, *group->dict_view(), static_cast<std::uint8_t>(depth - 1));
  }
  const PdfObject* name = dict.get("Name");
  if (!name) return std::nullopt;
  // A string is decoded as PDF text, while a name object is taken as it stands.
  if (const std::string* s = name->as_string()) return decode_pdf_string(*s);
  if (const std::string* n = name->as_name()) return *n;
  return std::nullopt;
}

// The layer a BDC operand names: its properties dictionary (inline, or
// through the resources' /Properties) read as a group or membership.
std::optional<std::string> optional_content_layer_name(PdfDocument& doc,
                                                       const std::optional<PdfObject>& resources,
                                                       const PdfObject& properties) {
  const auto dict =
      resolve_marked_content_properties(properties, resources ? &*resources : nullptr, &doc);
  if (!dict) return std::nullopt;
  return layer_name_of_dictionary(doc, *dict, kLayerNameDepth);
}

// Interprets operators in order for one page. Points are transformed as they arrive, so segments_
// and the finished paths are in the space the CTM maps to, and a later cm does not move them.
// run() and process_path_xobject() call each other through walk_form() for nested forms, sharing
// the state stack, the layers and the visited forms. Visibility under the clip never removes a
// path; it only raises a flag for the page.
class PathWalk {
 public:
  PathWalk(PdfDocument& doc, std::optional<PdfObject> resources)
      : doc_(doc), resources_(std::move(resources)), stack_(1) {}

  // Applies the operations of one content stream; `nested` inside a form.
  void run(const std::vector<Operator>& ops, bool nested);
  bool clip_visibility_unresolved() const { return clip_unresolved_; }
  std::vector<PathObject> take_paths() { return std::move(paths_); }

 private:
  PathGraphicsState& top() { return stack_.back(); }
  // The logical number of levels, including saves that made no copy. floor_ and the depths kept by
  // walk_form() are in this measure, not in stack_.size().
  std::uint64_t depth() const { return stack_.size() + uncopied_; }
  void save();
  void pop_level();
  void restore();
  Matrix& ctm() { return top().ctm; }
  std::pair<float, float> transform(float x, float y) {
    const Matrix& m = ctm();
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
  }
  void append(PathSegment s) { segments_.push_back(s); }
  void close_path();
  void paint(bool stroke, bool fill);
  void end_current_path();
  void rectangle(const op::Rectangle& r);
  void push_layer(std::optional<std::string> name);
  PdfStatus process_path_xobject(const std::string& name);
  PdfStatus walk_form(ObjectRef ref, const PdfObject& form);
  void record_visited_form(bool with_clip);
  bool build_xobject_names();

  PdfDocument& doc_;
  std::optional<PdfObject> resources_;
  // Never empty; saves beyond kMaxGraphicsStateDepth are only counted.
  std::vector<PathGraphicsState> stack_;
  std::uint64_t uncopied_ = 0;
  // A Q never takes the stack below this depth: a form cannot restore the
  // states its caller saved.
  std::uint64_t floor_ = 1;
  ClipRegion clip_;
  // Set by W or W* and merged into clip_ only when the current path ends, so the path that defines
  // a clip is still painted under the old one.
  std::optional<ClipRegion> pending_clip_;
  std::vector<PathSegment> segments_;
  std::optional<std::pair<float, float>> current_point_;
  std::optional<std::pair<float, float>> subpath_start_;
  // Set when a rectangle was added under a transform that does not keep it upright. Its kRect
  // segment then no longer tells its true shape, so it must not be used as a clip.
  bool non_axis_aligned_ = false;
  bool clip_unresolved_ = false;
  // One entry for each open marked-content sequence, holding the layer in effect there, inherited
  // or its own.
  std::vector<std::optional<std::string>> layers_;
  // The forms now being walked, outermost first. An entry is pushed before loading, and every way
  // out of process_path_xobject() or walk_form() after that must pop it.
  std::vector<ObjectRef> form_stack_;
  // The value is the clip under which the form was drawn, or nothing for an XObject that is not a
  // form.
  std::unordered_map<VisitedFormKey, std::optional<ClipRegion>, VisitedFormKeyHash> visited_;
  // Built on first use from resources_ and valid for that dictionary only, so whoever replaces
  // resources_ must reset it.
  std::optional<std::unordered_map<std::string, ObjectRef>> xobject_names_;
  std::uint64_t form_expansions_ = 0;
  bool budget_warned_ = false;
  std::vector<PathObject> paths_;
};

// The live clip is written into the current level before the copy, because restore() reads it back
// from there. Past the depth limit no copy is made, and the levels above share one state.
void PathWalk::save() {
  top().clip = clip_;
  if (stack_.size() < kMaxGraphicsStateDepth) {
    stack_.push_back(stack_.back());
  } else {
    ++uncopied_;
  }
}

void PathWalk::pop_level() {
  if (uncopied_ > 0) {
    --uncopied_;
  } else if (stack_.size() > 1) {
    stack_.pop_back();
  }
}

// A Q at the floor is ignored altogether, clip included. Otherwise the clip saved by the matching
// level becomes the live one again.
void PathWalk::restore() {
  if (depth() <= floor_) return;
  pop_level();
  clip_ = top().clip;
}

void PathWalk::close_path() {
  append({K::kClosePath});
  // The current point goes back to the start of the subpath, which matters to a following v curve,
  // as it takes its first control point from there.
  if (subpath_start_) current_point_ = subpath_start_;
}

// Ends the path for painting operators and for n alike. The waiting clip is merged here, after
// paint() has tested the path against the old clip.
void PathWalk::end_current_path() {
  segments_.clear();
  current_point_.reset();
  subpath_start_.reset();
  non_axis_aligned_ = false;
  if (pending_clip_) {
    clip_ = combine_clip_regions(clip_, *pending_clip_);
    pending_clip_.reset();
  }
}

void PathWalk::paint(bool stroke, bool fill) {
  if (!segments_.empty()) {
    const Rect box = path_bounding_box(segments_);
    // Must run before the segments are moved out below. The path is still recorded; the flag only
    // notes that its visibility is in doubt. A path of bare moves and closes draws nothing and
    // does not raise it.
    if (path_has_extent_segment(segments_) && clip_hides_path(clip_, box)) clip_unresolved_ = true;
    const PathGraphicsState& gs = top();
    PathObject path;
    path.segments = std::move(segments_);
    segments_ = {};
    if (stroke) {
      const Matrix& m = gs.ctm;
      path.stroke_color = gs.stroke;
      // The width is scaled by the square root of the area factor, one figure for uneven scaling:
      // factors 2 and 8 have determinant 16, so a width of 1 becomes 4.
      path.line_width = gs.line_width * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
      path.line_cap = gs.line_cap;
      path.line_join = gs.line_join;
    }
    if (fill) path.fill_color = gs.fill;
    if (!layers_.empty() && layers_.back()) path.layer = layers_.back();
    path.bbox = box;
    paths_.push_back(std::move(path));
  }
  end_current_path();
}

// Stores one corner and the signed extents after the transform. Under a quarter turn with a = 0, b
// = 1, c = -1, d = 0, the rectangle 0 0 10 20 becomes corner (0, 0) with extents -20 and 10.
void PathWalk::rectangle(const op::Rectangle& r) {
  const auto [x0, y0] = transform(r.v0, r.v1);
  const auto [x1, y1] = transform(r.v0 + r.v2, r.v1 + r.v3);
  append({K::kRect, x0, y0, x1 - x0, y1 - y0});
  current_point_ = subpath_start_ = std::pair{x0, y0};
  const Matrix& m = ctm();
  const bool finite = std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) &&
                      std::isfinite(m.d) && std::isfinite(m.e) && std::isfinite(m.f);
  if (!finite || !((m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0))) non_axis_aligned_ = true;
}

// An unnamed sequence takes over the layer around it, so paint() needs to look only at the last
// entry. An entry is pushed even without a name, to keep each EMC matched with its own beginning.
void PathWalk::push_layer(std::optional<std::string> name) {
  if (!name && !layers_.empty()) name = layers_.back();
  layers_.push_back(std::move(name));
}

// Values other than 1 and 2 fall back to 0, the default for both caps and joins, so
// path_stroke_bounds() sees only these three.
std::uint8_t style_code(std::uint8_t v) { return v == 1 || v == 2 ? v : 0; }

void PathWalk::run(const std::vector<Operator>& ops, bool nested) {
  using OK = OperatorKind;
  for (const Operator& o : ops) {
    switch (o.kind()) {
      case OK::kSaveState:
        save();
        break;
      case OK::kRestoreState:
        restore();
        break;
      case OK::kConcatMatrix:
        // The new matrix is the left operand, so it applies to coordinates before the existing CTM
        // does.
        ctm() = Matrix::multiply(o.get<op::ConcatMatrix>()->m, ctm());
        break;
      case OK::kSetLineWidth:
        top().line_width = o.get<op::SetLineWidth>()->value;
        break;
      case OK::kSetLineCap:
        top().line_cap = style_code(o.get<op::SetLineCap>()->value);
        break;
      case OK::kSetLineJoin:
        top().line_join = style_code(o.get<op::SetLineJoin>()->value);
        break;
      case OK::kSetFillRgb: {
        const auto* c = o.get<op::SetFillRgb>();
        top().fill = {c->r, c->g, c->b};
        break;
      }
      case OK::kSetStrokeRgb: {
        const auto* c = o.get<op::SetStrokeRgb>();
        top().stroke = {c->r, c->g, c->b};
        break;
      }
      case OK::kSetFillGray: {
        const float g = o.get<op::SetFillGray>()->value;
        top().fill = {g, g, g};
        break;
      }
      case OK::kSetStrokeGray: {
        const float g = o.get<op::SetStrokeGray>()->value;
        top().stroke = {g, g, g};
        break;
      }
      case OK::kSetFillCmyk: {
        const auto* c = o.get<op::SetFillCmyk>();
        top().fill = cmyk_to_rgb(c->v0, c->v1, c->v2, c->v3);
        break;
      }
      case OK::kSetStrokeCmyk: {
        const auto* c = o.get<op::SetStrokeCmyk>();
        top().stroke = cmyk_to_rgb(c->v0, c->v1, c->v2, c->v3);
        break;
      }
      case OK::kMoveTo: {
        const auto* p = o.get<op::MoveTo>();
        const auto [x, y] = transform(p->x, p->y);
        append({K::kMoveTo, x, y});
        current_point_ = subpath_start_ = std::pair{x, y};
        break;
      }
      case OK::kLineTo: {
        const auto* p = o.get<op::LineTo>();
        const auto [x, y] = transform(p->x, p->y);
        append({K::kLineTo, x, y});
        current_point_ = std::pair{x, y};
        break;
      }
      case OK::kCurveTo: {
        const auto* c = o.get<op::CurveTo>();
        const auto [ax, ay] = transform(c->x1, c->y1);
        const auto [bx, by] = transform(c->x2, c->y2);
        const auto [ex, ey] = transform(c->x3, c->y3);
        append({K::kCurveTo, ax, ay, bx, by, ex, ey});
        current_point_ = std::pair{ex, ey};
        break;
      }
      case OK::kCurveToV: {
        const auto* c = o.get<op::CurveToV>();
        // The first control point is the current point, which is stored already transformed and
        // must not go through transform() again. Without a current point the curve starts from (0,
        // 0).
        const auto [sx, sy] = current_point_.value_or(std::pair{0.0f, 0.0f});
        const auto [bx, by] = transform(c->v0, c->v1);
        const auto [ex, ey] = transform(c->v2, c->v3);
        append({K::kCurveTo, sx, sy, bx, by, ex, ey});
        current_point_ = std::pair{ex, ey};
        break;
      }
      case OK::kCurveToY: {
        const auto* c = o.get<op::CurveToY>();
        const auto [ax, ay] = transform(c->v0, c->v1);
        const auto [ex, ey] = transform(c->v2, c->v3);
        // The end point serves as the second control point too, so it is written twice.
        append({K::kCurveTo, ax, ay, ex, ey, ex, ey});
        current_point_ = std::pair{ex, ey};
        break;
      }
      case OK::kClosePath:
        close_path();
        break;
      case OK::kRectangle:
        rectangle(*o.get<op::Rectangle>());
        break;
      case OK::kStroke:
        paint(true, false);
        break;
      case OK::kCloseStroke:
        close_path();
        paint(true, false);
        break;
      case OK::kFill:
      case OK::kFillEvenOdd:
        paint(false, true);
        break;
      case OK::kFillStroke:
      case OK::kFillStrokeEvenOdd:
        paint(true, true);
        break;
      case OK::kCloseFillStroke:
      case OK::kCloseFillStrokeEvenOdd:
        close_path();
        paint(true, true);
        break;
      case OK::kEndPath:
        end_current_path();
        break;
      case OK::kClip:
      case OK::kClipEvenOdd:
        // Looks at the segments collected so far and leaves them in place, since the painting
        // operator that follows still needs them. A second W before that operator replaces the
        // waiting clip.
        pending_clip_ = clip_region_from_path(segments_, non_axis_aligned_);
        break;
      case OK::kPaintXObject: {
        // A failing XObject is logged and skipped; the operators after it are still applied.
        PdfStatus done = process_path_xobject(o.get<op::PaintXObject>()->name);
        if (!done.ok()) {
          std::vector<LogField> fields;
          append_error_fields(fields, done.error());
          if (log_enabled(LogLevel::kWarn, target::kDocument)) {
            log_write_fields(LogLevel::kWarn, target::kDocument,
                             nested ? "failed to process nested XObject"
                                    : "failed to process XObject in path extraction",
                             std::move(fields));
          }
        }
        break;
      }
      case OK::kBeginMarkedContent:
        push_layer(std::nullopt);
        break;
      case OK::kBeginMarkedContentProps: {
        const auto* m = o.get<op::BeginMarkedContentProps>();
        // Only the OC tag can name a layer. When its properties lead to no name, the sequence
        // inherits like an untagged one.
        push_layer(m->tag == "OC" ? optional_content_layer_name(doc_, resources_, m->properties)
                                  : std::nullopt);
        break;
      }
      case OK::kEndMarkedContent:
        if (!layers_.empty()) layers_.pop_back();
        break;
      default:
        break;
    }
  }
}

// Returns false without setting the cache when the resources or their XObject entry cannot be
// read, so the next Do tries again. An XObject entry of another type gives an empty map, which is
// kept.
bool PathWalk::build_xobject_names() {
  auto res = resolved(doc_, *resources_);
  if (!res || !res->dict_view()) return false;
  const PdfObject* entry = res->dict_view()->get("XObject");
  if (!entry) return false;
  auto xobjects = resolved(doc_, *entry);
  if (!xobjects) return false;
  std::unordered_map<std::string, ObjectRef> names;
  if (const PdfDictionary* d = xobjects->as_dictionary()) {
    for (const auto& [key, value] : *d) {
      // Only entries that are references are taken, as the visited and open-form checks identify
      // an XObject by its reference.
      if (const ObjectRef* r = value.as_reference()) names.emplace(key, *r);
    }
  }
  xobject_names_ = std::move(names);
  return true;
}

// The key is built from the CTM at the time of the call, so the caller's CTM must be back in
// place; otherwise the lookup at the next Do would not find it.
void PathWalk::record_visited_form(bool with_clip) {
  if (form_stack_.empty()) return;
  const ObjectRef ref = form_stack_.back();
  form_stack_.pop_back();
  visited_[visited_form_key(ref, ctm())] =
      with_clip ? std::optional<ClipRegion>(clip_) : std::nullopt;
}

// Draws an XObject once for each distinct placement. Unknown names, repeats, recursion and
// exceeded limits return success without adding paths; only loading and decoding failures are
// reported as errors.
PdfStatus PathWalk::process_path_xobject(const std::string& name) {
  if (!resources_) return {};
  if (!xobject_names_ && !build_xobject_names()) return {};
  const auto found = xobject_names_->find(name);
  if (found == xobject_names_->end()) return {};
  const ObjectRef ref = found->second;
  const auto seen = visited_.find(visited_form_key(ref, ctm()));
  if (seen != visited_.end()) {
    // The repeat is not walked again, so its paths were tested only under the earlier clip. If the
    // clip differs now, their visibility here is unknown.
    if (seen->second && !(*seen->second == clip_)) clip_unresolved_ = true;
    return {};
  }
  for (const ObjectRef& open : form_stack_) {
    // Catches a form that draws itself, directly or through others, even when each round has a
    // different transform and so a different key.
    if (open == ref) return {};
  }
  if (form_stack_.size() >= kMaxPathFormNesting) return {};
  // Forms that draw each other under distinct transforms fan out
  // exponentially within the nesting limit.
  if (form_expansions_ >= kMaxFormExpansionsPerPage) {
    if (!budget_warned_) {
      budget_warned_ = true;
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                    "form expansion budget exhausted in path extraction",
                    {{"limit", std::uint64_t{kMaxFormExpansionsPerPage}}});
    }
    return {};
  }
  // Counted before loading, so images and XObjects that fail to load also draw on the page's
  // budget.
  ++form_expansions_;
  form_stack_.push_back(ref);
  auto loaded = load_object(doc_, ref);
  if (!loaded.ok()) {
    // A failed load leaves the form out of visited_, so a later Do of the same name tries it
    // again.
    form_stack_.pop_back();
    return std::move(loaded).error();
  }
  const PdfDictionary* dict = loaded->dict_view();
  if (!dict) {
    form_stack_.pop_back();
    return PdfError::parse_error(0, "XObject is not a dictionary");
  }
  const PdfObject* subtype = dict->get("Subtype");
  if (dict->empty() || !subtype || !subtype->is_name("Form")) {
    // Remembered without a clip, so that repeated drawing of an image neither loads it again nor
    // compares clips.
    record_visited_form(false);
    return {};
  }
  return walk_form(ref, *loaded);
}

// Runs a form's operators inside the caller's walk and then puts the caller's state back. Expects
// ref on top of form_stack_ and takes it off on both ways out.
PdfStatus PathWalk::walk_form(ObjectRef ref, const PdfObject& form) {
  const PdfDictionary& dict = *form.dict_view();
  auto content = cached_form_content(doc_, ref, form);
  if (!content.ok()) {
    form_stack_.pop_back();
    return std::move(content).error();
  }
  const SharedOperations ops = form_graphics_operations(doc_, ref, *content);
  const PdfObject* matrix_entry = dict.get("Matrix");
  const Matrix matrix = form_matrix(matrix_entry);
  // Kept apart from the matrix itself: a malformed /Matrix is replaced by identity so that the
  // paths are still collected, but the clip made from the form's box is then unresolved.
  const bool matrix_valid = form_matrix_is_valid(matrix_entry);
  const auto bbox = read_form_bbox(dict.get("BBox"));

  // The caller's state as the form found it; leaving the form returns to it
  // whatever the form's own q and Q did.
  const std::uint64_t entry_depth = depth();
  const std::uint64_t caller_floor = floor_;
  save();
  // After a copying save the caller's state lies one below the top. When the save was only
  // counted, the top is the shared state itself, so it must be copied now, before the form changes
  // it.
  const PathGraphicsState caller = stack_[stack_.size() - (uncopied_ > 0 ? 1 : 2)];
  // Set after save(), so an unmatched Q in the form stops at the form's own level.
  floor_ = depth();
  // A path the caller began but did not paint is dropped, so its segments do not join the form's
  // first path.
  if (!segments_.empty()) end_current_path();
  ctm() = Matrix::multiply(matrix, ctm());
  // Uses the CTM that already includes the form's matrix, because /BBox is given in form space.
  clip_ = form_bbox_clip(clip_, ctm(), bbox, matrix_valid);

  std::optional<PdfObject> saved_resources;
  std::optional<std::unordered_map<std::string, ObjectRef>> saved_names;
  bool swapped = false;
  // A form without /Resources goes on with its caller's dictionary and name cache. Otherwise both
  // are set aside together, since the cached names belong to the old dictionary.
  if (const PdfObject* res = dict.get("Resources")) {
    saved_resources = std::move(resources_);
    saved_names = std::move(xobject_names_);
    resources_ = resolve_indirect_reference(doc_, *res);
    xobject_names_.reset();
    swapped = true;
  }
  const std::size_t layer_depth = layers_.size();

  run(*ops, true);

  // Unpainted segments of the form must not reach the caller's next path.
  if (!segments_.empty()) end_current_path();
  // Marked content the form opened and did not close ends with the form.
  layers_.resize(std::min(layers_.size(), layer_depth));
  if (swapped) {
    resources_ = std::move(saved_resources);
    xobject_names_ = std::move(saved_names);
  }
  while (depth() > entry_depth) pop_level();
  // Needed when the form's save was only counted: popping then lowers a counter, and the form's
  // changes to the shared state would otherwise remain.
  top() = caller;
  clip_ = caller.clip;
  floor_ = caller_floor;
  // Must come after the caller's state is back: the key and the stored clip then match what
  // process_path_xobject() compares at the next Do.
  record_visited_form(true);
  return {};
}

}  // namespace

PdfResult<std::vector<PathObject>> extract_page_paths(PdfDocument& doc, std::uint64_t page_index) {
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  return extract_page_paths(doc, *page);
}

// Content that cannot be decoded gives an empty list and a warning, while a /Resources reference
// that fails to load is returned as an error.
PdfResult<std::vector<PathObject>> extract_page_paths(PdfDocument& doc, const Page& page) {
  const std::uint64_t page_index = page.index;
  const PdfDictionary* dict = &page.dict();
  auto content = page_content(doc, page);
  if (!content.ok()) {
    if (log_enabled(LogLevel::kWarn, target::kRoot)) {
      std::vector<LogField> fields{{"operation", std::string("decode_page_path_content")},
                                   {"page_index", page_index}};
      append_error_fields(fields, content.error());
      log_write_fields(LogLevel::kWarn, target::kRoot, "returning empty paths after decode failure",
                       std::move(fields));
    }
    return std::vector<PathObject>{};
  }
  const SharedOperations ops = page_graphics_operations(doc, page_index, *content);
  std::optional<PdfObject> resources;
  if (const PdfObject* res = dict->get("Resources")) {
    if (const ObjectRef* r = res->as_reference()) {
      NURVI_PDF_ASSIGN_OR_RETURN(PdfObject loaded, load_object(doc, *r));
      resources = std::move(loaded);
    } else {
      resources = *res;
    }
  }
  PathWalk walk(doc, std::move(resources));
  walk.run(*ops, false);
  // Recorded at most once per call, however many paths or repeated forms were in doubt. The paths
  // themselves are returned in full.
  if (walk.clip_visibility_unresolved()) {
    doc.damage().record(Damage(DamageKind::kClipVisibilityUnresolved).on_page(page_index));
  }
  return walk.take_paths();
}

}  // namespace vostrel::pdf
