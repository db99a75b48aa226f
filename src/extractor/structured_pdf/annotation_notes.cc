#include "extractor/structured_pdf/annotation_notes.h"

#include <optional>
#include <unordered_set>

#include "document/block_walk.h"
#include "extractor/structured_pdf/text_values.h"
#include "pdf_engine/page_access.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;

// Substring searches of the page text per page: each costs the page's length.
constexpr std::uint32_t kMaxSubstringChecks = 1000;
// /F bit 2.
constexpr std::int64_t kHiddenFlag = 2;
// /F bits 1 and 6 (Invisible, NoView): an appearance that is never shown.
constexpr std::int64_t kUnshownFlags = 0x21;
// /Ff bit 14 of a text field: its value is a secret, shown as the page text
// shows it.
constexpr std::int64_t kPasswordFieldFlag = 0x2000;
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

bool is_password_field(pdf::PdfDocument& doc, const pdf::PdfDictionary& widget) {
  const std::optional<pdf::PdfObject> type = inherited_field_entry(doc, widget, "FT");
  if (!type || !type->is_name("Tx")) return false;
  const std::optional<pdf::PdfObject> flags = inherited_field_entry(doc, widget, "Ff");
  return flags && flags->as_integer() != nullptr && (*flags->as_integer() & kPasswordFieldFlag) != 0;
}

// The note text of one annotation; none to skip it. `rejected` is set when
// a string failed decoding.
std::optional<std::string> annotation_text(pdf::PdfDocument& doc, const pdf::PdfDictionary& annot, bool& rejected) {
  const pdf::PdfObject* subtype = annot.get("Subtype");
  const std::string* name = subtype == nullptr ? nullptr : subtype->as_name();
  if (name != nullptr && (*name == "Link" || *name == "Popup")) return std::nullopt;
  if (name != nullptr && *name == "Widget") {
    TextValue value = inherited_field_text(doc, annot, "V");
    if (std::holds_alternative<TextAbsent>(value)) {
      // A field filled by script or left at its drawn default has no /V;
      // readers see its appearance, so that is its value.
      const pdf::PdfObject* f = annot.get("F");
      if (f != nullptr && f->as_integer() != nullptr && (*f->as_integer() & kUnshownFlags) != 0) return std::nullopt;
      const std::optional<std::string> shown = pdf::appearance_stream_spans(doc, annot, {});
      if (!shown || utf8::is_blank(*shown)) return std::nullopt;
      value = single_spaced(*shown);
    }
    if (std::holds_alternative<TextRejected>(value)) {
      rejected = true;
      return std::nullopt;
    }
    if (is_password_field(doc, annot)) value = std::string(kPasswordMask);
    const TextValue field = inherited_field_text(doc, annot, "T");
    if (std::holds_alternative<TextRejected>(field)) {
      rejected = true;
      return std::nullopt;
    }
    if (const auto* t = std::get_if<std::string>(&field)) return *t + ": " + std::get<std::string>(value);
    return std::get<std::string>(value);
  }
  const pdf::PdfObject* contents = annot.get("Contents");
  if (contents == nullptr) return std::nullopt;
  const TextValue value = decode_text_value(doc, *contents);
  if (std::holds_alternative<TextRejected>(value)) rejected = true;
  return text_of(value);
}

}  // namespace

void AnnotationNotes::add_page_notes(pdf::PdfDocument& doc, std::uint64_t page_index, Unit& unit,
                                     Document& document) {
  auto page = pdf::get_page(doc, page_index);
  if (!page.ok()) return;
  const pdf::PdfDictionary* page_dict = page->dict_view();
  const pdf::PdfObject* annots_entry = page_dict == nullptr ? nullptr : page_dict->get("Annots");
  if (annots_entry == nullptr) return;
  if (budget_ == 0) {
    mark_partial(document, "pdf_annotation_budget_exceeded", unit.id);
    return;
  }
  const std::optional<pdf::PdfObject> annots = resolve_value(doc, *annots_entry);
  if (!annots || annots->as_array() == nullptr) return;
  PageTexts texts;
  TextCollector collector{texts};
  walk_blocks(std::as_const(unit.blocks), collector);
  std::unordered_set<pdf::ObjectRef, pdf::ObjectRefHash> visited;
  std::unordered_set<std::string> seen;
  std::uint32_t checks_left = kMaxSubstringChecks;
  for (const pdf::PdfObject& entry : *annots->as_array()) {
    if (budget_ == 0) {
      mark_partial(document, "pdf_annotation_budget_exceeded", unit.id);
      return;
    }
    --budget_;
    pdf::PdfObject loaded;
    const pdf::PdfObject* annot = &entry;
    if (const pdf::ObjectRef* ref = entry.as_reference()) {
      if (!visited.insert(*ref).second) continue;
      auto obj = pdf::load_object(doc, *ref);
      if (!obj.ok()) continue;
      loaded = std::move(obj).value();
      annot = &loaded;
    }
    const pdf::PdfDictionary* dict = annot->dict_view();
    if (dict == nullptr || dict->empty()) continue;
    if (const pdf::PdfObject* f = dict->get("F"); f != nullptr && f->as_integer() != nullptr &&
                                                  (*f->as_integer() & kHiddenFlag) != 0) {
      continue;
    }
    bool rejected = false;
    std::optional<std::string> text = annotation_text(doc, *dict, rejected);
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
}

}  // namespace vostrel::extractor::structured_pdf
