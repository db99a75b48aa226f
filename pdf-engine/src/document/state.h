#pragma once
// The private state behind a PdfDocument handle: what opening fixed, the
// caches and memos of the document library and their locks. Only the
// document library's sources (and white-box tests) include this.
//
// Every mutable member sits behind its own poison-aware mutex (the caches'
// inside them), held for one lookup or insert only; the slot lock is also held while a slot value is
// constructed, so a slot's constructor must not take it again.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/page.h"
#include "pdf_engine/recency_cache.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

namespace internal {
class KeywordIndex;
}

// Estimated size of an object for the cache budget (depth allowance
// kObjectSizeEstimateDepth).
std::uint64_t estimate_object_size(const PdfObject& obj);

// Bounded by estimated bytes; evicts in insertion order, not by use. Each
// call holds the cache's own lock.
class ObjectCache {
 public:
  explicit ObjectCache(std::uint64_t budget = kObjectCacheBudget) : budget_(budget) {}
  // An object larger than the whole budget is dropped.
  void insert(ObjectRef key, PdfObject obj);
  // Stores the members of `objects` (generation 0) not cached yet or cached
  // as null; the number stored.
  std::uint64_t fill(const ObjectMap& objects);
  std::optional<PdfObject> get(ObjectRef key) const;
  bool contains(ObjectRef key) const;
  std::vector<std::uint32_t> object_numbers() const;
  void clear();

 private:
  struct Entry {
    PdfObject obj;
    std::uint64_t size;
  };
  void insert_locked(ObjectRef key, PdfObject obj);
  mutable PoisonMutex mu_;
  std::deque<ObjectRef> queue_;
  std::unordered_map<ObjectRef, Entry, ObjectRefHash> entries_;
  std::uint64_t used_ = 0;
  std::uint64_t budget_;
};

// The parsed members of object streams, bounded by an estimate of
// kObjectStreamCacheBudget. Each call holds the cache's own lock.
class ObjectStreamCache {
 public:
  void insert(ObjectRef key, std::shared_ptr<const ObjectMap> objects);
  std::shared_ptr<const ObjectMap> get(ObjectRef key) const;

 private:
  mutable PoisonMutex mu_;
  std::deque<ObjectRef> queue_;
  std::unordered_map<ObjectRef, std::pair<std::shared_ptr<const ObjectMap>, std::uint64_t>, ObjectRefHash> entries_;
  std::uint64_t used_ = 0;
};
// Estimated bytes of a parsed member map; nothing when the sum overflows.
std::optional<std::uint64_t> estimate_object_map_size(const ObjectMap& objects);

// Decoded page contents by 0-based page index, least recently used evicted
// past kPageContentCachePages; the lock is held for one lookup or store.
class PageContentCache {
 public:
  std::shared_ptr<const std::string> get(std::uint64_t page);
  void put(std::uint64_t page, std::shared_ptr<const std::string> content);

 private:
  PoisonMutex mu_;
  RecencyCache<std::uint64_t, std::shared_ptr<const std::string>> pages_{kPageContentCachePages};
};

// Each page value made once, by 0-based index; never evicted.
class PageValues {
 public:
  std::shared_ptr<const Page> get(std::uint64_t index) {
    PoisonGuard lock = lock_or_recover(mu_);
    const auto it = pages_.find(index);
    return it == pages_.end() ? nullptr : it->second;
  }
  void put(std::uint64_t index, std::shared_ptr<const Page> page) {
    PoisonGuard lock = lock_or_recover(mu_);
    pages_[index] = std::move(page);
  }
  std::size_t size() {
    PoisonGuard lock = lock_or_recover(mu_);
    return pages_.size();
  }

 private:
  PoisonMutex mu_;
  std::map<std::uint64_t, std::shared_ptr<const Page>> pages_;
};

template <class T>
struct Locked {
  mutable PoisonMutex mu;
  T value{};
};

// Set of object-stream numbers already reported; emptied and marked full
// once it would pass kMaxReportedObjectStreams numbers, then reports nothing
// more.
struct ReportedStreams {
  std::unordered_set<std::uint32_t> numbers;
  bool full = false;
};

