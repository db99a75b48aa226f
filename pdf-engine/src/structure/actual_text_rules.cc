/*
 * Decides for the marked-content keys of a page whether drawn text is replaced, removed or left
 * alone. Keys covered by an ActualText are gathered in the given order and cut into runs sharing
 * one text, and each run is settled on its own. In the result a string replaces the key's text, an
 * empty optional removes it, and a key that is absent stays as drawn.
 */
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_engine/char_classes.h"
#include "pdf_engine/utf8_chars.h"
#include "pdf_engine/structure_order.h"

namespace vostrel::pdf {
namespace {

bool has_alphanumeric(std::string_view text) {
  bool any = false;
  for_each_char(text, [&](char32_t c) { any = any || page_chars::is_alphanumeric(c); });
  return any;
}

}  // namespace

// Guards real words against a replacement made of punctuation or blanks: "Total 12" against "--"
// gives true, and the run is then left as drawn.
bool actual_text_drops_content(std::string_view span_text, std::string_view actual_text) {
  return has_alphanumeric(span_text) && !has_alphanumeric(actual_text);
}

PageActualText decide_actual_text(const std::vector<MarkedContentKey>& keys, const KeyText& drawn_text,
                                  const ActualTextIndex& index,
                                  const std::unordered_set<std::uint32_t>& content_mcids) {
  PageActualText result;
  if (index.actual_text_covered.empty()) return result;
  struct Action {
    MarkedContentKey key;
    const std::string* text;
  };
  std::vector<Action> actions;
  for (const MarkedContentKey& k : keys) {
    if (!index.actual_text_covered.count(k)) continue;
    const std::string* text = nullptr;
    if (!index.actual_text_suppressed.count(k))
      if (const auto it = index.actual_text_by_key.find(k); it != index.actual_text_by_key.end())
        text = &it->second;
    actions.push_back({k, text});
  }
  const auto applied = [&](const MarkedContentKey& k) { return content_mcids.count(k.mcid) > 0; };
  const auto drawn = [&](const MarkedContentKey& k) { return drawn_text.count(k) > 0; };
  for (std::size_t i = 0; i < actions.size();) {
    std::size_t end = i + 1;
    const std::string* text = actions[i].text;
    // Texts are compared by content, so neighbouring elements with equal text join one run. Keys
    // without coverage were skipped above and do not break it.
    while (end < actions.size() && (text == nullptr ? actions[end].text == nullptr
                                                    : actions[end].text != nullptr && *actions[end].text == *text))
      ++end;
    if (text == nullptr) {
      // Suppressed keys and those without a text lose their drawn text, except where the content
      // stream applied its own.
      for (std::size_t k = i; k < end; ++k)
        if (!applied(actions[k].key)) result[actions[k].key] = std::nullopt;
      i = end;
      continue;
    }
    std::string covered;
    bool drawn_applied = false, drawn_plain = false;
    for (std::size_t k = i; k < end; ++k) {
      const auto it = drawn_text.find(actions[k].key);
      if (it == drawn_text.end()) continue;
      covered += it->second;
      (applied(actions[k].key) ? drawn_applied : drawn_plain) = true;
    }
    if (!actual_text_drops_content(covered, *text)) {
      // A run drawn partly under the content's own ActualText takes the
      // element's text once at its first drawn key: the content's copy
      // beside it would repeat part of that text.
      const bool whole = drawn_applied && drawn_plain;
      // If keys 4, 5 and 6 share a text, 4 and 5 are drawn and 5 is in content_mcids, `whole` is
      // true: 4 becomes the anchor and takes the text, 5 and 6 are removed.
      const auto kept = [&](const MarkedContentKey& k) { return !whole && applied(k); };
      std::optional<MarkedContentKey> anchor;
      for (std::size_t k = i; k < end && !anchor; ++k)
        if (drawn(actions[k].key) && !kept(actions[k].key)) anchor = actions[k].key;
      for (std::size_t k = i; k < end; ++k) {
        const MarkedContentKey& key = actions[k].key;
        if (kept(key)) continue;
        result[key] = anchor && *anchor == key ? std::optional<std::string>(*text) : std::nullopt;
      }
    }
    i = end;
  }
  return result;
}

}  // namespace vostrel::pdf
