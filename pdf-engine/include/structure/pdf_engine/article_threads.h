#pragma once
// Article threads: the catalog's /Threads as chains of page rectangles, read
// once per document, and the choice of whether a page's beads are worth
// following instead of the geometric reading order.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/rect.h"
#include "pdf_engine/text_span.h"

namespace vostrel::pdf {

// Bounds the walk of an endless chain of distinct beads.
inline constexpr std::size_t kMaxBeadsPerThread = 4096;

struct ArticleBead {
  Rect rect;  // /R as x0, y0, x1 - x0, y1 - y0; not normalised
  std::size_t page_index = 0;
  friend bool operator==(const ArticleBead&, const ArticleBead&) = default;
};

// A thread with at least one accepted bead, in chain order.
struct Article {
  std::vector<ArticleBead> beads;
};

// The document's threads in /Threads order. Never fails: an unreadable
// thread or bead is left out.
std::vector<Article> load_document_articles(PdfDocument& doc);

// The articles from the document's cache, loaded on first use; an empty list
// is cached like any other.
std::shared_ptr<const std::vector<Article>> cached_document_articles(PdfDocument& doc);

// The page's bead rectangles in thread and chain order, when at least two
// of them cover 80 % of the non-blank spans, stand in two or more columns
// and are threaded in an order other than top-down, left to right.
std::optional<std::vector<Rect>> select_page_beads(const std::vector<Article>& articles,
                                                   std::size_t page_index,
                                                   const std::vector<TextSpan>& spans);

}  // namespace vostrel::pdf
