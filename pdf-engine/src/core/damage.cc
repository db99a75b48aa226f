/*
 * Names, prints and collects records of damage met while reading a document. describe_damage turns
 * one record into a line of text with the help of the two name functions. Records are gathered
 * either in a plain vector through keep_damage or in a DamageList, which guards its state with a
 * mutex. Both turn away repeats and stop growing at a cap, but only DamageList counts what it had
 * no room for.
 */
#include "pdf_engine/damage.h"

#include <algorithm>

#include <fmt/format.h>

namespace vostrel::pdf {

// The switch has no default, so a compiler can warn about a kind without a name. "unknown" is left
// for values outside the enum.
std::string_view damage_kind_name(DamageKind kind) {
  switch (kind) {
    case DamageKind::kSyntax: return "syntax";
    case DamageKind::kXrefRebuilt: return "xref_rebuilt";
    case DamageKind::kXrefOffsetCorrected: return "xref_offset_corrected";
    case DamageKind::kStreamRepaired: return "stream_repaired";
    case DamageKind::kStreamCut: return "stream_cut";
    case DamageKind::kStreamRefused: return "stream_refused";
    case DamageKind::kObjectLost: return "object_lost";
    case DamageKind::kObjectRecovered: return "object_recovered";
    case DamageKind::kPageContentLost: return "page_content_lost";
    case DamageKind::kFontLost: return "font_lost";
    case DamageKind::kFontProgramLost: return "font_program_lost";
    case DamageKind::kTextUnmapped: return "text_unmapped";
    case DamageKind::kImageRefused: return "image_refused";
    case DamageKind::kImageCut: return "image_cut";
    case DamageKind::kFormLost: return "form_lost";
    case DamageKind::kStructureCycle: return "structure_cycle";
    case DamageKind::kFunctionRefused: return "function_refused";
    case DamageKind::kLimitReached: return "limit_reached";
    case DamageKind::kGlyphOrderUnresolved: return "glyph_order_unresolved";
    case DamageKind::kClipVisibilityUnresolved: return "clip_visibility_unresolved";
    case DamageKind::kToUnicodeLost: return "tounicode_lost";
    case DamageKind::kToUnicodeEntriesSkipped: return "tounicode_entries_skipped";
    case DamageKind::kStructureCut: return "structure_cut";
    case DamageKind::kPageTreeRepaired: return "page_tree_repaired";
  }
  return "unknown";
}

std::string_view damage_severity_name(DamageSeverity severity) {
  switch (severity) {
    case DamageSeverity::kNote: return "note";
    case DamageSeverity::kRepaired: return "repaired";
    case DamageSeverity::kLost: return "lost";
  }
  return "unknown";
}

// Builds kind and severity first, then only the parts that are set, for example "object_lost lost
// page=3 object=7 0 offset=120: text".
std::string describe_damage(const Damage& d) {
  std::string out = fmt::format("{} {}", damage_kind_name(d.kind), damage_severity_name(d.severity));
  // Pages are stored from zero and printed from one, so a stored 2 reads page=3.
  if (d.page) out += fmt::format(" page={}", *d.page + 1);
  if (d.object) out += fmt::format(" object={} {}", d.object->id, d.object->generation);
  if (d.offset) out += fmt::format(" offset={}", *d.offset);
  if (!d.limit.empty()) out += fmt::format(" limit={}", d.limit);
  if (!d.detail.empty()) out += ": " + d.detail;
  return out;
}

// Drops the record silently when the list is full or already holds an equal one. The size test
// comes first and spares the search in a full list.
void keep_damage(std::vector<Damage>& list, Damage d) {
  if (list.size() < kMaxDamageEntries && std::find(list.begin(), list.end(), d) == list.end())
    list.push_back(std::move(d));
}

void DamageList::record(Damage d) {
  PoisonGuard g(mu_);
  // Once the mutex reports itself poisoned, new records are neither stored nor counted, while the
  // reading methods still answer.
  if (mu_.poisoned()) return;
  // Fullness is tested before equality, so in a full list a repeat of a stored record also counts
  // as dropped.
  if (items_.size() >= kCap) {
    ++dropped_;
    if (d.severity == DamageSeverity::kLost) ++dropped_lost_;
    return;
  }
  if (std::find(items_.begin(), items_.end(), d) != items_.end()) return;
  items_.push_back(std::move(d));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<Damage> DamageList::entries() const {
  PoisonGuard g(mu_);
  return items_;
}

// `page` counts from zero, as in Damage. A record without a page does not match any page here;
// has_kind finds those too.
bool DamageList::has(DamageKind kind, std::uint64_t page) const {
  PoisonGuard g(mu_);
  return std::any_of(items_.begin(), items_.end(), [&](const Damage& d) { return d.kind == kind && d.page == page; });
}

bool DamageList::has_kind(DamageKind kind) const {
  PoisonGuard g(mu_);
  return std::any_of(items_.begin(), items_.end(), [&](const Damage& d) { return d.kind == kind; });
}

std::uint64_t DamageList::dropped() const {
  PoisonGuard g(mu_);
  return dropped_;
}

std::uint64_t DamageList::dropped_lost() const {
  PoisonGuard g(mu_);
  return dropped_lost_;
}

// Stored plus dropped records. Repeats turned away before the list was full are in neither number.
std::uint64_t DamageList::recorded() const {
  PoisonGuard g(mu_);
  return items_.size() + dropped_;
}

}  // namespace vostrel::pdf
