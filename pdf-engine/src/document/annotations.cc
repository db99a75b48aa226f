/*
 * Reads annotations in two ways. read_annotation decodes one object in full, with link targets,
 * markup quads and form field data, and reports failure as an error. read_page_annotations walks a
 * page's /Annots and gives a short record for each entry, marking the ones it cannot use instead
 * of failing. Destinations and actions go through resolve_dest, which follows references down to a
 * name or an explicit page target. Form field entries may sit on an ancestor, so both readers
 * climb the /Parent chain, up to kMaxWidgetParents steps.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "pdf_engine/narrow.h"
#include "document/internal.h"
#include "pdf_engine/annotations.h"

namespace vostrel::pdf {
namespace {

// The order must match AnnotationSubtype: an index here is cast to the enum, and the enum is cast
// back to an index to get the name. Inserting a name in one place only would shift all later
// subtypes.
constexpr const char* kSubtypeNames[] = {
    "Text",      "Link",      "FreeText",       "Line",  "Square", "Circle",  "Polygon",     "PolyLine",
    "Highlight", "Underline", "Squiggly",       "StrikeOut", "Stamp", "Caret", "Ink",        "Popup",
    "FileAttachment", "Sound", "Movie",         "Widget", "Screen", "PrinterMark", "TrapNet", "Watermark",
    "3D",        "Redact",    "RichMedia"};

// Annotation texts are PDF text strings (UTF-16 with BOM, UTF-8 or the
// document byte table).
std::optional<std::string> text_of(const PdfObject* v) {
  if (!v || !v->as_string()) return std::nullopt;
  return decode_text_string(*v->as_string());
}

double num_or_zero(const PdfObject& v) { return v.number().value_or(0.0); }

// Needs a direct array of exactly four elements. An element that is not a number counts as 0, and
// the corners are kept in file order, not sorted.
std::optional<std::array<double, 4>> rect_of(const PdfDictionary& d) {
  const PdfObject* r = d.get("Rect");
  if (!r || !r->as_array() || r->as_array()->size() != 4) return std::nullopt;
  const PdfArray& ra = *r->as_array();
  return std::array<double, 4>{num_or_zero(ra[0]), num_or_zero(ra[1]), num_or_zero(ra[2]), num_or_zero(ra[3])};
}

// Drops the error, so callers can't tell an unresolvable value from one that was absent.
std::optional<PdfObject> resolved(PdfDocument& doc, const PdfObject& value) {
  auto r = resolve_object(doc, value);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// /Ff bit 14 of a text field: its value is a secret.
constexpr std::int64_t kPasswordFieldFlag = 0x2000;

// `key` of the annotation or of its nearest field ancestor having it,
// resolved; none at a loop, a missing or unloadable parent.
std::optional<PdfObject> inherited_field_entry(PdfDocument& doc, const PdfDictionary& annotation, std::string_view key) {
  // An entry on the annotation itself settles the matter: if it does not resolve, the result is
  // none and the ancestors are not asked.
  if (const PdfObject* own = annotation.get(key)) return resolved(doc, *own);
  std::unordered_set<ObjectRef, ObjectRefHash> visited;
  const PdfObject* parent = annotation.get("Parent");
  PdfObject holder;  // keeps the current ancestor alive while its /Parent is read
  for (int depth = 0; depth < kMaxWidgetParents; ++depth) {
    const ObjectRef* ref = parent == nullptr ? nullptr : parent->as_reference();
    // A parent seen before means the chain loops. Without this check a loop would reload the same
    // objects until the depth limit.
    if (ref == nullptr || !visited.insert(*ref).second) return std::nullopt;
    auto loaded = load_object(doc, *ref);
    if (!loaded.ok()) return std::nullopt;
    holder = std::move(loaded).value();
    const PdfDictionary* dict = holder.dict_view();
    if (dict == nullptr) return std::nullopt;
    if (const PdfObject* value = dict->get(key)) return resolved(doc, *value);
    parent = dict->get("Parent");
  }
  return std::nullopt;
}

// Keeps three outcomes apart: a missing or non-string value gives the default state, a string that
// can't be decoded gives kUndecodable, and the rest gives kText with the decoded text.
AnnotationText annotation_text(const std::optional<PdfObject>& value) {
  const std::string* bytes = value ? value->as_string() : nullptr;
  if (bytes == nullptr) return {};
  std::optional<std::string> text = decode_text_string(*bytes, kTextValueReading);
  if (!text) return AnnotationText{AnnotationText::State::kUndecodable, {}};
  return AnnotationText{AnnotationText::State::kText, std::move(*text)};
}

AnnotationSubtype subtype_of(const PdfDictionary& d) {
  const PdfObject* st = d.get("Subtype");
  const std::string* name = st ? st->as_name() : nullptr;
  if (name == nullptr) return AnnotationSubtype::kUnrecognized;
  for (std::size_t i = 0; i < std::size(kSubtypeNames); ++i) {
    if (*name == kSubtypeNames[i]) return static_cast<AnnotationSubtype>(i);
  }
  return AnnotationSubtype::kUnrecognized;
}

// Relies on a.flags and a.kind, so the caller must fill both first. Hidden annotations, links and
// popups keep their default texts. Widgets take value and name from the field chain, while the
// other kinds take only /Contents.
void read_texts(PdfDocument& doc, const PdfDictionary& d, PageAnnotation& a) {
  using S = AnnotationSubtype;
  if ((a.flags & kAnnotationHiddenFlag) != 0 || a.kind == S::kLink || a.kind == S::kPopup) return;
  if (a.kind != S::kWidget) {
    const PdfObject* contents = d.get("Contents");
    if (contents != nullptr) a.contents = annotation_text(resolved(doc, *contents));
    return;
  }
  a.field_value = annotation_text(inherited_field_entry(doc, d, "V"));
  a.field_name = annotation_text(inherited_field_entry(doc, d, "T"));
  const std::optional<PdfObject> type = inherited_field_entry(doc, d, "FT");
  // The flag is looked at for text fields only, because /Ff bits have different meanings for
  // different field types.
  if (type && type->is_name("Tx")) {
    const std::optional<PdfObject> flags = inherited_field_entry(doc, d, "Ff");
    a.password_field = flags && flags->as_integer() != nullptr && (*flags->as_integer() & kPasswordFieldFlag) != 0;
  }
}

// The page's /Annots resolved; none without the entry, an empty object when
// it does not resolve.
std::optional<PdfObject> page_annots(PdfDocument& doc, std::uint64_t page_index) {
  auto page = get_page(doc, page_index);
  if (!page.ok()) return std::nullopt;
  const PdfDictionary* page_dict = page->dict_view();
  const PdfObject* entry = page_dict == nullptr ? nullptr : page_dict->get("Annots");
  if (entry == nullptr) return std::nullopt;
  // The empty object tells "an entry that can't be read" from "no entry": read_page_annotations
  // returns an empty list for the first and none for the second.
  return resolved(doc, *entry).value_or(PdfObject());
}

// Elements that are not numbers are left out, so the result can be shorter than the array; an
// array without a single number gives none.
std::optional<std::vector<double>> number_list(const PdfObject* v) {
  if (!v || !v->as_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : *v->as_array())
    if (auto n = e.number()) out.push_back(*n);
  if (out.empty()) return std::nullopt;
  return out;
}

// Turns a field value into text whatever its scalar type, so a number 5 becomes "5" and a name
// /Yes becomes "Yes". Arrays, references and other types give none.
std::optional<std::string> value_text(const PdfObject* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->as_integer()) return std::to_string(*i);
  if (const auto* r = v->as_real()) return fixed_float(*r);
  if (v->as_string()) return text_of(v);
  if (const auto* n = v->as_name()) return *n;
  return std::nullopt;
}

// Strings and names become named destinations and are not looked up here. A reference is loaded
// and handled again with the same `seen` set. What remains must be a non-empty array, whose first
// element selects the page, the second the fit mode, and the later numbers its parameters.
PdfResult<Destination> resolve_dest(PdfDocument& doc, const PdfObject& value, std::set<ObjectRef>& seen) {
  if (value.as_string()) return Destination(NamedDestination{decode_text_string(*value.as_string())});
  if (const auto* n = value.as_name()) return Destination(NamedDestination{*n});
  if (const ObjectRef* r = value.as_reference()) {
    // The set spans the whole recursion, so a chain such as 5 0 R to 6 0 R and back to 5 0 R ends
    // in an error instead of endless recursion.
    if (!seen.insert(*r).second) return PdfError::circular_reference(*r);
    NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject loaded, load_object(doc, *r));
    return resolve_dest(doc, loaded, seen);
  }
  const PdfArray* a = value.as_array();
  if (!a || a->empty()) return PdfError::invalid_pdf("Invalid destination format");
  ExplicitDestination d;
  const PdfObject& first = (*a)[0];
  if (const ObjectRef* pr = first.as_reference()) {
    NURVI_PDF_ASSIGN_OR_RETURN(const std::vector<ObjectRef> refs, get_page_refs(doc));
    // The page index is the position among the document's page references, so a match with the
    // third one gives 2. kDirectPageRef is never searched for, as it would match an entry that is
    // not a real target.
    auto it = *pr == kDirectPageRef ? refs.end() : std::find(refs.begin(), refs.end(), *pr);
    if (it == refs.end()) return PdfError::invalid_pdf(fmt::format("object {} is not a page in the page tree", pr->id));
    d.page_index = static_cast<std::uint32_t>(it - refs.begin());
  } else if (const auto* i = first.as_integer()) {
    // The low 32 bits, as before: a negative number names no page.
    d.page_index = low_bits<std::uint32_t>(*i);
  }
  if (a->size() > 1) {
    if (const auto* fit = (*a)[1].as_name()) d.fit = *fit;
  }
  for (std::size_t k = 2; k < a->size(); ++k)
    if (auto n = (*a)[k].number()) d.params.push_back(static_cast<float>(*n));
  return Destination(std::move(d));
}

}  // namespace

// An enum value beyond the table, such as kUnrecognized, gets the fallback name, so the array is
// not read out of bounds.
const char* annotation_subtype_name(AnnotationSubtype s) {
  const auto i = static_cast<std::size_t>(s);
  return i < std::size(kSubtypeNames) ? kSubtypeNames[i] : "Unrecognized";
}

// Starts each lookup with a fresh set; references met in an earlier call don't count as loops.
PdfResult<Destination> resolve_goto_destination(PdfDocument& doc, const PdfObject& value) {
  std::set<ObjectRef> seen;
  return resolve_dest(doc, value, seen);
}

// Fails when the action is not a dictionary, has no /S name, or lacks the entry its kind needs:
// /URI, /D or /F. Kinds not handled here are not errors; they come back as OtherAction with their
// name.
PdfResult<LinkAction> parse_link_action(PdfDocument& doc, const PdfObject& value) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject action, resolve_object(doc, value));
  const PdfDictionary* d = action.dict_view();
  if (!d) return PdfError::invalid_pdf("Action is not a dictionary");
  const PdfObject* s = d->get("S");
  if (!s || !s->as_name()) return PdfError::invalid_pdf("Action missing /S field");
  const std::string& kind = *s->as_name();
  if (kind == "URI") {
    auto uri = text_of(d->get("URI"));
    if (!uri) return PdfError::invalid_pdf("URI action missing /URI field");
    return LinkAction(UriAction{std::move(*uri)});
  }
  if (kind == "GoTo") {
    const PdfObject* dv = d->get("D");
    if (!dv) return PdfError::invalid_pdf("GoTo action missing /D field");
    auto dest = resolve_goto_destination(doc, *dv);
    if (dest.ok()) return LinkAction(GoToAction{std::move(dest).value()});
    internal::log_with_error(LogLevel::kWarn, target::kAnnotations, "GoTo destination unresolvable",
                             {{"operation", std::string("resolve_goto_destination")}}, dest.error());
    // A target that is present but can't be resolved is logged and degraded to OtherAction, so the
    // caller still learns that the link was a GoTo.
    return LinkAction(OtherAction{"GoTo"});
  }
  if (kind == "GoToR") {
    std::optional<std::string> file;
    if (const PdfObject* f = d->get("F")) {
      if (f->as_string()) {
        file = text_of(f);
      } else if (const PdfDictionary* fs = f->dict_view()) {
        // The file is either a plain string or a file specification dictionary, of which only the
        // /F string is read.
        file = text_of(fs->get("F"));
      }
    }
    if (!file) return PdfError::invalid_pdf("GoToR action missing /F field");
    GoToRAction r{std::move(*file), std::nullopt};
    if (const PdfObject* dv = d->get("D")) {
      auto dest = resolve_goto_destination(doc, *dv);
      // The destination is optional here: when it fails to resolve, the action is still returned
      // with its file name and no destination.
      if (dest.ok()) r.destination = std::move(dest).value();
    }
    return LinkAction(std::move(r));
  }
  return LinkAction(OtherAction{kind});
}

// Fails only when the object can't be loaded or is not a dictionary. Every other missing or
// malformed entry leaves its field unset, so one bad entry doesn't lose the annotation.
PdfResult<Annotation> read_annotation(PdfDocument& doc, std::uint32_t n, std::uint16_t g) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject obj, load_object(doc, n, g));
  const PdfDictionary* d = obj.dict_view();
  if (!d) return PdfError::invalid_pdf("Annotation is not a dictionary");
  Annotation a;
  if (const PdfObject* t = d->get("Type"); t && t->as_name()) a.annotation_type = *t->as_name();
  if (const PdfObject* st = d->get("Subtype"); st && st->as_name()) {
    const std::string& name = *st->as_name();
    a.subtype_name = name;
    for (std::size_t i = 0; i < std::size(kSubtypeNames); ++i) {
      if (name == kSubtypeNames[i]) a.subtype = static_cast<AnnotationSubtype>(i);
    }
  }
  a.contents = text_of(d->get("Contents"));
  a.rect = rect_of(*d);
  a.title = text_of(d->get("T"));
  a.creation_date = text_of(d->get("CreationDate"));
  a.modification_date = text_of(d->get("M"));
  a.subject = text_of(d->get("Subj"));
  // /F and /Ff keep their low 32 bits by rule: flag bits above them mean nothing.
  if (const PdfObject* f = d->get("F"); f && f->as_integer()) a.flags = low_bits<std::uint32_t>(*f->as_integer());
  a.color = number_list(d->get("C"));
  if (const PdfObject* ca = d->get("CA")) a.opacity = ca->number();
  if (const PdfObject* b = d->get("Border"); b && b->as_array() && b->as_array()->size() >= 3) {
    const PdfArray& ba = *b->as_array();
    a.border = std::array<double, 3>{num_or_zero(ba[0]), num_or_zero(ba[1]), num_or_zero(ba[2])};
  }
  a.interior_color = number_list(d->get("IC"));
  using S = AnnotationSubtype;
  if (a.subtype == S::kHighlight || a.subtype == S::kUnderline || a.subtype == S::kSquiggly || a.subtype == S::kStrikeOut) {
    if (const PdfObject* q = d->get("QuadPoints"); q && q->as_array() && q->as_array()->size() >= 8) {
      auto nums = number_list(q);
      // Counted again because number_list drops elements that are not numbers, so eight array
      // elements may leave fewer than eight values.
      if (nums && nums->size() >= 8) {
        std::vector<std::array<double, 8>> quads;
        // Takes whole groups of eight only: 20 numbers give two quads, and the last four are
        // ignored.
        for (std::size_t i = 0; i + 8 <= nums->size(); i += 8) {
          std::array<double, 8> quad;
          std::copy(nums->begin() + static_cast<std::ptrdiff_t>(i), nums->begin() + static_cast<std::ptrdiff_t>(i + 8),
                    quad.begin());
          quads.push_back(quad);
        }
        a.quad_points = std::move(quads);
      }
    }
  }
  if (a.subtype == S::kLink) {
    if (const PdfObject* dest = d->get("Dest")) {
      auto r = resolve_goto_destination(doc, *dest);
      if (r.ok()) a.destination = std::move(r).value();
    }
    if (const PdfObject* act = d->get("A")) {
      auto r = parse_link_action(doc, *act);
      if (r.ok()) a.action = std::move(r).value();
    }
  }
  if (a.subtype == S::kWidget) {
    // Fills only the fields still unset. Called for the widget first and then for each ancestor
    // upwards, it lets the nearest definition win.
    auto read_inheritable = [&](const PdfDictionary& src) {
      if (!a.field_type)
        if (const PdfObject* ft = src.get("FT"); ft && ft->as_name()) a.field_type = *ft->as_name();
      if (!a.field_flags)
        if (const PdfObject* ff = src.get("Ff"); ff && ff->as_integer())
          a.field_flags = low_bits<std::uint32_t>(*ff->as_integer());
      if (!a.field_value) a.field_value = value_text(src.get("V"));
      if (!a.default_value) a.default_value = value_text(src.get("DV"));
    };
    read_inheritable(*d);
    // Climbs on a copy, because `d` points into `obj` and is still read after the loop.
    PdfObject current = obj;
    // No visited set is kept here; the depth limit is what ends a looping /Parent chain. The loop
    // stops earlier once all four inheritable values are known.
    for (int depth = 0; depth < kMaxWidgetParents; ++depth) {
      if (a.field_type && a.field_flags && a.field_value && a.default_value) break;
      const PdfObject* parent = current.dict_view()->get("Parent");
      if (!parent || !parent->as_reference()) break;
      auto p = load_object(doc, *parent->as_reference());
      if (!p.ok() || !p->dict_view()) break;
      current = std::move(p).value();
      read_inheritable(*current.dict_view());
    }
    // Takes the widget's own /T only, whereas read_texts also looks for it on the ancestors.
    a.field_name = text_of(d->get("T"));
    if (const PdfObject* as = d->get("AS"); as && as->as_name()) a.appearance_state = *as->as_name();
    if (const PdfObject* opt = d->get("Opt"); opt && opt->as_array() && !opt->as_array()->empty()) {
      std::vector<std::string> options;
      // An option may be a string, a name or an array such as [(v1) (Label)]; of an array only the
      // first string is kept, here "v1". Other elements are skipped.
      for (const auto& e : *opt->as_array()) {
        if (e.as_string()) {
          options.push_back(decode_text_string(*e.as_string()));
        } else if (const auto* nm = e.as_name()) {
          options.push_back(*nm);
        } else if (const auto* ea = e.as_array(); ea && !ea->empty() && (*ea)[0].as_string()) {
          options.push_back(decode_text_string(*(*ea)[0].as_string()));
        }
      }
      if (!options.empty()) a.options = std::move(options);
    }
    if (a.field_type) {
      const std::string& ft = *a.field_type;
      const std::uint32_t flags = a.field_flags.value_or(0);
      if (ft == "Tx") {
        a.field_kind = TextField{};
      } else if (ft == "Ch") {
        a.field_kind = ChoiceField{a.options.value_or(std::vector<std::string>{}), a.field_value};
      } else if (ft == "Sig") {
        a.field_kind = SignatureField{};
      } else if (ft == "Btn") {
        // 65536 is bit 17 and 32768 bit 16, counted from 1. The push button bit is tested first,
        // so it wins when both are set; with neither the button is a checkbox.
        if (flags & 65536) {
          a.field_kind = PushButtonField{a.appearance_state};
        } else if (flags & 32768) {
          a.field_kind = RadioButtonField{};
        } else {
          // Checked means that an appearance state is present, not empty and not "Off"; the field
          // value plays no part.
          a.field_kind = CheckboxField{a.appearance_state && !a.appearance_state->empty() && *a.appearance_state != "Off"};
        }
      }
    }
  }
  a.dictionary = *d;
  return a;
}

// Gives none when the page can't be loaded or has no /Annots, and an empty list when /Annots is
// not an array. Otherwise each array entry visited yields one record, and `position` is its index
// in the array.
std::optional<PageAnnotations> read_page_annotations(PdfDocument& doc, std::uint64_t page_index,
                                                     std::uint64_t max_entries) {
  const std::optional<PdfObject> annots = page_annots(doc, page_index);
  if (!annots) return std::nullopt;
  PageAnnotations out;
  const PdfArray* array = annots->as_array();
  if (array == nullptr) return out;
  std::unordered_set<ObjectRef, ObjectRefHash> visited;
  for (std::size_t i = 0; i < array->size(); ++i) {
    // Tested before an entry is added, so `more` is set only if a further entry exists: with a
    // limit of 3, an array of 3 leaves it unset and one of 4 sets it.
    if (out.entries.size() >= max_entries) {
      out.more = true;
      break;
    }
    PageAnnotation& a = out.entries.emplace_back();
    a.page = page_index;
    a.position = i;
    const PdfObject& entry = (*array)[i];
    PdfObject loaded;
    const PdfObject* annot = &entry;
    if (const ObjectRef* ref = entry.as_reference()) {
      // The record was added above, so a repeated or unloadable reference stays in the list
      // without being marked usable, and counts towards the limit.
      if (!visited.insert(*ref).second) continue;
      auto obj = load_object(doc, *ref);
      if (!obj.ok()) continue;
      loaded = std::move(obj).value();
      annot = &loaded;
    }
    const PdfDictionary* d = annot->dict_view();
    if (d == nullptr || d->empty()) continue;
    a.usable = true;
    a.kind = subtype_of(*d);
    a.rect = rect_of(*d);
    if (const PdfObject* f = d->get("F"); f && f->as_integer()) a.flags = low_bits<std::uint32_t>(*f->as_integer());
    read_texts(doc, *d, a);
  }
  return out;
}

// `position` is the array index that read_page_annotations stores in its records. An index past
// the end, or a page without an annotation array, is an error.
PdfResult<PdfObject> page_annotation_object(PdfDocument& doc, std::uint64_t page_index, std::size_t position) {
  const std::optional<PdfObject> annots = page_annots(doc, page_index);
  const PdfArray* array = annots ? annots->as_array() : nullptr;
  if (array == nullptr || position >= array->size()) return PdfError::invalid_pdf("no such annotation");
  return resolve_object(doc, (*array)[position]);
}

}  // namespace vostrel::pdf
