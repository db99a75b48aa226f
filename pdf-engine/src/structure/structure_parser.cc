// Parsing of /StructTreeRoot into a StructTree. Built for damaged files: a
// problem below the root costs one element or child, never the tree.

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "pdf_engine/damage.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/log.h"
#include "pdf_engine/marked_content.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/structure_tree.h"

namespace vostrel::pdf {
namespace {

// Reads the catalog's /StructTreeRoot into a StructTree whose elements hold child elements and
// marked-content references. The page objects are numbered and the role map is read first, because
// each element looks up both while it is built. The walk then recurses: parse_struct_element
// builds one element and passes its /K to parse_struct_kids, which returns to parse_struct_element
// for every dictionary kid. One Run is handed through all of it and carries the visited object
// ids, the call budget and the current depth. An empty optional from parse_struct_element means
// that the value gave no element, which is not an error.
constexpr std::string_view kTarget = "nurvi_native_pdf::structure::parser";

// The position of a name is its StructType value: struct_type_from_name casts the index and
// struct_type_name indexes with the enumerator, so "Document" is 0 and "P" is 5. The order must
// match the enum, and kCustom must not lie below 36.
constexpr std::array<std::string_view, 36> kStructTypeNames = {
    "Document",  "Part",     "Art",  "Sect",  "Div",   "P",     "H",      "H1",      "H2",
    "H3",        "H4",       "H5",   "H6",    "L",     "LI",    "Lbl",    "LBody",   "Table",
    "TR",        "TH",       "TD",   "THead", "TBody", "TFoot", "Span",   "Quote",   "Note",
    "Reference", "BibEntry", "Code", "Link",  "Annot", "WB",    "Figure", "Formula", "Form",
};

using PageIndexMap = std::unordered_map<std::uint32_t, std::uint32_t>;

// The state of one parse run.
struct Run {
  PdfDocument& doc;
  // Refers to the map inside the StructTree under construction, so that tree must stay in place
  // while the run is in use.
  const std::unordered_map<std::string, std::string>& role_map;
  StructureWalkLimits limits;
  // Object id of a page to its zero-based index.
  PageIndexMap pages;
  // Ids without generations, shared by kids, /K containers, OBJR targets and root items. Nothing
  // is ever removed, so an object reached through a second parent is refused just like one on a
  // loop.
  std::unordered_set<std::uint32_t> visited;
  // Counts calls, not elements built: a marked-content dictionary that is first tried as an
  // element uses up budget too.
  std::size_t element_calls = 0;
  // Raised and lowered by parse_struct_element alone; it is 1 while a root element is parsed.
  std::size_t depth = 0;
  bool budget_spent = false;  // once set, no further children are added
  // Silences repeated warnings and, unlike budget_spent, stops nothing: siblings nearer the root
  // are still parsed.
  bool depth_warned = false;
};

LogField object_field(std::uint32_t id) { return {"object_id", LogValue(std::uint64_t{id})}; }
LogField generation_field(std::uint16_t g) { return {"generation", LogValue(std::uint64_t{g})}; }

void warn(std::string message, std::vector<LogField> fields = {}) {
  if (!log_enabled(LogLevel::kWarn, kTarget)) return;
  log_write_fields(LogLevel::kWarn, kTarget, std::move(message), std::move(fields));
}

void warn_load_failure(std::string message, ObjectRef r, const PdfError& e, bool with_generation) {
  if (!log_enabled(LogLevel::kWarn, kTarget)) return;
  std::vector<LogField> fields{object_field(r.id)};
  if (with_generation) fields.push_back(generation_field(r.generation));
  append_error_fields(fields, e);
  log_write_fields(LogLevel::kWarn, kTarget, std::move(message), std::move(fields));
}

// Dictionary of a dictionary or stream that has at least one entry.
const PdfDictionary* nonempty_dict(const PdfObject& o) {
  const PdfDictionary* d = o.dict_view();
  return d != nullptr && !d->empty() ? d : nullptr;
}

// Picks the largest unit that keeps the value at 1 or more: 999 gives "999ns", 1500 gives
// "1.500µs" and 2500000 gives "2.500ms".
std::string duration_text(std::chrono::nanoseconds d) {
  const auto ns = static_cast<double>(d.count());
  if (ns < 1e3) return fmt::format("{}ns", d.count());
  if (ns < 1e6) return fmt::format("{:.3f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.3f}ms", ns / 1e6);
  return fmt::format("{:.3f}s", ns / 1e9);
}

// Page indices in depth-first /Kids order, counting /Type /Page nodes only.
// Nodes already entered and nodes deeper than the page-tree limit are
// skipped, so a looping or endless tree ends the walk; the map so far stays.
void build_page_index_map(PdfDocument& doc, ObjectRef node, PageIndexMap& map, std::uint32_t& next,
                          std::unordered_set<std::uint32_t>& entered, std::uint32_t depth) {
  // The depth test comes first, so a node refused for depth is not marked as entered and can still
  // be reached by a shorter path.
  if (depth >= kMaxPageTreeDepth || !entered.insert(node.id).second) return;
  auto loaded = load_object(doc, node);
  if (!loaded) return;
  const PdfDictionary* d = nonempty_dict(*loaded);
  if (d == nullptr) return;
  const PdfObject* type = d->get("Type");
  if (type == nullptr || type->as_name() == nullptr) return;
  if (*type->as_name() == "Pages") {
    const PdfObject* kids = d->get("Kids");
    if (kids == nullptr || kids->as_array() == nullptr) return;
    for (const PdfObject& kid : *kids->as_array())
      if (const ObjectRef* r = kid.as_reference())
        build_page_index_map(doc, *r, map, next, entered, depth + 1);
  } else if (*type->as_name() == "Page") {
    // The counter is shared by the whole recursion, so numbers run on across subtrees: /Kids of a
    // page, a node with two pages, and a page gives 0, 1, 2, 3.
    map[node.id] = next++;
  }
}

// Gives no value for a missing /Pg, a /Pg that is not a reference and a page absent from the map
// alike; a caller that must tell these apart has to look at the object itself.
std::optional<std::uint32_t> page_of(const Run& run, const PdfObject* pg) {
  if (pg == nullptr || pg->as_reference() == nullptr) return std::nullopt;
  const auto it = run.pages.find(pg->as_reference()->id);
  if (it == run.pages.end()) return std::nullopt;
  return it->second;
}

std::optional<MarkedContentRef> parse_marked_content_ref(
    Run& run, const PdfObject& value, std::optional<std::uint32_t> element_page) {
  const PdfDictionary* d = nonempty_dict(value);
  // A dictionary without /Type is accepted as long as it has a usable /MCID; a /Type name other
  // than MCR rules it out.
  if (d == nullptr) return std::nullopt;
  if (const PdfObject* type = d->get("Type");
      type != nullptr && type->as_name() != nullptr && *type->as_name() != "MCR")
    return std::nullopt;
  const PdfObject* mcid_obj = d->get("MCID");
  if (mcid_obj == nullptr || mcid_obj->as_integer() == nullptr) return std::nullopt;
  const auto mcid = mcid_to_u32(*mcid_obj->as_integer());
  if (!mcid) return std::nullopt;

  MarkedContentRef out;
  out.mcid = *mcid;
  // The element's page stands in only when /Pg is absent. For an element on page 4, a reference
  // without /Pg gets 4, while one whose /Pg is not in the page map gets 0.
  const PdfObject* pg = d->get("Pg");
  if (pg == nullptr)
    out.page = element_page.value_or(0);
  else
    out.page = page_of(run, pg).value_or(0);

  const PdfObject* stm = d->get("Stm");
  // From here on each exit returns the reference: /Stm can only narrow the scope, so trouble with
  // it costs the scope and not the MCID.
  if (stm == nullptr) return out;
  const ObjectRef* r = stm->as_reference();
  if (r == nullptr) {
    warn("MCR /Stm is not an indirect reference; defaulting to page scope");
    return out;
  }
  auto loaded = load_object(run.doc, *r);
  if (!loaded) {
    warn_load_failure("MCR /Stm could not be resolved; defaulting to page scope", *r,
                      loaded.error(), true);
    return out;
  }
  const PdfDictionary* sd = loaded->dict_view();
  if (sd == nullptr) {
    warn("MCR /Stm resolves to non-stream/non-dict; defaulting to page scope",
         {object_field(r->id), generation_field(r->generation)});
    return out;
  }
  // The scope keeps the stream reference beside its kind, because equal MCIDs in two streams mark
  // different content and key() must tell them apart.
  if (const PdfObject* sub = sd->get("Subtype"); sub != nullptr && sub->is_name("Form")) {
    out.scope = {MarkedContentKey::Scope::kFormXObject, *r};
  } else if (const PdfObject* pt = sd->get("PatternType");
             pt != nullptr && pt->as_integer() != nullptr && *pt->as_integer() == 1) {
    out.scope = {MarkedContentKey::Scope::kPattern, *r};
  } else {
    warn("MCR /Stm has unknown subtype/pattern type; defaulting to page scope",
         {object_field(r->id), generation_field(r->generation)});
  }
  return out;
}

PdfResult<std::optional<StructElement>> parse_struct_element(Run& run, const PdfObject& value);

// Marks `id` visited; false (after the warning) when it already was.
// A second visit is cut off: the tree keeps the element where it was met
// first, so nothing is lost.
bool enter(Run& run, ObjectRef ref, const char* message) {
  // An insert that adds nothing means the id was met earlier. The id is marked before its content
  // is parsed, which is what stops an object that contains itself.
  if (run.visited.insert(ref.id).second) return true;
  warn(message, {object_field(ref.id)});
  run.doc.damage().record(Damage(DamageKind::kStructureCycle, DamageSeverity::kRepaired)
                              .on_object(ref)
                              .because(message));
  return false;
}

// A kid dictionary: an element, or else a marked-content reference.
PdfStatus add_dictionary_kid(Run& run, const PdfObject& kid, StructElement& parent) {
  // The element reading comes first. A marked-content dictionary fails it, either by its /Type or
  // for want of /S, and only then is it read as a reference.
  auto element = parse_struct_element(run, kid);
  if (!element) return element.error();
  if (*element) {
    parent.children.push_back(
        StructChild{std::make_unique<StructElement>(std::move(**element)), std::nullopt});
    return {};
  }
  // If the budget ran out in the call above, the empty result says nothing about what the
  // dictionary is, so it is not tried further. A refusal for depth differs: a marked-content
  // reference one level past the limit is still picked up below.
  if (run.budget_spent) return {};
  if (auto mc = parse_marked_content_ref(run, kid, parent.page))
    parent.children.push_back(StructChild{nullptr, *mc});
  return {};
}

void add_integer_kid(std::int64_t raw, StructElement& parent) {
  // A bare integer is an MCID in the element's own page content, with page 0 when the element has
  // no page. Values that mcid_to_u32 rejects are dropped without a warning.
  if (auto mcid = mcid_to_u32(raw)) {
    const std::uint32_t page = parent.page.value_or(0);
    parent.children.push_back(StructChild{nullptr, MarkedContentRef{*mcid, page, {}}});
  }
}

// A kid reference: visited check, load, then as a dictionary kid.
PdfStatus add_reference_kid(Run& run, ObjectRef r, StructElement& parent) {
  // Marking comes before loading, so an object that cannot be loaded is tried and reported once,
  // however many parents name it here.
  if (!enter(run, r, "cycle in structure tree: object already visited, skipping")) return {};
  auto loaded = load_object(run.doc, r);
  if (!loaded) {
    warn_load_failure("failed to resolve ObjectRef", r, loaded.error(), true);
    return {};
  }
  return add_dictionary_kid(run, *loaded, parent);
}

// Adds the kids found in `kids` to `parent`, which may be one integer, one dictionary, one
// reference or an array of these. Other types add nothing and count as success.
PdfStatus parse_struct_kids(Run& run, const PdfObject& kids, StructElement& parent) {
  if (run.budget_spent) return {};
  if (const std::int64_t* i = kids.as_integer()) {
    add_integer_kid(*i, parent);
    return {};
  }
  if (kids.as_dictionary() != nullptr) return add_dictionary_kid(run, kids, parent);
  if (const ObjectRef* r = kids.as_reference()) return add_reference_kid(run, *r, parent);
  const PdfArray* items = kids.as_array();
  if (items == nullptr) return {};
  for (const PdfObject& item : *items) {
    // Tested for each item, because the subtree of an earlier sibling draws on the same budget and
    // may have used it up.
    if (run.budget_spent) break;
    PdfObject value;
    if (const ObjectRef* r = item.as_reference()) {
      if (!enter(run, *r, "cycle in structure tree: object already visited, skipping")) continue;
      auto loaded = load_object(run.doc, *r);
      if (!loaded) return loaded.error();
      value = std::move(*loaded);
    } else {
      value = item;
    }
    // An item that is itself an array, a name or null matches none of the branches and leaves this
    // status at success. A reference that loads to another reference takes one more step through
    // add_reference_kid, with its own visited check.
    PdfStatus status;
    if (const ObjectRef* inner = value.as_reference())
      status = add_reference_kid(run, *inner, parent);
    else if (const std::int64_t* i = value.as_integer())
      add_integer_kid(*i, parent);
    else if (value.as_dictionary() != nullptr)
      status = add_dictionary_kid(run, value, parent);
    if (!status) return status;
  }
  return {};
}

// Whether `value` passed `limit`; warns the first time only.
bool past_limit(Run& run, std::size_t value, std::size_t limit, bool& warned, std::string_view name,
                const char* message) {
  // The limit itself is still allowed: with a limit of 3 the third call passes and the fourth is
  // refused. For the budget, `warned` is run.budget_spent, so the flag that silences the warning
  // also tells the kid loops to stop.
  if (value <= limit) return false;
  if (!warned) {
    warn(message, {{"limit", LogValue(std::uint64_t{limit})}});
    run.doc.damage().record(Damage(DamageKind::kStructureCut, DamageSeverity::kRepaired)
                                .under_limit(name)
                                .because(message));
  }
  warned = true;
  return true;
}

PdfResult<std::optional<StructElement>> parse_struct_element_at_depth(Run& run,
                                                                      const PdfObject& value) {
  // Counted before the test and never lowered, so once the budget is spent all later calls are
  // refused as well. The depth falls again on the way out, so that refusal is local to one branch.
  ++run.element_calls;
  if (past_limit(run, run.element_calls, run.limits.max_element_calls, run.budget_spent,
                 "max_structure_element_calls",
                 "structure tree element budget exhausted; the rest of the tree is left out") ||
      past_limit(run, run.depth, run.limits.max_nesting, run.depth_warned, "max_structure_nesting",
                 "structure tree nested too deeply; deeper elements are left out"))
    return std::optional<StructElement>();
  // `d` and the entries taken from it point into `resolved`, which therefore has to live until the
  // kids are parsed.
  auto resolved = resolve_object(run.doc, value);
  if (!resolved) return resolved.error();
  const PdfDictionary* d = nonempty_dict(*resolved);
  if (d == nullptr) return std::optional<StructElement>();

  // A missing /Type, or one that is not a name, is let through; /S then decides whether this is an
  // element.
  if (const PdfObject* type = d->get("Type"); type != nullptr && type->as_name() != nullptr) {
    const std::string& t = *type->as_name();
    // An object reference stands for its /Obj target, which is parsed in its place at one more
    // level of depth. A target with another /Type, such as an annotation marked Annot, gives no
    // element.
    if (t == "OBJR") {
      const PdfObject* obj = d->get("Obj");
      if (obj == nullptr || obj->as_reference() == nullptr) return std::optional<StructElement>();
      const ObjectRef r = *obj->as_reference();
      if (!enter(run, r, "OBJR: cycle detected, object already visited, skipping"))
        return std::optional<StructElement>();
      auto target = load_object(run.doc, r);
      if (!target) {
        warn_load_failure("OBJR: failed to load /Obj", r, target.error(), true);
        return std::optional<StructElement>();
      }
      return parse_struct_element(run, *target);
    }
    if (t != "StructElem") return std::optional<StructElement>();
  }

  const PdfObject* s = d->get("S");
  if (s == nullptr || s->as_name() == nullptr) return std::optional<StructElement>();
  StructElement e;
  std::string name = *s->as_name();
  // The role map is consulted before the standard names, so it can redirect those too. With
  // Heading mapped to H1, role_name becomes "Heading" and struct_type is looked up for "H1".
  if (!run.role_map.empty()) {
    if (const auto it = run.role_map.find(name); it != run.role_map.end()) {
      e.role_name = name;
      name = it->second;
    }
  }
  e.struct_type = struct_type_from_name(name);
  // Custom elements keep the name left after role mapping, which type_name() returns; for standard
  // types custom_name stays empty.
  if (e.struct_type == StructType::kCustom) e.custom_name = std::move(name);
  e.page = page_of(run, d->get("Pg"));

  if (const PdfObject* at = d->get("ActualText")) {
    auto text = resolve_object(run.doc, *at);
    if (!text) return text.error();
    if (const std::string* bytes = text->as_string()) {
      // Text that decodes to nothing leaves actual_text unset, as if the entry were absent.
      std::string decoded = decode_pdf_string(*bytes);
      if (!decoded.empty()) e.actual_text = std::move(decoded);
    }
  }

  const PdfObject* k = d->get("K");
  // An element without kids is still kept, since its type, page and replacement text may matter.
  if (k == nullptr) return std::optional<StructElement>(std::move(e));
  PdfStatus status;
  // Only containers are marked as visited below. An integer has no kids to loop through, so two
  // elements may name the same integer object.
  if (const ObjectRef* r = k->as_reference()) {
    auto loaded = load_object(run.doc, *r);
    if (!loaded) {
      warn_load_failure("failed to load /K reference", *r, loaded.error(), false);
      return std::optional<StructElement>(std::move(e));
    }
    // An array counts like a dictionary here: a /K array named by two
    // elements would otherwise be walked once per path, which doubles at
    // every level of such sharing; a tree never shares one.
    if ((loaded->dict_view() != nullptr || loaded->as_array() != nullptr) &&
        !enter(run, *r, "cycle in structure tree: /K object already visited, skipping children"))
      return std::optional<StructElement>(std::move(e));
    status = parse_struct_kids(run, *loaded, e);
  } else {
    status = parse_struct_kids(run, *k, e);
  }
  if (!status) return status.error();
  return std::optional<StructElement>(std::move(e));
}

PdfResult<std::optional<StructElement>> parse_struct_element(Run& run, const PdfObject& value) {
  // The many early returns of the inner function all pass through here, which keeps the increment
  // and decrement paired.
  ++run.depth;
  auto out = parse_struct_element_at_depth(run, value);
  --run.depth;
  return out;
}

}  // namespace

// For a form or pattern the stream identifies the content, so the page is set to 0 and one stream
// drawn on several pages has one key. Code that builds keys from page items has to follow the same
// rule or lookups miss.
MarkedContentKey MarkedContentRef::key() const {
  if (scope.kind == MarkedContentKey::Scope::kPage) return MarkedContentKey::page(page, mcid);
  return MarkedContentKey{scope.kind, 0, scope.stream, mcid};
}

// An exact, case-sensitive match; "p" gives kCustom.
StructType struct_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStructTypeNames.size(); ++i)
    if (kStructTypeNames[i] == name) return static_cast<StructType>(i);
  return StructType::kCustom;
}

