/*
 * Finds the blocks that form a table of contents and returns their ids. Each examined block is
 * reduced to three facts: its number of non-empty lines, how many end like an entry with a page
 * number, and whether a contents title stands near its top. detect_toc_blocks walks the units in
 * order and decides from these facts, the block's position and whether a title-only block came
 * just before. Only the first three units and the leading share of all blocks are examined.
 */
#include "targets/toc.h"

#include <array>
#include <string>

#include "targets/text_lines.h"
#include "targets/unicode.h"
#include "util/utf8.h"

namespace vostrel::targets {
namespace {

// The share of a document's first blocks searched for a table of contents, in percent.
constexpr uint64_t kTocWindowPercent = 15;
// Longer numbers are not page numbers.
constexpr size_t kMaxPageDigits = 4;

bool is_leader(char32_t c) {
  return c == ' ' || c == '\t' || c == '.' || c == '-' || c == '_' || c == 0xB7 || c == 0x2025 ||
         c == 0x2026;
}

// Non-empty trimmed lines of a block: its text, or every cell text of a table.
template <class Fn>
void for_each_block_line(const Block& b, Fn&& fn) {
  const auto lines_of = [&](std::string_view text) {
    LineCursor lines(text);
    std::string_view line;
    while (lines.next(line)) {
      const std::string_view t = utf8::trim(line);
      if (!t.empty()) fn(t);
    }
  };
  // Cell lines count separately, so a row "Intro | 12" gives two lines and one entry. A table with
  // a title and five such rows has 5 entries in 11 lines, which passes the 30 percent rule but
  // would fail the 60 percent one.
  if (b.kind == "table") {
    for (const auto& row : b.rows)
      for (const BlockCell& cell : row) lines_of(cell.text);
  } else {
    lines_of(b.text);
  }
}

struct LineStats {
  uint64_t lines = 0;
  uint64_t entries = 0;
  bool title = false;
};

LineStats stats_of(const Block& b) {
  LineStats s;
  for_each_block_line(b, [&](std::string_view line) {
    // Only the first two lines can be the title, so the word "contents" deeper in a block has no
    // effect.
    if (s.lines < 2 && !s.title) s.title = is_toc_title_line(line);
    ++s.lines;
    s.entries += is_toc_entry_line(line) ? 1 : 0;
  });
  return s;
}

}  // namespace

// White space is dropped and case folded before an exact comparison, so "Table of Contents" and "목
// 차" match while "Contents of the box" does not.
bool is_toc_title_line(std::string_view line) {
  std::string squeezed;
  for (size_t pos = 0; pos < line.size();) {
    const size_t start = pos;
    const char32_t c = utf8::decode_at(line, pos);
    if (!utf8::is_unicode_whitespace(c)) squeezed.append(line.substr(start, pos - start));
    // No title is longer than this; skip lower-casing long lines.
    if (squeezed.size() > 64) return false;
  }
  const std::string lower = to_lower_full(squeezed);
  static constexpr std::array<std::string_view, 6> kTitles = {
      "목차", "차례", "목차]", "[목차]", "contents", "tableofcontents"};
  for (std::string_view t : kTitles)
    if (lower == t) return true;
  return false;
}

bool is_toc_entry_line(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
         line[line.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > kMaxPageDigits) return false;
  const std::string_view before = line.substr(0, line.size() - digits);
  if (utf8::is_blank(before)) return true;
  size_t end = before.size();
  size_t spaces = 0, marks = 0;
  bool tab = false;
  // Walks back from the page number one character at a time, stepping over UTF-8 continuation
  // bytes because some leaders, such as U+2026, take several bytes.
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80) --start;
    size_t p = start;
    const char32_t c = utf8::decode_at(before, p);
    if (!is_leader(c)) break;
    if (c == '\t') {
      tab = true;
    } else if (c == ' ') {
      ++spaces;
    } else {
      ++marks;
    }
    end = start;
  }
  if (spaces == 0 && marks == 0 && !tab) return false;
  // A single blank or mark is ordinary prose: "Chapter 3" and "2019-2024" fail, while "Intro .....
  // 12" passes with five marks and two blanks.
  return tab || spaces >= 2 || marks >= 2;
}

BlockIdSet detect_toc_blocks(const Document& document) {
  BlockIdSet out;
  uint64_t total = 0;
  for (const Unit& u : document.units) total += u.blocks.size();
  // Rounded up, so a document with any block has a window of at least one: 10 blocks give (150 +
  // 99) / 100 = 2.
  const uint64_t window = (kTocWindowPercent * total + 99) / 100;
  const bool many_units = document.units.size() >= 4;

  uint64_t number = 0;
  for (size_t ui = 0; ui < document.units.size(); ++ui) {
    const Unit& unit = document.units[ui];
    const bool early_unit = ui < 3;
    if (!early_unit && number >= window) break;  // nothing later can be examined
    bool continues = false;
    for (const Block& b : unit.blocks) {
      const uint64_t n = number++;
      if (!early_unit && n >= window) {
        continues = false;
        continue;
      }
      // Governs only the rule for untitled blocks below. With four or more units the first three
      // count as in the window throughout; shorter documents get the plain window, so lists late
      // in them are not taken.
      const bool in_window = n < window || (early_unit && many_units);
      const LineStats s = stats_of(b);
      const bool table = b.kind == "table";
      if (s.lines == 0) continue;
      // A title lowers the bar to 30 percent, and the title line itself counts among the lines: 10
      // lines need 3 entries.
      if (s.title && s.lines >= 3 && 100 * s.entries >= 30 * s.lines) {
        out.insert(b.id);
        continues = false;
        continue;
      }
      if (!(s.title && s.lines >= 3)) {
        if (!table && in_window && s.lines >= 3 && s.entries >= 3) {
          // Without a title the entries must dominate: 5 lines need 3 entries, 10 need 6.
          if (100 * s.entries >= 60 * s.lines) {
            out.insert(b.id);
            continues = false;
            continue;
          }
        } else if (s.lines == 1 && s.title) {
          out.insert(b.id);
          // The title stands alone, so the entries are expected in the blocks after it.
          continues = true;
          continue;
        }
      }
      // Following blocks of the same unit join while every line is an entry. The first other block
      // or table ends the run; a block without text was skipped above and does not.
      if (continues && !table && s.entries == s.lines) {
        out.insert(b.id);
      } else {
        continues = false;
      }
    }
  }
  return out;
}

}  // namespace vostrel::targets
