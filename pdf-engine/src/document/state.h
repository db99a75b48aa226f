#pragma once
// The private state behind a PdfDocument handle: what opening fixed, the
// caches and memos of the document library and their locks. Only the
// document library's sources (and white-box tests) include this.
//
// The mutable state is one object per concern, each guarding itself: a lock
// held for one lookup or insert only, or a value computed once (OnceSlot,
// whose computation must not ask the same value again). The slot lock is
// also held while a slot value is constructed, so a slot's constructor must
// not take it again.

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
#include "pdf_engine/once_slot.h"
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
// Also counts the content decodes the cache exists to spare.
class PageContentCache {
 public:
  std::shared_ptr<const std::string> get(std::uint64_t page);
  void put(std::uint64_t page, std::shared_ptr<const std::string> content);
  void count_decode() { decodes_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t decodes() const { return decodes_.load(std::memory_order_relaxed); }

 private:
  PoisonMutex mu_;
  RecencyCache<std::uint64_t, std::shared_ptr<const std::string>> pages_{kPageContentCachePages};
  std::atomic<std::uint64_t> decodes_{0};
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

using ObjectOffsets = std::unordered_map<std::uint32_t, std::uint64_t>;

// What the repairs learn from scanning the whole file, each scan done once
// per document.
class RepairIndex {
 public:
  // Positions of every endobj/endstream in `file`, built on first use.
  const KeywordIndex& keywords(std::string_view file) const;
  // The offset of each "n G obj" line start by object number; `scan`
  // builds it on first use.
  template <class Scan>
  const ObjectOffsets& object_offsets(Scan&& scan) const {
    return offsets_.get_or_init(std::forward<Scan>(scan));
  }
  // Whether the sweep of every object stream into the object cache is done.
  // A flag rather than a once-value: the sweep loads objects, which may ask
  // for it again.
  bool object_streams_swept() const { return swept_.load(std::memory_order_acquire); }
  void mark_object_streams_swept() { swept_.store(true, std::memory_order_release); }
  // True the first time object stream `number` asks to report its skipped
  // members; false for all once kMaxReportedObjectStreams were asked.
  bool first_report(std::uint32_t number);

 private:
  OnceSlot<std::shared_ptr<const KeywordIndex>> keywords_;
  OnceSlot<ObjectOffsets> offsets_;
  std::atomic<bool> swept_{false};
  PoisonMutex reported_mu_;
  std::unordered_set<std::uint32_t> reported_;
  bool reported_full_ = false;
};

// The security handler's outcome, and the object its dictionary was read
// from (whose strings are never decrypted). The record is immutable once
// stored: readers keep a reference and use it after the lock is released.
// The set-up may run on two threads at once, or re-enter itself through an
// object stream; the record each stores is the same.
class SecurityState {
 public:
  std::shared_ptr<const EncryptionState> record() const {
    PoisonGuard lock = lock_or_recover(mu_);
    return record_;
  }
  void store(std::shared_ptr<const EncryptionState> record) {
    PoisonGuard lock = lock_or_recover(mu_);
    record_ = std::move(record);
  }
  void note_encrypt_dictionary(ObjectRef ref) {
    PoisonGuard lock = lock_or_recover(mu_);
    encrypt_dictionary_ = ref;
  }
  std::optional<ObjectRef> encrypt_dictionary() const {
    PoisonGuard lock = lock_or_recover(mu_);
    return encrypt_dictionary_;
  }

 private:
  mutable PoisonMutex mu_;
  std::shared_ptr<const EncryptionState> record_;
  std::optional<ObjectRef> encrypt_dictionary_;
};

// The page tree and the pages read from it. The tree and the scan for page
// dictionaries that stands in for a broken one are each computed once: the
// candidates only grow through seeding and the object-stream sweep, both
// done first.
class PageTreeCache {
 public:
  template <class Walk>
  const PageTree& tree(Walk&& walk) const {
    return tree_.get_or_init(std::forward<Walk>(walk));
  }
  template <class Scan>
  const std::vector<PdfObject>& scanned_pages(Scan&& scan) const {
    return scanned_.get_or_init(std::forward<Scan>(scan));
  }
  void count_walk() { walks_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t walks() const { return walks_.load(std::memory_order_relaxed); }
  // Each page made once: the tree's pages as they are asked for, all of
  // them after kBulkFillThreshold single ones (the first caller past it
  // claims the fill).
  PageValues values;
  bool claim_bulk_fill() { return !bulk_filled_.exchange(true); }

 private:
  OnceSlot<PageTree> tree_;
  OnceSlot<std::vector<PdfObject>> scanned_;
  std::atomic<std::uint64_t> walks_{0};
  std::atomic<bool> bulk_filled_{false};
};

// What the layers learn about single objects, kept for the document's
// lifetime.
class DocumentNotes {
 public:
  // The CMYK output intent's profile (null when there is none); `load`
  // reads it on first use.
  template <class Load>
  std::shared_ptr<const IccProfile> output_intent(Load&& load) const {
    return output_intent_.get_or_init(std::forward<Load>(load));
  }
  void note_not_form(ObjectRef ref) {
    PoisonGuard lock = lock_or_recover(mu_);
    not_a_form_.insert(ref);
  }
  bool known_not_form(ObjectRef ref) const {
    PoisonGuard lock = lock_or_recover(mu_);
    return not_a_form_.count(ref) != 0;
  }

 private:
  OnceSlot<std::shared_ptr<const IccProfile>> output_intent_;
  mutable PoisonMutex mu_;
  std::set<ObjectRef> not_a_form_;
};

struct DocumentState {
  // ---- fixed at opening ----
  std::string file_bytes;
  PdfObject trailer;
  XrefTable xref;
  std::pair<std::uint8_t, std::uint8_t> pdf_version{1, 4};
  bool xref_reconstructed = false;

  // ---- shared, each guarding itself ----
  ObjectCache object_cache;
  ObjectStreamCache object_stream_cache;
  RepairIndex repair;
  SecurityState security;
  PageTreeCache pages;
  PageContentCache page_content;
  DocumentNotes notes;
  DamageList damage;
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
