#pragma once
// The fonts of page and form /Resources, loaded once and shared: per
// document by object reference, by fingerprint and by whole /Font
// dictionary, and per process by fingerprint. Every handle handed out is a
// shared copy-on-write record; caches and callers hold the same handles, and
// a handle stays valid after its entry is evicted.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_engine/document.h"
#include "pdf_engine/font.h"

namespace vostrel::pdf {

// (resource name, font) in ascending byte order of the names.
using FontList = std::vector<std::pair<std::string, FontHandle>>;
// The caller's fonts by resource name; only ever added to.
using FontMap = std::unordered_map<std::string, FontHandle>;

// Entry limits of the document caches.
inline constexpr std::uint64_t kFontCacheByRefLimit = 512;
inline constexpr std::uint64_t kFontCacheByFingerprintLimit = 512;
inline constexpr std::uint64_t kResourceFontsCacheLimit = 256;
// The process cache: an entry limit, and a byte ceiling on what its fonts
// hold (programs, ToUnicode streams, tables), since the fonts outlive every
// document's memory budget.
inline constexpr std::uint64_t kProcessFontCacheLimit = 1024;
inline constexpr std::uint64_t kProcessFontCacheBytes = 256ULL << 20;

// Adds the fonts of `resources` (a /Resources value as found, also a
// reference) to `fonts`. Errors: an unreadable /Resources, /Font or font
// reference, with the fonts inserted before it left in the map. A font that
// does not load is reported ("using fallback font encoding") and left out.
PdfStatus load_font_resource(PdfDocument& doc, const PdfObject& resources, FontMap& fonts);

// The document's font of `ref`, for callers that load fonts themselves and
// put them back with font_cache_insert.
std::optional<FontHandle> font_cache_get(PdfDocument& doc, ObjectRef ref);
void font_cache_insert(PdfDocument& doc, ObjectRef ref, FontHandle font);

// The process cache. A lookup does not refresh the entry; an insert of a
// known key replaces the value in place.
std::optional<FontHandle> process_font_cache_get(std::uint64_t fingerprint);
void process_font_cache_insert(std::uint64_t fingerprint, FontHandle font);
// Entries and estimated bytes held (for tests and inspection).
std::pair<std::size_t, std::uint64_t> process_font_cache_usage();
// What a font holds for the byte ceiling: its program, ToUnicode stream and
// tables, estimated.
std::uint64_t font_footprint(const PdfFont& font);

// Lends Type0 Identity fonts without a TrueType cmap the cmap of a font of
// the same base name (subset tag ignored) from the same collection; the
// receiving handles become their own copies. The map form logs the info
// line per lent cmap, the list form (for cached lists) does not.
void share_truetype_cmap(FontMap& fonts);
void share_truetype_cmap(FontList& fonts);

}  // namespace vostrel::pdf
