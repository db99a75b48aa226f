/*
 * Turns extended graphics state dictionaries into typed settings and writes those settings into a
 * GraphicsState. parse_ext_gstate reads its keys mostly through lookup_named_resource and leaves a
 * field unset when the key gives no usable value; apply_ext_gstate then copies only the fields
 * that are set. ext_gstates_need_transparency is a separate scan over raw dictionaries that
 * answers yes or no without building settings. The remaining functions collect group names and
 * convert number lists. Nothing is kept between calls here.
 */
#include "pdf_engine/render_values.h"

#include <array>

namespace vostrel::pdf {

namespace {

// Integers are tried before reals; an empty optional or another kind of object gives nullopt
// rather than 0, so callers can tell "no number" from a real zero.
std::optional<float> number_f32(const std::optional<PdfObject>& v) {
  if (!v) return std::nullopt;
  if (const std::int64_t* i = v->as_integer()) return static_cast<float>(*i);
  if (const double* d = v->as_real()) return static_cast<float>(*d);
  return std::nullopt;
}

// Three outcomes: true, false or absent. The overprint fallback in parse_ext_gstate depends on
// absent staying distinct from false.
std::optional<bool> boolean(const std::optional<PdfObject>& v) {
  if (v && v->as_bool() != nullptr) return *v->as_bool();
  return std::nullopt;
}

// The blend mode a /BM value selects: a name as written, an array's first
// supported name, "Normal" for anything else.
std::string blend_mode_of(const PdfObject& bm, PdfDocument& doc) {
  if (const std::string* n = bm.as_name()) return *n;
  if (const PdfArray* a = bm.as_array()) {
    for (const PdfObject& e : *a) {
      auto resolved = resolve_object(doc, e);
      // An element that fails to resolve is skipped, so a later one can still be chosen.
      if (!resolved.ok()) continue;
      const std::string* n = resolved->as_name();
      // Only array elements are checked for support: [/Foo /Multiply] gives "Multiply", while a
      // lone /Foo is returned unchanged above.
      if (n != nullptr && is_supported_blend_mode(*n)) return *n;
    }
  }
  return "Normal";
}

}  // namespace

// A missing key and a reference that fails to load both come back as nullopt, so callers treat a
// broken reference like an absent entry.
std::optional<PdfObject> lookup_named_resource(const PdfDictionary& dict, PdfDocument& doc, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return std::nullopt;
  if (const ObjectRef* r = v->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok()) return std::nullopt;
    return std::move(loaded).value();
  }
  return *v;
}

// Exact, case-sensitive comparison against the fixed list.
bool is_supported_blend_mode(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kModes = {
      "Normal",    "Multiply",  "Screen",    "Overlay",    "Darken",     "Lighten",    "ColorDodge", "ColorBurn",
      "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",        "Saturation", "Color",      "Luminosity"};
  for (std::string_view m : kModes) {
    if (m == name) return true;
  }
  return false;
}

// Failing to load the entry itself is passed on as an error; bad values inside the dictionary
// merely leave their fields unset.
PdfResult<ExtGStateSettings> parse_ext_gstate(const PdfObject& entry, PdfDocument& doc) {
  PdfObject obj = entry;
  if (const ObjectRef* r = entry.as_reference()) {
    NURVI_PDF_ASSIGN_OR_RETURN(obj, load_object(doc, *r));
  }
  ExtGStateSettings s;
  const PdfDictionary* dict = obj.dict_view();
  if (dict == nullptr) return s;
  s.fill_alpha = number_f32(lookup_named_resource(*dict, doc, "ca"));
  s.stroke_alpha = number_f32(lookup_named_resource(*dict, doc, "CA"));
  if (auto bm = lookup_named_resource(*dict, doc, "BM")) s.blend_mode = blend_mode_of(*bm, doc);
  s.stroke_overprint = boolean(lookup_named_resource(*dict, doc, "OP"));
  s.fill_overprint = boolean(lookup_named_resource(*dict, doc, "op"));
  // Must follow both lookups: /OP true alone sets both sides, while /OP true with /op false keeps
  // fill overprint off.
  if (!s.fill_overprint) s.fill_overprint = s.stroke_overprint;
  // Integer 1 gives true and other integers false; a non-integer leaves the mode unset.
  if (auto opm = lookup_named_resource(*dict, doc, "OPM"); opm && opm->as_integer() != nullptr) {
    s.overprint_mode = *opm->as_integer() == 1;
  }
  if (const PdfObject* raw = dict->get("SMask")) {
    const PdfObject smask = resolve_indirect_reference(doc, *raw);
    if (smask.is_name("None")) {
      s.soft_mask_change = SoftMaskChange::kClear;
    } else if (const PdfDictionary* sd = smask.as_dictionary()) {
      const PdfObject* g = sd->get("G");
      // The mask stores the group as a reference and does not load it here, so /G must be
      // indirect. With a direct or missing /G no soft mask change is recorded.
      if (g != nullptr && g->as_reference() != nullptr) {
        SoftMask mask;
        mask.group = *g->as_reference();
        const PdfObject* kind = sd->get("S");
        const bool luminosity = kind != nullptr && resolve_indirect_reference(doc, *kind).is_name("Luminosity");
        // 1 stands for luminosity; a missing /S or another name gives 0.
        mask.kind = luminosity ? 1 : 0;
        if (luminosity) {
          if (auto bc = lookup_named_resource(*sd, doc, "BC"); bc && bc->as_array() != nullptr) {
            std::vector<float> backdrop;
            for (const PdfObject& e : *bc->as_array()) {
              // Non-numeric elements are dropped, so the backdrop can be shorter than the array,
              // unlike numbers_to_f32.
              if (auto n = number_f32(e)) backdrop.push_back(*n);
            }
            mask.backdrop = std::move(backdrop);
          }
        }
        // Copied as found, so the transfer may still be an unresolved reference.
        if (const PdfObject* tr = sd->get("TR")) mask.transfer = *tr;
        s.soft_mask = std::move(mask);
        // Set together with the mask, because apply_ext_gstate decides by this flag and not by
        // whether soft_mask holds a value.
        s.soft_mask_change = SoftMaskChange::kSet;
      }
    }
  }
  return s;
}

