/*
 * Decides from cell fill and cell text whether a detected table is real tabular data or running
 * text caught in a grid, and joins tables stacked on a page. The checks share no state and don't
 * call one another, so their order is free, but their answers point different ways: for some true
 * means a usable table, for others it means prose, bullets or a long CJK run. Most thresholds are
 * shares of rows or of non-empty cells, and where text is trimmed first, a cell that trims to
 * nothing counts as empty.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "pdf_engine/utf8_chars.h"
#include "structure/cell_text.h"
#include "pdf_engine/float_util.h"
#include "pdf_engine/span_grid.h"

namespace vostrel::pdf {
namespace {

// Column counts for which the side-by-side test runs.
constexpr std::size_t kSplitMinColumns = 4;
constexpr std::size_t kSplitMaxColumns = 128;

std::u32string trimmed(std::string_view text) { return trimmed_chars(text); }

// `whole` must not be zero, since 0/0 gives NaN and fails every comparison; callers here rule that
// out with an earlier size check.
float share(std::size_t part, std::size_t whole) { return static_cast<float>(part) / static_cast<float>(whole); }

}  // namespace

// Narrow tables need two filled cells in at least half of their rows. From eight columns up, rows
// must also be dense, so that a few stray words spread over many columns don't pass.
bool is_real_grid(const PdfTable& table) {
  const std::uint64_t c = table.column_count;
  const std::size_t r = table.rows.size();
  if (c < 2 || r < 2) return false;
  std::vector<std::size_t> filled;
  for (const PdfTableRow& row : table.rows) {
    std::size_t n = 0;
    for (const PdfTableCell& cell : row.cells) n += trimmed(cell.text).empty() ? 0u : 1u;
    filled.push_back(n);
  }
  const std::size_t multi = static_cast<std::size_t>(std::count_if(filled.begin(), filled.end(), [](std::size_t n) { return n >= 2; }));
  const float r1 = share(multi, r);
  if (c < 8) return r1 >= 0.5f;
  // With 8 columns, 0.6 * 8 = 4.8 floors to 4, so a row with four filled cells is dense.
  const std::uint64_t m = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(0.6f * static_cast<float>(c))), 2);
  const std::size_t dense = static_cast<std::size_t>(std::count_if(filled.begin(), filled.end(), [&](std::size_t n) { return n >= m; }));
  const float r2 = share(dense, r);
  // Two rows are too few for shares to mean much, so they go to the count below, which asks for at
  // least three dense rows.
  if (r != 2 && r1 >= 0.7f && r2 >= 0.7f) return true;
  // A count of rows against half the column count, as the rule was tuned.
  return dense >= std::max<std::uint64_t>(c / 2, 3) && r2 >= 0.4f;
}

// True means the cells read like fragments of sentences or dot leaders. All limits are strict: of
// 20 filled cells, 5 starting in a-z (0.25) are still accepted, 6 are not.
bool is_text_like_table(const std::vector<PdfTableRow>& rows) {
  if (rows.empty()) return false;
  std::size_t n = 0, punct = 0, lower = 0, dots = 0;
  for (const PdfTableRow& row : rows) {
    for (const PdfTableCell& cell : row.cells) {
      const std::u32string t = trimmed(cell.text);
      if (t.empty()) continue;
      ++n;
      if (t.back() == U';' || t.back() == U',') ++punct;
      if (t.front() >= U'a' && t.front() <= U'z') ++lower;
      if (std::all_of(t.begin(), t.end(), [](char32_t ch) { return ch == U'.' || ch == U' '; })) ++dots;
    }
  }
  // Below ten filled cells, one or two odd ones would swing the shares, so no verdict is given
  // against the table.
  if (n < 10) return false;
  if (share(lower, n) > 0.25f || share(punct, n) > 0.12f) return true;
  return share(dots, n) > 0.1f;
}

// Finds the most common number of filled cells per row, requires enough rows to have it, then
// rejects grids whose columns fall into separate groups. Rows may hold fewer cells than there are
// columns; the missing ones count as unfilled.
bool validate_span_grid(const SpanGrid& grid, std::uint64_t min_filled_cells, float min_row_share) {
  const std::size_t rows = grid.cells.size();
  if (rows == 0) return false;
  const std::size_t c = grid.columns.size();
  std::vector<std::size_t> filled(rows, 0);
  std::uint64_t total = 0;
  std::map<std::size_t, std::size_t> rows_with;
  for (std::size_t r = 0; r < rows; ++r) {
    const auto& cells = grid.cells[r];
    for (std::size_t k = 0; k < c && k < cells.size(); ++k) filled[r] += cells[k].empty() ? 0u : 1u;
    total += filled[r];
    ++rows_with[filled[r]];
  }
  if (total < min_filled_cells) return false;
  // The later row wins a tie.
  std::size_t modal = filled[0], modal_rows = rows_with[filled[0]];
  for (std::size_t r = 1; r < rows; ++r) {
    if (rows_with[filled[r]] >= modal_rows) {
      modal = filled[r];
      modal_rows = rows_with[filled[r]];
    }
  }
  if (modal == 0 || share(modal_rows, rows) < min_row_share) return false;
  if (c < kSplitMinColumns || c > kSplitMaxColumns || modal <= 1) return true;

  // Two groups of columns that are never filled in the same row, each used
  // by enough rows, are two tables side by side.
  std::vector<std::vector<std::size_t>> sets;
  // Only rows with the modal fill vote on the split, so a title or partly filled row can't tie two
  // groups together.
  for (std::size_t r = 0; r < rows; ++r) {
    if (filled[r] != modal) continue;
    std::vector<std::size_t> set;
    for (std::size_t k = 0; k < c && k < grid.cells[r].size(); ++k)
      if (!grid.cells[r][k].empty()) set.push_back(k);
    sets.push_back(std::move(set));
  }
  if (sets.size() <= 3) return true;
  // A fifth of the voting rows, rounded up, and at least two: 11 rows give ceil(2.2) = 3.
  const std::size_t threshold =
      std::max<std::size_t>(static_cast<std::size_t>(std::ceil(0.2 * static_cast<double>(sets.size()))), 2);
  std::vector<std::size_t> parent(c);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Union-find lookup that shortens the path as it walks; columns with the same root belong to one
  // group.
  auto find = [&](std::size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  std::vector<char> used(c, 0);
  // Joins all columns filled in one row. Five rows filling {0,1} and five filling {2,3} leave two
  // groups, each over the threshold of 2, so the grid is refused; a single voting row filling
  // {1,2} would join them and the grid would pass.
  for (const auto& set : sets)
    for (std::size_t k : set) {
      used[k] = 1;
      parent[find(k)] = find(set[0]);
    }
  std::map<std::size_t, std::size_t> size_of;
  for (std::size_t k = 0; k < c; ++k)
    if (used[k]) ++size_of[find(k)];
  std::size_t reaching = 0;
  for (const auto& [root, size] : size_of) {
    if (size < 2) continue;
    const std::size_t holding = static_cast<std::size_t>(std::count_if(sets.begin(), sets.end(), [&](const auto& set) {
      return std::any_of(set.begin(), set.end(), [&](std::size_t k) { return find(k) == root; });
    }));
    if (holding >= threshold) ++reaching;
  }
  return reaching < 2;
}

// Up to 60% empty cells are accepted: 18 of 30 pass, 19 don't. The total is rows times columns, so
// cells a short row lacks enlarge it without counting as empty.
bool has_acceptable_fill(const PdfTable& table) {
  if (table.rows.empty() || table.column_count == 0) return false;
  std::size_t empty = 0;
  for (const PdfTableRow& row : table.rows)
    for (const PdfTableCell& cell : row.cells) empty += trimmed(cell.text).empty() ? 1u : 0u;
  const std::uint64_t cells = std::max<std::uint64_t>(table.rows.size() * table.column_count, 1);
  if (static_cast<float>(empty) / static_cast<float>(cells) > 0.6f) return false;
  // In a two-column table the first column is taken as the key: one row with a value but no key is
  // enough to refuse it.
  if (table.column_count == 2) {
    for (const PdfTableRow& row : table.rows)
      if (row.cells.size() == 2 && trimmed(row.cells[0].text).empty() && !trimmed(row.cells[1].text).empty())
        return false;
  }
  return true;
}

// Tests only tables of five or more columns, where words of a paragraph easily fall into separate
// cells. Mostly numeric tables pass before word counts matter, because a number is also a single
// word.
bool is_plausible_text_table(const PdfTable& table) {
  if (table.column_count < 5 || table.rows.empty()) return true;
  std::vector<std::u32string> texts;
  for (const PdfTableRow& row : table.rows)
    for (const PdfTableCell& cell : row.cells) {
      std::u32string t = trimmed(cell.text);
      if (!t.empty()) texts.push_back(std::move(t));
    }
  if (texts.empty()) return true;
  // At least one ASCII digit is required, so "1,234.50" is numeric and a lone "-" is not; an inner
  // space or a letter also disqualifies.
  const auto numeric = [](const std::u32string& t) {
    bool digit = false;
    for (char32_t ch : t) {
      if (ch >= U'0' && ch <= U'9') {
        digit = true;
        continue;
      }
      switch (ch) {
        case U'$': case U'%': case U'+': case U',': case U'-': case U'.': case 0x00A3: case 0x2212: case 0x20AC:
          continue;
        default:
          return false;
      }
    }
    return digit;
  };
  const std::size_t numbers = static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), numeric));
  if (2 * numbers >= texts.size()) return true;
  // Counts cells of one word, numbers included. With 20 texts, 9 numbers and 6 single words make
  // 15, or 0.75, which is over the limit.
  const std::size_t short_texts = static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](const std::u32string& t) {
    std::size_t words = 0;
    bool in_word = false;
    for (char32_t ch : t) {
      const bool space = u_isUWhiteSpace(static_cast<UChar32>(ch));
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    return words < 2;
  }));
  return share(short_texts, texts.size()) <= 0.7f;
}

// One row showing any of the signs below settles it. Cells are joined with spaces first, so a
// sentence break is found even when it falls between two cells.
bool looks_like_prose(const std::vector<PdfTableRow>& rows) {
  const auto alnum = [](char32_t ch) {
    return u_isUAlphabetic(static_cast<UChar32>(ch)) ||
           u_getIntPropertyValue(static_cast<UChar32>(ch), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  };
  for (const PdfTableRow& row : rows) {
    std::u32string line;
    std::size_t filled = 0, lower_start = 0;
    for (const PdfTableCell& cell : row.cells) {
      const std::u32string t = trimmed(cell.text);
      if (t.empty()) continue;
      if (!line.empty()) line += U' ';
      line += t;
      ++filled;
      if (u_isULowercase(static_cast<UChar32>(t.front()))) ++lower_start;
    }
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t ch = line[i];
      // Matches "done. Then" but not "U.S. Army", since the character before the mark must be a
      // lowercase letter or digit and the next word must start with a capital and a lowercase
      // letter.
      if (i >= 1 && (ch == U'.' || ch == U'!' || ch == U'?')) {
        const char32_t before = line[i - 1];
        const bool word_end = (before >= U'0' && before <= U'9') || (before >= U'a' && before <= U'z');
        if (word_end && i + 3 < n && line[i + 1] == U' ' && line[i + 2] >= U'A' && line[i + 2] <= U'Z' &&
            line[i + 3] >= U'a' && line[i + 3] <= U'z')
          return true;
      }
      // Danda marks end sentences in scripts without capitals, so letters or digits before and a
      // letter after serve as evidence, with or without spaces.
      if (ch == 0x0964 || ch == 0x0965) {
        std::size_t b = i, a = i + 1;
        while (b > 0 && line[b - 1] == U' ') --b;
        while (a < n && line[a] == U' ') ++a;
        if (b > 0 && a < n && alnum(line[b - 1]) && u_isUAlphabetic(static_cast<UChar32>(line[a]))) return true;
      }
    }
    if (filled >= 2 && share(lower_start, filled) > 0.5f) return true;
    // Catches text set one letter per line: of three non-blank lines, two with a single character
    // are enough.
    for (const PdfTableCell& cell : row.cells) {
      std::size_t lines = 0, single = 0;
      std::string_view rest = cell.text;
      while (true) {
        const std::size_t lf = rest.find('\n');
        const std::u32string piece = trimmed(rest.substr(0, lf));
        if (!piece.empty()) {
          ++lines;
          single += piece.size() == 1 ? 1u : 0u;
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
      }
      if (lines > 2 && share(single, lines) > 0.5f) return true;
    }
  }
  return false;
}

bool has_bullet_cells(const std::vector<PdfTableRow>& rows) {
  for (const PdfTableRow& row : rows)
    for (const PdfTableCell& cell : row.cells) {
      const std::u32string t = trimmed(cell.text);
      if (t.empty()) continue;
      // An asterisk counts only when alone in its cell, as "* note" may be a footnote.
      if (t == U"*") return true;
      switch (t.front()) {
        case 0x2022: case 0x2023: case 0x2024: case 0x2043: case 0x00B7: case 0x2219: case 0x25AA:
        case 0x25B6: case 0x25BA: case 0x25CB: case 0x25CF: case 0x25E6: case 0x27A2: case 0x27A4:
          return true;
        default:
          break;
      }
    }
  return false;
}

bool has_long_cjk_run(const std::vector<PdfTableRow>& rows) {
  // A wider CJK range than the cell-text joining rule: kana halves and
  // compatibility ideographs count here too.
  const auto cjk = [](char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0xAC00 && c <= 0xD7AF);
  };
  constexpr std::size_t kLongRun = 12;
  for (const PdfTableRow& row : rows)
    for (const PdfTableCell& cell : row.cells) {
      std::size_t run = 0;
      bool found = false;
      // Whitespace neither extends nor breaks a run, so wrapped lines still add up to 12; other
      // characters outside the ranges, such as an ideographic comma, restart it. Each cell starts
      // from zero.
      for_each_char(cell.text, [&](char32_t c) {
        if (cjk(c)) {
          if (run + 1 >= kLongRun) found = true;
          ++run;
        } else if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
          run = 0;
        }
      });
      if (found) return true;
    }
  return false;
}

// Works from the top of the page down, comparing each table only with the last one kept, whose box
// grows with each merge, so a chain of pieces ends up as one table. Tables without a box sort last
// and are never merged.
std::vector<PdfTable> merge_stacked_tables(std::vector<PdfTable> tables, float gap_tolerance) {
  if (tables.size() < 2) return tables;
  const auto top = [](const PdfTable& t) {
    return t.bbox ? t.bbox->y + t.bbox->height : -std::numeric_limits<float>::infinity();
  };
  std::stable_sort(tables.begin(), tables.end(),
                   [&](const PdfTable& a, const PdfTable& b) { return compare_f32(top(b), top(a)) < 0; });
  std::vector<PdfTable> out;
  for (PdfTable& t : tables) {
    if (!out.empty()) {
      PdfTable& p = out.back();
      if (p.bbox && t.bbox && p.column_count != 0 && p.column_count == t.column_count) {
        const Rect& pb = *p.bbox;
        const Rect& tb = *t.bbox;
        // Negative when the boxes overlap, which is allowed up to half the lower height: heights
        // 100 and 40 may overlap by 20.
        const float gap = pb.y - (tb.y + tb.height);
        if (std::fabs(pb.x - tb.x) <= 2.0f && std::fabs(pb.width - tb.width) <= 2.0f && gap <= gap_tolerance &&
            -gap <= 0.5f * std::min(pb.height, tb.height)) {
          // All four edges are computed before the assignment below, because `pb` refers to the
          // very box being replaced.
          const float x0 = std::fmin(pb.x, tb.x), y0 = std::fmin(pb.y, tb.y);
          const float x1 = std::fmax(pb.x + pb.width, tb.x + tb.width), y1 = std::fmax(pb.y + pb.height, tb.y + tb.height);
          p.bbox = Rect{x0, y0, x1 - x0, y1 - y0};
          for (PdfTableRow& row : t.rows) p.rows.push_back(std::move(row));
          continue;
        }
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vostrel::pdf
