#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_engine/byte_text.h"
#include "pdf_engine/table_records.h"

namespace vostrel::pdf {
namespace {

std::size_t chars_in(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Whether the text, without currency, sign, grouping and bracket characters,
// reads as a decimal floating-point number.
bool reads_as_number(std::string_view trimmed) {
  std::string kept;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto step = text::utf8_step(trimmed, i);
    const bool drop = step.cp == ' ' || step.cp == '$' || step.cp == '%' || step.cp == '(' || step.cp == ')' ||
                      step.cp == '+' || step.cp == ',' || step.cp == '-' || step.cp == 0xA3 || step.cp == 0x20AC;
    if (!drop) kept.append(trimmed.substr(i, step.len));
    i += step.len;
  }
  if (kept.empty()) return false;
  // Decimal only: digits with at most one point, an optional exponent.
  std::size_t i = 0, digits = 0;
  while (i < kept.size() && text::is_ascii_digit(static_cast<unsigned char>(kept[i]))) ++i, ++digits;
  if (i < kept.size() && kept[i] == '.') {
    ++i;
    while (i < kept.size() && text::is_ascii_digit(static_cast<unsigned char>(kept[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < kept.size() && (kept[i] == 'e' || kept[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < kept.size() && (kept[j] == '+' || kept[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < kept.size() && text::is_ascii_digit(static_cast<unsigned char>(kept[j]))) ++j, ++exp_digits;
    if (exp_digits == 0) return false;
    i = j;
  }
  return i == kept.size();
}

void pad_to(std::string& out, std::string_view text, std::size_t width, bool right) {
  const std::size_t n = chars_in(text);
  const std::size_t fill = n < width ? width - n : 0;
  if (right) out.append(fill, ' ');
  out += text;
  if (!right) out.append(fill, ' ');
}

// The cell's lines, each trimmed; one (maybe empty) at least.
std::vector<std::string_view> cell_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text::trim_unicode_ws(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Spans whose centres lie this close stand on one text line of a cell, as
// the cell text was built.
constexpr float kCellLineTolerance = 2.0f;

// The centre heights of the cell's text lines, top first, read from its
// spans the way its text was joined; none when they do not match its lines.
std::optional<std::vector<float>> line_centres(const PdfTableCell& cell, std::size_t lines) {
  std::vector<float> ys;
  for (const TextSpan& s : cell.spans) {
    const float c = s.bbox.y + 0.5f * s.bbox.height;
    if (!std::isfinite(c)) return std::nullopt;
    ys.push_back(c);
  }
  std::sort(ys.begin(), ys.end(), std::greater<>());
  std::vector<float> out;
  for (const float y : ys)
    if (out.empty() || std::fabs(y - out.back()) > kCellLineTolerance) out.push_back(y);
  if (out.size() != lines) return std::nullopt;
  return out;
}

// For each cell of a row, the text line of the row its first line goes on:
// a row whose tallest cell tells where its lines stand puts every cell that
// tells where its own stand beside the nearest of them, as the page sets a
// centred or bottom-aligned cell; otherwise each cell starts at the top.
std::vector<std::size_t> first_lines(const PdfTableRow& row, const std::vector<std::vector<std::string_view>>& lines) {
  std::vector<std::size_t> first(row.cells.size(), 0);
  std::size_t tallest = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i].size() > lines[tallest].size()) tallest = i;
  if (lines.empty() || lines[tallest].size() < 2) return first;
  const std::optional<std::vector<float>> slots = line_centres(row.cells[tallest], lines[tallest].size());
  if (!slots) return first;
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    if (i == tallest || lines[i].size() >= slots->size()) continue;
    const std::optional<std::vector<float>> own = line_centres(row.cells[i], lines[i].size());
    if (!own) continue;
    std::size_t best = 0;
    for (std::size_t k = 1; k < slots->size(); ++k)
      if (std::fabs((*slots)[k] - own->front()) < std::fabs((*slots)[best] - own->front())) best = k;
    first[i] = std::min(best, slots->size() - lines[i].size());
  }
  return first;
}

}  // namespace

void render_table_text(std::string& out, const PdfTable& table) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out.push_back('\n');
  const std::size_t columns = table.column_count;
  if (columns == 0 || table.rows.empty()) return;
  // Widths are counted per cell, never from the column count alone, so a
  // huge declared count costs only what the cells hold.
  std::vector<std::size_t> width;
  std::vector<bool> has_text, numeric_seen, numeric_ok;
  const auto grow = [&](std::size_t c) {
    if (c >= width.size()) {
      width.resize(c + 1, 2);
      has_text.resize(c + 1, false);
      numeric_seen.resize(c + 1, false);
      numeric_ok.resize(c + 1, true);
    }
  };
  for (const PdfTableRow& row : table.rows) {
    std::size_t p = 0;
    for (const PdfTableCell& cell : row.cells) {
      if (p >= columns) break;
      const std::string_view t = text::trim_unicode_ws(cell.text);
      if (cell.colspan <= 1) {
        grow(p);
        for (const std::string_view l : cell_lines(t)) {
          width[p] = std::max(width[p], chars_in(l));
          if (l.empty()) continue;
          has_text[p] = true;
          numeric_seen[p] = true;
          numeric_ok[p] = numeric_ok[p] && reads_as_number(l);
        }
      } else if (!t.empty()) {
        grow(p);
        has_text[p] = true;
      }
      p += std::max<std::uint32_t>(cell.colspan, 1);
    }
  }
  std::size_t kept = has_text.size();
  while (kept > 0 && !has_text[kept - 1]) --kept;
  if (kept == 0) return;
  // A cell of several lines sets them one under another in its column, so
  // the row takes as many text lines as its tallest cell; the other cells
  // stand beside the line they stand beside on the page.
  std::vector<std::vector<std::string_view>> lines;
  for (const PdfTableRow& row : table.rows) {
    lines.clear();
    std::size_t height = 1;
    for (const PdfTableCell& cell : row.cells) {
      lines.push_back(cell_lines(text::trim_unicode_ws(cell.text)));
      height = std::max(height, lines.back().size());
    }
    const std::vector<std::size_t> at = first_lines(row, lines);
    for (std::size_t k = 0; k < height; ++k) {
      std::string line;
      std::size_t p = 0;
      bool first = true;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const std::string_view t =
            k >= at[i] && k - at[i] < lines[i].size() ? lines[i][k - at[i]] : std::string_view();
        const std::size_t span = std::max<std::uint32_t>(row.cells[i].colspan, 1);
        if (!first) line += "  ";
        first = false;
        if (p >= kept) {
          line += t;
        } else if (span == 1) {
          pad_to(line, t, width[p], numeric_seen[p] && numeric_ok[p]);
        } else {
          std::size_t w = 0;
          const std::size_t end = std::min(kept, p + span);
          for (std::size_t c = p; c < end; ++c) w += c < width.size() ? width[c] : 2;
          w += 2 * (end - p - 1);
          pad_to(line, t, w, false);
        }
        p += span;
      }
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
      out += line;
      out.push_back('\n');
    }
  }
}

}  // namespace vostrel::pdf