// Unset fields leave the state's current values alone, so successive settings build on each other.
void apply_ext_gstate(const ExtGStateSettings& s, GraphicsState& state) {
  if (s.fill_alpha) state.fill_alpha = *s.fill_alpha;
  if (s.stroke_alpha) state.stroke_alpha = *s.stroke_alpha;
  if (s.blend_mode) state.blend_mode = *s.blend_mode;
  if (s.stroke_overprint) state.stroke_overprint = *s.stroke_overprint;
  if (s.fill_overprint) state.fill_overprint = *s.fill_overprint;
  if (s.overprint_mode) state.overprint_mode = *s.overprint_mode;
  // An explicit change value is needed since an empty soft_mask alone could mean either "leave it"
  // or "remove it".
  switch (s.soft_mask_change) {
    case SoftMaskChange::kUnchanged: break;
    case SoftMaskChange::kClear: state.soft_mask.reset(); break;
    case SoftMaskChange::kSet: state.soft_mask = s.soft_mask; break;
  }
}

// Returns true at the first entry that calls for transparency; entries that do not resolve or hold
// no dictionary are skipped.
bool ext_gstates_need_transparency(PdfDocument& doc, const PdfDictionary& ext_gstates) {
  for (const auto& [name, value] : ext_gstates) {
    auto resolved = resolve_object(doc, value);
    if (!resolved.ok()) continue;
    const PdfDictionary* d = resolved->dict_view();
    if (d == nullptr) continue;
    auto is_true = [&](const char* key) {
      const PdfObject* v = d->get(key);
      return v != nullptr && v->as_bool() != nullptr && *v->as_bool();
    };
    if (is_true("OP") || is_true("op")) return true;
    for (const char* key : {"CA", "ca"}) {
      const PdfObject* v = d->get(key);
      // An alpha of 0.5 triggers, 1 does not.
      if (v != nullptr && v->number() && *v->number() < 1) return true;
    }
    if (const PdfObject* sm = d->get("SMask"); sm != nullptr && !sm->is_name("None")) return true;
    if (const PdfObject* bm = d->get("BM")) {
      if (const std::string* n = bm->as_name(); n != nullptr && is_supported_blend_mode(*n) && *n != "Normal") {
        return true;
      }
      if (const PdfArray* a = bm->as_array()) {
        for (const PdfObject& e : *a) {
          const std::string* n = e.as_name();
          if (n != nullptr && is_supported_blend_mode(*n)) {
            if (*n != "Normal") return true;
            // The first supported name decides, as in blend_mode_of: [/Normal /Multiply] stops
            // here without triggering, [/Foo /Multiply] returns true.
            break;
          }
        }
      }
    }
  }
  return false;
}

// A null, unresolvable or non-array argument gives an empty set, and bad elements are skipped.
// Groups sharing a name collapse into one entry, and array order is lost.
std::unordered_set<std::string> collect_group_names(const PdfObject* array, PdfDocument& doc) {
  std::unordered_set<std::string> names;
  if (array == nullptr) return names;
  auto resolved = resolve_object(doc, *array);
  if (!resolved.ok() || resolved->as_array() == nullptr) return names;
  for (const PdfObject& e : *resolved->as_array()) {
    auto group = resolve_object(doc, e);
    if (!group.ok()) continue;
    const PdfDictionary* d = group->dict_view();
    if (d == nullptr) continue;
    const PdfObject* name = d->get("Name");
    if (name == nullptr) continue;
    if (const std::string* n = name->as_name()) {
      names.insert(*n);
    } else if (const std::string* s = name->as_string()) {
      // String names go through text decoding; name objects are inserted as they are.
      names.insert(decode_text_string(*s));
    }
  }
  return names;
}

// Output keeps the input's length and positions: 1, /X, 0.5 becomes 1, 0, 0.5.
std::vector<float> numbers_to_f32(const std::vector<PdfObject>& values) {
  std::vector<float> out;
  out.reserve(values.size());
  for (const PdfObject& v : values) out.push_back(number_f32(v).value_or(0.0f));
  return out;
}

}  // namespace vostrel::pdf
