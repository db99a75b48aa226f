#pragma once
// The document outline as plain values: each bookmark that leads to a page
// of the document, with its level and the page's index. Destinations are
// followed through /Dest, GoTo actions, the catalog's /Dests dictionary and
// the /Names destination tree; hostile outlines (loops, deep nesting, huge
// name trees) end the walk quietly.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_engine/document.h"

namespace vostrel::pdf {

struct OutlineItem {
  std::string title;        // the /Title string's bytes, not decoded
  std::uint8_t level = 1;   // 1 for the outline's top level, at most kMaxOutlineDepth
  std::uint64_t page = 0;   // 0-based, in the order of get_page_refs
  friend bool operator==(const OutlineItem&, const OutlineItem&) = default;
};

// Depth first, a bookmark before its children and its children before its
// next sibling. At most `max_items` bookmarks are visited, and as many
// named destinations and name-tree nodes read (name-tree elements up to
// twice that). Bookmarks without a string title or whose destination is no
// page of the document are left out. Never fails: anything missing or
// malformed only drops items.
std::vector<OutlineItem> read_outline(PdfDocument& doc, std::uint64_t max_items);

}  // namespace vostrel::pdf
