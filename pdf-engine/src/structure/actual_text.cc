// ActualText of structure elements applied to a page's spans on the span
// road.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_engine/page_cache.h"
#include "pdf_engine/text_assembly.h"

namespace vostrel::pdf {
namespace {

std::optional<MarkedContentKey> span_key(const TextSpan& s, std::uint64_t page_index) {
  if (!s.mcid) return std::nullopt;
  if (const auto* form = std::get_if<FormXObjectSource>(&s.content_source)) {
    return MarkedContentKey::form(form->ref, *s.mcid);
  }
  return MarkedContentKey::page(page_index, *s.mcid);
}

}  // namespace

void apply_actual_text_index(std::vector<TextSpan>& spans, std::uint64_t page_index, const ActualTextIndex& index,
                             const std::vector<MarkedContentKey>& page_keys,
                             const std::unordered_set<std::uint32_t>& content_mcids) {
  if (index.actual_text_covered.empty()) return;
  KeyText span_text;
  for (const TextSpan& s : spans) {
    if (const auto key = span_key(s, page_index)) span_text[*key] += s.text;
  }
  const PageActualText decisions = decide_actual_text(page_keys, span_text, index, content_mcids);
  if (decisions.empty()) return;
  std::unordered_set<MarkedContentKey, MarkedContentKeyHash> emitted;
  std::vector<TextSpan> kept;
  kept.reserve(spans.size());
  for (TextSpan& s : spans) {
    const auto key = span_key(s, page_index);
    const auto it = key ? decisions.find(*key) : decisions.end();
    if (it == decisions.end()) {
      kept.push_back(std::move(s));
      continue;
    }
    if (!it->second || emitted.count(*key)) continue;
    s.text = *it->second;
    emitted.insert(*key);
    kept.push_back(std::move(s));
  }
  spans = std::move(kept);
}

void apply_structure_actual_text(PdfDocument& doc, std::uint64_t page_index, std::vector<TextSpan>& spans) {
  const auto index = cached_actual_text_index(doc);
  if (!index || index->actual_text_covered.empty()) return;
  // The page entries come from the tree the index was built from, read
  // without the /Suspects test: on this road the structure-order tree is
  // absent by construction, so taking it would leave the phase inert.
  std::vector<MarkedContentKey> page_keys;
  if (const auto tree = cached_structure_tree_for_actual_text(doc)) {
    page_keys = structure_content_for_page(doc, *tree, page_index);
  }
  apply_actual_text_index(spans, page_index, *index, page_keys, content_actual_text_mcids(doc, page_index));
}

}  // namespace vostrel::pdf
