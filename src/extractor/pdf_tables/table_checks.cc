/*
 * Repairs word spaces in table cells and then decides which tables to keep, both by comparing
 * cells with the page characters whose centres fall inside their boxes. The repair takes each
 * row's band of page text, tests the words first, and fetches the page characters only once a cell
 * could gain a space; a space goes in only where words and characters agree. Verification walks
 * the tables in order, so a kept table shuts out later ones that overlap it. Page text is borrowed
 * by pointer and never changed.
 */
#include "extractor/pdf_tables/table_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "extractor/structured_pdf/text_values.h"
#include "util/utf8.h"

namespace vostrel::extractor::pdf_tables {
namespace {

namespace pdf = vostrel::pdf;
using structured_pdf::compact_text;

// Lower edges are inside and upper edges outside, so a centre on the edge shared by two cells
// belongs to one of them: with x 10 and width 20, a centre at 10 is in and one at 30 is out. A NaN
// centre is in no box.
bool centre_inside(const pdf::Rect& box, const pdf::Rect& c) {
  const float cx = c.x + c.width / 2;
  const float cy = c.y + c.height / 2;
  return cx >= box.x && cx < box.x + box.width && cy >= box.y && cy < box.y + box.height;
}

// Touching boxes do not overlap.
bool overlaps(const pdf::Rect& a, const pdf::Rect& b) {
  return a.x + a.width > b.x && b.x + b.width > a.x && a.y + a.height > b.y && b.y + b.height > a.y;
}

bool overlaps_any(const pdf::Rect& box, const std::vector<pdf::PdfTable>& tables) {
  return std::any_of(tables.begin(), tables.end(),
                     [&](const pdf::PdfTable& t) { return t.bbox && overlaps(box, *t.bbox); });
}

// The page's text as seen by the spacing repair, by pointer: lines of
// words of characters, and the character stream.
using WordChars = std::vector<const pdf::TextChar*>;
using LineWords = std::vector<WordChars>;
// Holds pointers into the caller's lines and characters, which must outlive the view and stay
// unmoved.
struct TextView {
  std::vector<LineWords> lines;
  std::vector<const pdf::TextChar*> chars;
};

// The whole page, or the part whose character centres pass `keep`;
// words and lines left empty are dropped (the views below skip them too).
// `reads(i)` may pass over line i when none of its characters passes `keep`.
template <class Keep, class Reads>
TextView text_view(const std::vector<pdf::TextLine>& lines, const std::vector<pdf::TextChar>& chars, Keep keep,
                   Reads reads) {
  TextView v;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!reads(i)) continue;
    const pdf::TextLine& line = lines[i];
    LineWords words;
    for (const pdf::TextBlock& word : line.words) {
      WordChars kept;
      for (const pdf::TextChar& c : word.chars) {
        if (keep(c)) kept.push_back(&c);
      }
      if (!kept.empty()) words.push_back(std::move(kept));
    }
    if (!words.empty()) v.lines.push_back(std::move(words));
  }
  for (const pdf::TextChar& c : chars) {
    if (keep(c)) v.chars.push_back(&c);
  }
  return v;
}

template <class Keep>
TextView text_view(const std::vector<pdf::TextLine>& lines, const std::vector<pdf::TextChar>& chars, Keep keep) {
  return text_view(lines, chars, keep, [](std::size_t) { return true; });
}

float centre_y(const pdf::TextChar& c) { return c.bbox.y + c.bbox.height / 2; }

// The lowest and highest character centre of each line (NaN centres left
// out): a row's band needs only the lines that reach into it, which keeps
// the repair linear in the page's text rather than rows times text.
std::vector<std::array<float, 2>> line_centre_ranges(const std::vector<pdf::TextLine>& lines) {
  std::vector<std::array<float, 2>> out;
  out.reserve(lines.size());
  for (const pdf::TextLine& line : lines) {
    // A line with no usable centre keeps +infinity and -infinity, which no row's band can reach.
    // The running value must stay the first argument of min and max, or a NaN would replace it.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    for (const pdf::TextBlock& word : line.words) {
      for (const pdf::TextChar& c : word.chars) {
        const float cy = centre_y(c);
        lo = std::min(lo, cy);  // a NaN never wins
        hi = std::max(hi, cy);
      }
    }
    out.push_back({lo, hi});
  }
  return out;
}

