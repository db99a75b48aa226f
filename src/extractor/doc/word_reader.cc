/*
 * Turns a Word binary document into Markdown text, story by story. The entry function opens the
 * compound file, parses the FIB, picks the stream that holds the tables, and loads the pieces,
 * paragraph properties and heading levels. `Reader` then cuts the pieces to the character range of
 * a story and feeds them to a fresh `StoryWriter`, which joins surrogates, drops field
 * instructions and gathers paragraphs and table rows until `finish` hands over the result. One
 * `Reader` serves all the stories because its character count enforces the limit for the whole
 * document.
 */
#include "extractor/doc/word_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "container/ole2/compound_file.h"
#include "extractor/doc/code_page.h"
#include "extractor/doc/word_file.h"
#include "util/utf8.h"

namespace vostrel::doc {
namespace {

// Code page 1252 in 0x80..0x9F, the only range where it differs from
// Latin-1; unassigned bytes keep their C1 value (and are dropped as controls).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Characters of the bytes 0x80 to 0xFF of 8-bit text.
using HighHalf = std::array<char16_t, 128>;

// Code page 1252 unless another one opens; ICU's tables are always there in
// practice, so the fallback is only a guard.
HighHalf high_half_of(uint16_t code_page) {
  if (code_page != kDefaultCodePage) {
    if (std::optional<HighHalf> other = code_page_high_half(code_page)) return *other;
  }
  HighHalf cp1252{};
  // Bytes from 0xA0 up stand for themselves, so 0xE9 gives U+00E9, while 0x80 goes through the
  // table and gives U+20AC.
  for (unsigned b = 0x80; b <= 0xFF; ++b) cp1252[b - 0x80] = b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  return cp1252;
}

// Characters with a meaning of their own in Word text.
constexpr char16_t kCellMark = 0x07;
constexpr char16_t kTab = 0x09;
constexpr char16_t kLineBreak = 0x0B;
constexpr char16_t kPageBreak = 0x0C;
constexpr char16_t kParagraphMark = 0x0D;
constexpr char16_t kColumnBreak = 0x0E;
constexpr char16_t kFieldBegin = 0x13;
constexpr char16_t kFieldSeparator = 0x14;
constexpr char16_t kFieldEnd = 0x15;
constexpr char16_t kNonBreakingHyphen = 0x1E;

// Written for a surrogate without its partner, so the output stays valid UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

// Cells a table may be padded to: rows times its widest row. Past it rows keep
// their own widths, so a ragged table cannot make the output quadratic in the
// input.
constexpr uint64_t kMaxPaddedCells = 1ull << 22;

// A unit that is just a character: printable, not a C1 control, not a surrogate.
inline bool is_plain_unit(char16_t u) { return u >= 0x20 && (u < 0x7F || u > 0x9F) && (u < 0xD800 || u >= 0xE000); }

// Renders one story as Markdown from its characters in order.
class StoryWriter {
 public:
  StoryWriter(const ParagraphTable& paragraphs, const std::vector<uint8_t>& heading_styles)
      : paragraphs_(paragraphs), heading_styles_(heading_styles) {}

  // One stored character (a UTF-16 code unit) and its stream offset.
  void put(char16_t unit, uint64_t fc) {
    // A high surrogate is held back until the next unit arrives. The writer lives across pieces,
    // so a pair split between two pieces still joins. A second high surrogate in a row turns the
    // first into U+FFFD.
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (high_) add(kReplacement);
      high_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (high_) {
        // For example 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        add(0x10000 + ((char32_t{high_} - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
      } else {
        add(kReplacement);
      }
      return;
    }
    if (high_) {
      add(kReplacement);
      high_ = 0;
    }
    switch (unit) {
      case kFieldBegin:
        // A field starts in its instruction part. `instructions_` counts the open fields still in
        // that part, so a result nested inside the instructions of an outer field is dropped as
        // well.
        fields_.push_back(false);
        ++instructions_;
        return;
      case kFieldSeparator:
        // A stray separator, or a second one in the same field, must not lower the counter again:
        // it is unsigned and would wrap, which would suppress the rest of the story.
        if (!fields_.empty() && !fields_.back()) {
          fields_.back() = true;
          --instructions_;
        }
        return;
      case kFieldEnd:
        if (!fields_.empty()) {
          // A field that ends without a separator has no result, so its share of the counter is
          // given back here.
          if (!fields_.back()) --instructions_;
          fields_.pop_back();
        }
        return;
      // These marks are handled before the test for instructions, so a paragraph still ends inside
      // a field.
      case kParagraphMark:
      case kCellMark:
      case kPageBreak:
      case kColumnBreak:
        end_paragraph(unit, fc);
        return;
      default:
        break;
    }
    if (instructions_ > 0) return;  // field instructions are not text
    if (unit == kTab || unit == kLineBreak) {
      paragraph_.push_back(unit == kTab ? '\t' : '\n');
    } else if (unit == kNonBreakingHyphen) {
      paragraph_.push_back('-');
    } else if (unit >= 0x20 && (unit < 0x7F || unit > 0x9F)) {
      add_bmp(unit);
    }
    // Other controls (pictures, footnote references, separators, optional
    // hyphens) leave nothing.
  }

