#pragma once
// An opened PDF document and the operations on it: object loading through a
// bounded cache, stream decoding, object streams, the catalog, the page tree
// and page count.
//
// PdfDocument is a closed handle: callers see what opening fixed and the
// damage recorded so far; the caches, memos and locks behind the operations
// are the document library's private state. A document is shared read-only
// among threads: its fixed parts never change after opening, and every
// mutable part sits behind its own poison-aware mutex held only for one
// lookup or insert, so any operation may run on any thread at any time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_engine/damage.h"
#include "pdf_engine/encryption.h"
#include "pdf_engine/error.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/memory_meter.h"
#include "pdf_engine/object.h"
#include "pdf_engine/sync.h"
#include "pdf_engine/xref.h"

namespace vostrel::pdf {

class PdfDocument;

namespace internal {
// The document library's private state (pdf-engine/src/document/state.h,
// which defines these two).
struct DocumentState;
inline DocumentState& state(PdfDocument& doc);
inline const DocumentState& state(const PdfDocument& doc);
std::unique_ptr<PdfDocument> new_document();
void* document_slot(PdfDocument& doc, std::type_index type, void* (*create)(), void (*destroy)(void*));
}  // namespace internal

class PdfDocument {
 public:
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // ---- fixed at opening ----
  // The whole file; object offsets count from its first byte. Valid as long
  // as the document.
  std::string_view file_bytes() const;
  // The trailer dictionary in force (a rebuilt one after reconstruction).
  const PdfObject& trailer() const;
  const XrefTable& xref() const;
  // From the header; 1.4 when it was malformed.
  std::pair<std::uint8_t, std::uint8_t> pdf_version() const;
  // Whether the cross-reference table was rebuilt by scanning the file.
  bool xref_reconstructed() const;

  // ---- damage reports, safe from any thread ----
  // What reading this document lost or repaired, in the order met: the
  // opening's repairs, the object parser's and loaders' findings (with file
  // offsets and objects) and those of the layers above (with pages and
  // limits). Callers read it beside the results they took.
  DamageList& damage();
  const DamageList& damage() const;

