#pragma once
// Marked content as text extraction follows it: the open BMC/BDC sections,
// their MCIDs, ActualText and artifact kinds, and optional-content
// visibility. The visibility and property functions keep no state; the page
// renderer may call them as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// One byte; Pagination kinds carry their subtype.
enum class ArtifactKind : std::uint8_t {
  kPaginationHeader = 0,
  kPaginationFooter = 1,
  kPaginationWatermark = 2,
  kPaginationPageNumber = 3,
  kPaginationOther = 4,
  kLayout = 5,
  kPage = 6,
  kBackground = 7,
};
// "Pagination(Header)", ..., "Layout", "Page", "Background".
const char* artifact_kind_name(ArtifactKind kind);

// One open marked-content section.
struct MarkedContentEntry {
  std::string tag;
  std::optional<std::string> actual_text;  // decoded /ActualText
  std::optional<std::string> expansion;    // decoded /E
  std::optional<std::uint32_t> mcid;
  bool is_artifact = false;
  bool actual_text_emitted = false;
  bool hidden = false;
  bool in_placed_pdf = false;
  std::optional<ArtifactKind> artifact_kind;
};

// Sections nest as deep as saved graphics states do in real files; deeper
// pushes are counted, not held, so hostile nesting costs no memory and the
// matching EMCs stay balanced. What a query needs of the enclosing sections
// (innermost ActualText, MCID and artifact kind, whether any is hidden or
// PlacedPDF) is kept per entry and in counters, so no query walks the stack.
class MarkedContentStack {
 public:
  static constexpr std::size_t kMaxDepth = 4096;

  void push(MarkedContentEntry entry);
  // False when nothing was open.
  bool pop();
  bool empty() const { return held_.empty() && uncounted_ == 0; }
  // Entries held (at most kMaxDepth).
  std::size_t held() const { return held_.size(); }
  std::uint64_t uncounted_pushes() const { return uncounted_; }
  const MarkedContentEntry* top() const { return held_.empty() ? nullptr : &held_.back().entry; }

  // The innermost held entry with ActualText, or null.
  MarkedContentEntry* innermost_actual_text();
  std::optional<std::uint32_t> innermost_mcid() const;
  std::optional<ArtifactKind> innermost_artifact_kind() const;
  bool any_hidden() const { return hidden_ > 0; }
  bool any_placed_pdf() const { return placed_pdf_ > 0; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Held {
    MarkedContentEntry entry;
    std::size_t actual_text_at = kNone;  // index of the innermost entry at or below with each
    std::size_t mcid_at = kNone;
    std::size_t artifact_at = kNone;
  };
  std::vector<Held> held_;
  std::uint64_t uncounted_ = 0;
  std::size_t hidden_ = 0;
  std::size_t placed_pdf_ = 0;
};

// The properties operand of BDC as a dictionary: a dictionary or stream
// operand itself, or a name looked up in the resources' /Properties (each
// step resolving one indirect reference). Absent on every failure; logs
// nothing.
std::optional<PdfDictionary> resolve_marked_content_properties(const PdfObject& operand,
                                                               const PdfObject* resources, PdfDocument* doc);

// 0 ..= 4294967295 as an MCID; any other value logs a warning and gives
// nothing.
std::optional<std::uint32_t> mcid_to_u32(std::int64_t value);

// The kind named by an Artifact's /Type and /Subtype (compared lower-cased).
std::optional<ArtifactKind> classify_artifact(const PdfDictionary& properties);

using HiddenGroupNames = std::unordered_set<std::string>;

// Whether content under an optional-content group or membership dictionary
// is visible when the groups named in `hidden` are off. Groups match by
// /Name. Never fails: what cannot be read counts as visible.
bool is_optional_content_visible(const PdfDictionary& properties, PdfDocument& doc, const HiddenGroupNames& hidden);

// A /VE expression; beyond a nesting depth of 16 a term counts as visible.
bool evaluate_visibility_expression(const PdfObject& value, PdfDocument& doc, const HiddenGroupNames& hidden,
                                    std::uint8_t depth);

}  // namespace vostrel::pdf
