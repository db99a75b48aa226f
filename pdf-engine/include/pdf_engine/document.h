#pragma once
// An opened PDF document and the operations on it: object loading through a
// bounded cache, stream decoding, object streams, the catalog, the page tree
// and page count. A document is shared read-only among threads; its fixed
// parts never change after opening, every mutable part sits behind its own
// poison-aware mutex held only for one lookup or insert.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_engine/encryption.h"
#include "pdf_engine/error.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/object.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/xref.h"

namespace vostrel::pdf {

// Estimated size of an object for the cache budget (depth allowance 8).
std::uint64_t estimate_object_size(const PdfObject& obj);

// Bounded by estimated bytes; evicts in insertion order, not by use.
class ObjectCache {
 public:
  explicit ObjectCache(std::uint64_t budget = kObjectCacheBudget) : budget_(budget) {}
  // An object larger than the whole budget is dropped.
  void insert(ObjectRef key, PdfObject obj);
  std::optional<PdfObject> get(ObjectRef key) const;
  bool contains(ObjectRef key) const { return entries_.count(key) != 0; }
  std::vector<std::uint32_t> object_numbers() const;
  std::uint64_t used() const { return used_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    PdfObject obj;
    std::uint64_t size;
  };
  std::deque<ObjectRef> queue_;
  std::unordered_map<ObjectRef, Entry, ObjectRefHash> entries_;
  std::uint64_t used_ = 0;
  std::uint64_t budget_;
};

using ObjectMap = std::unordered_map<std::uint32_t, PdfObject>;

// The parsed members of object streams, bounded by an estimate of
// kObjectStreamCacheBudget.
class ObjectStreamCache {
 public:
  void insert(ObjectRef key, std::shared_ptr<const ObjectMap> objects);
  std::shared_ptr<const ObjectMap> get(ObjectRef key) const;

 private:
  std::deque<ObjectRef> queue_;
  std::unordered_map<ObjectRef, std::pair<std::shared_ptr<const ObjectMap>, std::uint64_t>, ObjectRefHash> entries_;
  std::uint64_t used_ = 0;
};
// Estimated bytes of a parsed member map; nothing when the sum overflows.
std::optional<std::uint64_t> estimate_object_map_size(const ObjectMap& objects);

struct RecoveryTally {
  std::atomic<std::uint64_t> missing_font_decodes{0};
  std::atomic<std::uint64_t> missing_font_bytes{0};
  std::atomic<std::uint64_t> xref_misses{0};
  std::atomic<std::uint64_t> file_scan_recoveries{0};
  std::atomic<std::uint64_t> objects_treated_as_null{0};
  std::atomic<std::uint64_t> unsupported_cff_versions{0};
};

template <class T>
struct Locked {
  mutable PoisonMutex mu;
  T value{};
};

// Set of object-stream numbers already reported; emptied and marked full
// once it would pass kMaxReportedObjectStreams numbers, then reports nothing more.
struct ReportedStreams {
  std::unordered_set<std::uint32_t> numbers;
  bool full = false;
};

class PdfDocument {
 public:
  PdfDocument() = default;
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // ---- fixed at opening ----
  std::string file_bytes;
  PdfObject trailer;
  XrefTable xref;
  std::pair<std::uint8_t, std::uint8_t> pdf_version{1, 4};
  bool xref_reconstructed = false;
  std::shared_ptr<RecoveryTally> recovery_tally = std::make_shared<RecoveryTally>();

  // ---- shared, each behind its own lock ----
  Locked<ObjectCache> object_cache;
  Locked<ObjectStreamCache> object_stream_cache;
  Locked<ReportedStreams> reported_streams;
  // The encryption lock. The record is immutable once stored, so readers
  // take a reference under the lock and use it after releasing it.
  Locked<std::shared_ptr<const EncryptionState>> encryption_state;
  Locked<std::optional<ObjectRef>> encrypt_dict_ref;
  Locked<std::optional<std::unordered_map<std::uint32_t, std::uint64_t>>> object_offset_map;
  Locked<std::map<std::uint64_t, PdfObject>> page_cache;
  SpecIssueList spec_issues;
  Locked<std::vector<std::string>> warnings;
  Locked<bool> sweep_done;
  std::atomic<bool> page_cache_populated{false};

  // Per-document memos: the heuristic page list and the page references are
  // computed once, since neither the candidates nor the tree change later.
  Locked<std::shared_ptr<const std::vector<PdfObject>>> heuristic_pages;
  Locked<std::shared_ptr<const PdfResult<std::vector<ObjectRef>>>> page_refs_memo;
  Locked<std::optional<std::shared_ptr<const IccProfile>>> output_intent;
  Locked<std::set<ObjectRef>> not_a_form;

  // Typed slots for caches owned by later subsystems, created on first use.
  template <class T>
  std::shared_ptr<T> extension(const std::function<std::shared_ptr<T>()>& make) {
    auto g = lock_or_recover(extensions_.mu);
    auto& slot = extensions_.value[std::type_index(typeid(T))];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
  }

