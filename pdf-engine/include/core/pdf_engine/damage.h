#pragma once
// What a document lost or had repaired while it was read: one bounded list
// per document, filled by every layer that meets damage and read by callers
// beside the results (a caller decides what reaches its output; nothing in
// the engine interprets an entry).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_engine/limits.h"
#include "pdf_engine/object.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

enum class DamageKind : std::uint8_t {
  // A deviation accepted as written (a stream's end of line, a wrong
  // /Length that the endstream scan corrects).
  kSyntax,
  // The cross-reference table was rebuilt by scanning the file.
  kXrefRebuilt,
  // A cross-reference section was found near the offset that named it.
  kXrefOffsetCorrected,
  // A stream decoded whole after a repair (PNG rows with a tag above 4 read
  // as unfiltered, a short last row kept as it is).
  kStreamRepaired,
  // A stream's compressed data broke off: what came before the break is
  // kept, the rest is lost.
  kStreamCut,
  // A stream's decoded size passed the expansion ratio or the size limit:
  // its data was not used.
  kStreamRefused,
  // An object absent after a repair, or cut off by the end of the file.
  kObjectLost,
  // An object the table marks free, read from where a scan of the file or
  // of its object streams found it.
  kObjectRecovered,
  // A page's content stream could not be decoded or read.
  kPageContentLost,
  // A font that did not load: its text is shown through a fallback.
  kFontLost,
  // An embedded font program that could not be loaded or decoded: its
  // glyphs and built-in encoding are replaced by the fallback's.
  kFontProgramLost,
  // Text decoded without any Unicode mapping, its font object being gone.
  kTextUnmapped,
  kImageRefused,
  // Image data that ended early: the rows it holds are kept, the rest is
  // drawn as zero samples (white for CCITT data).
  kImageCut,
  // A Form XObject whose content stream could not be decoded: its text and
  // images are not read.
  kFormLost,
  kFunctionRefused,
  // A structure tree object met a second time (a cycle, or an element
  // shared by two parents): the second visit is skipped.
  kStructureCycle,
  // A named limit stopped the reading; what lay past it was not read.
  kLimitReached,
  // Page notes that later stages weigh (nothing is lost): the glyphs'
  // order or a clip's effect on visibility could not be settled.
  kGlyphOrderUnresolved,
  kClipVisibilityUnresolved,
  // A ToUnicode CMap cut short (a block without its end, the mapping cap),
  // unreadable or no CMap at all: the codes it should map fall back to the
  // font's encoding.
  kToUnicodeLost,
  // ToUnicode lines that did not parse, skipped with their codes; the rest
  // of the map holds.
  kToUnicodeEntriesSkipped,
  // The structure tree was cut at a named limit (nesting or element
  // count): the elements past it are not read, their text still is, in the
  // page's own order.
  kStructureCut,
  // The page tree could not be walked: pages were read from a scan of the
  // objects, in their numbers' order.
  kPageTreeRepaired,
};

enum class DamageSeverity : std::uint8_t {
  // Accepted; nothing is lost.
  kNote,
  // Repaired; nothing is known to be lost.
  kRepaired,
  // Content was lost or replaced.
  kLost,
};

struct Damage {
  Damage() = default;
  explicit Damage(DamageKind k, DamageSeverity s = DamageSeverity::kNote) : kind(k), severity(s) {}
  // Chained on a temporary: Damage(kind, severity).on_page(p).because("...").
  Damage&& at_offset(std::optional<std::uint64_t> v) && { offset = v; return std::move(*this); }
  Damage&& on_object(std::optional<ObjectRef> v) && { object = v; return std::move(*this); }
  Damage&& on_page(std::optional<std::uint64_t> v) && { page = v; return std::move(*this); }
  Damage&& under_limit(std::string_view v) && { limit = v; return std::move(*this); }
  Damage&& because(std::string v) && { detail = std::move(v); return std::move(*this); }

  DamageKind kind = DamageKind::kSyntax;
  DamageSeverity severity = DamageSeverity::kNote;
  // A byte offset in the file, when known.
  std::optional<std::uint64_t> offset;
  std::optional<ObjectRef> object;
  // The 0-based page index, when the damage belongs to one page.
  std::optional<std::uint64_t> page;
  // The name of the limit that stopped the reading (kLimitReached), e.g.
  // "max_forms_per_page"; empty otherwise. Always a literal.
  std::string_view limit;
  std::string detail;

  friend bool operator==(const Damage&, const Damage&) = default;
};

// "object_lost", "limit_reached", ...
std::string_view damage_kind_name(DamageKind kind);
std::string_view damage_severity_name(DamageSeverity severity);
// One line: kind, severity, then page, object, offset and limit when set,
// then the detail.
std::string describe_damage(const Damage& d);

// Adds `d` to a plain list as DamageList keeps its own: one of equal
// entries, no more than kMaxDamageEntries (for records kept beside a
// document's list, such as a cached font's).
void keep_damage(std::vector<Damage>& list, Damage d);

// Append-only and bounded: past kMaxDamageEntries entries further ones are
// only counted, so hostile input cannot grow it without limit. An entry
// equal to one held is not added again (a missing font met on every page
// is one entry). Safe from any thread.
class DamageList {
 public:
  static constexpr std::size_t kCap = kMaxDamageEntries;
  void record(Damage d);
  std::vector<Damage> entries() const;
  // Whether an entry of `kind` for `page` (for any page) is held.
  bool has(DamageKind kind, std::uint64_t page) const;
  bool has_kind(DamageKind kind) const;
  // Entries not kept because the list was full, and those of them that
  // lost content.
  std::uint64_t dropped() const;
  std::uint64_t dropped_lost() const;
  // Entries held plus those dropped: unchanged across work that recorded
  // nothing new.
  std::uint64_t recorded() const;

 private:
  mutable PoisonMutex mu_;
  std::vector<Damage> items_;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_lost_ = 0;
};

}  // namespace vostrel::pdf
