#pragma once
// Content fingerprints of font dictionaries: equal fonts at different object
// numbers (in one document or several) share one loaded record. A
// fingerprint keys a cache only when it is cacheable, i.e. it covers
// everything that changes the loaded font.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "pdf_engine/document.h"

namespace vostrel::pdf {

struct FontFingerprint {
  std::uint64_t fingerprint = 0;
  bool cacheable = false;
};

// Stream bytes one document may feed into fingerprints; past it fingerprints
// stay shallow (never cacheable) for the rest of the document's life.
inline constexpr std::uint64_t kFingerprintStreamBudget = 33554432;
// Deepest nesting level the walk descends to, and the references one
// fingerprint may expand: bounds on hostile object graphs.
inline constexpr std::uint64_t kFingerprintMaxDepth = 31;
inline constexpr std::uint64_t kFingerprintMaxExpansions = 4096;
// Referenced-object summaries kept per document.
inline constexpr std::uint64_t kSubtreeHashCacheCapacity = 4096;

// Never fails. Not cacheable for encrypted documents, once the stream budget
// is spent, past any walk limit, and for Type 3 fonts, whose glyph
// procedures and resources the walk does not cover.
FontFingerprint font_dict_fingerprint(PdfDocument& doc, const PdfObject& font_object);

using FontEntry = std::pair<std::string, PdfObject>;
// The fonts of a /Font dictionary as one value (entries sorted by name);
// none when an entry is not a reference, a font cannot be loaded or its
// fingerprint is not cacheable. Fingerprints computed here are remembered
// per document by reference.
std::optional<std::uint64_t> font_set_stamp(PdfDocument& doc, std::span<const FontEntry> entries);

bool deep_fingerprints_enabled(PdfDocument& doc);
std::uint64_t fingerprint_stream_bytes(PdfDocument& doc);
// Entries of the document's referenced-object summary cache (for tests).
std::size_t subtree_hash_cache_size(PdfDocument& doc);

}  // namespace vostrel::pdf
