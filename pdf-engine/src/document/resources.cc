/*
 * Answers two questions about a page's resources: whether they could put text on the page, and
 * which spot colour inks they name. The text check looks for fonts and form XObjects, reading raw
 * file bytes where it can and treating doubt as a possible form. The ink search gathers names from
 * colour space dictionaries, then follows the forms that content draws, recursing through each
 * form's own content and resources. Names are appended to the caller's list without removing
 * duplicates. A separate reader returns the catalog's marking flags.
 */
#include <fmt/format.h>

#include "document/internal.h"
#include "pdf_engine/page_resources.h"

namespace vostrel::pdf {

using internal::state;
namespace {

// A Reference loaded (a failed load keeps the Reference); others copied.
PdfObject quiet(PdfDocument& doc, const PdfObject& v) {
  // Follows one reference. On failure the caller gets the Reference back, which then fails its
  // name or array test and adds nothing.
  if (const ObjectRef* r = v.as_reference()) {
    auto l = load_object(doc, *r);
    if (l.ok()) return std::move(l).value();
  }
  return v;
}

// Resolves a Reference; nothing when the load fails.
std::optional<PdfObject> resolve_or_none(PdfDocument& doc, const PdfObject& v) {
  auto r = resolve_object(doc, v);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Appends Separation/DeviceN colorant names; `visited` holds the referenced
// Indexed and Pattern bases already followed.
void collect_spot_ink_names(const PdfObject& cs, PdfDocument& doc, std::vector<std::string>& inks,
                            std::set<ObjectRef>& visited, std::uint32_t depth);

PdfStatus walk_forms(PdfDocument& doc, const std::vector<std::string>& do_names, const PdfObject& resources,
                     std::vector<std::string>& inks, std::set<ObjectRef>& visited, std::uint32_t depth,
                     const DoNameParser& parse_content);

void note_not_form(PdfDocument& doc, ObjectRef r) {
  state(doc).notes.note_not_form(r);
}

}  // namespace

// False means proven not to be a form; true means a form or unknown. The evidence is tried
// cheapest first: the memo, the object cache, then the raw bytes at the xref offset, so the object
// is never loaded here. Only negative answers are remembered.
bool is_form_xobject(PdfDocument& doc, std::uint32_t n, std::uint16_t g) {
  const ObjectRef ref{n, g};
  if (state(doc).notes.known_not_form(ref)) return false;
  std::optional<PdfObject> cached;
  {
    cached = state(doc).object_cache.get(ref);
  }
  if (cached) {
    const PdfDictionary* d = cached->dict_view();
    const PdfObject* st = d ? d->get("Subtype") : nullptr;
    if (!st || !st->is_name("Form")) {
      note_not_form(doc, ref);
      return false;
    }
    return true;
  }
  const XrefEntry* e = doc.xref().find(n);
  // Without a plain in-file offset there is nothing to peek at, so the answer stays unknown. The
  // offset test must also come before the substr below, which throws when its start lies past the
  // end.
  if (!e || !e->in_use || e->entry_type != XrefEntryType::kUncompressed || e->offset >= doc.file_bytes().size()) return true;
  const std::string_view peek = std::string_view(doc.file_bytes()).substr(e->offset, kFormPeekBytes);
  const std::size_t p = peek.find("/Subtype");
  if (p == std::string_view::npos) return true;
  // 8 is the length of "/Subtype"; k then moves past white space to the value.
  std::size_t k = p + 8;
  while (k < peek.size() && (peek[k] == '\t' || peek[k] == '\n' || peek[k] == '\r' || peek[k] == ' ')) ++k;
  // The finding needs the white space after /Subtype; anything else is unknown.
  if (k == p + 8) return true;
  const std::string_view value = peek.substr(k);
  // The character after the name must end it: "/Form/BBox" and "/Form" at the end of the peek
  // match, while "/Forms" does not.
  const bool form = value.substr(0, 5) == "/Form" &&
                    (value.size() == 5 || !std::isalnum(static_cast<unsigned char>(value[5])));
  if (!form) {
    note_not_form(doc, ref);
    return false;
  }
  return true;
}

// True when neither fonts nor possible form XObjects are found; false also covers resources that
// cannot be resolved or are not a dictionary, so an unreadable page is not reported as textless.
bool check_page_text_resources(PdfDocument& doc, const PdfDictionary& page) {
  const PdfObject* res = page.empty() ? nullptr : page.get("Resources");
  if (!res) return true;
  const auto resources = resolve_or_none(doc, *res);
  if (!resources) return false;
  const PdfDictionary* rd = resources->dict_view();
  if (!rd) return false;
  if (rd->empty()) return true;
  if (const PdfObject* font = rd->get("Font")) {
    if (auto f = resolve_or_none(doc, *font); f && f->dict_view() && !f->dict_view()->empty()) return false;
  }
  const PdfObject* xo = rd->get("XObject");
  if (!xo) return true;
  const auto xobjects = resolve_or_none(doc, *xo);
  if (!xobjects || !xobjects->dict_view() || xobjects->dict_view()->empty()) return true;
  for (const auto& [name, v] : *xobjects->dict_view()) {
    if (const PdfDictionary* vd = v.dict_view()) {
      const PdfObject* st = vd->get("Subtype");
      if (st && st->is_name("Form")) return false;
    } else if (const ObjectRef* r = v.as_reference()) {
      if (is_form_xobject(doc, r->id, r->generation)) return false;
    }
  }
  return true;
}

// A missing or empty catalog or MarkInfo dictionary gives the default flags, while a catalog or
// MarkInfo reference that fails to load is returned as an error.
PdfResult<MarkInfo> mark_info(PdfDocument& doc) {
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject cat, catalog(doc));
  MarkInfo mi;
  const PdfDictionary* cd = cat.dict_view();
  if (!cd || cd->empty()) return mi;
  const PdfObject* m = cd->get("MarkInfo");
  if (!m) return mi;
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject mo, resolve_object(doc, *m));
  const PdfDictionary* md = mo.dict_view();
  if (!md || md->empty()) return mi;
  auto flag = [&](const char* key) {
    const PdfObject* v = md->get(key);
    return v && v->as_bool() && *v->as_bool();
  };
  mi.marked = flag("Marked");
  mi.suspects = flag("Suspects");
  mi.user_properties = flag("UserProperties");
  return mi;
}

