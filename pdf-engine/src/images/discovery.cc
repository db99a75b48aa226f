/*
 * Lists the images a page paints, in paint order, with their size, filters, colour space and
 * placement. walk_page_images sets up decryption, loads the content and resources, and starts
 * walk_operators, which tracks the transformation matrix. Each painted XObject goes to
 * collect_page_images, which reads an image or walks a Form by calling walk_operators again. One
 * PageWalkState runs through this recursion and carries the image counter, the Forms now open and
 * the number of Forms expanded. Pixel data is not decoded here; an entry keeps a reference or the
 * inline bytes for later.
 */
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf_engine/content_numbers.h"
#include "pdf_engine/form_content.h"
#include "pdf_engine/graphics_operations.h"
#include "pdf_engine/log.h"
#include "pdf_engine/page.h"
#include "pdf_engine/page_images.h"
#include "pdf_engine/security.h"
#include "pdf_engine/text_scan.h"
#include "images/object_values.h"

namespace vostrel::pdf {

using images_detail::integer_or_ref;
using images_detail::load_or_keep;
using images_detail::low32;
using images_detail::low8;

namespace {

// The table is read in both directions: parsing accepts either spelling, while filter_text gives
// back only the full name.
struct FilterName {
  ImageFilterKind kind;
  const char* name;
  const char* abbreviation;  // inline form, or null
};
constexpr FilterName kFilterNames[] = {
    {ImageFilterKind::kDct, "DCTDecode", "DCT"},
    {ImageFilterKind::kJpx, "JPXDecode", nullptr},
    {ImageFilterKind::kFlate, "FlateDecode", "Fl"},
    {ImageFilterKind::kLzw, "LZWDecode", "LZW"},
    {ImageFilterKind::kCcitt, "CCITTFaxDecode", "CCF"},
    {ImageFilterKind::kJbig2, "JBIG2Decode", nullptr},
    {ImageFilterKind::kAsciiHex, "ASCIIHexDecode", "AHx"},
    {ImageFilterKind::kAscii85, "ASCII85Decode", "A85"},
    {ImageFilterKind::kRunLength, "RunLengthDecode", "RL"},
    {ImageFilterKind::kCrypt, "Crypt", nullptr},
};

struct Abbreviation {
  const char* abbreviation;
  const char* full;
};
constexpr Abbreviation kInlineKeys[] = {
    {"W", "Width"},   {"H", "Height"},      {"CS", "ColorSpace"}, {"BPC", "BitsPerComponent"}, {"F", "Filter"},
    {"DP", "DecodeParms"}, {"IM", "ImageMask"}, {"I", "Interpolate"}, {"D", "Decode"},
};
constexpr Abbreviation kInlineColorSpaces[] = {
    {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};

// Replaces abbreviated names and goes down into arrays, so [/I /RGB 1 ...] becomes [/Indexed
// /DeviceRGB 1 ...]. A name without a row is returned unchanged, which lets the name of a colour
// space resource survive for the later lookup.
template <std::size_t N>
PdfObject map_names(const PdfObject& value, const Abbreviation (&table)[N]) {
  if (const std::string* n = value.as_name()) {
    for (const auto& row : table)
      if (*n == row.abbreviation) return PdfObject::name(row.full);
    return value;
  }
  if (const PdfArray* a = value.as_array()) {
    PdfArray out;
    for (const auto& e : *a) out.push_back(map_names(e, table));
    return PdfObject::array(std::move(out));
  }
  return value;
}

// Inline filter abbreviations: those of the filter table that have one.
constexpr Abbreviation kInlineFilters[] = {{"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},
                                           {"LZW", "LZWDecode"},      {"Fl", "FlateDecode"},
                                           {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
                                           {"DCT", "DCTDecode"}};

// Loads the Reference elements of an array in place; failed loads keep the
// Reference.
void load_array_references(PdfDocument& doc, PdfObject& value) {
  PdfArray* a = value.mutable_array();
  if (!a) return;
  bool any = false;
  // A first pass only looks, so an array without references is left untouched.
  for (const auto& e : *a) any = any || e.as_reference();
  if (!any) return;
  for (auto& e : a->mutable_items())
    if (const ObjectRef* r = e.as_reference()) {
      auto loaded = load_object(doc, *r);
      // Goes one level deep: references inside the loaded value are not followed.
      if (loaded.ok()) e = std::move(loaded).value();
    }
}

// The parts both readers fill alike: filters, colour space (DeviceGray for
// masks, else DeviceRGB by default), document, colour-space map, index and
// placement.
void fill_common(PdfDocument& doc, const PdfDictionary& dict, bool mask, const Matrix& ctm, std::uint64_t index,
                 const PdfDictionary& color_spaces, PageImage& img) {
  // The dictionary must already have full key names here, so inline images go through
  // expand_inline_image_keys first.
  img.filters = read_image_filters(dict);
  const PdfObject* cs = dict.get("ColorSpace");
  const ResolvedColorSpace resolved = resolve_image_color_space(
      cs ? *cs : PdfObject::name(mask ? "DeviceGray" : "DeviceRGB"), color_spaces, doc);
  img.color_space = resolved.kind;
  img.base_color_space = resolved.base;
  // A plain pointer to the caller's document, not a share in it, so the document has to outlive
  // the PageImage.
  img.document = &doc;
  // Kept with the image because decode_stored_image needs the same map to resolve a named colour
  // space later.
  img.color_space_resources = color_spaces;
  img.index = index;
  img.ctm = ctm;
  img.bbox = image_bbox(ctm);
  img.rotation = image_rotation(ctm);
}

// A /Resources or /XObject value: a Reference loaded (its error returned),
// anything else copied.
PdfResult<PdfObject> load_value(PdfDocument& doc, const PdfObject& value) { return resolve_object(doc, value); }

// The /XObject dictionary of `resources`, or nothing; load errors returned.
PdfResult<std::optional<PdfDictionary>> xobject_dictionary(PdfDocument& doc, const PdfObject* resources) {
  std::optional<PdfDictionary> none;
  if (!resources) return none;
  // A missing entry or one of the wrong type means no XObjects and is no error. Only a reference
  // that fails to load is returned as one.
  const PdfDictionary* rd = resources->dict_view();
  const PdfObject* xo = rd ? rd->get("XObject") : nullptr;
  if (!xo) return none;
  NURVI_PDF_ASSIGN_OR_RETURN(PdfObject loaded, load_value(doc, *xo));
  // The dictionary is copied out, since d points into loaded, which ends with this function.
  if (const PdfDictionary* d = loaded.dict_view()) return std::optional<PdfDictionary>(*d);
  return none;
}

// Follows only the operators that move or paint images; the rest of the graphics state is ignored.
// Each call has its own matrix stack, so unbalanced saves inside a Form cannot disturb the content
// that painted it.
void walk_operators(PdfDocument& doc, const std::vector<Operator>& ops, const std::optional<PdfDictionary>& xobjects,
                    const PdfObject* resources, const PdfDictionary& color_spaces, const Matrix& start,
                    PageWalkState& walk, std::vector<PageImage>& out) {
  std::vector<Matrix> stack{start};
  for (const Operator& op : ops) {
    switch (op.kind()) {
      case OperatorKind::kSaveState: stack.push_back(stack.back()); break;
      case OperatorKind::kRestoreState:
        // The starting matrix is never popped. A surplus restore does nothing, and stack.back() is
        // valid throughout.
        if (stack.size() >= 2) stack.pop_back();
        break;
      case OperatorKind::kConcatMatrix:
        // The new matrix applies first and the current one after it. Under a scale of 2, a shift
        // by 10 moves the origin to 20, not 10.
        stack.back() = Matrix::multiply(op.get<op::ConcatMatrix>()->m, stack.back());
        break;
      case OperatorKind::kPaintXObject: {
        if (!xobjects) break;
        auto found = collect_page_images(doc, op.get<op::PaintXObject>()->name, *xobjects, resources, stack.back(),
                                         walk);
        // A failure inside one XObject drops that XObject's images and the walk goes on, so one
        // bad object does not cost the page its other images.
        if (found.ok())
          for (auto& img : *found) out.push_back(std::move(img));
        break;
      }
      case OperatorKind::kInlineImage: {
        const auto* inl = op.get<op::InlineImage>();
        auto img = read_image_info(doc, inl->dict, inl->data, stack.back(), walk.counter, color_spaces);
        // The counter moves only for an accepted image, so indices run without gaps across the
        // page and its Forms.
        if (img) {
          out.push_back(std::move(*img));
          ++walk.counter;
        }
        break;
      }
      default: break;
    }
  }
}

// Pops the form stack on every exit of a Form's walk.
class FormStackEntry {
 public:
  // Stores a reference to the walk's vector and pushes at once, so each entry must be destroyed in
  // the reverse order of creation, as scoped locals are.
  explicit FormStackEntry(std::vector<ObjectRef>& stack, ObjectRef ref) : stack_(stack) { stack_.push_back(ref); }
  ~FormStackEntry() { stack_.pop_back(); }
  // A copy would pop a second time and remove the entry of an enclosing Form.
  FormStackEntry(const FormStackEntry&) = delete;
  FormStackEntry& operator=(const FormStackEntry&) = delete;

 private:
  std::vector<ObjectRef>& stack_;
};

}  // namespace

std::string color_space_text(const ImageColorSpace& cs) {
  switch (cs.kind) {
    case ColorSpaceKind::kDeviceRgb: return "DeviceRGB";
    case ColorSpaceKind::kDeviceGray: return "DeviceGray";
    case ColorSpaceKind::kDeviceCmyk: return "DeviceCMYK";
    case ColorSpaceKind::kIndexed: return "Indexed";
    case ColorSpaceKind::kCalGray: return "CalGray";
    case ColorSpaceKind::kCalRgb: return "CalRGB";
    case ColorSpaceKind::kLab: return "Lab";
    // The component count is part of the text, so a four-channel profile reads as ICCBased(4).
    case ColorSpaceKind::kIccBased: return "ICCBased(" + std::to_string(cs.icc_components) + ")";
    case ColorSpaceKind::kSeparation: return "Separation";
    case ColorSpaceKind::kDeviceN: return "DeviceN";
    case ColorSpaceKind::kPattern: return "Pattern";
  }
  return "DeviceRGB";
}

// Gives the full name even when the file used the short one: AHx comes back as ASCIIHexDecode. A
// kind without a table row returns the name saved by parse_image_filter_name.
std::string filter_text(const ImageFilter& f) {
  for (const auto& row : kFilterNames)
    if (row.kind == f.kind) return row.name;
  return f.other;
}

ImageFilter parse_image_filter_name(std::string_view name) {
  // The null test comes first because some filters have no short form, and comparing with a null
  // pointer would be undefined.
  for (const auto& row : kFilterNames)
    if (name == row.name || (row.abbreviation && name == row.abbreviation)) return {row.kind, {}};
  return {ImageFilterKind::kOther, std::string(name)};
}

std::vector<ImageFilter> read_image_filters(const PdfDictionary& dict) {
  std::vector<ImageFilter> out;
  const PdfObject* f = dict.get("Filter");
  if (!f) return out;
  if (const std::string* n = f->as_name()) {
    out.push_back(parse_image_filter_name(*n));
  } else if (const PdfArray* a = f->as_array()) {
    // Filters keep the order of the array, which is the order they are undone in. Elements that
    // are not names are skipped.
    for (const auto& e : *a)
      if (const std::string* en = e.as_name()) out.push_back(parse_image_filter_name(*en));
  }
  return out;
}

// Rewrites an inline dictionary in the long form that image XObjects use, so the readers need to
// know only one set of keys. The argument is a copy, since its handled keys are erased on the way.
PdfDictionary expand_inline_image_keys(PdfDictionary dict) {
  PdfDictionary out;
  for (const auto& row : kInlineKeys) {
    std::optional<PdfObject> value;
    if (const PdfObject* full = dict.get(row.full)) value = *full;
    // Read second, so the short key wins when both are present: W 10 beside Width 20 gives Width
    // 10.
    if (const PdfObject* abbr = dict.get(row.abbreviation)) value = *abbr;
    // Both spellings are removed so that the copy loop below brings over only keys outside the
    // table.
    dict.erase(row.abbreviation);
    dict.erase(row.full);
    if (value) out.set(row.full, std::move(*value));
  }
  for (const auto& [key, value] : dict) out.set(key, value);
  if (const PdfObject* cs = out.get("ColorSpace")) {
    // The mapped value is built before the erase, because cs points into out.
    PdfObject mapped = map_names(*cs, kInlineColorSpaces);
    out.erase("ColorSpace");
    out.set("ColorSpace", std::move(mapped));
  }
  if (const PdfObject* f = out.get("Filter")) {
    PdfObject mapped = map_names(*f, kInlineFilters);
    out.erase("Filter");
    out.set("Filter", std::move(mapped));
  }
  // Decoding refuses a stream without /Subtype /Image, and inline dictionaries normally carry
  // none.
  if (!out.contains("Subtype")) out.set("Subtype", PdfObject::name("Image"));
  return out;
}

// Reads /N from the profile stream and takes 3 when it cannot be found. The second element must
// already be loaded: a reference still in place shows no dictionary and would count as 3.
std::uint64_t icc_component_count(const PdfArray& elements) {
  if (elements.size() < 2) return 3;
  const PdfDictionary* d = elements[1].dict_view();
  if (!d || d->empty()) return 3;
  const PdfObject* n = d->get("N");
  const std::int64_t* v = n ? n->as_integer() : nullptr;
  return v ? static_cast<std::uint64_t>(*v) : 3;
}

// Looks at the name, or the first element of an array, and follows nothing. Resource names and
// references must be resolved before the call, otherwise a name such as CS0 comes back as
// unsupported.
PdfResult<ImageColorSpace> classify_color_space(const PdfObject& cs) {
  using K = ColorSpaceKind;
  if (const std::string* n = cs.as_name()) {
    if (*n == "DeviceRGB") return ImageColorSpace{K::kDeviceRgb, 0};
    if (*n == "DeviceGray") return ImageColorSpace{K::kDeviceGray, 0};
    if (*n == "DeviceCMYK") return ImageColorSpace{K::kDeviceCmyk, 0};
    if (*n == "Pattern") return ImageColorSpace{K::kPattern, 0};
    return PdfError::image_error("Unsupported color space: " + *n);
  }
  if (const PdfArray* a = cs.as_array(); a && !a->empty()) {
    const std::string* first = (*a)[0].as_name();
    if (!first) return PdfError::image_error("Color space array must start with a name");
    static constexpr std::pair<const char*, K> kArrayKinds[] = {
        {"Indexed", K::kIndexed}, {"CalGray", K::kCalGray},       {"CalRGB", K::kCalRgb},   {"Lab", K::kLab},
        {"Separation", K::kSeparation}, {"DeviceN", K::kDeviceN}, {"Pattern", K::kPattern}};
    for (const auto& [name, kind] : kArrayKinds)
      if (*first == name) return ImageColorSpace{kind, 0};
    if (*first == "ICCBased") return ImageColorSpace{K::kIccBased, icc_component_count(*a)};
    return PdfError::image_error("Unsupported array color space: " + *first);
  }
  return PdfError::image_error("Invalid color space object: " + debug_format_pdf_object(cs));
}

// Does not fail: what cannot be classified gives a default ImageColorSpace, so an image with a
// strange colour space is still listed. The second part of the result is filled only for Indexed.
ResolvedColorSpace resolve_image_color_space(const PdfObject& color_space, const PdfDictionary& color_spaces,
                                             PdfDocument& doc) {
  PdfObject cs = color_space;
  // Device names and Pattern skip the lookup and keep their own meaning even if the resources hold
  // an entry of that name.
  if (const std::string* n = cs.as_name();
      n && *n != "Pattern" && *n != "DeviceRGB" && *n != "DeviceGray" && *n != "DeviceCMYK") {
    if (const PdfObject* mapped = color_spaces.get(*n)) cs = *mapped;
  }
  // Loading follows the name lookup because the entry found there may itself be a reference.
  cs = load_or_keep(doc, cs);
  const PdfArray* a = cs.as_array();
  // For Indexed only the base is loaded and classified. [/Indexed /DeviceRGB 255 ...] gives kind
  // kIndexed with base kDeviceRgb, and the palette is not read here.
  if (a && a->size() >= 2 && (*a)[0].is_name("Indexed")) {
    PdfObject base = load_or_keep(doc, (*a)[1]);
    load_array_references(doc, base);
    auto kind = classify_color_space(base);
    if (kind.ok()) return {ImageColorSpace{ColorSpaceKind::kIndexed, 0}, *kind};
    return {ImageColorSpace{ColorSpaceKind::kIndexed, 0}, std::nullopt};
  }
  load_array_references(doc, cs);
  auto kind = classify_color_space(cs);
  if (kind.ok()) return {*kind, std::nullopt};
  return {ImageColorSpace{}, std::nullopt};
}

std::optional<Matrix> parse_form_matrix(const PdfObject& value) {
  const PdfArray* a = value.as_array();
  // Elements after the sixth are ignored. Fewer than six, or one that is not a number, gives no
  // matrix, and the caller then keeps the identity.
  if (!a || a->size() < 6) return std::nullopt;
  float v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const PdfObject& e = (*a)[i];
    if (!e.as_integer() && !e.as_real()) return std::nullopt;
    // A double beyond f32's range converts to infinity, never by a bare cast.
    v[i] = to_f32(*e.number());
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// An image fills the unit square, so its box encloses the four mapped corners. For the matrix 0
// 100 -50 0 50 20 the x values are 50, 50, 0, 0 and the y values 20, 120, 20, 120, which gives
// origin (0, 20), width 50 and height 100.
Rect image_bbox(const Matrix& m) {
  const float xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
  const float ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
  float x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
  for (int i = 1; i < 4; ++i) {
    // fmin and fmax pass over a NaN when the other value is a number. Infinite matrix entries can
    // produce NaN in a corner.
    x0 = std::fmin(x0, xs[i]);
    x1 = std::fmax(x1, xs[i]);
    y0 = std::fmin(y0, ys[i]);
    y1 = std::fmax(y1, ys[i]);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// The angle of the image's horizontal edge in degrees, from 0 upwards. With a = 0 and b = -1,
// atan2 gives -90, which becomes 270.
float image_rotation(const Matrix& m) {
  float r = std::fmod(std::atan2(m.b, m.a) * 57.29578f, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r;
}

PdfResult<std::vector<PageImage>> walk_page_images(PdfDocument& doc, std::uint64_t page_index) {
  // Encryption is set up before the page is loaded, and a document still locked gives an error,
  // not an empty list. The overload below repeats both steps because it can also be called
  // directly with a page.
  NURVI_PDF_TRY(initialize_encryption(doc));
  if (content_locked(doc)) return PdfError::encrypted_pdf();
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const Page> page, load_page(doc, page_index));
  return walk_page_images(doc, *page);
}

PdfResult<std::vector<PageImage>> walk_page_images(PdfDocument& doc, const Page& page) {
  NURVI_PDF_TRY(initialize_encryption(doc));
  if (content_locked(doc)) return PdfError::encrypted_pdf();
  NURVI_PDF_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> content, page_content(doc, page));
  std::optional<PdfObject> resources;
  if (const PdfObject* r = page.dict().get("Resources")) {
    NURVI_PDF_ASSIGN_OR_RETURN(PdfObject loaded, load_value(doc, *r));
    resources = std::move(loaded);
  }
  const SharedOperations ops = page_graphics_operations(doc, page.index, content);
  const PdfObject* res = resources ? &*resources : nullptr;
  const PdfDictionary color_spaces = load_color_space_resources(doc, res);
  // A failure here ends the walk with an error for the whole page, while the same failure inside a
  // Form loses only that Form.
  NURVI_PDF_ASSIGN_OR_RETURN(std::optional<PdfDictionary> xobjects, xobject_dictionary(doc, res));
  std::vector<PageImage> out;
  PageWalkState walk;
  walk.page_index = page.index;
  walk_operators(doc, *ops, xobjects, res, color_spaces, Matrix::identity(), walk, out);
  return out;
}

// Gives an empty list, not an error, for a name that is not defined or does not lead to an image
// or Form. Only loading failures are returned as errors.
PdfResult<std::vector<PageImage>> collect_page_images(PdfDocument& doc, std::string_view name,
                                                      const PdfDictionary& xobjects, const PdfObject* resources,
                                                      const Matrix& ctm, PageWalkState& walk) {
  std::vector<PageImage> out;
  const PdfObject* entry = xobjects.get(name);
  if (!entry) return out;
  const ObjectRef* ref = entry->as_reference();
  // The reference is needed beyond loading: it identifies the Form on the stack and in the content
  // cache, and it becomes the image's source.
  if (!ref) return out;
  NURVI_PDF_ASSIGN_OR_RETURN(PdfObject obj, load_object(doc, *ref));
  const PdfDictionary* dict = obj.dict_view();
  if (!dict) return out;
  const PdfObject* subtype = dict->get("Subtype");
  const std::string* st = subtype ? subtype->as_name() : nullptr;
  if (!st) return out;
  if (*st == "Image") {
    const PdfDictionary color_spaces = load_color_space_resources(doc, resources);
    auto img = read_xobject_image_info(doc, *ref, *dict, ctm, walk.counter, color_spaces);
    if (img) {
      out.push_back(std::move(*img));
      ++walk.counter;
    }
    return out;
  }
  if (*st != "Form" || !resources) return out;
  // Stops cycles: if A paints B and B paints A, the inner A is found open and skipped. Two paints
  // of A in a row are both walked, since A has left the stack in between.
  for (const ObjectRef& r : walk.form_stack)
    if (r == *ref) return out;
  if (walk.form_stack.size() >= kMaxImageFormStack) return out;
  // The depth limit alone does not bound the work. If each Form paints the next one twice, ten
  // levels already take 1023 expansions.
  if (walk.form_expansions >= kMaxFormExpansionsPerPage) {
    // The flag keeps the warning and the damage entry to one for the page, however many Forms
    // follow.
    if (!walk.budget_warned) {
      walk.budget_warned = true;
      NURVI_PDF_LOG(LogLevel::kWarn, target::kDocument,
                    "Form XObject expansion budget reached on this page; skipping further Forms",
                    {{"budget", kMaxFormExpansionsPerPage}});
      // The images of the Forms left out are lost.
      doc.damage().record(Damage(DamageKind::kLimitReached, DamageSeverity::kLost)
                              .on_page(walk.page_index)
                              .under_limit("max_form_expansions_per_page")
                              .because(fmt::format("images of Forms past {} expansions not read",
                                                   kMaxFormExpansionsPerPage)));
    }
    return out;
  }
  // Counts up for the whole page and is never lowered, unlike the stack.
  ++walk.form_expansions;
  // Has to come after the cycle check, which would otherwise find this very Form. From here on,
  // each return removes the entry, including the early ones inside the macros.
  FormStackEntry on_stack(walk.form_stack, *ref);

  PdfObject form_resources;
  if (const PdfObject* own = dict->get("Resources")) {
    NURVI_PDF_ASSIGN_OR_RETURN(form_resources, load_value(doc, *own));
  } else {
    // A Form without /Resources uses those of the content that paints it.
    form_resources = *resources;
  }
  NURVI_PDF_ASSIGN_OR_RETURN(std::optional<PdfDictionary> form_xobjects, xobject_dictionary(doc, &form_resources));
  Matrix matrix = Matrix::identity();
  if (const PdfObject* m = dict->get("Matrix"))
    if (auto parsed = parse_form_matrix(*m)) matrix = *parsed;
  auto content = cached_form_content(doc, *ref, obj);
  if (!content.ok()) {
    if (log_enabled(LogLevel::kWarn, target::kDocument)) {
      std::vector<LogField> fields;
      append_error_fields(fields, content.error());
      log_write_fields(LogLevel::kWarn, target::kDocument, "failed to decode Form XObject stream; skipping",
                       std::move(fields));
    }
    // A filter refusing empty data loses nothing.
    const PdfStream* stream = obj.as_stream();
    if (stream == nullptr || !stream->data.empty()) {
      doc.damage().record(Damage(DamageKind::kFormLost, DamageSeverity::kLost)
                              .on_page(walk.page_index)
                              .on_object(*ref)
                              .because("Form content: " + content.error().message()));
    }
    return out;
  }
  const SharedOperations ops = form_graphics_operations(doc, *ref, *content);
  const PdfDictionary color_spaces = load_color_space_resources(doc, &form_resources);
  // The Form's matrix applies before that of its surroundings: a Form scale of 0.5 under a page
  // scale of 4 draws at 2. Images inside use the Form's own resources and the shared counter.
  walk_operators(doc, *ops, form_xobjects, &form_resources, color_spaces, Matrix::multiply(matrix, ctm), walk, out);
  return out;
}

// Takes the data by value and hands it to the PageImage, since an inline image has no object to
// load it from later.
std::optional<PageImage> read_image_info(PdfDocument& doc, const PdfDictionary& inline_dict, std::string data,
                                         const Matrix& ctm, std::uint64_t index,
                                         const PdfDictionary& color_spaces) {
  PdfDictionary dict = expand_inline_image_keys(inline_dict);
  const PdfObject* w = dict.get("Width");
  const PdfObject* h = dict.get("Height");
  const std::int64_t* wi = w ? w->as_integer() : nullptr;
  const std::int64_t* hi = h ? h->as_integer() : nullptr;
  // A missing, zero or negative size drops the image, and the caller then does not advance the
  // counter. The test is made on the full 64-bit values, before they are narrowed.
  if (!wi || !hi || *wi <= 0 || *hi <= 0) return std::nullopt;
  const PdfObject* im = dict.get("ImageMask");
  const bool mask = im && im->as_bool() && *im->as_bool();
  PageImage img;
  img.width = low32(*wi);
  img.height = low32(*hi);
  const PdfObject* bpc = dict.get("BitsPerComponent");
  // Without a stated depth a mask has 1 bit and other images 8.
  img.bits_per_component = bpc && bpc->as_integer() ? low8(*bpc->as_integer()) : (mask ? 1 : 8);
  fill_common(doc, dict, mask, ctm, index, color_spaces, img);
  // Set again without a condition, because the expansion adds /Subtype only when it is missing and
  // would keep another value.
  dict.set("Subtype", PdfObject::name("Image"));
  SharedBytes bytes(std::move(data));
  img.data_length = bytes.size();
  // The dictionary is moved away here, so everything read from it, fill_common included, must come
  // earlier. The stream and the source are given the same SharedBytes.
  img.source = InlineImageSource{PdfObject::stream(std::move(dict), bytes), bytes};
  img.is_inline = true;
  return img;
}

std::optional<PageImage> read_xobject_image_info(PdfDocument& doc, ObjectRef ref, const PdfDictionary& dict,
                                                 const Matrix& ctm, std::uint64_t index,
                                                 const PdfDictionary& color_spaces) {
  // Sizes and depth may be indirect references here, so they are read through the document; the
  // inline reader accepts direct integers only.
  const auto w = integer_or_ref(doc, dict.get("Width"));
  const auto h = integer_or_ref(doc, dict.get("Height"));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  const PdfObject* im = dict.get("ImageMask");
  const bool mask = im && im->as_bool() && *im->as_bool();
  PageImage img;
  img.width = low32(*w);
  img.height = low32(*h);
  const auto bpc = integer_or_ref(doc, dict.get("BitsPerComponent"));
  img.bits_per_component = bpc ? low8(*bpc) : (mask ? 1 : 8);
  const auto len = integer_or_ref(doc, dict.get("Length"));
  // This is the length the dictionary declares, not one measured on the data. A missing or
  // negative value becomes 0.
  img.data_length = len && *len >= 0 ? static_cast<std::uint64_t>(*len) : 0;
  fill_common(doc, dict, mask, ctm, index, color_spaces, img);
  // Only the reference is kept. stored_image loads the stream when the image is wanted, so listing
  // a page's images does not hold their data.
  img.source = XObjectImageSource{ref};
  img.is_inline = false;
  return img;
}

}  // namespace vostrel::pdf
