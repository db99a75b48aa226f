/*
 * Tracks nested marked-content sections on a stack and reads the property dictionaries that
 * describe them. An operand is first turned into a dictionary, inline or through the page
 * resources; from dictionaries come an artifact kind and a visibility decision, and raw ids are
 * narrowed to 32 bits. Stack entries carry such results, and each also stores where the nearest
 * actual text, id and artifact kind lie, so lookups need no walk. Visibility rests on one set of
 * hidden group names: a group is hidden only if its name is in the set, and policies or nested
 * expressions combine those answers.
 */
#include "pdf_engine/marked_content.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "pdf_engine/log.h"
#include "text/resolve.h"

namespace vostrel::pdf {
namespace {

constexpr std::string_view kStructureTarget = "nurvi_native_pdf::structure::parser";
// Deeper /VE terms are taken as visible unexamined, so a cyclic or hostile
// expression ends.
constexpr std::uint8_t kMaxVisibilityDepth = 16;

std::optional<PdfObject> resolve_once(PdfDocument& doc, const PdfObject& value) {
  return text_internal::resolve_once(&doc, value);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A string Name is decoded before the lookup, while a name object is compared as it stands. A
// group with no Name, or one of another type, counts as not hidden.
bool group_hidden(const PdfDictionary& group, const HiddenGroupNames& hidden) {
  const PdfObject* name = group.get("Name");
  if (name == nullptr) return false;
  if (const std::string* s = name->as_string()) return hidden.count(decode_text_string(*s)) > 0;
  if (const std::string* n = name->as_name()) return hidden.count(*n) > 0;
  return false;
}

}  // namespace

const char* artifact_kind_name(ArtifactKind kind) {
  switch (kind) {
    case ArtifactKind::kPaginationHeader: return "Pagination(Header)";
    case ArtifactKind::kPaginationFooter: return "Pagination(Footer)";
    case ArtifactKind::kPaginationWatermark: return "Pagination(Watermark)";
    case ArtifactKind::kPaginationPageNumber: return "Pagination(PageNumber)";
    case ArtifactKind::kPaginationOther: return "Pagination(Other)";
    case ArtifactKind::kLayout: return "Layout";
    case ArtifactKind::kPage: return "Page";
    case ArtifactKind::kBackground: return "Background";
  }
  return "Background";
}

void MarkedContentStack::push(MarkedContentEntry entry) {
  // Past the limit an entry is only counted, not stored, so that its matching pop removes the
  // count and not an outer section.
  if (held_.size() >= kMaxDepth) {
    ++uncounted_;
    return;
  }
  Held h;
  const std::size_t at = held_.size();
  // The new entry starts with the positions its parent knew and then overrides those it supplies
  // itself. With id 7 at index 0 and an entry without an id at index 1, the second keeps mcid_at
  // 0, so the innermost id is still 7.
  if (!held_.empty()) {
    const Held& below = held_.back();
    h.actual_text_at = below.actual_text_at;
    h.mcid_at = below.mcid_at;
    h.artifact_at = below.artifact_at;
  }
  if (entry.actual_text) h.actual_text_at = at;
  if (entry.mcid) h.mcid_at = at;
  if (entry.artifact_kind) h.artifact_at = at;
  if (entry.hidden) ++hidden_;
  if (entry.in_placed_pdf) ++placed_pdf_;
  // The move comes last because the tests above still read the entry.
  h.entry = std::move(entry);
  held_.push_back(std::move(h));
}

bool MarkedContentStack::pop() {
  // Uncounted entries were pushed last, so they must be popped before any held one. False is
  // returned only when there is nothing left to close.
  if (uncounted_ > 0) {
    --uncounted_;
    return true;
  }
  if (held_.empty()) return false;
  if (held_.back().entry.hidden) --hidden_;
  if (held_.back().entry.in_placed_pdf) --placed_pdf_;
  held_.pop_back();
  return true;
}

// The pointer refers to an element of the stack, so don't keep it across a push or pop.
MarkedContentEntry* MarkedContentStack::innermost_actual_text() {
  if (held_.empty() || held_.back().actual_text_at == kNone) return nullptr;
  return &held_[held_.back().actual_text_at].entry;
}

std::optional<std::uint32_t> MarkedContentStack::innermost_mcid() const {
  if (held_.empty() || held_.back().mcid_at == kNone) return std::nullopt;
  return held_[held_.back().mcid_at].entry.mcid;
}

std::optional<ArtifactKind> MarkedContentStack::innermost_artifact_kind() const {
  if (held_.empty() || held_.back().artifact_at == kNone) return std::nullopt;
  return held_[held_.back().artifact_at].entry.artifact_kind;
}

// An inline dictionary is copied and needs neither resources nor document. A name goes through
// Properties in the resources, and each level may be one indirect reference; a failed load, a
// missing key or a non-dictionary gives nothing.
std::optional<PdfDictionary> resolve_marked_content_properties(const PdfObject& operand,
                                                               const PdfObject* resources, PdfDocument* doc) {
  if (const PdfDictionary* d = operand.dict_view()) return *d;
  const std::string* name = operand.as_name();
  if (name == nullptr || resources == nullptr || doc == nullptr) return std::nullopt;
  auto res = resolve_once(*doc, *resources);
  if (!res || res->dict_view() == nullptr) return std::nullopt;
  const PdfObject* props_entry = res->dict_view()->get("Properties");
  if (props_entry == nullptr) return std::nullopt;
  auto props = resolve_once(*doc, *props_entry);
  if (!props || props->dict_view() == nullptr) return std::nullopt;
  const PdfObject* entry = props->dict_view()->get(*name);
  if (entry == nullptr) return std::nullopt;
  auto value = resolve_once(*doc, *entry);
  if (!value || value->dict_view() == nullptr) return std::nullopt;
  return *value->dict_view();
}

std::optional<std::uint32_t> mcid_to_u32(std::int64_t value) {
  // 4294967295 still fits; -1 and 4294967296 are logged and dropped, where a bare cast would wrap
  // them onto other ids.
  if (value >= 0 && value <= 4294967295LL) return static_cast<std::uint32_t>(value);
  NURVI_PDF_LOG(LogLevel::kWarn, kStructureTarget, "marked-content id is out of range, skipping",
                {{"raw_mcid", LogValue(value)}});
  return std::nullopt;
}

std::optional<ArtifactKind> classify_artifact(const PdfDictionary& properties) {
  if (properties.empty()) return std::nullopt;
  auto name_of = [&](std::string_view key) -> std::optional<std::string> {
    const PdfObject* v = properties.get(key);
    if (v == nullptr || v->as_name() == nullptr) return std::nullopt;
    return lower_ascii(*v->as_name());
  };
  const auto type = name_of("Type");
  const auto subtype = name_of("Subtype");
  // A Type that is present decides alone: an unknown one gives no kind even if Subtype is header.
  // Without a Type, only the three subtypes tested at the end are accepted.
  if (type) {
    if (*type == "page") return ArtifactKind::kPage;
    if (*type == "layout") return ArtifactKind::kLayout;
    if (*type == "background") return ArtifactKind::kBackground;
    if (*type != "pagination") return std::nullopt;
    // An empty optional equals none of these strings, so pagination without a subtype ends as
    // kPaginationOther.
    if (subtype == "header") return ArtifactKind::kPaginationHeader;
    if (subtype == "footer") return ArtifactKind::kPaginationFooter;
    if (subtype == "watermark") return ArtifactKind::kPaginationWatermark;
    if (subtype == "pagenumber" || subtype == "page") return ArtifactKind::kPaginationPageNumber;
    return ArtifactKind::kPaginationOther;
  }
  if (subtype == "header") return ArtifactKind::kPaginationHeader;
  if (subtype == "footer") return ArtifactKind::kPaginationFooter;
  if (subtype == "watermark") return ArtifactKind::kPaginationWatermark;
  return std::nullopt;
}

bool is_optional_content_visible(const PdfDictionary& properties, PdfDocument& doc, const HiddenGroupNames& hidden) {
  if (properties.empty()) return true;
  // A dictionary with a Name is treated as a group itself. Otherwise only an OCMD can hide
  // content, and its VE, when present, overrides P and OCGs.
  if (properties.contains("Name")) return !group_hidden(properties, hidden);
  const PdfObject* type = properties.get("Type");
  if (type == nullptr || !type->is_name("OCMD")) return true;
  if (const PdfObject* ve = properties.get("VE")) return evaluate_visibility_expression(*ve, doc, hidden, 0);

  enum class Policy { kAnyOn, kAllOn, kAnyOff, kAllOff };
  Policy policy = Policy::kAnyOn;
  if (const PdfObject* p = properties.get("P")) {
    if (p->is_name("AllOn")) policy = Policy::kAllOn;
    else if (p->is_name("AnyOff")) policy = Policy::kAnyOff;
    else if (p->is_name("AllOff")) policy = Policy::kAllOff;
  }
  const PdfObject* ocgs = properties.get("OCGs");
  if (ocgs == nullptr) return true;
  // Elements that don't load to a dictionary with a Name enter neither count, so they cannot sway
  // the policy.
  std::size_t visible = 0, counted = 0;
  auto count_group = [&](const PdfObject& element) {
    auto group = resolve_once(doc, element);
    if (!group || group->dict_view() == nullptr || !group->dict_view()->contains("Name")) return;
    ++counted;
    if (!group_hidden(*group->dict_view(), hidden)) ++visible;
  };
  if (const PdfArray* list = ocgs->as_array()) {
    for (const PdfObject& element : *list) count_group(element);
  } else {
    count_group(*ocgs);
  }
  if (counted == 0) return true;
  // With two groups, one of them hidden, visible is 1 and counted is 2: kAnyOn and kAnyOff show
  // the content, kAllOn and kAllOff hide it.
  switch (policy) {
    case Policy::kAnyOn: return visible > 0;
    case Policy::kAllOn: return visible == counted;
    case Policy::kAnyOff: return visible < counted;
    case Policy::kAllOff: return visible == 0;
  }
  return true;
}

bool evaluate_visibility_expression(const PdfObject& value, PdfDocument& doc, const HiddenGroupNames& hidden,
                                    std::uint8_t depth) {
  if (depth > kMaxVisibilityDepth) return true;
  // This local must outlive the evaluation, since the dictionary, the term list and the operator
  // name below all point into it.
  const PdfObject resolved = resolve_indirect_reference(doc, value);
  if (const PdfDictionary* d = resolved.dict_view()) return !d->contains("Name") || !group_hidden(*d, hidden);
  const PdfArray* terms = resolved.as_array();
  if (terms == nullptr || terms->empty() || (*terms)[0].as_name() == nullptr) return true;
  const std::string& op = *(*terms)[0].as_name();
  const auto next = static_cast<std::uint8_t>(depth + 1);
  // Or and And stop at the first deciding term. With no terms, Or gives false and And gives true.
  if (op == "Or") {
    for (std::size_t i = 1; i < terms->size(); ++i)
      if (evaluate_visibility_expression((*terms)[i], doc, hidden, next)) return true;
    return false;
  }
  // Only the first operand is read, and a Not without one gives false.
  if (op == "Not") {
    if (terms->size() < 2) return false;
    return !evaluate_visibility_expression((*terms)[1], doc, hidden, next);
  }
  if (op == "And") {
    for (std::size_t i = 1; i < terms->size(); ++i)
      if (!evaluate_visibility_expression((*terms)[i], doc, hidden, next)) return false;
    return true;
  }
  return true;
}

}  // namespace vostrel::pdf