namespace {
void collect_spot_ink_names(const PdfObject& cs, PdfDocument& doc, std::vector<std::string>& inks,
                            std::set<ObjectRef>& visited, std::uint32_t depth) {
  // Directly nested arrays have no reference to record in visited, so this depth limit is what
  // bounds them.
  if (depth > kMaxColorSpaceDepth) return;
  const PdfArray* a = cs.as_array();
  if (!a || a->size() < 2 || !(*a)[0].as_name()) return;
  const std::string& family = *(*a)[0].as_name();
  if (family == "Separation") {
    const PdfObject c = quiet(doc, (*a)[1]);
    // None and All are reserved colorant names, not inks of their own.
    if (const auto* n = c.as_name(); n && *n != "None" && *n != "All") inks.push_back(*n);
  } else if (family == "Indexed" || family == "Pattern") {
    if (const ObjectRef* r = (*a)[1].as_reference()) {
      // Recorded before descending, so a base that refers back to itself stops here. Two Indexed
      // spaces sharing one referenced base add its inks once.
      if (!visited.insert(*r).second) return;
    }
    collect_spot_ink_names(quiet(doc, (*a)[1]), doc, inks, visited, depth + 1);
  } else if (family == "DeviceN") {
    const PdfObject names = quiet(doc, (*a)[1]);
    std::vector<std::string> process;
    // The attributes dictionary is the optional fifth element of a DeviceN array, after the
    // family, names, alternate space and tint transform.
    if (a->size() >= 5) {
      const PdfObject attrs = quiet(doc, (*a)[4]);
      if (const PdfDictionary* ad = attrs.dict_view()) {
        if (const PdfObject* p = ad->get("Process")) {
          const PdfObject proc = quiet(doc, *p);
          if (const PdfDictionary* pd = proc.dict_view()) {
            if (const PdfObject* c = pd->get("Components")) {
              const PdfObject comps = quiet(doc, *c);
              if (const PdfArray* ca = comps.as_array())
                for (const auto& e : *ca)
                  if (const auto* n = e.as_name()) process.push_back(*n);
            }
          }
        }
      }
    }
    if (const PdfArray* na = names.as_array()) {
      for (const auto& e : *na) {
        const auto* n = e.as_name();
        if (!n || *n == "None" || *n == "All") continue;
        // Process components are not spot inks: names [Cyan Gold] with Components [Cyan Magenta
        // Yellow Black] add only Gold.
        if (std::find(process.begin(), process.end(), *n) != process.end()) continue;
        inks.push_back(*n);
      }
    }
  }
}

}  // namespace

