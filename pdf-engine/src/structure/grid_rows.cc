/*
 * Turns the text rows of a ruled grid into tables in three steps that detect_grid_tables runs in
 * order. Cleaning comes first and edits cell text in place, because the next step cuts the row
 * list wherever a row has no text left. Each run of rows between such cuts becomes a table if
 * enough of its cells are filled. Last, tables standing close above one another with similar
 * column counts are joined, with the narrower one padded by empty cells.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf_engine/float_util.h"
#include "pdf_engine/span_grid.h"
#include "structure/cell_text.h"

namespace vostrel::pdf {
namespace {

// Tables further apart than this stay separate.
constexpr float kStackedGap = 20.0f;
// Column counts differing by more than this stay separate.
constexpr std::uint64_t kColumnCountSlack = 2;

bool single_char_in(const std::u32string& t, char32_t lo, char32_t hi) {
  return t.size() == 1 && t[0] >= lo && t[0] <= hi;
}

std::string utf8_of(const std::u32string& t) { return encode_chars(t); }

// The corners start inverted at infinity, so the first rectangle added sets all four.
struct Bounds {
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0;
  float x1 = -std::numeric_limits<float>::infinity(), y1 = x1;
  // A NaN bound leaves the running value as it was.
  void add(const Rect& r) {
    x0 = std::fmin(x0, r.x);
    y0 = std::fmin(y0, r.y);
    x1 = std::fmax(x1, r.x + r.width);
    y1 = std::fmax(y1, r.y + r.height);
  }
  std::optional<Rect> rect() const {
    // x0 is still infinite when nothing usable was added, and the caller then gets no box instead
    // of an infinite one.
    if (!std::isfinite(x0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }
};

// Tests the raw text, so a cell holding only spaces counts as text here, while clean_grid_rows
// trims before it judges.
bool has_text(const PdfTableRow& row) {
  return std::any_of(row.cells.begin(), row.cells.end(), [](const PdfTableCell& c) { return !c.text.empty(); });
}

}  // namespace

// Strips the prefix only when the remainder looks like a value: it starts with a digit or '$', or
// starts with a letter and contains '-', '/' or ','. "3 $40" gives "$40" and "2 A-7" gives "A-7",
// but "5 apples" gives nullopt. "12 40" also fails, as its second byte is not a space.
std::optional<std::string> strip_row_number_prefix(const std::string& text) {
  const std::string t = utf8_of(trimmed_chars(text));
  // Bytes, not characters: the prefix is one ASCII digit and a space.
  if (t.size() < 3 || t[0] < '1' || t[0] > '9' || t[1] != ' ') return std::nullopt;
  // t has no trailing white space, so trimming leaves only the leading.
  const std::string rest = utf8_of(trimmed_chars(std::string_view(t).substr(2)));
  if (rest.empty()) return std::nullopt;
  const char first = rest[0];
  if (first == '$' || (first >= '0' && first <= '9')) return rest;
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (letter && rest.find_first_of("-/,") != std::string::npos) return rest;
  return std::nullopt;
}

// Only cell text changes here; spans and boxes stay. A row emptied by the second or third pass is
// not removed, and so it ends a table in tables_from_grid_rows.
void clean_grid_rows(std::vector<PdfTableRow>& rows) {
  // Drops a row whose filled cells all hold one digit from 1 to 9, such as {"3", "", "7"}. A
  // wholly empty row stays, because `any` is still false, and a "0" keeps its row.
  std::erase_if(rows, [](const PdfTableRow& row) {
    bool any = false;
    for (const PdfTableCell& cell : row.cells) {
      const std::u32string t = trimmed_chars(cell.text);
      if (t.empty()) continue;
      if (!single_char_in(t, U'1', U'9')) return false;
      any = true;
    }
    return any;
  });
  for (PdfTableRow& row : rows) {
    bool marked = false;
    for (PdfTableCell& cell : row.cells) {
      if (auto stripped = strip_row_number_prefix(cell.text)) {
        cell.text = std::move(*stripped);
        marked = true;
      }
    }
    // Once one cell proves that the row carries row numbers, lone digits in its other cells are
    // cleared too: {"7", "4 $12"} becomes {"", "$12"}. This needs a second loop, since the proof
    // may come from a later cell.
    if (!marked) continue;
    for (PdfTableCell& cell : row.cells)
      if (single_char_in(trimmed_chars(cell.text), U'0', U'9')) cell.text.clear();
  }
  for (PdfTableRow& row : rows)
    for (PdfTableCell& cell : row.cells) {
      const std::u32string t = trimmed_chars(cell.text);
      if (!t.empty() && std::all_of(t.begin(), t.end(), [](char32_t c) { return c == U'_' || c == U'-'; }))
        cell.text.clear();
    }
}

// With two filled cells per row and min_cells of 4, the rows text, text, blank, text give one
// table of two rows; the last row has only 2 filled cells and is dropped.
std::vector<PdfTable> tables_from_grid_rows(const std::vector<PdfTableRow>& rows, std::uint64_t column_count,
                                            std::uint64_t min_cells) {
  std::vector<PdfTable> out;
  for (std::size_t r = 0; r < rows.size();) {
    if (!has_text(rows[r])) {
      ++r;
      continue;
    }
    std::size_t end = r;
    std::uint64_t filled = 0;
    Bounds bounds;
    for (; end < rows.size() && has_text(rows[end]); ++end)
      for (const PdfTableCell& cell : rows[end].cells) {
        filled += cell.text.empty() ? 0u : 1u;
        // An empty cell adds nothing to `filled`, but its box still widens the table.
        if (cell.bbox) bounds.add(*cell.bbox);
      }
    if (filled >= min_cells) {
      PdfTable t;
      t.rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(r), rows.begin() + static_cast<std::ptrdiff_t>(end));
      t.column_count = column_count;
      t.bbox = bounds.rect();
      out.push_back(std::move(t));
    }
    // `end` is past `r` here because rows[r] has text, so the loop always advances.
    r = end;
  }
  return out;
}

// Each table is compared only with the last one in `out`, which may itself be a merged table, so a
// whole stack can collapse into one.
std::vector<PdfTable> merge_adjacent_grid_tables(std::vector<PdfTable> tables) {
  if (tables.size() < 2) return tables;
  // A table without a box sorts as the lowest and is never merged.
  const auto low = [](const PdfTable& t) { return t.bbox ? t.bbox->y : -std::numeric_limits<float>::infinity(); };
  std::stable_sort(tables.begin(), tables.end(),
                   [&](const PdfTable& a, const PdfTable& b) { return compare_f32(low(b), low(a)) < 0; });
  std::vector<PdfTable> out;
  for (PdfTable& t : tables) {
    if (!out.empty()) {
      PdfTable& p = out.back();
      // The counts are unsigned, so the smaller is taken from the larger to avoid wrapping.
      const std::uint64_t diff =
          p.column_count > t.column_count ? p.column_count - t.column_count : t.column_count - p.column_count;
      if (diff <= kColumnCountSlack && p.bbox && t.bbox) {
        const Rect& pb = *p.bbox;
        const Rect& tb = *t.bbox;
        // Measures between facing edges whichever table is higher. With p at y 300 and t at y 185,
        // both 100 high, a is 215 and b is 15, so the gap is 15 and they merge.
        const float a = std::fabs(tb.y - (pb.y + pb.height)), b = std::fabs(pb.y - (tb.y + tb.height));
        const float gap = std::isnan(std::min(a, b)) ? a : std::min(a, b);
        if (gap <= kStackedGap) {
          const std::uint64_t n = std::max(p.column_count, t.column_count);
          const auto pad = [](PdfTable& table, std::uint64_t count) {
            for (PdfTableRow& row : table.rows)
              for (std::uint64_t k = 0; k < count; ++k) {
                PdfTableCell filler;
                filler.is_header = row.is_header;
                row.cells.push_back(std::move(filler));
              }
          };
          // Both tables must reach n columns before their rows are mixed. Fillers go on the right
          // and have no box: at 3 and 5 columns, each row of the first gets two.
          pad(p, n - p.column_count);
          pad(t, n - t.column_count);
          for (PdfTableRow& row : t.rows) p.rows.push_back(std::move(row));
          p.column_count = n;
          // pb refers to the box inside p, so the union is built in full before p.bbox is
          // overwritten.
          Bounds u;
          u.add(pb);
          u.add(tb);
          p.bbox = u.rect();
          p.has_header = p.has_header || t.has_header;
          continue;
        }
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vostrel::pdf
