/*
 * Reads a document's article threads and decides whether their bead order should guide a page's
 * reading order. Loading follows each thread's chain of beads and ties them to page indexes; the
 * result is cached per document and shared as immutable data. Selection then takes one page's
 * beads and returns them in thread order, provided they cover most of the text, form columns and
 * differ from plain geometric order.
 */
#include "pdf_engine/article_threads.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {
namespace {

// The mutex guards the pointer alone. Null means not loaded yet; a document without threads is
// cached as an empty vector.
struct ArticleCache {
  PoisonMutex mu;
  std::shared_ptr<const std::vector<Article>> articles;
};

// Turns two corners into origin and size: [10 20 110 220] becomes x 10, y 20, width 100, height
// 200.
std::optional<Rect> bead_rect(const PdfObject* r) {
  if (r == nullptr || r->as_array() == nullptr || r->as_array()->size() != 4) return std::nullopt;
  float v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const PdfObject& item = (*r->as_array())[i];
    if (item.as_integer() == nullptr && item.as_real() == nullptr) return std::nullopt;
    v[i] = static_cast<float>(*item.number());
  }
  return Rect{v[0], v[1], v[2] - v[0], v[3] - v[1]};
}

// Bead chains normally close into a ring, so the walk stops at the first reference seen before. A
// bead with no known page or usable rectangle is left out but its N link is still followed; one
// that fails to load ends the walk with the beads gathered so far.
std::optional<Article> load_thread(
    PdfDocument& doc, const ObjectRef& first,
    const std::unordered_map<ObjectRef, std::size_t, ObjectRefHash>& pages) {
  Article article;
  std::unordered_set<ObjectRef, ObjectRefHash> visited;
  std::optional<ObjectRef> next = first;
  while (next && article.beads.size() < kMaxBeadsPerThread && visited.insert(*next).second) {
    auto bead = load_object(doc, *next);
    if (!bead || bead->as_dictionary() == nullptr) break;
    const PdfDictionary& d = *bead->as_dictionary();
    const PdfObject* p = d.get("P");
    if (p != nullptr && p->as_reference() != nullptr) {
      if (const auto it = pages.find(*p->as_reference()); it != pages.end())
        if (auto rect = bead_rect(d.get("R")))
          article.beads.push_back(ArticleBead{*rect, it->second});
    }
    const PdfObject* n = d.get("N");
    next = n != nullptr && n->as_reference() != nullptr
               ? std::optional<ObjectRef>(*n->as_reference())
               : std::nullopt;
  }
  if (article.beads.empty()) return std::nullopt;
  return article;
}

bool inside(const Rect& r, float x, float y) {
  return x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;
}

}  // namespace

// Whatever is missing or malformed at the top gives an empty list, while a bad thread is skipped
// and the others kept.
std::vector<Article> load_document_articles(PdfDocument& doc) {
  std::vector<Article> out;
  auto cat = catalog(doc);
  if (!cat) return out;
  const PdfDictionary* cd = cat->dict_view();
  if (cd == nullptr || cd->empty()) return out;
  const PdfObject* threads_value = cd->get("Threads");
  if (threads_value == nullptr) return out;
  PdfObject threads = *threads_value;
  if (const ObjectRef* r = threads_value->as_reference()) {
    auto loaded = load_object(doc, *r);
    if (!loaded) return out;
    threads = std::move(*loaded);
  }
  if (threads.as_array() == nullptr) return out;

  // If the page list cannot be read, the map stays empty and no bead finds its page, so no article
  // results.
  std::unordered_map<ObjectRef, std::size_t, ObjectRefHash> pages;
  if (auto refs = get_page_refs(doc))
    for (std::size_t i = 0; i < refs->size(); ++i) pages[(*refs)[i]] = i;

  for (const PdfObject& item : *threads.as_array()) {
    PdfObject thread = item;
    if (const ObjectRef* r = item.as_reference()) {
      auto loaded = load_object(doc, *r);
      if (!loaded) continue;
      thread = std::move(*loaded);
    }
    const PdfDictionary* td = thread.as_dictionary();
    if (td == nullptr || td->empty()) continue;
    const PdfObject* f = td->get("F");
    if (f == nullptr || f->as_reference() == nullptr) continue;
    if (auto article = load_thread(doc, *f->as_reference(), pages))
      out.push_back(std::move(*article));
  }
  return out;
}

std::shared_ptr<const std::vector<Article>> cached_document_articles(PdfDocument& doc) {
  ArticleCache& cache = document_slot<ArticleCache>(doc);
  {
    auto guard = lock_or_recover(cache.mu);
    if (cache.articles) return cache.articles;
  }
  // Loading happens outside the lock, so two threads may both do the work. The second lock lets
  // the first stored result win, and both callers get the same vector.
  auto loaded = std::make_shared<const std::vector<Article>>(load_document_articles(doc));
  auto guard = lock_or_recover(cache.mu);
  if (!cache.articles) cache.articles = loaded;
  return cache.articles;
}

std::optional<std::vector<Rect>> select_page_beads(const std::vector<Article>& articles,
                                                   std::size_t page_index,
                                                   const std::vector<TextSpan>& spans) {
  std::vector<Rect> rects;
  for (const Article& a : articles)
    for (const ArticleBead& b : a.beads)
      if (b.page_index == page_index) rects.push_back(b.rect);
  if (rects.size() < 2) return std::nullopt;

  std::size_t nonblank = 0, covered = 0;
  for (const TextSpan& s : spans) {
    if (text::trim_unicode_ws(s.text).empty()) continue;
    ++nonblank;
    // A span counts by its centre, so one that sticks out over a bead's edge is still covered.
    const float cx = s.bbox.x + 0.5f * s.bbox.width;
    const float cy = s.bbox.y + 0.5f * s.bbox.height;
    if (std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return inside(r, cx, cy); }))
      ++covered;
  }
  // With 10 non-blank spans, 7 covered fall short of 0.8 * 10 and the beads are rejected.
  if (nonblank == 0 || static_cast<float>(covered) < 0.8f * static_cast<float>(nonblank))
    return std::nullopt;

  std::vector<Rect> by_start = rects;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const Rect& a, const Rect& b) { return compare_f32(a.x, b.x) < 0; });
  // Sweeps the beads by left edge and counts a column where one starts past everything before it:
  // ranges 0-100, 50-150 and 200-300 give 2, since the first two overlap.
  std::size_t columns = 1;
  float running_end = by_start.front().x + by_start.front().width;
  for (std::size_t i = 1; i < by_start.size(); ++i) {
    if (by_start[i].x > running_end) ++columns;
    const float end = by_start[i].x + by_start[i].width;
    if (!std::isnan(end) && compare_f32(end, running_end) > 0) running_end = end;
  }
  if (columns < 2) return std::nullopt;

  // Top to bottom, then left to right. Thread order that matches this adds nothing, so the beads
  // are returned only when some position differs.
  std::vector<Rect> geometric = rects;
  std::stable_sort(geometric.begin(), geometric.end(), [](const Rect& a, const Rect& b) {
    // y descending with a NaN first, then x ascending with a NaN last.
    if (const auto c = compare_f32(b.y, a.y); c != 0) return c < 0;
    return compare_f32(a.x, b.x) < 0;
  });
  bool same = true;
  for (std::size_t i = 0; i < rects.size() && same; ++i)
    same = geometric[i].x == rects[i].x && geometric[i].y == rects[i].y;
  if (same) return std::nullopt;
  return rects;
}

}  // namespace vostrel::pdf
