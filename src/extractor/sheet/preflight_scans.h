#pragma once
// The scans of the package preflight, one streamed pass over one member
// each: shared-string size lists, worksheet areas and the ODS content
// estimate. None of them fails on damage: each returns what it counted
// before the damage.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "container/xml/reader.h"
#include "extractor/sheet/package_access.h"
#include "extractor/sheet/preflight_io.h"

namespace vostrel::sheet {

// Sizes of the strings of a "sharedstrings.xml" part: raw text bytes of each
// si item (4 per entity or character reference), in index order. None (over
// budget) when the sst tag declares more than kMaxDeclaredStrings strings or
// the sizes plus 24 bytes a string pass kSheetByteBudget.
std::optional<std::vector<uint32_t>> scan_shared_strings_xml(ByteStream& input);
// The same for "xl/sharedstrings.bin": 3 bytes per UTF-16 unit of each item.
std::optional<std::vector<uint32_t>> scan_shared_strings_bin(EntryByteStream& input);

// The largest quoted number after any "uniqueCount" in a tag's attribute
// text (a plain substring search), 0 when none gives a value.
uint64_t max_unique_count(std::string_view attribute_text);
// The number after one "uniqueCount" occurrence, read from `after`: white
// space, '=', white space, a quote, digits (saturating; none gives 0). None
// without '=' or quote.
std::optional<uint64_t> parse_unique_count_value(std::string_view attribute_text, size_t after);

struct SheetAreaEstimate {
  uint64_t area = 0;          // cells of the bounding box, 0 when no cell
  bool area_overflow = false;  // the product passed 64 bits
  uint64_t string_bytes = 0;   // shared-string bytes the cells refer to
  bool over_limit() const {
    return area_overflow || area > kMaxSheetArea || string_bytes > kSheetByteBudget;
  }
};

// Any ".xml" part measured as a worksheet: row/c references, and t="s"
// cells priced with `table`.
SheetAreaEstimate estimate_xml_sheet(ByteStream& input, const StringSizeTable& table);
// An XLSB worksheet, chartsheet or dialogsheet part.
SheetAreaEstimate estimate_bin_sheet(EntryByteStream& input, const StringSizeTable& table);

// The byte estimate of an ODS content.xml: the costs of all named tables
// plus the largest peak term.
uint64_t estimate_ods_content(ByteStream& input);

}  // namespace vostrel::sheet