std::string_view struct_type_name(StructType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kStructTypeNames.size() ? kStructTypeNames[i] : std::string_view("Custom");
}

// For a custom element the view points into custom_name, so it is valid only while the element
// lives and keeps that name.
std::string_view StructElement::type_name() const {
  return struct_type == StructType::kCustom ? std::string_view(custom_name)
                                            : struct_type_name(struct_type);
}

PdfResult<std::optional<StructTree>> parse_structure_tree(PdfDocument& doc) {
  return parse_structure_tree(doc, StructureWalkLimits{});
}

PdfResult<std::optional<StructTree>> parse_structure_tree(PdfDocument& doc,
                                                          const StructureWalkLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  auto cat = catalog(doc);
  if (!cat) return cat.error();
  const PdfDictionary* cd = cat->dict_view();
  if (cd == nullptr) return PdfError::invalid_pdf("Catalog is not a dictionary");
  const PdfObject* root_value = cd->get("StructTreeRoot");
  // No /StructTreeRoot is the normal case of an untagged document, hence an empty result.
  // Returning here also spares such documents the page-tree walk.
  if (root_value == nullptr) return std::optional<StructTree>();

  // Trouble with the page tree is no failure here: the map stays short or empty, and elements
  // whose page is not found are left without one.
  PageIndexMap pages;
  if (auto again = catalog(doc)) {
    if (const PdfDictionary* d = again->dict_view()) {
      if (const PdfObject* p = d->get("Pages"); p != nullptr && p->as_reference() != nullptr) {
        std::uint32_t next = 0;
        std::unordered_set<std::uint32_t> entered;
        build_page_index_map(doc, *p->as_reference(), pages, next, entered, 0);
      }
    }
  }

  auto root = resolve_object(doc, *root_value);
  if (!root) return root.error();
  const PdfDictionary* rd = root->dict_view();
  if (rd == nullptr) {
    warn("StructTreeRoot did not resolve to a dictionary; treating as no structure tree",
         {{"resolved_type", LogValue(std::string(root->type_name()))}});
    return std::optional<StructTree>();
  }

  StructTree tree;
  if (const PdfObject* rm = rd->get("RoleMap")) {
    auto map = resolve_object(doc, *rm);
    if (!map) return map.error();
    // Entries whose value is not a name are passed over.
    if (const PdfDictionary* md = map->as_dictionary())
      for (const auto& [key, v] : *md)
        if (const std::string* n = v.as_name()) tree.role_map.emplace(key, *n);
  }

  // The initializers follow the field order of Run: after the pages come an empty visited set,
  // zero calls, zero depth and both flags off.
  Run run{doc, tree.role_map, limits, std::move(pages), {}, 0, 0, false, false};
  if (const PdfObject* k = rd->get("K")) {
    auto kids = resolve_object(doc, *k);
    if (!kids) return kids.error();
    auto take = [&](const PdfObject& item) -> PdfStatus {
      auto element = parse_struct_element(run, item);
      if (!element) return element.error();
      // Only elements can stand at the root; an integer or a marked-content reference directly
      // under it adds nothing.
      if (*element) tree.root_elements.push_back(std::move(**element));
      return {};
    };
    if (const PdfArray* items = kids->as_array()) {
      for (const PdfObject& item : *items) {
        // Root elements collected before the budget ran out stay in the result.
        if (run.budget_spent) break;
        if (const ObjectRef* r = item.as_reference();
            r != nullptr &&
            !enter(run, *r, "cycle in structure tree: root object already visited, skipping"))
          continue;
        if (auto status = take(item); !status) return status.error();
      }
    } else if (auto status = take(*kids); !status) {
      return status.error();
    }
  }

  if (log_enabled(LogLevel::kDebug, kTarget)) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    log_write(LogLevel::kDebug, kTarget, "structure tree parsed",
              {{"count", LogValue(std::uint64_t{run.element_calls})},
               {"root_count", LogValue(std::uint64_t{tree.root_elements.size()})},
               {"elapsed", LogValue(duration_text(elapsed))}});
  }
  // The move takes away the role map that `run` refers to, so nothing may use `run` after this
  // line.
  return std::optional<StructTree>(std::move(tree));
}

}  // namespace vostrel::pdf
