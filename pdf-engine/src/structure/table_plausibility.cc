#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "page/utf8_chars.h"
#include "pdf_engine/span_grid.h"

namespace vostrel::pdf {
namespace {

// Column counts for which the side-by-side test runs.
constexpr std::size_t kSplitMinColumns = 4;
constexpr std::size_t kSplitMaxColumns = 128;

std::u32string trimmed(std::string_view text) {
  std::u32string c = decode_chars(text);
  std::size_t b = 0, e = c.size();
  while (b < e && u_isUWhiteSpace(static_cast<UChar32>(c[b]))) ++b;
  while (e > b && u_isUWhiteSpace(static_cast<UChar32>(c[e - 1]))) --e;
  return c.substr(b, e - b);
}

float share(std::size_t part, std::size_t whole) { return static_cast<float>(part) / static_cast<float>(whole); }

}  // namespace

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
  const std::uint64_t m = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(0.6f * static_cast<float>(c))), 2);
  const std::size_t dense = static_cast<std::size_t>(std::count_if(filled.begin(), filled.end(), [&](std::size_t n) { return n >= m; }));
  const float r2 = share(dense, r);
  if (r != 2 && r1 >= 0.7f && r2 >= 0.7f) return true;
  // A count of rows against half the column count, as the rule was tuned.
  return dense >= std::max<std::uint64_t>(c / 2, 3) && r2 >= 0.4f;
}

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
  if (n < 10) return false;
  if (share(lower, n) > 0.25f || share(punct, n) > 0.12f) return true;
  return share(dots, n) > 0.1f;
}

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
  for (std::size_t r = 0; r < rows; ++r) {
    if (filled[r] != modal) continue;
    std::vector<std::size_t> set;
    for (std::size_t k = 0; k < c && k < grid.cells[r].size(); ++k)
      if (!grid.cells[r][k].empty()) set.push_back(k);
    sets.push_back(std::move(set));
  }
  if (sets.size() <= 3) return true;
  const std::size_t threshold =
      std::max<std::size_t>(static_cast<std::size_t>(std::ceil(0.2 * static_cast<double>(sets.size()))), 2);
  std::vector<std::size_t> parent(c);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  std::vector<char> used(c, 0);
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

}  // namespace vostrel::pdf