 private:
  Locked<std::unordered_map<std::type_index, std::shared_ptr<void>>> extensions_;
};

// Keeps at most kMaxDocumentWarnings texts.
void push_document_warning(PdfDocument& doc, std::string text);

// Opens a document from the whole file. Fails only for an empty file, a
// truncated header, or cross-reference data that neither loading nor
// reconstruction can use; everything else opens degraded.
PdfResult<std::unique_ptr<PdfDocument>> from_bytes(std::string bytes);
// Major and minor digit of the 8 header bytes; 1.4 (with a warning) when
// malformed or unsupported. InvalidHeader when they do not begin "%PDF-".
PdfResult<std::pair<std::uint8_t, std::uint8_t>> parse_pdf_version(std::string_view header8);

// Sets up the standard security handler: parses the trailer's /Encrypt,
// authenticates the empty password and stores the document's
// EncryptionState (with or without a file key). Returns at once when a record
// is stored. Success also covers an unencrypted document and one that needs
// a password; errors (nothing stored) are the loading error of an indirect
// /Encrypt, InvalidPdf for a malformed or missing entry or a refused legacy
// revision, and Unsupported for an unknown /V and /R.
PdfStatus initialize_encryption(PdfDocument& doc);
// True only when the document is encrypted and the empty password did not
// authenticate; false for unencrypted documents and failed set-ups.
bool needs_password(PdfDocument& doc);
// Whether a record is stored or the trailer has /Encrypt.
bool trailer_has_encrypt(const PdfDocument& doc);
// The stored record, or null when the document is not (yet) set up as
// encrypted.
std::shared_ptr<const EncryptionState> encryption_state(const PdfDocument& doc);

// ---- objects ----

// The indirect object (n, g) through the cache. Missing, free and unreadable
// objects load as Null; errors are RecursionLimitExceeded (kMaxLoadDepth
// nested loads per thread), CircularReference, and unusable object headers.
//
// The loads in progress are kept per thread, the one piece of thread-local
// state of the engine: a cycle is a property of one chain of nested calls,
// and such a chain runs on one thread, while other threads may load the same
// objects of the same document at the same time without forming a cycle. A
// per-document set would report those as cycles; a per-call parameter would
// have to pass through every function that loads.
PdfResult<PdfObject> load_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g);
inline PdfResult<PdfObject> load_object(PdfDocument& doc, ObjectRef r) {
  return load_object(doc, r.id, r.generation);
}
// Reads the object stored at `offset` (retrying at a nearby header), caches it.
PdfResult<PdfObject> load_uncompressed_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g,
                                              std::uint64_t offset, bool retried);
// Byte offset of the first line starting with "n G obj" (one scan per document).
PdfResult<std::uint64_t> scan_object_offset(PdfDocument& doc, std::uint32_t n, std::uint16_t g);
// A Reference loaded, anything else copied; a failed load returns the Reference.
PdfObject resolve_indirect_reference(PdfDocument& doc, const PdfObject& value);
PdfResult<PdfObject> resolve_object(PdfDocument& doc, const PdfObject& value);

// ---- streams ----

using Decryptor = std::function<PdfResult<std::string>(std::string_view raw)>;
// Decrypts with the key of (n, g) and runs the filters. Not decrypted: XRef
// and ObjStm streams, every stream under an /Identity stream filter, and a
// /Metadata stream of a document that leaves its metadata unencrypted. Null
// gives empty bytes. An encrypted document without a file key fails with
// InvalidPdf "Not authenticated"; filter errors pass through.
PdfResult<std::string> decode_stream(PdfDocument& doc, const PdfObject& obj, std::uint32_t n, std::uint16_t g,
                                     std::optional<std::uint64_t> expected_len = std::nullopt);
// A Stream's data through the optional decryptor and its filters; a
// Dictionary decodes as empty input (with a warning); other kinds give
// InvalidObjectType.
PdfResult<std::string> decode_stream_data(const PdfObject& obj, const Decryptor* decryptor, std::uint32_t n,
                                          std::uint16_t g, std::optional<std::uint64_t> expected_len = std::nullopt);

// ---- object streams ----

struct ParsedObjectStream {
  ObjectMap objects;
  std::uint64_t invalid_offset_count = 0;
  std::uint64_t parse_failure_count = 0;
  bool skipped_entries() const { return invalid_offset_count + parse_failure_count != 0; }
};
// Members that do not parse are counted, not fatal. Deviations the parser
// accepts in members go to `issues` without an offset (the data is decoded).
PdfResult<ParsedObjectStream> parse_object_stream(const PdfObject& obj, const Decryptor* decryptor,
                                                  std::uint32_t log_object_number, SpecIssueList* issues = nullptr);
void report_object_stream_skips(const ParsedObjectStream& parsed);
PdfResult<PdfObject> load_compressed_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g, std::uint32_t s);
// Sweeps every object stream of the file into the object cache, once.
void recover_object_stream(PdfDocument& doc);

// ---- catalog and pages ----

// The /Root object as loaded (any kind, Null for a dangling reference), or
// the lowest-numbered /Type /Catalog among the 4,096 lowest in-use objects.
PdfResult<PdfObject> catalog(PdfDocument& doc);
// The page at a 0-based index, inherited attributes applied. Falls back to a
// heuristic scan when the tree is broken.
PdfResult<PdfObject> get_page(PdfDocument& doc, std::uint64_t index);
PdfResult<PdfObject> find_page_by_scanning(PdfDocument& doc, std::uint64_t index);
PdfResult<std::uint64_t> count_pages(PdfDocument& doc);
PdfResult<std::uint64_t> count_pages_from_tree(PdfDocument& doc);
// References of all pages in document order (computed once per document).
PdfResult<std::vector<ObjectRef>> get_page_refs(PdfDocument& doc);
// The reference of page `index` under `node`; nothing when it is not there
// (the counter then holds the pages passed).
PdfResult<std::optional<ObjectRef>> find_page_node(PdfDocument& doc, ObjectRef node, std::uint64_t index,
                                                   std::uint64_t& counter, std::set<ObjectRef>& visited,
                                                   std::uint32_t depth);

}  // namespace vostrel::pdf
