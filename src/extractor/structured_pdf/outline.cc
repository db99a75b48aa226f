#include "extractor/structured_pdf/outline.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "extractor/structured_pdf/text_values.h"
#include "util/utf8.h"

namespace vostrel::extractor::structured_pdf {
namespace {

namespace pdf = vostrel::pdf;
using RefSet = std::unordered_set<pdf::ObjectRef, pdf::ObjectRefHash>;

// Deeper bookmarks are never read: a nesting bound against crafted outlines.
constexpr std::uint8_t kMaxOutlineLevel = 32;
// Markdown has six heading levels.
constexpr std::uint8_t kMaxHeadingLevel = 6;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// An empty dictionary counts as absent.
const pdf::PdfDictionary* non_empty_dict(const std::optional<pdf::PdfObject>& value) {
  if (!value) return nullptr;
  const pdf::PdfDictionary* d = value->dict_view();
  return d != nullptr && !d->empty() ? d : nullptr;
}

std::optional<pdf::PdfObject> resolved_entry(pdf::PdfDocument& doc, const pdf::PdfDictionary& dict,
                                             std::string_view key) {
  const pdf::PdfObject* v = dict.get(key);
  if (v == nullptr) return std::nullopt;
  return resolve_value(doc, *v);
}

bool key_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

class OutlineWalk {
 public:
  OutlineWalk(pdf::PdfDocument& doc, const pdf::PdfDictionary& catalog, const PageIndexMap& pages,
              std::uint64_t max_blocks)
      : doc_(doc), catalog_(catalog), pages_(pages), max_blocks_(max_blocks) {}

  OutlineHeadings run(pdf::ObjectRef first) {
    struct Entry {
      pdf::ObjectRef ref;
      std::uint8_t level;
    };
    OutlineHeadings out;
    RefSet visited;
    std::vector<Entry> stack{{first, 1}};
    while (!stack.empty()) {
      const Entry e = stack.back();
      stack.pop_back();
      if (visited.size() >= max_blocks_) continue;
      if (!visited.insert(e.ref).second) continue;
      auto loaded = pdf::load_object(doc_, e.ref);
      if (!loaded.ok()) continue;
      const pdf::PdfDictionary* item = loaded->dict_view();
      if (item == nullptr) continue;
      if (const pdf::PdfObject* next = item->get("Next"); next != nullptr && next->as_reference() != nullptr) {
        stack.push_back({*next->as_reference(), e.level});
      }
      if (const pdf::PdfObject* child = item->get("First");
          e.level < kMaxOutlineLevel && child != nullptr && child->as_reference() != nullptr) {
        stack.push_back({*child->as_reference(), static_cast<std::uint8_t>(e.level + 1)});
      }
      const std::optional<std::uint64_t> page = destination_page(*item);
      const pdf::PdfObject* title = item->get("Title");
      if (!page || title == nullptr) continue;
      std::optional<std::string> text = text_of(decode_text_value(doc_, *title));
      if (!text) continue;
      out[*page].push_back(OutlineHeading{std::move(*text), std::min(e.level, kMaxHeadingLevel)});
    }
    return out;
  }

 private:
  std::optional<std::uint64_t> destination_page(const pdf::PdfDictionary& item) {
    std::optional<pdf::PdfObject> dest;
    if (item.contains("Dest")) {
      dest = resolved_entry(doc_, item, "Dest");
    } else {
      const std::optional<pdf::PdfObject> action = resolved_entry(doc_, item, "A");
      const pdf::PdfDictionary* a = action ? action->dict_view() : nullptr;
      const pdf::PdfObject* s = a == nullptr ? nullptr : a->get("S");
      if (s == nullptr || !s->is_name("GoTo")) return std::nullopt;
      dest = resolved_entry(doc_, *a, "D");
    }
    if (!dest) return std::nullopt;
    const std::string* name = dest->as_string() != nullptr ? dest->as_string() : dest->as_name();
    if (name != nullptr) {
      const auto& named = named_destinations();
      auto it = named.find(*name);
      if (it == named.end()) return std::nullopt;
      dest = resolve_value(doc_, it->second);
      if (!dest) return std::nullopt;
    }
    if (const pdf::PdfDictionary* d = dest->dict_view()) {
      dest = resolved_entry(doc_, *d, "D");
      if (!dest) return std::nullopt;
    }
    const pdf::PdfArray* arr = dest->as_array();
    if (arr == nullptr || arr->empty() || (*arr)[0].as_reference() == nullptr) return std::nullopt;
    auto it = pages_.find(*(*arr)[0].as_reference());
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }

  const std::unordered_map<std::string, pdf::PdfObject>& named_destinations() {
    if (!named_) {
      named_.emplace();
      fill_named_destinations(*named_);
    }
    return *named_;
  }

