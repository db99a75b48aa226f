/*
 * Prices spreadsheet parts in one streamed pass each, keeping running positions and sums and, for
 * shared strings, a list of sizes. The shared-string scans build that list in index order; the
 * worksheet estimators look up shared-string cells in a table of such sizes and widen a bounding
 * box with the cells' positions. The XML worksheet rules live in one event handler, driven either
 * by its own scan loop or by the meter, which also tracks whether both would see the same events.
 * The ODS scan keeps separate state per table, row and cell.
 */
#include "extractor/sheet/preflight_scans.h"

#include <algorithm>

#include "extractor/sheet/cell_bounds.h"
#include "util/checked_math.h"

namespace vostrel::sheet {
namespace {

using xml::EventKind;

bool is_start_or_empty(const xml::Event& e) { return e.kind == EventKind::kStart || e.kind == EventKind::kEmpty; }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bounding box of cell positions.
struct Box : CellBounds {
  // Turns the corners into a cell count. Both corners are inclusive, so each side is the
  // difference plus one: rows 2 to 4 and columns 1 to 3 give 3 * 3 = 9. An empty box leaves the
  // area as it was.
  void finish(SheetAreaEstimate& out) const {
    if (!any) return;
    const uint64_t rows = max_row - min_row, cols = max_col - min_col;
    // A span of the full 64-bit range would wrap to 0 at the plus one below, so it counts as
    // overflow first.
    if (rows == UINT64_MAX || cols == UINT64_MAX) {
      out.area_overflow = true;
      return;
    }
    const uint64_t r = rows + 1, c = cols + 1;
    if (r > UINT64_MAX / c) {
      out.area_overflow = true;
      return;
    }
    out.area = r * c;
  }
};

// "A1"-style reference: letters (any case) then digits only; the column in
// base 26 with A = 1. None for anything else.
bool parse_cell_reference(std::string_view ref, uint64_t& row, uint64_t& col) {
  size_t split = 0;
  while (split < ref.size() && !(ref[split] >= '0' && ref[split] <= '9')) ++split;
  if (split == 0 || split == ref.size()) return false;
  uint64_t c = 0;
  for (size_t i = 0; i < split; ++i) {
    char ch = ref[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return false;
    const uint64_t d = static_cast<uint64_t>(ch - 'A' + 1);
    // This is c * 26 + d <= UINT64_MAX solved for c, so the next line cannot wrap. For "AB" the
    // column goes from 0 to 1, then to 1 * 26 + 2 = 28.
    if (c > (UINT64_MAX - d) / 26) return false;
    c = c * 26 + d;
  }
  std::string_view digits = ref.substr(split);
  if (digits[0] == '+') return false;
  auto r = parse_unsigned(digits);
  if (!r) return false;
  row = *r;
  col = c;
  return true;
}

}  // namespace

uint64_t max_unique_count(std::string_view attribute_text) {
  static constexpr std::string_view kKey = "uniqueCount";
  uint64_t best = 0;
  for (size_t at = attribute_text.find(kKey); at != std::string_view::npos;
       at = attribute_text.find(kKey, at + 1)) {
    if (auto v = parse_unique_count_value(attribute_text, at + kKey.size())) best = std::max(best, *v);
  }
  return best;
}

std::optional<uint64_t> parse_unique_count_value(std::string_view text, size_t after) {
  size_t i = after;
  while (i < text.size() && is_xml_space(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return std::nullopt;
  ++i;
  while (i < text.size() && is_xml_space(text[i])) ++i;
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
  ++i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturation holds a number of too many digits at the maximum, where wrapping could make it
    // small enough to pass a limit.
    v = saturating_add(saturating_mul(v, 10), static_cast<uint64_t>(text[i] - '0'));
  }
  return v;
}

// Sums the text between an si start and its end tag into `item`, then stores it, so a string's
// place in the result is its index. An item holding one letter, an entity and another letter has
// size 1 + 4 + 1 = 6 and charges the budget 30.
std::optional<std::vector<uint32_t>> scan_shared_strings_xml(ByteStream& input) {
  std::vector<uint32_t> sizes;
  uint64_t total = 0;
  bool in_item = false;
  uint64_t item = 0;
  bool over = false;
  auto take = [&](uint64_t size) {
    total = saturating_add(total, saturating_add(24, size));
    // Checked before the push, so the list stops growing once the budget is passed. The comma
    // expression sets `over` and yields false, which the callback hands on to stop the scan.
    if (total > kSheetByteBudget) return over = true, false;
    sizes.push_back(static_cast<uint32_t>(size));
    return true;
  };
  scan_xml_events(input, [&](const xml::Event& e) {
    switch (e.kind) {
      case EventKind::kStart:
      case EventKind::kEmpty: {
        const std::string_view local = xml::local_name(e.name());
        if (local == "sst") {
          if (max_unique_count(e.attribute_text()) > kMaxDeclaredStrings) return over = true, false;
        } else if (local == "si") {
          // An empty si tag is stored at once with size 0; without its slot the strings after it
          // would sit one index too low.
          if (e.kind == EventKind::kStart) {
            in_item = true;
            item = 0;
          } else if (!take(0)) {
            return false;
          }
        }
        return true;
      }
      case EventKind::kText:
        if (in_item) item = saturating_add(item, e.raw.size());
        return true;
      case EventKind::kGeneralRef:
        if (in_item) item = saturating_add(item, 4);
        return true;
      case EventKind::kEnd:
        if (xml::local_name(e.name()) == "si") {
          // An end tag without an open item still takes an index, with size 0.
          if (!take(in_item ? item : 0)) return false;
          in_item = false;
        }
        return true;
      default: return true;
    }
  });
  if (over) return std::nullopt;
  return sizes;
}

std::optional<std::vector<uint32_t>> scan_shared_strings_bin(EntryByteStream& input) {
  constexpr uint16_t kBrtSstItem = 19;
  std::vector<uint32_t> sizes;
  uint64_t total = 0;
  Biff12Head record;
  while (read_biff12_record(input, record)) {
    if (record.type != kBrtSstItem) continue;
    // The unit count is read behind the record's first byte. Three bytes are the most UTF-8 needs
    // per UTF-16 unit: 10 units give 30 bytes and charge the budget 54.
    const uint64_t size = saturating_mul(3, record.u32(1));
    total = saturating_add(total, saturating_add(24, size));
    if (total > kSheetByteBudget) return std::nullopt;
    sizes.push_back(static_cast<uint32_t>(size));
  }
  return sizes;
}

namespace {

bool has_high_byte(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);  // no early exit: the loop vectorises
  return any >= 0x80;
}

}  // namespace

// The worksheet state machine: a row tag sets the row and rewinds the column, a c tag places a
// cell, and a v tag in a shared-string cell lets its text through as a table index. With kUnmasked
// the added checks touch only alike_, never the estimate.
template <bool kUnmasked>
void XmlSheetEstimator::take_event(const xml::Event& e, std::string_view local) {
  if (is_start_or_empty(e)) {
    if constexpr (kUnmasked) {
      // Masked, "<" and a byte of 0x80 or above open an instruction.
      if (!e.raw.empty() && static_cast<unsigned char>(e.raw[0]) >= 0x80) alike_ = false;
    }
    if (local == "row") {
      // Masked, two keys that differ only in such bytes are one key twice.
      if constexpr (kUnmasked) {
        if (has_high_byte(e.raw)) alike_ = false;
      }
      static constexpr std::string_view kKeys[] = {"r"};
      std::optional<std::string_view> found[1];
      find_attributes_until_error(e, kKeys, found);
      const std::optional<std::string_view>& r = found[0];
      std::optional<uint64_t> n = r ? parse_unsigned(*r) : std::nullopt;
      // A missing or unreadable number means the row after the last one: r="5" followed by a row
      // without r gives 6, and a first row without r is row 1.
      row_ = n ? *n : saturating_add(row_, 1);
      col_ = 0;
    } else if (local == "c") {
      if constexpr (kUnmasked) {
        if (has_high_byte(e.raw)) alike_ = false;
      }
      static constexpr std::string_view kKeys[] = {"r", "t"};
      std::optional<std::string_view> found[2];
      find_attributes_until_error(e, kKeys, found);
      cell(found[0], found[1]);
    } else if (local == "v") {
      // Only the text of a t="s" cell is an index; a plain number in v must not be looked up.
      in_value_ = shared_;
    }
  } else if (e.kind == EventKind::kEnd) {
    if (local == "v") {
      in_value_ = false;
    } else if (local == "c") {
      shared_ = false;
    }
  } else if (e.kind == EventKind::kText) {
    if (in_value_) {
      // Each text event must be a whole number by itself, spaces at its ends aside. An index past
      // the table adds nothing, and a string used by several cells is charged for each use.
      auto index = parse_unsigned(trim_ascii_space(e.raw));
      if (index && *index < table_.size()) {
        string_bytes_ = saturating_add(string_bytes_, table_[*index]);
        if (string_bytes_ > kSheetByteBudget) over_ = true;
      }
    }
  } else if constexpr (kUnmasked) {
    // Masked, a byte of 0x80 or above before '>' ends an instruction early.
    if ((e.kind == EventKind::kPI || e.kind == EventKind::kDecl) && has_high_byte(e.raw)) alike_ = false;
  }
}

// Places one cell: at its reference, which also overrides the number of the row tag, or else one
// column right of the previous cell. After "B3" a cell without a reference is row 3, column 3.
void XmlSheetEstimator::cell(std::optional<std::string_view> r, std::optional<std::string_view> t) {
  uint64_t rr = 0, cc = 0;
  if (r && parse_cell_reference(*r, rr, cc)) {
    row_ = rr;
    col_ = cc;
  } else {
    col_ = saturating_add(col_, 1);
  }
  // The area changes only when the box grows; string bytes are checked
  // where they grow.
  const CellBounds before = box_;
  box_.add(row_, col_);
  shared_ = t && *t == "s";
  if (!over_ && !box_.same(before)) over_ = result().over_limit();
}

namespace {

std::string_view tag_local_name(const xml::Event& e) {
  const bool tag = is_start_or_empty(e) || e.kind == EventKind::kEnd;
  return tag ? xml::local_name(e.name()) : std::string_view();
}

}  // namespace

void XmlSheetEstimator::take(const xml::Event& e) { take_event<false>(e, tag_local_name(e)); }

// Works the area out afresh from a copy of the box, so it can be called in mid-scan, as cell()
// does for its limit check.
SheetAreaEstimate XmlSheetEstimator::result() const {
  SheetAreaEstimate out;
  out.string_bytes = string_bytes_;
  Box box;
  static_cast<CellBounds&>(box) = box_;
  box.finish(out);
  return out;
}

SheetAreaEstimate estimate_xml_sheet(ByteStream& input, const StringSizeTable& table) {
  XmlSheetEstimator estimator(table);
  scan_xml_events(input, [&](const xml::Event& e) {
    estimator.take(e);
    return true;
  });
  return estimator.result();
}

bool XmlSheetMeter::take(const xml::Event& e) { return take(e, tag_local_name(e)); }

bool XmlSheetMeter::take(const xml::Event& e, std::string_view local) {
  estimator_.take_event<true>(e, local);
  // Areas and string bytes only grow, so a prefix read alike that is over
  // the limits is the masked scan's verdict already.
  return !(estimator_.alike_ && estimator_.over_);
}

bool XmlSheetMeter::take_cell(const xml::Event& e, std::optional<std::string_view> r,
                              std::optional<std::string_view> t) {
  if (has_high_byte(e.raw)) estimator_.alike_ = false;  // take_event's checks of a c tag
  estimator_.cell(r, t);
  return !(estimator_.alike_ && estimator_.over_);
}

// Rows and columns are taken as stored, without a shift to A1 numbering; the box needs only
// differences, so the area does not depend on where counting starts.
SheetAreaEstimate estimate_bin_sheet(EntryByteStream& input, const StringSizeTable& table) {
  constexpr uint16_t kBrtRowHdr = 0, kBrtCellIsst = 7, kBrtBeginSheetData = 145;
  constexpr uint32_t kMaxRowIndex = 1'048'576;
  SheetAreaEstimate out;
  Box box;
  uint64_t row = 0;
  bool in_data = false;
  Biff12Head record;
  while (read_biff12_record(input, record)) {
    if (record.type == kBrtBeginSheetData) {
      in_data = true;
      row = 0;
    } else if (record.type == kBrtRowHdr) {
      if (in_data && record.u32(0) <= kMaxRowIndex) row = record.u32(0);
    } else if (record.type >= 2 && record.type <= 10 && in_data) {
      box.add(row, record.u32(0));
      if (record.type == kBrtCellIsst) {
        // The string index is in bytes 8 to 11, the last four that the record head keeps; a
        // shorter head would lose it.
        const uint32_t index = record.u32(8);
        if (index < table.size()) out.string_bytes = saturating_add(out.string_bytes, table[index]);
      }
    }
  }
  box.finish(out);
  return out;
}

namespace {

constexpr uint64_t kOdsMaxRows = 1'048'576;
constexpr uint64_t kOdsMaxColumns = 16'384;
// Areas are priced up to this many cells, so that one box cannot saturate the sums.
constexpr uint64_t kOdsAreaCap = 100'000'000;

// A missing or unreadable count means one. A written 0 stays 0, and callers have to cope with it.
uint64_t repeat_number(std::optional<std::string_view> raw) {
  if (!raw) return 1;
  auto n = parse_unsigned(trim_ascii_space(*raw));
  return n ? *n : 1;
}

// The box of the counted (or formula) cells of one ODS table, in row
// indexes and row-element numbers.
struct OdsBox {
  bool set = false;
  uint64_t first_row = 0, row_end = 0, first_element = 0, last_element = 0, min_col = 0, max_col = 0;
  // Needs a col_repeat of at least 1, or last_col falls below col. Rows arrive in document order,
  // so the latest end is simply stored, while columns need a minimum and a maximum.
  void add(uint64_t row_start, uint64_t row_repeat, uint64_t element, uint64_t col, uint64_t col_repeat) {
    const uint64_t last_col = col + col_repeat - 1;
    if (!set) {
      set = true;
      first_row = row_start;
      first_element = element;
      min_col = col;
      max_col = last_col;
    }
    row_end = row_start + row_repeat;
    last_element = element;
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, last_col);
  }
  // The height is the larger of row tags and repeated rows. A cell in row 0 and one in the next
  // tag, repeated 10 times, give 2 tags but 11 rows; with 3 columns the area is 33.
  uint64_t area() const {
    if (!set) return 0;
    const uint64_t columns = max_col - min_col + 1;
    const uint64_t by_elements = last_element >= first_element ? last_element - first_element + 1 : 0;
    const uint64_t by_rows = row_end >= first_row ? row_end - first_row : 0;
    return saturating_mul(std::max(by_elements, by_rows), columns);
  }
};

// The attributes a cell tag is read for, first occurrence of each whole key.
struct OdsCellAttributes {
  std::optional<std::string_view> columns_repeated, formula, value, string_value, date_value, time_value,
      boolean_value, value_type;
};

OdsCellAttributes read_cell_attributes(const xml::Event& tag) {
  OdsCellAttributes a;
  xml::AttributeIterator it = tag.attributes(true);
  auto keep = [](std::optional<std::string_view>& slot, std::string_view value) {
    if (!slot) slot = value;
  };
  while (auto item = it.next()) {
    if (!item->ok()) continue;
    const std::string_view key = (*item)->key, value = (*item)->value;
    if (key == "table:number-columns-repeated") keep(a.columns_repeated, value);
    else if (key == "table:formula") keep(a.formula, value);
    else if (key == "office:value") keep(a.value, value);
    else if (key == "office:string-value") keep(a.string_value, value);
    else if (key == "office:date-value") keep(a.date_value, value);
    else if (key == "office:time-value") keep(a.time_value, value);
    else if (key == "office:boolean-value") keep(a.boolean_value, value);
    else if (key == "office:value-type") keep(a.value_type, value);
  }
  return a;
}

}  // namespace

// A named table opens the counting, cells add to its sums, and its end tag prices it. Table costs
// add up in `total`, while `peak` keeps only the largest single table's term.
uint64_t estimate_ods_content(ByteStream& input) {
  enum class State { kOutside, kOpened, kCounting } state = State::kOutside;
  uint64_t total = 0, peak = 0;
  // Per table.
  uint64_t next_row = 0, row_elements = 0, cells = 0, text_a = 0, text_b = 0;
  OdsBox counted, formulas;
  // Per row element.
  uint64_t row_start = 0, row_repeat = 0, column = 0, pending = 0;
  // The string cell whose text is being measured.
  bool collecting = false;
  uint64_t paragraphs = 0, text_len = 0, c_formula = 0, c_columns = 0, c_rows = 0;

  // Text of 10 bytes with a formula of 5, over 2 columns and 3 rows, adds 2 * 4 * 15 = 120 to
  // text_a and 10 * 2 * 3 = 60 to text_b.
  auto price_cell = [&](uint64_t l, uint64_t f, uint64_t c, uint64_t r) {
    text_a = saturating_add(text_a, saturating_mul(saturating_mul(c, saturating_add(r, 1)), saturating_add(l, f)));
    text_b = saturating_add(text_b, saturating_mul(saturating_mul(l, c), r));
  };
  auto price_table = [&] {
    // The cap comes before the multiplication, so the product is at most 3.2 billion and cannot
    // wrap. With 10 cells and a counted area of 20, 560 + 640 go to the total before formulas and
    // text.
    const uint64_t area32 = std::min(counted.area(), kOdsAreaCap) * 32;
    const uint64_t area24 = std::min(formulas.area(), kOdsAreaCap) * 24;
    total = saturating_add(total, saturating_add(saturating_add(saturating_mul(cells, 56), area32), saturating_add(area24, text_a)));
    peak = std::max(peak, saturating_add(text_b, area32));
  };
  auto in_table = [&] { return state != State::kOutside; };

  scan_xml_events(input, [&](const xml::Event& e) {
    const bool open_tag = is_start_or_empty(e);
    const std::string_view name = (open_tag || e.kind == EventKind::kEnd) ? e.name() : std::string_view();
    if (open_tag && name == "table:table") {
      // A table without a name leaves the state outside, so its rows and cells are not counted.
      if (state == State::kOutside && find_attribute_value(e, "table:name")) {
        state = State::kOpened;
        next_row = row_elements = cells = text_a = text_b = 0;
        counted = OdsBox{};
        formulas = OdsBox{};
        row_start = row_repeat = column = pending = 0;
      }
    } else if (open_tag && name == "table:table-row") {
      if (in_table()) {
        auto raw = find_attribute_value(e, "table:number-rows-repeated");
        row_repeat = std::min(kOdsMaxRows - next_row,
                              repeat_number(raw ? std::optional<std::string_view>(*raw) : std::nullopt));
        row_start = next_row;
        next_row += row_repeat;
        row_elements += 1;
        column = 0;
        pending = 0;
      }
    } else if (open_tag && (name == "table:table-cell" || name == "table:covered-table-cell")) {
      if (in_table()) {
        const OdsCellAttributes a = read_cell_attributes(e);
        const uint64_t column_repeat = std::min(kOdsMaxColumns - column, repeat_number(a.columns_repeated));
        // An empty run is charged only when another cell tag follows in the row. Three empty
        // cells, one value and 1,000 empty cells give 3 + 1 = 4: the next row sets `pending` to 0
        // and the trailing run drops out.
        cells = saturating_add(cells, pending);
        const uint64_t formula = a.formula ? a.formula->size() : 0;
        const bool has_value = a.value || a.string_value || a.date_value || a.time_value || a.boolean_value;
        const bool string_type = a.value_type && *a.value_type == "string";
        const uint64_t value_len = a.string_value ? a.string_value->size()
                                   : a.date_value ? a.date_value->size()
                                   : a.time_value ? a.time_value->size()
                                                  : 0;
        // OdsBox::add relies on this test for at least one column; past the last column the
        // clamped run is 0.
        if ((has_value || formula > 0 || string_type) && column_repeat > 0) {
          if (e.kind == EventKind::kStart && !has_value && string_type) {
            // The text comes in later events, so the price waits for the end tag and the sizes are
            // kept until then.
            collecting = true;
            paragraphs = text_len = 0;
            c_formula = formula;
            c_columns = column_repeat;
            c_rows = row_repeat;
          } else {
            price_cell(value_len, formula, column_repeat, row_repeat);
          }
          cells = saturating_add(cells, column_repeat);
          pending = 0;
          counted.add(row_start, row_repeat, row_elements, column, column_repeat);
          if (formula > 0) formulas.add(row_start, row_repeat, row_elements, column, column_repeat);
          state = State::kCounting;
        } else {
          pending = column_repeat;
        }
        column += column_repeat;
      }
    } else if (collecting && e.kind == EventKind::kStart && name == "text:p") {
      ++paragraphs;
    } else if (collecting && open_tag && name == "text:s") {
      auto raw = find_attribute_value(e, "text:c");
      text_len = saturating_add(text_len, repeat_number(raw ? std::optional<std::string_view>(*raw) : std::nullopt));
    } else if (collecting && e.kind == EventKind::kText) {
      text_len = saturating_add(text_len, e.raw.size());
    } else if (collecting && e.kind == EventKind::kGeneralRef) {
      text_len = saturating_add(text_len, 4);
    } else if (e.kind == EventKind::kEnd && (name == "table:table-cell" || name == "table:covered-table-cell")) {
      if (collecting) {
        // One byte joins two paragraphs: texts of 2 and 3 bytes give 2 + 3 + 1 = 6. The table may
        // have ended while the cell was open, and then nothing is priced.
        if (in_table()) price_cell(saturating_add(text_len, paragraphs > 0 ? paragraphs - 1 : 0), c_formula, c_columns, c_rows);
        collecting = false;
      }
    } else if (e.kind == EventKind::kEnd && name == "table:table") {
      if (in_table()) {
        price_table();
        state = State::kOutside;
      }
    }
    return true;
  });
  // Input that breaks off inside a table still has that table priced.
  if (in_table()) price_table();
  return saturating_add(total, peak);
}

}  // namespace vostrel::sheet
