#pragma once
// Resource lookups shared by the content-stream walkers (image discovery,
// text extraction): the colour-space map of a resource dictionary and the
// per-document cache of decoded Form XObject content.

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "pdf_engine/document.h"
#include "pdf_engine/object.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

// Every entry of the resources' /ColorSpace dictionary, each value resolved
// once (a failed load keeps the Reference). Absent or unloadable resources,
// or a /ColorSpace that is not a dictionary, give an empty map. Never fails.
PdfDictionary load_color_space_resources(PdfDocument& doc, const PdfObject* resources);

// The whole budget of bytes ever inserted into one document's cache. The
// total never decreases and nothing is evicted, so the cache holds at most
// this much for the document's life.
inline constexpr std::uint64_t kFormContentCacheBudget = 52428800;

// Decoded Form content by object, shared by every walker of the document
// (a document slot: document_slot<FormContentCache>(doc)).
struct FormContentCache {
  PoisonMutex mu;
  std::unordered_map<ObjectRef, SharedBytes, ObjectRefHash> form_content_cache;
  std::atomic<std::uint64_t> form_cache_bytes{0};
};

// The decoded content of the Form `form` loaded as `ref`: from the cache, or
// decoded and inserted while the budget allows. Decoding errors pass through.
PdfResult<SharedBytes> cached_form_content(PdfDocument& doc, ObjectRef ref, const PdfObject& form);

}  // namespace vostrel::pdf