  // A run of printable ASCII characters (none of them special).
  void put_ascii(std::string_view run) {
    if (high_) {
      add(kReplacement);
      high_ = 0;
    }
    if (instructions_ == 0) paragraph_.append(run);
  }

  // `n` UTF-16LE code units at `p`, all printable characters of the Basic
  // Multilingual Plane (`is_plain_unit`).
  void put_plain_units(const char* p, size_t n) {
    if (high_) {
      add(kReplacement);
      high_ = 0;
    }
    if (instructions_ > 0) return;
    const size_t old = paragraph_.size();
    // A unit of the Basic Multilingual Plane takes at most three bytes in UTF-8, so this reserves
    // the worst case and the final resize cuts the excess. U+00E9 becomes C3 A9 and U+20AC becomes
    // E2 82 AC.
    paragraph_.resize(old + 3 * n);
    char* o = paragraph_.data() + old;
    for (size_t k = 0; k < n; ++k) {
      const auto c = static_cast<char16_t>(static_cast<uint8_t>(p[2 * k]) | (static_cast<uint8_t>(p[2 * k + 1]) << 8));
      if (c < 0x80) {
        *o++ = static_cast<char>(c);
      } else if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | (c >> 6));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        *o++ = static_cast<char>(0xE0 | (c >> 12));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    paragraph_.resize(static_cast<size_t>(o - paragraph_.data()));
  }

  // Call this once, last: it moves the output away. Text with no closing paragraph mark is kept as
  // a body paragraph, after any open table so the order of the document holds.
  std::string finish() {
    if (high_) add(kReplacement);
    high_ = 0;
    if (!utf8::is_blank(paragraph_)) {
      flush_table();
      emit_paragraph(take_paragraph(), 0);
    }
    flush_table();
    return std::move(out_);
  }

 private:
  void add(char32_t c) {
    if (instructions_ == 0) utf8::append(paragraph_, c);
  }
  // A character of the Basic Multilingual Plane other than a surrogate.
  void add_bmp(char16_t c) {
    if (c < 0x80) {
      paragraph_.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      paragraph_.append(b, 2);
    } else {
      const char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
      paragraph_.append(b, 3);
    }
  }

  std::string take_paragraph() {
    std::string p = std::move(paragraph_);
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    paragraph_.clear();
    return p;
  }

  // Sends the finished paragraph to a table cell or to the output. Only depth 1 builds rows and
  // cells: paragraphs of deeper tables are joined into the text of the outer cell, and the row
  // ends of those tables are ignored.
  void end_paragraph(char16_t mark, uint64_t fc) {
    std::string text = take_paragraph();
    const std::optional<ParagraphInfo> info = paragraphs_.empty() ? std::nullopt : paragraphs_.at(fc);
    if (info && info->table_depth > 0) {
      if (info->row_end) {
        if (info->table_depth == 1) end_row();
      } else if (mark == kCellMark && info->table_depth == 1) {
        end_cell(text);
      } else {
        join_cell(text);
      }
      return;
    }
    // For example "A", mark, "B", mark, mark gives the cells A and B, and the third mark, with
    // blank text before it, ends the row.
    if (!info && mark == kCellMark) {
      // Without paragraph properties a cell mark right after a cell end is
      // taken for the row's end mark.
      if (utf8::is_blank(text) && after_cell_end_) {
        end_row();
      } else {
        end_cell(text);
        after_cell_end_ = true;
      }
      return;
    }
    after_cell_end_ = false;
    // A paragraph outside tables closes the table before it, which has to be written first.
    flush_table();
    emit_paragraph(text, info ? heading_level(*info) : 0);
  }

  // The level of the style wins over direct formatting. Outline levels count from 0, so outline
  // level 0 becomes heading level 1. A style index past the end of the list counts as no heading
  // style.
  uint8_t heading_level(const ParagraphInfo& info) const {
    if (info.istd < heading_styles_.size() && heading_styles_[info.istd] != 0) return heading_styles_[info.istd];
    if (info.outline_level) return static_cast<uint8_t>(*info.outline_level + 1);
    return 0;
  }