// The page's words cut to `box`, one line of text per page line.
std::string word_view(const pdf::Rect& box, const std::vector<LineWords>& lines) {
  std::string out;
  for (const LineWords& line : lines) {
    std::string line_text;
    for (const WordChars& word : line) {
      std::string kept;
      for (const pdf::TextChar* c : word) {
        if (centre_inside(box, c->bbox)) utf8::append(kept, c->character);
      }
      // A word with nothing visible in the box is passed over, so it cannot leave a doubled
      // separator. Lines are parted by a newline, which space_positions does not report, so a line
      // break never asks for a space.
      if (utf8::is_blank(kept)) continue;
      if (!line_text.empty()) line_text += ' ';
      line_text += kept;
    }
    if (line_text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line_text;
  }
  return out;
}

std::string char_view(const pdf::Rect& box, const std::vector<const pdf::TextChar*>& chars) {
  std::string out;
  for (const pdf::TextChar* c : chars) {
    // No separators are added here, unlike in word_view: a space appears only if the character
    // stream has one centred in the box.
    if (centre_inside(box, c->bbox)) utf8::append(out, c->character);
  }
  return out;
}

bool has_usable_box(const pdf::PdfTable& t) {
  if (!t.bbox) return false;
  const pdf::Rect& b = *t.bbox;
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width > 0 && b.height > 0;
}

bool cells_match_pieces(const pdf::PdfTable& t) {
  for (const pdf::PdfTableRow& row : t.rows) {
    for (const pdf::PdfTableCell& cell : row.cells) {
      std::string pieces;
      for (const pdf::TextSpan& s : cell.spans) pieces += s.text;
      if (compact_text(cell.text) != compact_text(pieces)) return false;
    }
  }
  return true;
}

// Every non-white-space character of the page inside the box takes one
// from the cells' count; any surplus on either side fails.
bool census_matches(const pdf::PdfTable& t, const std::vector<pdf::TextLine>& lines) {
  // Counts cover the whole table, not single cells, and ignore order. Cells holding "aab" against
  // a page showing "ab" leave one "a" over and fail at the end; a page showing "aabb" fails at its
  // second "b". The caller must have checked that the box is present.
  std::unordered_map<char32_t, std::uint64_t> counts;
  for (const pdf::PdfTableRow& row : t.rows) {
    for (const pdf::PdfTableCell& cell : row.cells) {
      const std::string compact = compact_text(cell.text);
      for (std::size_t pos = 0; pos < compact.size();) ++counts[utf8::decode_at(compact, pos)];
    }
  }
  for (const pdf::TextLine& line : lines) {
    for (const pdf::TextBlock& word : line.words) {
      for (const pdf::TextChar& c : word.chars) {
        if (utf8::is_unicode_whitespace(c.character) || !centre_inside(*t.bbox, c.bbox)) continue;
        auto it = counts.find(c.character);
        if (it == counts.end() || it->second == 0) return false;
        --it->second;
      }
    }
  }
  return std::all_of(counts.begin(), counts.end(), [](const auto& kv) { return kv.second == 0; });
}

}  // namespace

// For "ab  cd e" the result is 2, 2, 4. Being ascending, it can be searched with binary_search.
std::vector<std::size_t> space_positions(std::string_view text) {
  std::vector<std::size_t> out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::decode_at(text, pos);
    if (c == U' ') {
      out.push_back(count);
    } else if (!utf8::is_unicode_whitespace(c)) {
      ++count;
    }
  }
  return out;
}

namespace {

// Whether the word view has a space where the text has none: the only
// case in which restore_spaces can change the text.
bool may_gain_space(std::string_view text, const std::string& words) {
  // Positions are counted in visible characters, so they can be compared only when both texts hold
  // the same ones in the same order.
  if (compact_text(words) != compact_text(text)) return false;
  const std::vector<std::size_t> spaces = space_positions(words);
  std::size_t i = 0;
  bool after_space = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::decode_at(text, pos);
    if (utf8::is_unicode_whitespace(c)) {
      after_space = true;
      continue;
    }
    // For the text "Nettotal" and the words "Net total", the space position is 3 and the character
    // at index 3 has no white space before it, so the answer is yes.
    if (i > 0 && !after_space && std::binary_search(spaces.begin(), spaces.end(), i)) return true;
    after_space = false;
    ++i;
  }
  return false;
}