// Fails only when the ColorSpace dictionary itself cannot be resolved; a single colour space that
// fails to load is skipped.
PdfStatus resolve_resource_color_spaces(PdfDocument& doc, const PdfObject& resources, std::vector<std::string>& inks) {
  const PdfDictionary* rd = resources.dict_view();
  if (!rd || rd->empty()) return {};
  const PdfObject* csv = rd->get("ColorSpace");
  if (!csv) return {};
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject cs, resolve_object(doc, *csv));
  const PdfDictionary* cd = cs.dict_view();
  if (!cd) return {};
  std::vector<PdfObject> spaces;
  for (const auto& [name, v] : *cd) {
    auto r = resolve_object(doc, v);
    if (r.ok()) spaces.push_back(std::move(r).value());
  }
  // Fresh for each call, so a base shared by two resource dictionaries can add its inks once for
  // each.
  std::set<ObjectRef> visited;
  for (const auto& s : spaces) collect_spot_ink_names(s, doc, inks, visited, 0);
  return {};
}

namespace {
PdfStatus walk_forms(PdfDocument& doc, const std::vector<std::string>& do_names, const PdfObject& resources,
                     std::vector<std::string>& inks, std::set<ObjectRef>& visited, std::uint32_t depth,
                     const DoNameParser& parse_content) {
  // Depth starts at 0 and kMaxFormDepth itself is still walked. Going deeper is an error that ends
  // the whole walk, unlike the colour space limit, which just stops descending.
  if (depth > kMaxFormDepth) return PdfError::recursion_limit_exceeded(kMaxFormDepth + 1);
  const PdfDictionary* rd = resources.dict_view();
  if (!rd || rd->empty()) return {};
  const PdfObject* xv = rd->get("XObject");
  if (!xv) return {};
  NURVI_PDF_ASSIGN_OR_RETURN(const PdfObject xo, resolve_object(doc, *xv));
  const PdfDictionary* xd = xo.dict_view();
  if (!xd) return {};
  for (const std::string& name : do_names) {
    const PdfObject* entry = xd->get(name);
    if (!entry) continue;
    PdfObject form;
    const ObjectRef* ref = entry->as_reference();
    if (ref) {
      // Marked before loading, so a form that draws itself, directly or through others, is not
      // entered again. A form drawn from several places is walked only the first time, with the
      // resources in force there.
      if (!visited.insert(*ref).second) continue;
      auto l = load_object(doc, *ref);
      if (!l.ok()) continue;
      form = std::move(l).value();
    } else {
      form = *entry;
    }
    const PdfStream* fs = form.as_stream();
    if (!fs || fs->dict.empty()) continue;
    const PdfObject* st = fs->dict.get("Subtype");
    if (!st || !st->is_name("Form")) continue;
    // A direct stream has no object number to pass. A decoding error ends the walk, whereas a
    // failed load above or a failed parse below skips just this form.
    NURVI_PDF_ASSIGN_OR_RETURN(const std::string data, ref ? decode_stream(doc, form, ref->id, ref->generation)
                                                     : decode_stream_data(form, nullptr, 0, 0));
    // A form without its own Resources uses those of the content that draws it; its own entry
    // replaces them entirely, with no merging.
    PdfObject form_resources = resources;
    if (const PdfObject* own = fs->dict.get("Resources")) {
      NURVI_PDF_ASSIGN_OR_RETURN(form_resources, resolve_object(doc, *own));
    }
    // Done before parsing, so a form whose content cannot be parsed still contributes its inks.
    NURVI_PDF_TRY(resolve_resource_color_spaces(doc, form_resources, inks));
    auto names = parse_content(data);
    if (!names.ok()) continue;
    NURVI_PDF_TRY(walk_forms(doc, *names, form_resources, inks, visited, depth + 1, parse_content));
  }
  return {};
}
}  // namespace

// Starts from names the caller has already parsed out of the content. Colour spaces are read only
// for the forms reached, so the caller collects those of the starting resources separately. Inks
// found before an error stay in the list.
PdfStatus walk_form_xobjects(PdfDocument& doc, const std::vector<std::string>& do_names, const PdfObject& resources,
                             std::vector<std::string>& inks, const DoNameParser& parse_content) {
  std::set<ObjectRef> visited;
  return walk_forms(doc, do_names, resources, inks, visited, 0, parse_content);
}

}  // namespace vostrel::pdf
