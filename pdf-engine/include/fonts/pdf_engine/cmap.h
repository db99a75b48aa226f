#pragma once
// ToUnicode CMaps: the parsed record, its lookup, the per-font parse slot and
// the process-wide cache that shares one parse among fonts whose streams
// have the same bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_engine/error.h"
#include "pdf_engine/sync.h"

namespace vostrel::pdf {

// Codes start..end (inclusive) map to the single characters dst_start +
// (code - start).
struct CMapRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t dst_start = 0;
  friend bool operator==(const CMapRange&, const CMapRange&) = default;
};

// Codes start..end borrow the text that `mappings` holds for `code`.
struct CMapNotdefRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t code = 0;
};

// What the parser dropped or read otherwise than written. The parser has no
// document (one parse serves every document with the same bytes), so the
// font loader records these on the document of each font that uses them.
struct CMapDefects {
  // Blocks or sections without their end keyword: a bfchar or bfrange block
  // is dropped, a codespace or notdef section type loses the stream's rest.
  std::uint32_t cut_blocks = 0;
  // kMaxCMapMappings was reached: the rest of the stream was not read.
  bool capped = false;
  // Lines that did not parse, skipped with their codes; bfrange arrays
  // whose length differs from their range (the codes past it map nothing).
  std::uint64_t skipped_lines = 0;
  std::uint64_t short_arrays = 0;
  // A /WMode other than 0 and 1, read as 0.
  bool odd_wmode = false;

  bool cut() const { return cut_blocks != 0 || capped; }
  friend bool operator==(const CMapDefects&, const CMapDefects&) = default;
};

// A parsed ToUnicode CMap. Built by the parser, compacted once, then frozen
// and shared read-only through handles.
class CMap {
 public:
  // Compacted runs of at least kMinCompactRun codes, sorted by start.
  std::vector<CMapRange> ranges;
  // Never filled by the parser; kept for lookups of hand-built maps.
  std::vector<CMapNotdefRange> notdef_ranges;
  // Code -> UTF-8 text of one or more characters.
  std::unordered_map<std::uint32_t, std::string> mappings;
  // 1 or 2 bytes per code, from the codespace ranges.
  std::uint8_t code_width = 1;
  // 0 horizontal, 1 vertical.
  std::uint8_t wmode = 0;
  CMapDefects defects;

  // Runs shorter than this stay in `mappings`: a range only pays off when it
  // replaces many hash entries.
  static constexpr std::size_t kMinCompactRun = 256;

  void insert_mapping(std::uint32_t code, std::string text) { mappings[code] = std::move(text); }
  bool contains(std::uint32_t code) const { return mappings.count(code) != 0; }
  // Moves runs of kMinCompactRun or more consecutive code/scalar pairs from
  // `mappings` into `ranges`.
  void compact_ranges();
  std::optional<std::string> lookup(std::uint32_t code) const;
  // Records, not codes: mappings + ranges + notdef ranges.
  std::size_t entry_count() const { return mappings.size() + ranges.size() + notdef_ranges.size(); }
  bool has_entries() const { return entry_count() != 0; }
};

// The content key of a decoded ToUnicode stream: SipHash-1-3 (zero keys) of
// its length as 8 bytes little-endian followed by its bytes.
struct CMapKey {
  std::uint64_t value = 0;
  static CMapKey of(std::string_view stream_bytes);
  friend bool operator==(const CMapKey&, const CMapKey&) = default;
};
struct CMapKeyHash {
  std::size_t operator()(const CMapKey& k) const noexcept { return static_cast<std::size_t>(k.value); }
};
// "CMapKey(1234)".
std::string debug_cmap_key(CMapKey key);

// The parse outcome of one font's ToUnicode stream, shared by the copies of
// the font record so that they parse at most once between them.
struct ToUnicodeSlot {
  enum class State : std::uint8_t { kNotParsed, kFailed, kParsed };
  PoisonMutex mu;
  State state = State::kNotParsed;
  std::shared_ptr<const CMap> cmap;
};

struct LazyToUnicode {
  // The stream after its filters.
  std::shared_ptr<const std::string> stream_bytes;
  std::shared_ptr<ToUnicodeSlot> slot;
  CMapKey key;
};

// Takes the decoded bytes over; the slot starts not yet parsed.
LazyToUnicode make_lazy_tounicode(std::string stream_bytes);

// The font's CMap: from its slot, else from the process cache, else parsed
// (under the slot lock) and cached. None when the stream is not a CMap; that
// failure is reported once per slot ("PDF operation degraded") and kept in
// the slot, never in the cache.
std::shared_ptr<const CMap> parse_tounicode_cmap(const LazyToUnicode& source);

// Whether the process cache holds `key` (for tests and inspection).
bool cmap_cache_contains(CMapKey key);
// The process cache's entry limit, and its byte ceiling: the CMaps outlive
// every document's memory budget, and one CMap may hold a million codes.
inline constexpr std::size_t kCMapCacheCapacity = 1024;
inline constexpr std::uint64_t kCMapCacheBytes = 256ULL << 20;
// What a parsed CMap holds, estimated; and the cache's current total.
std::uint64_t cmap_footprint(const CMap& cmap);
std::uint64_t cmap_cache_bytes();

// ---- the stream parser ----

// Distinct codes one stream (or one encoding CMap) may map. Real CMaps hold
// at most tens of thousands; one 20-byte bfrange line adds 10,001, so
// without a cap a 1 MiB stream could demand hundreds of millions of entries.
inline constexpr std::size_t kMaxCMapMappings = 1048576;
// Codes one plain bfrange or notdefrange line maps beyond its first.
inline constexpr std::uint32_t kMaxCMapRangeSpan = 10000;

// Fails only with FontError for non-empty input that holds none of the CMap
// keywords; every other defect is skipped, counted in the map's `defects`
// and warned about.
PdfResult<CMap> parse_cmap_stream(std::string_view bytes);

// /WMode of CMap text outside comments: 0 or 1, else none (values other than
// 0 and 1 warn and set `odd`).
std::optional<std::uint8_t> read_cmap_wmode(std::string_view text, bool* odd = nullptr);
// The bodies between each `begin` and the next `end`, in order; a `begin`
// without `end` warns, counts in `cut` and ends the list.
std::vector<std::string_view> find_cmap_sections(std::string_view text, std::string_view begin,
                                                 std::string_view end, std::uint32_t* cut = nullptr);
// Hexadecimal digits (nothing else) to text; none when no group is a scalar.
std::optional<std::string> decode_hex_destination(std::string_view hex);
// A scalar value, or a UTF-16 surrogate pair packed in 32 bits.
std::optional<std::string> code_value_to_string(std::uint32_t value);
// "space", "tab", "newline", "carriage return" (any case, optionally in <>).
std::optional<std::string> special_destination_name(std::string_view token);
// Removes every Unicode White_Space character.
std::string remove_whitespace(std::string_view text);
// Trims Unicode White_Space from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
// An unsigned 32-bit hexadecimal number: optional single '+', one or more
// hex digits. None for anything else or a value above 32 bits.
std::optional<std::uint32_t> parse_hex_u32(std::string_view token);

}  // namespace vostrel::pdf
