#pragma once
// The steps of the PDF preflight, for its own sources and tests. The
// preflight reads the file through the engine's whole-file load
// (pdf_engine/whole_load.h) and its own lexer, never through the engine's
// content layer: it must stay cheap and must not trust what it measures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "document/document.h"
#include "pdf_engine/whole_load.h"

namespace vostrel::extractor::preflight {

using pdf::ObjectRef;
using pdf::ObjectRefHash;

// A size refusal naming the limit it passed and, when known, where:
// "max_expanded_bytes, object 12 0" (see object_place and page_place).
DocumentError size_limit(std::string_view limit, std::string_view where = {});
// "object 12 0".
std::string object_place(ObjectRef id);
// "page-3" for the index 2, as the output names pages.
std::string page_place(size_t index);

// ---- tokens ----

struct PdfToken {
  enum class Kind : uint8_t {
    kName,
    kNumber,
    kKeyword,
    kHexString,
    kLiteralString,
    kArrayStart,
    kArrayEnd,
    kDictStart,
    kDictEnd,
    kDelimiter,
  };
  Kind kind = Kind::kDelimiter;
  // kKeyword and kHexString: the raw bytes (between the angle brackets for
  // a hex string), borrowed from the cursor's slice.
  std::string_view text;
  // kName: the bytes after the slash with #xx escapes undone.
  std::string name;
  double number = 0;
};

// A byte slice and a position in it; the slice is borrowed.
struct PdfCursor {
  std::string_view bytes;
  size_t pos = 0;
};

// The next token, or nothing at the end of the bytes.
std::optional<PdfToken> next_pdf_token(PdfCursor& cursor);

// Moves to just after the next "EI" that is preceded by a white-space byte
// and followed by a delimiter, a white-space byte or the end, searching from
// one byte after the cursor; to the end when there is none. The content
// library's skip_inline_image starts at the cursor, accepts an "EI" at the
// very start and stops one byte short of the end, so the two differ.
void skip_past_inline_image(PdfCursor& cursor);

// How a keyword token reads as operators, from its first byte in runs:
// "true", "null" and "false" are skipped, as are runs of digits, "+", "-"
// and "."; a run of letters, double quotes, apostrophes and asterisks is an
// operator, handed to `on_operator`, which returns true to stop the walk.
// kOtherByte: a byte of no such kind ended the walk.
enum class KeywordWalk : uint8_t { kDone, kStopped, kOtherByte };
inline bool is_operator_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '"' || c == '\'' || c == '*';
}
inline bool is_number_byte(unsigned char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }
template <class OnOperator>
KeywordWalk walk_keyword(std::string_view k, OnOperator&& on_operator) {
  size_t i = 0;
  while (i < k.size()) {
    const std::string_view rest = k.substr(i);
    if (rest.size() >= 4 && (rest.starts_with("true") || rest.starts_with("null"))) {
      i += 4;
    } else if (rest.size() >= 5 && rest.starts_with("false")) {
      i += 5;
    } else if (is_operator_byte(static_cast<unsigned char>(k[i]))) {
      const size_t start = i;
      while (i < k.size() && is_operator_byte(static_cast<unsigned char>(k[i]))) ++i;
      if (on_operator(k.substr(start, i - start))) return KeywordWalk::kStopped;
    } else if (is_number_byte(static_cast<unsigned char>(k[i]))) {
      while (i < k.size() && is_number_byte(static_cast<unsigned char>(k[i]))) ++i;
    } else {
      return KeywordWalk::kOtherByte;
    }
  }
  return KeywordWalk::kDone;
}

// Whether stream bytes read like a content stream (draw a form or save the
// graphics state before anything that is not content syntax).
bool looks_like_content(std::string_view bytes);
// The same answer from the first bytes of a stream (`complete` when they are
// all of it), or nothing when only the rest could tell.
std::optional<bool> content_verdict(std::string_view bytes, bool complete);

// ---- raw scan ----

// The scan of object headers over the raw file: cross-reference field
// widths, predictor rows and the scan budget. A refusal, or nothing.
std::optional<DocumentError> scan_object_headers(std::string_view bytes);

// ---- load ----

enum class LoadResult : uint8_t { kLoaded, kOverCeiling, kUnreadable };

// What the loads decide: measure the guarded load's document, pass at once,
// or refuse. `plain_load` runs only after a guarded load that failed for
// another reason than the ceiling.
struct LoadDecision {
  enum class Next : uint8_t { kMeasure, kPass, kRefuse };
  Next next = Next::kMeasure;
  DocumentError error;
};
LoadDecision decide_load(bool allowance_exceeded, LoadResult guarded, const std::function<LoadResult()>& plain_load);

