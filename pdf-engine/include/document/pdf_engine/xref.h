#pragma once
// Cross-reference data: reading one section (classic table or stream), the
// chain of sections of an updated file, and reconstruction by scanning the
// whole file. All readers work on the file bytes held in memory.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_engine/damage.h"
#include "pdf_engine/error.h"
#include "pdf_engine/filters.h"
#include "pdf_engine/limits.h"
#include "pdf_engine/object.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

enum class XrefEntryType : std::uint8_t { kFree = 0, kUncompressed = 1, kCompressed = 2 };
const char* entry_type_name(XrefEntryType t);

struct XrefEntry {
  XrefEntryType entry_type = XrefEntryType::kFree;
  // Uncompressed: byte offset of the header; Compressed: object-stream number.
  std::uint64_t offset = 0;
  // Uncompressed/Free: generation; Compressed: index inside the object stream.
  std::uint16_t generation = 0;
  bool in_use = false;
  friend bool operator==(const XrefEntry&, const XrefEntry&) = default;
};

struct XrefTable {
  std::unordered_map<std::uint32_t, XrefEntry> entries;
  std::optional<PdfDictionary> trailer;
  const XrefEntry* find(std::uint32_t n) const {
    auto it = entries.find(n);
    return it == entries.end() ? nullptr : &it->second;
  }
};

// Every reader below that takes `issues` records there, with file offsets,
// the deviations the object parser accepts while reading (see ParseContext).

// Reads the classic section at `offset`. Malformed entry lines become free
// placeholders and are reported once; the trailer is parsed as an object
// from the file bytes right after the `trailer` keyword (on its line or
// not). Fails with InvalidXref or InvalidPdf on the listed hard faults.
PdfResult<XrefTable> parse_traditional_xref(std::string_view file, std::uint64_t offset,
                                            DamageList* issues = nullptr);
// Reads the cross-reference stream object whose header is at `offset`. Any
// fault fails the whole section (InvalidPdf, or the filter's error).
PdfResult<XrefTable> parse_xref_stream(std::string_view file, std::uint64_t offset, DamageList* issues = nullptr);
// The parameters of the stream's first filter, the only one it applies: a
// Dictionary, or the first element of an Array when that is one.
std::optional<DecodeParams> read_xref_stream_params(const PdfObject* value);

// The offset at which a section really starts (a few bytes of misalignment
// are corrected); the offset unchanged when nothing better is found.
std::uint64_t correct_xref_offset(std::string_view file, std::uint64_t offset);
// Adds the older section's entries for numbers `acc` lacks; takes its trailer
// only when `acc` has none.
void merge_xref_section(XrefTable& acc, XrefTable older);

struct SeededObject {
  ObjectRef reference;
  PdfObject object;
};

struct LoadedXref {
  PdfObject trailer;
  XrefTable xref;
  std::vector<SeededObject> recovered_objects;
  bool reconstructed = false;
};

// Loads the chain from the last startxref; falls back to reconstruction when
// the chain fails or yields no entry. Returns the chain's own error when
// reconstruction fails too.
PdfResult<LoadedXref> load_xref(std::string_view file, DamageList* issues = nullptr);

struct ReconstructedXref {
  PdfObject trailer;
  XrefTable table;
  std::vector<SeededObject> seeded_objects;
};

// Rebuilds the table from every `N G obj` header in the file (the last valid
// one per number wins) and takes the last trailer naming /Root (without one,
// the dictionaries of cross-reference streams stand in for trailers), or
// recovers or synthesises a catalog. InvalidPdf when no object or no
// catalog/page.
PdfResult<ReconstructedXref> reconstruct_xref(std::string_view file, DamageList* issues = nullptr);

// The in-use object numbers, at most the 4,096 lowest, ascending.
std::vector<std::uint32_t> lowest_in_use_objects(const XrefTable& table);

// The object whose header starts at `offset` (read up to endobj, at most
// 1 MiB). ParseError at offset 0 when the header or body does not parse.
PdfResult<PdfObject> read_object_at(std::string_view file, std::uint64_t offset, DamageList* issues = nullptr);

}  // namespace vostrel::pdf
