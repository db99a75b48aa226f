#pragma once
// A whole-file load for callers that measure a document before anything
// else trusts it: every object the cross-reference data names is read once
// into a table ordered by (number, generation), with the page list walked
// on that table. It opens through from_bytes, so it repairs exactly what the
// engine repairs.
//
// Object streams are the one place a load expands data. Each object read
// (object streams and their members included) is handed to a hook, which
// keeps or drops it; an object stream kept without /Filter is expanded from
// its data as they stand. Without a hook the load expands object streams
// itself, under one allowance of decoded bytes for the whole file, and
// running past it fails the load with a failure of its own.
//
// Streams are decrypted with the empty user password as they are read (not
// cross-reference streams, nor what the security handler stores in the
// clear); without a usable key their data stay as stored. Their /Filter and
// /DecodeParms (and the elements of those arrays) are made direct, so that
// decoding needs no further loads. After the load nothing refers back to
// the file or to an engine document.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_engine/bounded_decode.h"
#include "pdf_engine/object.h"

namespace vostrel::pdf {

// Given the id and value of an object read; returns the object to keep
// (the same one or a replacement) or nothing to drop it.
using WholeLoadHook = std::function<std::optional<PdfObject>(ObjectRef id, const PdfObject& value)>;

struct WholeLoadOptions {
  // Empty: the load expands object streams itself under `allowance`.
  WholeLoadHook hook;
  std::uint64_t allowance = UINT64_MAX;
};

enum class WholeLoadFailure : std::uint8_t {
  // Without a hook: object streams decoded past the allowance.
  kOverCeiling,
  // The file does not open (see from_bytes).
  kUnreadable,
};

class WholeDocument {
 public:
  using Objects = std::map<ObjectRef, PdfObject>;

  // Every object kept, in (number, generation) order.
  const Objects& objects() const { return objects_; }
  // Null when the table has no such object.
  const PdfObject* find(ObjectRef id) const;
  // `value` itself unless it is a Reference; otherwise the end of its chain
  // of references, or null when a link is missing or the chain loops.
  const PdfObject* resolve(const PdfObject& value) const;
  // Page objects in page order: a page listed twice is listed at both
  // places; pages written directly inside /Kids have no id and are left out.
  const std::vector<ObjectRef>& pages() const { return pages_; }
  // Object streams kept with /Filter: their data did not decode (damaged,
  // or encrypted without a usable key), so their members are missing.
  const std::set<ObjectRef>& unexpanded_object_streams() const { return unexpanded_; }
  // The decoded data of the stream `id` under `ceiling` (decode_within);
  // nothing when `id` is missing or not a stream.
  std::optional<BoundedDecode> decode(ObjectRef id, std::uint64_t ceiling, KeepBytes keep = KeepBytes::all()) const;

 private:
  friend std::variant<WholeDocument, WholeLoadFailure> load_whole_document(std::string_view,
                                                                            const WholeLoadOptions&);
  Objects objects_;
  std::vector<ObjectRef> pages_;
  std::set<ObjectRef> unexpanded_;
};

// The decoded data of a stream object under `ceiling`: its /Filter and
// /DecodeParms must be direct, as the load leaves them.
BoundedDecode decode_stream_within(const PdfStream& stream, std::uint64_t ceiling, KeepBytes keep = KeepBytes::all(),
                                   std::optional<std::uint64_t> known_length = std::nullopt);

std::variant<WholeDocument, WholeLoadFailure> load_whole_document(std::string_view bytes,
                                                                  const WholeLoadOptions& options);

}  // namespace vostrel::pdf