 private:
  friend internal::DocumentState& internal::state(PdfDocument& doc);
  friend const internal::DocumentState& internal::state(const PdfDocument& doc);
  friend std::unique_ptr<PdfDocument> internal::new_document();
  PdfDocument();
  std::unique_ptr<internal::DocumentState> state_;
};

// ---- per-document state of the layers above ----
//
// A layer above the document library (fonts, decoded forms, page text) keeps
// its per-document caches in a slot: a value of a type the layer declares in
// its own library, one per document and type.
//
//   struct FontCaches { PoisonMutex mu; ... };  // in the font library
//   FontCaches& caches = document_slot<FontCaches>(doc);
//
// - The value is default-constructed on the first call for its type, once
//   even when threads race, and destroyed with the document, before the
//   document's own state. Every later call returns the same object.
// - Distinct types are distinct slots: the type is the key, so a layer that
//   keeps its slot type in its own library owns that slot alone.
// - The value guards itself: the document hands the same reference to every
//   thread and takes no lock of the value's.
// - A slot's constructor must not ask for a slot of the same document: it
//   runs under the document's slot lock.
template <class T>
T& document_slot(PdfDocument& doc) {
  static_assert(std::is_default_constructible_v<T>, "a slot type is default-constructible");
  void* value = internal::document_slot(
      doc, std::type_index(typeid(T)), []() -> void* { return new T(); },
      [](void* v) { delete static_cast<T*>(v); });
  return *static_cast<T*>(value);
}

// The meter the document was opened with (current_memory_meter at
// from_bytes), or null.
const std::shared_ptr<MemoryMeter>& memory_meter(const PdfDocument& doc);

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
// The loads in progress are kept per thread: a cycle is a property of one chain of nested calls,
// and such a chain runs on one thread, while other threads may load the same
// objects of the same document at the same time without forming a cycle. A
// per-document set would report those as cycles; a per-call parameter would
// have to pass through every function that loads.
PdfResult<PdfObject> load_object(PdfDocument& doc, std::uint32_t n, std::uint16_t g);
inline PdfResult<PdfObject> load_object(PdfDocument& doc, ObjectRef r) {
  return load_object(doc, r.id, r.generation);
}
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
// `ratio_free_bytes` is apply_filters'.
PdfResult<std::string> decode_stream(PdfDocument& doc, const PdfObject& obj, std::uint32_t n, std::uint16_t g,
                                     std::optional<std::uint64_t> expected_len = std::nullopt,
                                     std::uint64_t ratio_free_bytes = 0);
// The stream `ref` names, loaded and decoded with the key of `ref`: what
// content and XObject code needs without carrying object and generation
// numbers beside each object. Loading errors pass through; the object then
// decodes as above (a missing one loads as Null and gives empty bytes).
PdfResult<std::string> decode_stream(PdfDocument& doc, ObjectRef ref,
                                     std::optional<std::uint64_t> expected_len = std::nullopt);
// A Stream's data through the optional decryptor and its filters; a
// Dictionary decodes as empty input (with a warning); other kinds give
// InvalidObjectType. Repairs and refusals of the filters go to `notes`.
PdfResult<std::string> decode_stream_data(const PdfObject& obj, const Decryptor* decryptor, std::uint32_t n,
                                          std::uint16_t g, std::optional<std::uint64_t> expected_len = std::nullopt,
                                          std::uint64_t ratio_free_bytes = 0, FilterNotes* notes = nullptr);

// ---- object streams ----

using ObjectMap = std::unordered_map<std::uint32_t, PdfObject>;

struct ParsedObjectStream {
  ObjectMap objects;
  std::uint64_t invalid_offset_count = 0;
  std::uint64_t parse_failure_count = 0;
  bool skipped_entries() const { return invalid_offset_count + parse_failure_count != 0; }
};
// Members that do not parse are counted, not fatal. Deviations the parser
// accepts in members go to `damage` without an offset (the data is decoded).
PdfResult<ParsedObjectStream> parse_object_stream(const PdfObject& obj, const Decryptor* decryptor,
                                                  std::uint32_t log_object_number, DamageList* damage = nullptr);

// ---- catalog and pages ----

// The /Root object as loaded (any kind, Null for a dangling reference), or
// the lowest-numbered /Type /Catalog among the 4,096 lowest in-use objects.
PdfResult<PdfObject> catalog(PdfDocument& doc);
// The page that position `index` of get_page_refs names, inherited
// attributes applied. Falls back to a heuristic scan when the tree is broken
// there: the position is past the list, or its object is no page dictionary.
PdfResult<PdfObject> get_page(PdfDocument& doc, std::uint64_t index);
PdfResult<PdfObject> find_page_by_scanning(PdfDocument& doc, std::uint64_t index);
PdfResult<std::uint64_t> count_pages(PdfDocument& doc);
PdfResult<std::uint64_t> count_pages_from_tree(PdfDocument& doc);
// Holds the place of a page written as a dictionary inside /Kids in the list
// of get_page_refs, so later pages keep their indices. Object 0 heads the
// free list and never names an object; callers never take it for a page.
inline constexpr ObjectRef kDirectPageRef{0, 65535};
// References of all pages in document order (computed once per document). A
// page listed twice in the tree is listed at both positions; a subtree met
// again (a loop) is skipped.
PdfResult<std::vector<ObjectRef>> get_page_refs(PdfDocument& doc);
// The reference of the page at 0-based `index` counted from the first page
// under `node` (the page-tree root for a page of the document), walking every
// node before it; nothing when the subtree holds fewer pages. Pages count
// as in get_page_refs (a page listed twice at both places, a direct /Type
// /Page kid as kDirectPageRef). Errors: a revisited Pages node or a too deep
// node (kMaxPageTreeDepth), a load error or a bad node at `node` itself;
// below it they skip that branch silently.
PdfResult<std::optional<ObjectRef>> find_page_node(PdfDocument& doc, ObjectRef node, std::uint64_t index);

}  // namespace vostrel::pdf