  void fill_named_destinations(std::unordered_map<std::string, pdf::PdfObject>& map) {
    if (const std::optional<pdf::PdfObject> dests = resolved_entry(doc_, catalog_, "Dests");
        const pdf::PdfDictionary* d = non_empty_dict(dests)) {
      std::vector<const pdf::PdfDictionary::Entry*> entries;
      for (const auto& entry : *d) entries.push_back(&entry);
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto* a, const auto* b) { return key_less(a->first, b->first); });
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), max_blocks_));
      for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(entries[i]->first, entries[i]->second);
    }
    const std::optional<pdf::PdfObject> names = resolved_entry(doc_, catalog_, "Names");
    const pdf::PdfDictionary* names_dict = non_empty_dict(names);
    if (names_dict == nullptr) return;
    const pdf::PdfObject* root = names_dict->get("Dests");
    if (root == nullptr) return;
    RefSet visited;
    std::vector<pdf::PdfObject> stack{*root};
    std::uint64_t taken = 0;
    std::uint64_t elements = 0;
    const std::uint64_t element_cap = saturating_add(max_blocks_, max_blocks_);
    while (!stack.empty()) {
      pdf::PdfObject node = std::move(stack.back());
      stack.pop_back();
      if (const pdf::ObjectRef* r = node.as_reference()) {
        if (!visited.insert(*r).second) continue;
      }
      if (++taken > max_blocks_ || map.size() >= max_blocks_) return;
      const std::optional<pdf::PdfObject> resolved = resolve_value(doc_, node);
      const pdf::PdfDictionary* dict = non_empty_dict(resolved);
      if (dict == nullptr) continue;
      if (const std::optional<pdf::PdfObject> leaf = resolved_entry(doc_, *dict, "Names");
          leaf && leaf->as_array() != nullptr) {
        const pdf::PdfArray& pairs = *leaf->as_array();
        elements = saturating_add(elements, pairs.size() / 2);
        if (elements > element_cap) return;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
          if (const std::string* key = pairs[i].as_string()) map.try_emplace(*key, pairs[i + 1]);
        }
      }
      if (const std::optional<pdf::PdfObject> kids = resolved_entry(doc_, *dict, "Kids");
          kids && kids->as_array() != nullptr) {
        const pdf::PdfArray& list = *kids->as_array();
        elements = saturating_add(elements, list.size());
        if (elements > element_cap) return;
        for (std::size_t i = list.size(); i-- > 0;) {
          const pdf::ObjectRef* r = list[i].as_reference();
          if (r != nullptr && visited.count(*r) != 0) continue;
          stack.push_back(list[i]);
        }
      }
    }
  }

  pdf::PdfDocument& doc_;
  const pdf::PdfDictionary& catalog_;
  const PageIndexMap& pages_;
  std::uint64_t max_blocks_;
  std::optional<std::unordered_map<std::string, pdf::PdfObject>> named_;
};

}  // namespace

PageIndexMap build_page_index_map(pdf::PdfDocument& doc, std::uint64_t page_count) {
  PageIndexMap map;
  auto cat = pdf::catalog(doc);
  if (!cat.ok()) return map;
  const pdf::PdfDictionary* root = cat->dict_view();
  const pdf::PdfObject* pages = root == nullptr ? nullptr : root->get("Pages");
  if (pages == nullptr || pages->as_reference() == nullptr) return map;
  const std::uint64_t cap = saturating_add(page_count, page_count);
  RefSet visited;
  std::vector<pdf::ObjectRef> stack{*pages->as_reference()};
  std::uint64_t kids_total = 0;
  while (!stack.empty()) {
    const pdf::ObjectRef ref = stack.back();
    stack.pop_back();
    if (visited.count(ref) != 0 || visited.size() > cap) continue;
    visited.insert(ref);
    auto node = pdf::load_object(doc, ref);
    if (!node.ok()) continue;
    const pdf::PdfDictionary* dict = node->dict_view();
    if (dict == nullptr) continue;
    const pdf::PdfObject* kids_entry = dict->get("Kids");
    std::optional<pdf::PdfObject> kids;
    if (kids_entry != nullptr) kids = resolve_value(doc, *kids_entry);
    if (!kids) {
      map.try_emplace(ref, map.size());
      continue;
    }
    if (const pdf::PdfArray* arr = kids->as_array()) {
      kids_total = saturating_add(kids_total, arr->size());
      if (kids_total > cap) return map;
      for (std::size_t i = arr->size(); i-- > 0;) {
        const pdf::ObjectRef* r = (*arr)[i].as_reference();
        if (r != nullptr && visited.count(*r) == 0) stack.push_back(*r);
      }
    }
  }
  return map;
}

OutlineHeadings read_pdf_outline(pdf::PdfDocument& doc, const PageIndexMap& pages, std::uint64_t max_blocks) {
  auto cat = pdf::catalog(doc);
  if (!cat.ok()) return {};
  const pdf::PdfDictionary* root = cat->dict_view();
  if (root == nullptr) return {};
  const std::optional<pdf::PdfObject> outlines = resolved_entry(doc, *root, "Outlines");
  const pdf::PdfDictionary* o = non_empty_dict(outlines);
  const pdf::PdfObject* first = o == nullptr ? nullptr : o->get("First");
  if (first == nullptr || first->as_reference() == nullptr) return {};
  return OutlineWalk(doc, *root, pages, max_blocks).run(*first->as_reference());
}

std::string heading_match_key(std::string_view text) {
  const std::string compact = compact_text(text);
  std::string lower;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(compact);
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(lower);
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode_at(lower, pos);
    const bool letter = (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
                        (c > 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
    if (letter) return lower.substr(start);
  }
  return {};
}

}  // namespace vostrel::extractor::structured_pdf