  // Adds a paragraph to the open cell, after a space if the cell has text. Line breaks and tabs
  // become spaces because a pipe table row must stay on one line.
  void join_cell(std::string_view text) {
    const std::string_view t = utf8::trim(text);
    if (t.empty()) return;
    if (!cell_.empty()) cell_.push_back(' ');
    for (char c : t) cell_.push_back(c == '\n' || c == '\t' ? ' ' : c);
  }
  // An empty cell is stored too, so the cells after it keep their columns.
  void end_cell(std::string_view text) {
    join_cell(text);
    row_.push_back(std::move(cell_));
    cell_.clear();
  }
  void end_row() {
    // Text not yet closed by a cell mark becomes the last cell of the row.
    if (!cell_.empty()) end_cell("");
    if (!row_.empty()) rows_.push_back(std::move(row_));
    row_.clear();
    after_cell_end_ = false;
  }

  // Writes the collected rows as one block, with the first row as header. The rows {a, b} and {c}
  // give "| a | b |", the rule line and "| c |  |".
  void flush_table() {
    if (!row_.empty() || !cell_.empty()) end_row();
    if (rows_.empty()) return;
    size_t columns = 0;
    for (const auto& row : rows_) columns = std::max(columns, row.size());
    // The product is taken in 64 bits. Three rows with a widest row of five need 15 cells, far
    // below the limit, and are padded.
    const bool pad = uint64_t{columns} * rows_.size() <= kMaxPaddedCells;
    std::string block;
    for (size_t r = 0; r < rows_.size(); ++r) {
      if (r) block.push_back('\n');
      block.push_back('|');
      const size_t width = pad ? columns : rows_[r].size();
      for (size_t c = 0; c < width; ++c) {
        block.push_back(' ');
        if (c < rows_[r].size()) {
          for (char ch : rows_[r][c]) {
            // A bare pipe in the text would start a new cell.
            if (ch == '|') block.push_back('\\');
            block.push_back(ch);
          }
        }
        block.append(" |");
      }
      if (r == 0) {
        block.append("\n|");
        for (size_t c = 0; c < width; ++c) block.append(" --- |");
      }
    }
    rows_.clear();
    emit_block(block);
  }

  void emit_paragraph(std::string_view text, uint8_t level) {
    const std::string_view t = utf8::trim(text);
    if (t.empty()) return;
    if (level == 0) {
      emit_block(t);
      return;
    }
    // Markdown has six heading levels, so levels 7 to 9 are written as 6.
    std::string heading(std::min<uint8_t>(level, 6), '#');
    heading.push_back(' ');
    for (char c : t) heading.push_back(c == '\n' ? ' ' : c);
    emit_block(heading);
  }

  void emit_block(std::string_view block) {
    if (!out_.empty()) out_.append("\n\n");
    out_.append(block);
  }

  // Both tables are held by reference and must outlive the writer.
  const ParagraphTable& paragraphs_;
  const std::vector<uint8_t>& heading_styles_;
  std::string out_;
  std::string paragraph_;
  char16_t high_ = 0;
  // Open fields, each true once its separator has passed.
  std::vector<bool> fields_;
  uint64_t instructions_ = 0;
  // Table text moves from `cell_` to `row_` to `rows_`, and `flush_table` empties all three.
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> row_;
  std::string cell_;
  // Set by a cell mark without paragraph properties; cleared by a row end or by a paragraph
  // outside tables.
  bool after_cell_end_ = false;
};

struct Reader {
  std::string_view word;
  const std::vector<Piece>& pieces;
  const ParagraphTable& paragraphs;
  const std::vector<uint8_t>& heading_styles;
  const HighHalf& high_half;
  uint64_t chars = 0;

