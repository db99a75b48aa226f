#include "extractor/structured_pdf/annotation_notes.h"

#include <optional>
#include <unordered_set>

#include "document/block_walk.h"
#include "extractor/structured_pdf/text_values.h"
#include "pdf_engine/annotations.h"
#include "pdf_engine/page_access.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// Substring searches of the page text per page: each costs the page's length.
constexpr std::uint32_t kMaxSubstringChecks = 1000;
// /F bits 1 and 6 (Invisible, NoView): an appearance that is never shown.
constexpr std::uint32_t kUnshownFlags = 0x21;
// A password field's value is a secret, shown as the page text shows it.
constexpr std::string_view kPasswordMask = "********";

struct PageTexts {
  std::unordered_set<std::string> blocks;
  std::string joined;
};

struct TextCollector {
  PageTexts& out;
  void add(const std::string& text) {
    std::string c = compact_text(text);
    out.joined += c;
    out.blocks.insert(std::move(c));
  }
  void enter_block(const Block& b, size_t) { add(b.text); }
  void enter_row(size_t) {}
  void enter_cell(const BlockCell& cell, size_t, size_t) { add(cell.text); }
  void leave_cell(const BlockCell&) {}
  void leave_row(size_t) {}
  void leave_block(const Block&) {}
};

// `text` trimmed, each inner run of white space made one space: drawn
// pieces are joined by a space and often end in one.
std::string single_spaced(std::string_view text) {
  const std::string valid = utf8::repair(text);
  const std::string_view trimmed = utf8::trim(valid);
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = utf8::decode_at(trimmed, pos);
    if (utf8::is_unicode_whitespace(c)) {
      gap = true;
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    utf8::append(out, c);
  }
  return out;
}

// The note text of one annotation; none to skip it. `rejected` is set when
// a string failed decoding.
std::optional<std::string> annotation_text(pdf::PdfDocument& doc, const pdf::PageAnnotation& annot, bool& rejected) {
  using Kind = pdf::AnnotationSubtype;
  if (annot.kind == Kind::kLink || annot.kind == Kind::kPopup) return std::nullopt;
  if (annot.kind == Kind::kWidget) {
    TextValue value = text_value_of(annot.field_value);
    if (std::holds_alternative<TextAbsent>(value)) {
      // A field filled by script or left at its drawn default has no /V;
      // readers see its appearance, so that is its value.
      if ((annot.flags & kUnshownFlags) != 0) return std::nullopt;
      const std::optional<std::string> shown = pdf::annotation_appearance_text(doc, annot);
      if (!shown || utf8::is_blank(*shown)) return std::nullopt;
      value = single_spaced(*shown);
    }
    if (std::holds_alternative<TextRejected>(value)) {
      rejected = true;
      return std::nullopt;
    }
    if (annot.password_field) value = std::string(kPasswordMask);
    const TextValue field = text_value_of(annot.field_name);
    if (std::holds_alternative<TextRejected>(field)) {
      rejected = true;
      return std::nullopt;
    }
    if (const auto* t = std::get_if<std::string>(&field)) return *t + ": " + std::get<std::string>(value);
    return std::get<std::string>(value);
  }
  const TextValue value = text_value_of(annot.contents);
  if (std::holds_alternative<TextRejected>(value)) rejected = true;
  return text_of(value);
}

}  // namespace

void AnnotationNotes::add_page_notes(pdf::PdfDocument& doc, std::uint64_t page_index, Unit& unit,
                                     Document& document, const std::unordered_set<std::size_t>& shown_fields) {
  const std::optional<pdf::PageAnnotations> annots = pdf::read_page_annotations(doc, page_index, budget_);
  if (!annots) return;
  if (budget_ == 0) {
    mark_partial(document, "pdf_annotation_budget_exceeded", unit.id);
    return;
  }
  PageTexts texts;
  TextCollector collector{texts};
  walk_blocks(std::as_const(unit.blocks), collector);
  std::unordered_set<std::string> seen;
  std::uint32_t checks_left = kMaxSubstringChecks;
  for (const pdf::PageAnnotation& annot : annots->entries) {
    --budget_;
    if (!annot.usable || (annot.flags & pdf::kAnnotationHiddenFlag) != 0) continue;
    // Its value is on the page, and "name: value" would never match it there.
    if (annot.kind == pdf::AnnotationSubtype::kWidget && shown_fields.count(annot.position) != 0) continue;
    bool rejected = false;
    std::optional<std::string> text = annotation_text(doc, annot, rejected);
    if (rejected) mark_partial(document, "pdf_annotation_extraction_failed", unit.id);
    if (!text) continue;
    std::string c = compact_text(*text);
    if (texts.blocks.count(c) != 0) continue;
    if (checks_left > 0) {
      --checks_left;
      if (texts.joined.find(c) != std::string::npos) continue;
    }
    if (!seen.insert(std::move(c)).second) continue;
    bytes_ = bytes_ + text->size() < bytes_ ? UINT64_MAX : bytes_ + text->size();
    if (bytes_ > max_bytes_) {
      mark_partial(document, "pdf_annotation_budget_exceeded", unit.id);
      budget_ = 0;
      return;
    }
    unit.notes.emplace_back("annotation", std::move(*text));
  }
  if (annots->more) mark_partial(document, "pdf_annotation_budget_exceeded", unit.id);
}

}  // namespace vostrel::extractor::structured_pdf
