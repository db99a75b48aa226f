#pragma once
// The CID data of a composite font's descendant (CIDSystemInfo,
// CIDToGIDMap, /DW, /W, /W2, /DW2, descriptor metrics), and the mapping of
// character codes to CIDs and widths. Every reader is lenient: malformed
// entries are skipped with a warning and defaults stand in.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "pdf_engine/document.h"
#include "pdf_engine/font.h"

namespace vostrel::pdf {

// ParseError (offset 0) "CIDFont missing required /CIDSystemInfo entry" or
// "CIDSystemInfo is not a dictionary"; a loading error passes through.
PdfResult<CidSystemInfo> parse_cid_system_info(const PdfDictionary& cid_font, PdfDocument& doc);

// None for subtypes other than CIDFontType2; Identity when absent, named
// Identity, or malformed (with a warning or a degraded report); else the
// stream's big-endian glyph ids.
std::optional<CidToGidMap> parse_cid_to_gid_map(const PdfDictionary& cid_font, std::string_view subtype,
                                                std::string_view base_font, PdfDocument& doc);

// An Integer or Real, following one reference; none otherwise.
std::optional<float> resolve_number(PdfDocument& doc, const PdfObject& value);

// A copy of `cid_font` whose `key` (W or W2), when a reference, is replaced
// by the loaded object; a failed load is reported as `operation` and leaves
// the dictionary unchanged.
PdfDictionary resolve_cid_array_entry(const PdfDictionary& cid_font, std::string_view key, std::string_view operation,
                                      PdfDocument& doc);

using CidWidthMap = std::unordered_map<std::uint16_t, float>;
using CidVerticalMap = std::unordered_map<std::uint16_t, VerticalMetric>;

// /W of a dictionary whose W is already resolved; none when nothing is stored.
std::optional<CidWidthMap> parse_cid_widths(const PdfDictionary& cid_font);
// /W2 likewise.
std::optional<CidVerticalMap> parse_cid_vertical_metrics(const PdfDictionary& cid_font);
// /DW2 as a direct array [v_y w1y]; (-1000, 500, 880) otherwise.
VerticalMetric read_dw2(const PdfDictionary& cid_font);

struct DescriptorMetrics {
  std::optional<float> ascent;
  std::optional<float> descent;
};
DescriptorMetrics descriptor_metrics(const PdfDictionary& cid_font, PdfDocument& doc);

// ---- codes, CIDs and widths ----

// The 16 Unicode-keyed predefined CMap names (UniGB-UCS2-H, ...).
bool is_unicode_predefined_cmap(std::string_view name);
// The CID of a composite font's code (at most 0xFFFF): the encoding CMap,
// a Unicode-keyed predefined CMap's table, else the code itself (warned
// once per process per predefined CMap without a table).
std::uint32_t code_to_cid(const PdfFont& font, std::uint32_t code);
// The width of a code (a CID for Type0 fonts): /W, /DW when present;
// for simple fonts /Widths, the descriptor's /MissingWidth, standard-14
// metrics, then 0 where /Widths leave the code out (Type 3 excepted) and
// the guessed missing_width where the font has none.
float glyph_width(const PdfFont& font, std::uint32_t code_or_cid);
// The widths of all one-byte codes (for simple fonts `glyph_width` of each).
ByteWidthTable build_byte_width_table(const PdfFont& font);
// The font's once-computed byte_width_table.
const ByteWidthTable& byte_width_table(const PdfFont& font);
// Whether a font name denotes a monospace family ("mono" but not
// "monotype", or a known fixed-pitch family word), in any letter case.
bool is_monospace_font_name(std::string_view name);

}  // namespace vostrel::pdf