  // The story of character positions [begin, end).
  Result<std::string> story(uint64_t begin, uint64_t end) {
    StoryWriter writer(paragraphs, heading_styles);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      // Clips the piece to the story: for the story [100, 250) and a piece [200, 300), positions
      // 200 to 250 are read.
      const uint64_t from = std::max<uint64_t>(begin, p.cp_start);
      const uint64_t to = std::min<uint64_t>(end, p.cp_end);
      if (from >= to) continue;
      // The reads below rely on this check, since `read_pieces` does not compare pieces with the
      // stream.
      if (!piece_in_stream(p, word.size())) {
        return make_error("text piece " + std::to_string(i) + " outside the WordDocument stream at byte " +
                          std::to_string(p.offset));
      }
      // Counted before decoding, so a piece that passes the limit is never expanded.
      chars += to - from;
      if (chars > kMaxDocumentChars) {
        return make_error("text longer than " + std::to_string(kMaxDocumentChars) + " characters");
      }
      const uint64_t skip = from - p.cp_start;
      if (p.compressed) {
        const uint64_t at = p.offset + skip;
        const uint64_t n = to - from;
        const std::string_view bytes = word.substr(at, n);
        for (uint64_t k = 0; k < n;) {
          uint64_t j = k;
          while (j < n && static_cast<uint8_t>(bytes[j]) >= 0x20 && static_cast<uint8_t>(bytes[j]) < 0x7F) ++j;
          if (j > k) {
            writer.put_ascii(bytes.substr(k, j - k));
            k = j;
          }
          if (k < n) {
            const auto b = static_cast<uint8_t>(bytes[k]);
            // The stream offset goes along because paragraph properties are looked up by the
            // offset of the end mark.
            writer.put(b < 0x80 ? char16_t{b} : high_half[b - 0x80], at + k);
            ++k;
          }
        }
      } else {
        // Characters take two bytes here, so skipping 10 characters moves 20 bytes on.
        const uint64_t at = p.offset + skip * 2;
        const uint64_t n = to - from;
        const char* units = word.data() + at;
        auto unit = [&](uint64_t k) {
          return static_cast<char16_t>(static_cast<uint8_t>(units[2 * k]) |
                                       (static_cast<uint8_t>(units[2 * k + 1]) << 8));
        };
        for (uint64_t k = 0; k < n;) {
          uint64_t j = k;
          while (j < n && is_plain_unit(unit(j))) ++j;
          if (j > k) {
            writer.put_plain_units(units + 2 * k, j - k);
            k = j;
          }
          if (k < n) {
            writer.put(unit(k), at + 2 * k);
            ++k;
          }
        }
      }
    }
    return writer.finish();
  }
};

}  // namespace

Result<WordText> read_word_document(std::string_view bytes) {
  auto cf = ole2::CompoundFile::open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!cf.ok()) return make_error("not a compound file: " + cf.error().message());
  if (!cf->exists("/WordDocument")) return make_error("no WordDocument stream");
  auto word = cf->read_stream("/WordDocument");
  if (!word.ok()) return make_error("WordDocument stream: " + word.error().message());
  VOSTREL_ASSIGN_OR_RETURN(const Fib fib, parse_fib(*word));

  std::string table_storage;
  // Word 6 and 95 keep their tables in the main stream. Otherwise `table` is a view into
  // `table_storage`, which must stay unchanged while the view is in use.
  std::string_view table = *word;
  if (fib.word97) {
    const char* name = fib.use_table1 ? "/1Table" : "/0Table";
    auto t = cf->read_stream(name);
    if (!t.ok()) return make_error(std::string("table stream ") + (name + 1) + ": " + t.error().message());
    table_storage = std::move(*t);
    table = table_storage;
  }
  VOSTREL_ASSIGN_OR_RETURN(const std::vector<Piece> pieces, read_pieces(fib, table));
  const ParagraphTable paragraphs = ParagraphTable::load(fib, *word, table);
  const std::vector<uint8_t> headings = read_heading_styles(fib, table);

  // Stories follow each other in character positions, in FIB order.
  std::array<uint64_t, kStoryCount + 1> start{};
  // Lengths of 100, 20 and 5 give the starts 0, 100, 120 and 125. The sums are 64-bit, so eight
  // 32-bit lengths cannot overflow.
  for (size_t s = 0; s < kStoryCount; ++s) start[s + 1] = start[s] + fib.ccp[s];
  const HighHalf high_half = high_half_of(text_code_page(fib, *word));
  Reader reader{*word, pieces, paragraphs, headings, high_half};
  WordText out;
  VOSTREL_ASSIGN_OR_RETURN(out.body, reader.story(start[kMain], start[kMain + 1]));
  // Macros and comments are left out, yet their lengths still count in `start`, so the later
  // stories keep their positions.
  for (Story s : {kFootnotes, kEndnotes, kHeaders, kTextBoxes, kHeaderTextBoxes}) {
    if (fib.ccp[s] == 0) continue;
    VOSTREL_ASSIGN_OR_RETURN(std::string text, reader.story(start[s], start[s + 1]));
    if (!text.empty()) out.further.push_back(std::move(text));
  }
  return out;
}

}  // namespace vostrel::doc