void restore_spaces(pdf::PdfTableCell& cell, const TextView& page) {
  if (!cell.bbox) return;
  const std::string s1 = word_view(*cell.bbox, page.lines);
  const std::string s2 = char_view(*cell.bbox, page.chars);
  const std::string compact = compact_text(cell.text);
  // If either view differs from the cell beyond its spacing, index i would point at different
  // characters, so the cell is left alone.
  if (compact_text(s2) != compact || compact_text(s1) != compact) return;
  const std::vector<std::size_t> by_chars = space_positions(s2);
  const std::vector<std::size_t> by_words = space_positions(s1);
  std::string out;
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < cell.text.size();) {
    const char32_t c = utf8::decode_at(cell.text, pos);
    if (utf8::is_unicode_whitespace(c)) {
      utf8::append(out, c);
      continue;
    }
    // The trim_end test is true only when `out` does not already end in white space, so existing
    // gaps are not widened and a repeated position still gives one space. White space in the cell
    // is copied as it stands; the repair only adds.
    if (i > 0 && std::binary_search(by_chars.begin(), by_chars.end(), i) &&
        std::binary_search(by_words.begin(), by_words.end(), i) && !out.empty() && utf8::trim_end(out) == out) {
      out += ' ';
    }
    utf8::append(out, c);
    ++i;
  }
  cell.text = std::move(out);
}

}  // namespace

void restore_cell_spaces(pdf::PdfTableCell& cell, const std::vector<pdf::TextLine>& lines,
                         const std::vector<pdf::TextChar>& chars) {
  if (cell.bbox) restore_spaces(cell, text_view(lines, chars, [](const pdf::TextChar&) { return true; }));
}

void restore_table_spaces(pdf::PdfTable& table, const std::vector<pdf::TextLine>& lines,
                          const PageCharsSource& page_chars) {
  const std::vector<pdf::TextChar> no_chars;
  // Stays null until a cell needs the characters, then is kept for later rows, so a successful
  // request is made once per table.
  const std::vector<pdf::TextChar>* chars = nullptr;
  const std::vector<std::array<float, 2>> reach = line_centre_ranges(lines);
  for (pdf::PdfTableRow& row : table.rows) {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    for (const pdf::PdfTableCell& cell : row.cells) {
      if (!cell.bbox) continue;
      lo = std::min(lo, cell.bbox->y);
      hi = std::max(hi, cell.bbox->y + cell.bbox->height);
    }
    // Also skips a row without any boxed cell, where lo is still +infinity and hi -infinity.
    if (!(lo < hi)) continue;
    // A centre inside a cell's box lies in the band, so the cut keeps every
    // character the cells can see, in order.
    const auto in_band = [&](const pdf::TextChar& c) {
      const float cy = centre_y(c);
      return cy >= lo && cy < hi;
    };
    // Starts with words only. The range test may let in a line with nothing in the band, but never
    // passes over one that has: for a band from 100 to 120, a line with centres 90 to 95 is
    // skipped and one with 118 to 122 is read.
    TextView band =
        text_view(lines, no_chars, in_band, [&](std::size_t i) { return reach[i][1] >= lo && reach[i][0] < hi; });
    bool band_chars = false;
    for (pdf::PdfTableCell& cell : row.cells) {
      if (!cell.bbox || !may_gain_space(cell.text, word_view(*cell.bbox, band.lines))) continue;
      // Unreadable characters end the repair for the whole table; cells already restored keep
      // their spaces.
      if (!chars && !(chars = page_chars())) return;
      if (!band_chars) {
        // The pointers lead into `*chars`, not into the temporary view, so they stay valid after
        // it is gone.
        band.chars = text_view({}, *chars, in_band).chars;
        band_chars = true;
      }
      restore_spaces(cell, band);
    }
  }
}

void append_subgrid_tables(std::vector<pdf::PdfTable>& tables, std::vector<pdf::PdfTable> subgrids,
                           const std::vector<pdf::TextLine>& lines, const std::vector<pdf::TextChar>& chars) {
  for (pdf::PdfTable& t : subgrids) {
    // `tables` grows in this loop, so a sub-grid is also tested against those appended before it.
    // One without a box skips the test and is appended.
    if (t.bbox && overlaps_any(*t.bbox, tables)) continue;
    restore_table_spaces(t, lines, [&] { return &chars; });
    tables.push_back(std::move(t));
  }
}

VerifiedTables verify_page_tables(std::vector<pdf::PdfTable> tables, const std::vector<pdf::TextLine>& lines) {
  VerifiedTables out;
  for (pdf::PdfTable& t : tables) {
    // The order of the tests matters: the overlap test and the census both dereference the box.
    // Overlap is tested against kept tables only, so a table that failed does not block a later
    // one in the same place.
    if (!has_usable_box(t) || overlaps_any(*t.bbox, out.tables) || !cells_match_pieces(t) ||
        !census_matches(t, lines)) {
      out.dropped = true;
      continue;
    }
    out.tables.push_back(std::move(t));
  }
  return out;
}

}  // namespace vostrel::extractor::pdf_tables
