/*
 * Turns page and Form content into operator lists and keeps recent lists in a slot of the
 * document, so a repeated walk can share one. Lookup and store each take the slot's mutex, while
 * parsing runs between them without it. The page side holds a single entry; the Form side is a
 * list ordered by use and bounded both by entries and by total operators.
 */
#include "pdf_engine/graphics_operations.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "pdf_engine/content_parser.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

namespace {

// Each entry keeps its bytes alive, so a matching data pointer means the
// very bytes it was read from.
struct PageReading {
  std::uint64_t page = 0;
  std::shared_ptr<const std::string> content;
  SharedOperations ops;
};

struct FormReading {
  ObjectRef ref;
  SharedBytes content;
  SharedOperations ops;
};

struct GraphicsReadings {
  PoisonMutex mu;
  std::optional<PageReading> page;
  std::vector<FormReading> forms;  // most recent last
  // Sum of the operator counts over `forms`; each insert, replacement and eviction must adjust it.
  std::uint64_t form_ops = 0;
  // Counts parses, not cache hits; atomic because it is bumped outside `mu`.
  std::atomic<std::uint64_t> page_readings{0};
};

SharedOperations read_operations(std::string_view bytes) {
  return std::make_shared<const std::vector<Operator>>(parse_content_operations(bytes));
}

}  // namespace

SharedOperations page_graphics_operations(PdfDocument& doc, std::uint64_t page_index,
                                          const std::shared_ptr<const std::string>& content) {
  GraphicsReadings& cache = document_slot<GraphicsReadings>(doc);
  {
    PoisonGuard lock = lock_or_recover(cache.mu);
    if (cache.page && cache.page->page == page_index && cache.page->content == content) return cache.page->ops;
  }
  cache.page_readings.fetch_add(1, std::memory_order_relaxed);
  SharedOperations ops = read_operations(content ? std::string_view(*content) : std::string_view());
  PoisonGuard lock = lock_or_recover(cache.mu);
  cache.page = PageReading{page_index, content, ops};
  return ops;
}

SharedOperations form_graphics_operations(PdfDocument& doc, ObjectRef ref, const SharedBytes& content) {
  GraphicsReadings& cache = document_slot<GraphicsReadings>(doc);
  const auto same = [&](const FormReading& f) {
    return f.ref == ref && f.content.view().data() == content.view().data() && f.content.size() == content.size();
  };
  {
    PoisonGuard lock = lock_or_recover(cache.mu);
    const auto it = std::find_if(cache.forms.begin(), cache.forms.end(), same);
    if (it != cache.forms.end()) {
      // Copied before the rotate, which moves this entry to the back and leaves `it` on another
      // one.
      SharedOperations ops = it->ops;
      std::rotate(it, it + 1, cache.forms.end());
      return ops;
    }
  }
  SharedOperations ops = read_operations(content.view());
  // An oversized list goes to the caller uncached. This also means the trimming loop below stops
  // before it reaches the entry just added.
  if (ops->size() > kFormReadingCacheOperations) return ops;
  PoisonGuard lock = lock_or_recover(cache.mu);
  // Another thread may have stored the same Form meanwhile.
  if (std::any_of(cache.forms.begin(), cache.forms.end(), same)) return ops;
  // A Form decoded anew (its bytes not cached) replaces its older reading.
  std::erase_if(cache.forms, [&](const FormReading& f) {
    if (f.ref != ref) return false;
    cache.form_ops -= f.ops->size();
    return true;
  });
  cache.forms.push_back(FormReading{ref, content, ops});
  cache.form_ops += ops->size();
  std::size_t drop = 0;
  // Counts the oldest entries to drop first, then erases them in one go, so the survivors shift
  // once.
  while (cache.forms.size() - drop > kFormReadingCacheForms || cache.form_ops > kFormReadingCacheOperations) {
    cache.form_ops -= cache.forms[drop].ops->size();
    ++drop;
  }
  cache.forms.erase(cache.forms.begin(), cache.forms.begin() + static_cast<std::ptrdiff_t>(drop));
  return ops;
}

std::uint64_t page_graphics_readings(PdfDocument& doc) {
  return document_slot<GraphicsReadings>(doc).page_readings.load(std::memory_order_relaxed);
}

}  // namespace vostrel::pdf
