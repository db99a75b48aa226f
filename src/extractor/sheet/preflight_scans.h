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
#include "extractor/sheet/cell_bounds.h"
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

// estimate_xml_sheet one event at a time; `table` is borrowed.
class XmlSheetEstimator {
 public:
  explicit XmlSheetEstimator(const StringSizeTable& table) : table_(table) {}
  void take(const xml::Event& e);
  SheetAreaEstimate result() const;

 private:
  friend class XmlSheetMeter;
  // With kUnmasked the event comes from the part's own bytes, and alike_
  // is cleared where masked bytes could read as other events.
  // `local` is the local name of a tag event, empty for other events.
  template <bool kUnmasked>
  void take_event(const xml::Event& e, std::string_view local);
  // A c tag, given the checked walk's r and t.
  void cell(std::optional<std::string_view> r, std::optional<std::string_view> t);

  const StringSizeTable& table_;
  CellBounds box_;
  uint64_t row_ = 0, col_ = 0, string_bytes_ = 0;
  bool shared_ = false, in_value_ = false;
  bool over_ = false;  // result() is over the limits
  bool alike_ = true;
};

// The estimate of a worksheet part taken from the spreadsheet reader's own
// pass over the part's bytes, unmasked and read with end-name checks.
// Wherever those events and the scan's masked ones could differ the meter
// says it is not exact, and the part is left to estimate_xml_sheet.
class XmlSheetMeter {
 public:
  explicit XmlSheetMeter(const StringSizeTable& table) : estimator_(table) {}
  // The next event of the part. False once the estimate is over the limits
  // as estimate_xml_sheet would find them: the part fails the preflight.
  bool take(const xml::Event& e);
  // take() given the local name of a start, empty or end tag (empty for any
  // other event), as the reader has found it already.
  bool take(const xml::Event& e, std::string_view local);
  // take() for a start or empty tag whose local name is "c", given the
  // values find_attributes_until_error finds for "r" and "t" in it.
  bool take_cell(const xml::Event& e, std::optional<std::string_view> r, std::optional<std::string_view> t);
  // The reader read the whole part without an error.
  void finish() { finished_ = true; }
  // result() is estimate_xml_sheet's answer for the part.
  bool exact() const { return finished_ && estimator_.alike_; }
  SheetAreaEstimate result() const { return estimator_.result(); }

 private:
  XmlSheetEstimator estimator_;
  bool finished_ = false;
};
// An XLSB worksheet, chartsheet or dialogsheet part.
SheetAreaEstimate estimate_bin_sheet(EntryByteStream& input, const StringSizeTable& table);

// The byte estimate of an ODS content.xml: the costs of all named tables
// plus the largest peak term.
uint64_t estimate_ods_content(ByteStream& input);

}  // namespace vostrel::sheet
