/*
 * Translates the engine's damage entries into diagnostics on the Document. add_damage_diagnostics
 * walks the list once and, for each entry, asks damage_code whether the kind is reported at all
 * and damage_location where it happened, then hands both to mark_partial. The two helpers read
 * only the entry they are given and keep no state.
 */
#include "extractor/structured_pdf/damage_diagnostics.h"

namespace vostrel::extractor::structured_pdf {

namespace pdf = vostrel::pdf;

std::optional<std::string_view> damage_code(const pdf::Damage& d) {
  // The switch has no default, so a compiler that checks enum switches can point out a DamageKind
  // without a case here. A value that matches no case reaches the final return and goes
  // unreported.
  switch (d.kind) {
    case pdf::DamageKind::kSyntax:
    case pdf::DamageKind::kGlyphOrderUnresolved:
    case pdf::DamageKind::kClipVisibilityUnresolved: return std::nullopt;
    case pdf::DamageKind::kXrefRebuilt: return "pdf_xref_reconstructed";
    case pdf::DamageKind::kXrefOffsetCorrected: return "pdf_xref_offset_corrected";
    case pdf::DamageKind::kStreamRepaired: return "pdf_stream_repaired";
    case pdf::DamageKind::kStreamCut: return "pdf_stream_truncated";
    case pdf::DamageKind::kStreamRefused: return "pdf_stream_refused";
    case pdf::DamageKind::kObjectLost: return "pdf_object_lost";
    case pdf::DamageKind::kObjectRecovered: return "pdf_object_recovered";
    case pdf::DamageKind::kPageContentLost: return "pdf_text_extraction_failed";
    case pdf::DamageKind::kFontLost: return "pdf_font_unavailable";
    case pdf::DamageKind::kFontProgramLost: return "pdf_font_program_unavailable";
    case pdf::DamageKind::kTextUnmapped: return "pdf_text_unmapped";
    case pdf::DamageKind::kImageRefused: return "pdf_image_extraction_failed";
    case pdf::DamageKind::kImageCut: return "pdf_image_truncated";
    case pdf::DamageKind::kFormLost: return "pdf_form_unavailable";
    case pdf::DamageKind::kStructureCycle: return "pdf_structure_cycle";
    case pdf::DamageKind::kFunctionRefused: return "pdf_function_refused";
    case pdf::DamageKind::kLimitReached: return "pdf_limit_exceeded";
    case pdf::DamageKind::kToUnicodeLost: return "pdf_tounicode_lost";
    case pdf::DamageKind::kToUnicodeEntriesSkipped: return "pdf_tounicode_entries_skipped";
    case pdf::DamageKind::kStructureCut: return "pdf_structure_truncated";
    case pdf::DamageKind::kPageTreeRepaired: return "pdf_page_tree_repaired";
  }
  return std::nullopt;
}

std::string damage_location(const pdf::Damage& d) {
  std::string out;
  const auto part = [&](const std::string& text) {
    if (!out.empty()) out += ", ";
    out += text;
  };
  // Engine pages count from 0 and unit ids from 1, so page 0 with object 12, generation 0, gives
  // "page-1, object 12 0".
  if (d.page) part("page-" + std::to_string(*d.page + 1));
  if (d.object) part("object " + std::to_string(d.object->id) + " " + std::to_string(d.object->generation));
  if (d.offset) part("offset " + std::to_string(*d.offset));
  if (!d.limit.empty()) part("limit " + std::string(d.limit));
  return out;
}

void add_damage_diagnostics(const pdf::DamageList& damage, Document& document) {
  for (const pdf::Damage& d : damage.entries()) {
    const std::optional<std::string_view> code = damage_code(d);
    if (!code) continue;
    std::string where = damage_location(d);
    // An entry that names no place passes nullopt instead of an empty location.
    mark_partial(document, *code, where.empty() ? std::nullopt : std::optional<std::string>(std::move(where)));
  }
  // Dropped entries have no details left to report, so one diagnostic carries just their number.
  if (const std::uint64_t n = damage.dropped_lost(); n != 0) {
    mark_partial(document, "pdf_damage_truncated", std::to_string(n) + " more entries");
  }
}

}  // namespace vostrel::extractor::structured_pdf
