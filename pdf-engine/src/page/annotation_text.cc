// The visible text of a page's annotations, for the page text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pdf_engine/cmap.h"
#include "pdf_engine/page_access.h"
#include "pdf_engine/page_text_passes.h"

namespace vostrel::pdf {

namespace {

// /F bits that keep an annotation off the page: Invisible, Hidden, NoView.
constexpr std::int64_t kHiddenFlags = 1 | 2 | 32;

// The class fixes where the text is looked for. kFormField yields nothing, kDrawnOnly uses the
// appearance stream alone, and kPopup and kDescribed try /Contents first and fall back to the
// appearance stream.
enum class AnnotClass : std::uint8_t { kFormField, kDrawnOnly, kPopup, kDescribed };

// Matching ignores letter case because the by-value copy is lowercased first. A subtype in none of
// the lists becomes kDescribed, so its /Contents is still read.
AnnotClass annotation_class(std::string subtype) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would give where char is signed.
  std::transform(subtype.begin(), subtype.end(), subtype.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (subtype == "widget") return AnnotClass::kFormField;
  if (subtype == "popup") return AnnotClass::kPopup;
  static const std::unordered_set<std::string> kDrawnOnly = {
      "text",    "line",     "ink",   "highlight", "underline", "strikeout", "squiggly",
      "polygon", "polyline", "caret", "circle",    "square",    "redact",    "fileattachment"};
  return kDrawnOnly.count(subtype) ? AnnotClass::kDrawnOnly : AnnotClass::kDescribed;
}

// The decoded, trimmed /Contents string; nothing when absent or blank.
std::optional<std::string> contents_text(const PdfDictionary& dict) {
  const PdfObject* contents = dict.get("Contents");
  if (!contents || !contents->as_string()) return std::nullopt;
  const std::string decoded = decode_pdf_string(*contents->as_string());
  const std::string_view trimmed = trim_unicode_whitespace(decoded);
  if (trimmed.empty()) return std::nullopt;
  // The view points into the local decoded string, so the result has to be copied out before that
  // string is destroyed.
  return std::string(trimmed);
}

// Follows /Parent one level and only as an indirect reference; a missing, unloadable or
// non-dictionary parent gives nothing, which lets annotation_text try the popup's own /Contents.
std::optional<std::string> popup_parent_text(PdfDocument& doc, const PdfDictionary& dict) {
  const PdfObject* parent = dict.get("Parent");
  if (!parent || !parent->as_reference()) return std::nullopt;
  auto loaded = load_object(doc, *parent->as_reference());
  if (!loaded.ok() || !loaded->dict_view()) return std::nullopt;
  return contents_text(*loaded->dict_view());
}

std::optional<std::string> annotation_text(PdfDocument& doc, const PdfDictionary& dict) {
  if (const PdfObject* flags = dict.get("F")) {
    // The mask is 35, so /F 6 gives 6 & 35 = 2 and is skipped, while /F 4 gives 0 and stays. A
    // non-integer /F counts as no flags.
    if (flags->as_integer() && (*flags->as_integer() & kHiddenFlags) != 0) return std::nullopt;
  }
  const PdfObject* subtype = dict.get("Subtype");
  if (!subtype || !subtype->as_name()) return std::nullopt;
  const AnnotClass cls = annotation_class(*subtype->as_name());
  if (cls == AnnotClass::kFormField) return std::nullopt;
  std::optional<std::string> text;
  if (cls == AnnotClass::kPopup) text = popup_parent_text(doc, dict);
  if (!text && (cls == AnnotClass::kPopup || cls == AnnotClass::kDescribed))
    text = contents_text(dict);
  if (text) return text;
  // Reached by kDrawnOnly directly, and by the other two classes only when /Contents gave nothing,
  // so written text wins over drawn text.
  const auto drawn = appearance_stream_spans(doc, dict, {});
  if (!drawn) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*drawn);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Appends one entry per annotation in /Annots order. An unusable page, list or element is passed
// over without an error.
void annotation_text_spans(PdfDocument& doc, std::uint64_t page_index, std::string& out) {
  auto page = get_page(doc, page_index);
  if (!page.ok() || !page->dict_view()) return;
  const PdfObject* annots = page->dict_view()->get("Annots");
  if (!annots) return;
  PdfObject list;
  if (annots->as_array()) {
    list = *annots;
  } else if (const ObjectRef* r = annots->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded.ok() || !loaded->as_array()) return;
    list = std::move(loaded).value();
  } else {
    return;
  }
  std::vector<std::string> texts;
  for (const PdfObject& element : *list.as_array()) {
    // Annotations written directly into the array are not followed.
    const ObjectRef* r = element.as_reference();
    if (!r) continue;
    auto loaded = load_object(doc, *r);
    if (!loaded.ok() || !loaded->dict_view() || loaded->dict_view()->empty()) continue;
    if (auto text = annotation_text(doc, *loaded->dict_view())) texts.push_back(std::move(*text));
  }
  // Texts are gathered first so that a page with none leaves out untouched, without even a stray
  // line break.
  if (texts.empty()) return;
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += '\n';
    out += texts[i];
  }
}

// Unlike the page pass, this checks neither /F nor /Subtype and returns the appearance text
// untrimmed.
std::optional<std::string> annotation_appearance_text(PdfDocument& doc, const PageAnnotation& annotation) {
  auto object = page_annotation_object(doc, annotation.page, annotation.position);
  const PdfDictionary* dict = object.ok() ? object->dict_view() : nullptr;
  if (dict == nullptr) return std::nullopt;
  return appearance_stream_spans(doc, *dict, {});
}

}  // namespace vostrel::pdf