// The guarded load: every object stream decoded under one allowance equal
// to `ceiling`, which lives in the hook's closure; `exceeded` tells whether
// a stream ran past it, and `over` (when given) gets that stream's id.
std::variant<pdf::WholeDocument, pdf::WholeLoadFailure> guarded_load(std::string_view bytes, uint64_t ceiling,
                                                                     bool& exceeded,
                                                                     std::optional<ObjectRef>* over = nullptr);

// ---- inventory ----

using StreamSizes = std::unordered_map<ObjectRef, uint64_t, ObjectRefHash>;
using StreamSet = std::unordered_set<ObjectRef, ObjectRefHash>;

// The page's content stream ids in /Contents order.
std::vector<ObjectRef> page_content_ids(const pdf::WholeDocument& doc, ObjectRef page);
bool has_form_subtype(const pdf::PdfStream& stream);
// The stream's decoded bytes under `ceiling`; its stored bytes when it does
// not decode; nothing for a missing object or one that is not a stream.
DocResult<std::optional<std::string>> stream_bytes_within(const pdf::WholeDocument& doc, ObjectRef id,
                                                          uint64_t ceiling);

// How much of a stream the content test reads before it decodes the rest.
inline constexpr uint64_t kContentTestBytes = 65536;

// What one decode of a stream tells: its size (the stored size when it does
// not decode), whether the content test found it opaque (when asked), and
// the bytes `keep` asked for.
struct StreamFacts {
  uint64_t size = 0;
  bool stored = false;
  bool opaque = false;
  std::string bytes;
};
DocResult<StreamFacts> stream_facts(ObjectRef id, const pdf::PdfStream& s, uint64_t ceiling, pdf::KeepBytes keep,
                                    bool content_test);

// Decoded page contents the inventory keeps, in all, for the page
// measurement, which would otherwise decode them again.
inline constexpr uint64_t kKeptContentBytes = uint64_t{16} << 20;

struct Inventory {
  StreamSizes stream_sizes;
  StreamSet opaque_streams;
  // Page contents that decoded, while they fit in kKeptContentBytes.
  std::unordered_map<ObjectRef, std::string, ObjectRefHash> content_bytes;
  // Streams too short to pass the ceiling whose size and content test only
  // a drawing reads: they are decoded when drawn, not before (a file's
  // fonts are most of its bytes and are never drawn).
  StreamSet undecoded;
};
DocResult<Inventory> take_inventory(const pdf::WholeDocument& doc, uint64_t ceiling);

// What the page measurement learns as it goes: the size and content test
// of a stream the inventory left undecoded, as the inventory would have
// taken them, and which XObjects draw nothing in turn.
struct LateStreams {
  const StreamSet& undecoded;
  StreamSizes sizes;
  StreamSet opaque;
  // Per XObject read as content: its "q" bytes when it holds no "Do",
  // nothing when it may draw in turn.
  std::unordered_map<ObjectRef, std::optional<uint64_t>, ObjectRefHash> flat;
};

// ---- measurement ----

// Resources of a page or form: the dictionary and the object holding it.
struct Resources {
  std::optional<ObjectRef> owner;
  const pdf::PdfDictionary* dict = nullptr;
};

struct FormKey {
  ObjectRef form;
  std::optional<ObjectRef> owner;
  friend bool operator==(const FormKey&, const FormKey&) = default;
};
struct FormKeyHash {
  size_t operator()(const FormKey& k) const noexcept {
    size_t h = ObjectRefHash{}(k.form) * 31;
    return k.owner ? h ^ (ObjectRefHash{}(*k.owner) + 1) : h;
  }
};

struct ContentMeasure {
  uint64_t xobject_bytes = 0;
  uint64_t deepest = 0;
};

struct MeasureContext {
  const pdf::WholeDocument& doc;
  const StreamSizes& stream_sizes;
  const StreamSet& opaque_streams;
  uint64_t ceiling;
  std::unordered_map<FormKey, ContentMeasure, FormKeyHash> form_memo;
  std::vector<FormKey> form_stack;
  LateStreams* late = nullptr;
};

DocResult<ContentMeasure> measure_content(MeasureContext& ctx, std::string_view bytes,
                                          const std::optional<Resources>& resources, bool stop);

// Pages, forms and the stack estimate against the ceiling.
DocResult<void> measure_pages(const pdf::WholeDocument& doc, uint64_t ceiling, const Inventory& inventory);

// What the ToUnicode and Encoding CMaps of the document would expand to.
uint64_t estimate_cmap_bytes(std::string_view bytes);
DocResult<void> measure_cmaps(const pdf::WholeDocument& doc, uint64_t ceiling);

}  // namespace vostrel::extractor::preflight