// The slots of the layers above (document_slot): values owned here, made and
// destroyed through the functions their template instance passed.
class SlotTable {
 public:
  SlotTable() = default;
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
  ~SlotTable();
  void* find_or_create(std::type_index type, void* (*create)(), void (*destroy)(void*));

 private:
  struct Slot {
    void* value;
    void (*destroy)(void*);
  };
  PoisonMutex mu_;
  std::unordered_map<std::type_index, Slot> slots_;
};

namespace internal {

// One page of the page tree in document order. `inherited` holds what the
// page's ancestors pass on (shared by the pages of one node); `direct` holds
// a page written as a dictionary inside /Kids, whose `ref` is
// kDirectPageRef.
struct PageSlot {
  ObjectRef ref;
  std::optional<PdfObject> direct;
  std::shared_ptr<const PdfDictionary> inherited;
};
using PageList = std::vector<PageSlot>;

// The page tree as its one walk found it: the page list, and the count of
// /Type /Page nodes reached through /Type /Pages nodes (the errors of the
// catalog or of the root node when there is no tree).
struct PageTree {
  PdfResult<PageList> pages;
  PdfResult<std::uint64_t> typed_pages;
};

struct DocumentState {
  // ---- fixed at opening ----
  std::string file_bytes;
  PdfObject trailer;
  XrefTable xref;
  std::pair<std::uint8_t, std::uint8_t> pdf_version{1, 4};
  bool xref_reconstructed = false;

  // ---- shared, each behind its own lock ----
  ObjectCache object_cache;
  ObjectStreamCache object_stream_cache;
  Locked<ReportedStreams> reported_streams;
  // The encryption lock. The record is immutable once stored, so readers
  // take a reference under the lock and use it after releasing it.
  Locked<std::shared_ptr<const EncryptionState>> encryption_state;
  Locked<std::optional<ObjectRef>> encrypt_dict_ref;
  Locked<std::optional<std::unordered_map<std::uint32_t, std::uint64_t>>> object_offset_map;
  // Each page made once: the tree's pages as they are asked for, all of
  // them after kBulkFillThreshold single ones.
  PageValues pages;
  PageContentCache page_content;
  std::atomic<std::uint64_t> page_tree_walks{0};
  std::atomic<std::uint64_t> page_content_decodes{0};
  DamageList damage;
  Locked<std::vector<std::string>> warnings;
  Locked<bool> sweep_done;
  std::atomic<bool> pages_populated{false};
  // Positions of every endobj/endstream, built on the first object load.
  Locked<std::shared_ptr<const KeywordIndex>> keyword_index;

  // Per-document memos: the heuristic page list and the page tree are
  // computed once, since neither the candidates nor the tree change later.
  Locked<std::shared_ptr<const std::vector<PdfObject>>> heuristic_pages;
  Locked<std::shared_ptr<const PageTree>> page_tree;
  Locked<std::optional<std::shared_ptr<const IccProfile>>> output_intent;
  Locked<std::set<ObjectRef>> not_a_form;
  // What the engine holds for this document is charged here; null when the
  // opener set no meter.
  std::shared_ptr<MemoryMeter> meter;

  // Last, so the layers' values go before the state they may point into.
  SlotTable slots;
};

inline DocumentState& state(PdfDocument& doc) { return *doc.state_; }
inline const DocumentState& state(const PdfDocument& doc) { return *doc.state_; }

}  // namespace internal

// ---- loading steps shared by the document modules ----

// Reads the object stored at `offset` (retrying once at a nearby header when
// `retried` is false), caches it.
PdfResult<PdfObject> load_uncompressed_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g,
                                              std::uint64_t offset, bool retried);
// Byte offset of the first line starting with "n G obj" (one scan per document).
PdfResult<std::uint64_t> scan_object_offset(PdfDocument& doc, std::uint32_t n, std::uint16_t g);
PdfResult<PdfObject> load_compressed_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g, std::uint32_t s);
// Sweeps every object stream of the file into the object cache, once.
void recover_object_stream(PdfDocument& doc);
void report_object_stream_skips(const ParsedObjectStream& parsed);

}  // namespace vostrel::pdf
