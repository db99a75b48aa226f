/*
 * Turns a ReaderDocument into one Markdown string through a Renderer that serves a single call.
 * When font sizes count, a first pass over the body paragraphs fills size_levels_, which the
 * second pass reads to tell headings from text. The second pass builds each paragraph or table as
 * a string and hands it to block(), which sets the spacing and raises over_ once the byte limit is
 * passed. Footnote texts gather in footnotes_ while inline content is rendered and are written
 * last, so their numbers follow the order of rendering.
 */
#include "extractor/hwp/markdown_render.h"

#include <algorithm>
#include <map>
#include <set>

#include "extractor/hwp/font_sizes.h"
#include "util/utf8.h"

namespace vostrel::hwp {

namespace {

// Tables whose grid, laid out by the cells' own addresses, would hold more
// positions than this are laid out cell after cell instead: the addresses of
// a damaged table must not make the renderer allocate without bound.
constexpr uint64_t kMaxGridPositions = 4'000'000;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Backslash-escapes Markdown punctuation, and markers that would open a
// block at the start of a line.
void append_escaped(std::string& out, std::string_view text, bool escape, bool& line_start) {
  // Unescaped text still updates line_start, since the next item of the paragraph may go on from
  // it.
  if (!escape) {
    out += text;
    if (!text.empty()) line_start = text.back() == '\n';
    return;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start) {
      if (c == '#' || c == '>' || c == '-' || c == '+' || c == '=') {
        out += '\\';
      } else if (is_ascii_digit(c)) {
        size_t j = i;
        while (j < text.size() && is_ascii_digit(text[j])) ++j;
        // Only digits followed by "." or ")" would open an ordered list: "12) x" becomes "12\) x",
        // while "12 x" stays as it is. Setting i to j - 1 lets the loop go on at the delimiter,
        // which is then copied plainly.
        if (j < text.size() && (text[j] == '.' || text[j] == ')')) {
          out.append(text, i, j - i);
          out += '\\';
          i = j - 1;
          line_start = false;
          continue;
        }
      }
    }
    if (c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<' || c == '>' ||
        c == '|') {
      // A ">" at the start of a line got its backslash above; a second one would escape the
      // backslash instead.
      if (!(line_start && c == '>')) out += '\\';
    }
    out += c;
    if (c == '\n') {
      // Blanks and tabs leave line_start as it is, so a marker after indentation is escaped too.
      line_start = true;
    } else if (c != ' ' && c != '\t') {
      line_start = false;
    }
  }
}

class Renderer {
 public:
  Renderer(const ReaderDocument& doc, const RenderSettings& settings, uint64_t max_bytes)
      : doc_(doc), settings_(settings), max_bytes_(max_bytes) {}

  std::optional<std::string> run() {
    // Must come before the first paragraph, because heading_level() reads the levels found here.
    if (settings_.headings && settings_.heading.use_font_sizes) analyse_sizes();
    // Comes before all other blocks, as front matter is recognised only at the head of a document.
    if (settings_.front_matter) front_matter();
    for (const Section& section : doc_.sections) {
      if (settings_.section_markers) block("<!-- section " + std::to_string(section.index + 1) + " -->");
      for (const ContentBlock& b : section.blocks) {
        if (b.is_table()) {
          table(b.table());
        } else {
          paragraph(b.paragraph());
        }
        if (over_) return std::nullopt;
      }
    }
    // All definitions form one block, one line each, so blank_lines does not spread them apart.
    // Line feeds inside a note become blanks to keep it on its line.
    if (!footnotes_.empty()) {
      std::string defs;
      for (size_t i = 0; i < footnotes_.size(); ++i) {
        if (i > 0) defs += '\n';
        defs += "[^" + std::to_string(i + 1) + "]: ";
        bool line_start = false;
        std::string text = footnotes_[i];
        std::replace(text.begin(), text.end(), '\n', ' ');
        append_escaped(defs, text, settings_.escape_text != 0, line_start);
      }
      block(defs);
    }
    if (over_) return std::nullopt;
    // Moves the text out, so run() can give its result only once per Renderer.
    return std::move(out_);
  }

 private:
  // Appends a block; list items that follow each other share one list.
  void block(std::string_view text, bool list_item = false) {
    if (text.empty()) return;
    if (!out_.empty()) {
      // With blank_lines at 1, two line feeds part ordinary blocks and one parts neighbouring list
      // items.
      const size_t lines = list_item && last_was_list_item_ ? 1 : static_cast<size_t>(settings_.blank_lines) + 1;
      out_.append(lines, '\n');
    }
    last_was_list_item_ = list_item;
    out_ += text;
    // Checked after appending, so out_ may pass the limit by one block before run() gives up and
    // returns none.
    if (out_.size() > max_bytes_) over_ = true;
  }

  void front_matter() {
    std::string fm = "---\n";
    if (doc_.title) fm += "title: " + *doc_.title + "\n";
    if (doc_.author) fm += "author: " + *doc_.author + "\n";
    fm += "---";
    block(fm);
  }

  // Size levels: the distinct sizes of candidate paragraphs at least
  // size_ratio times the body size, largest first.
  void analyse_sizes() {
    const HeadingSettings& h = settings_.heading;
    SizeCharCounts body;
    std::map<uint32_t, uint32_t> candidates;  // key -> paragraphs
    for (const Section& section : doc_.sections) {
      for (const ContentBlock& b : section.blocks) {
        if (b.is_table()) continue;
        const std::optional<uint32_t> key = dominant_size_key(b.paragraph());
        if (!key) continue;
        // Each paragraph weighs in with its character count, so a few long body paragraphs
        // outweigh many short headings.
        body.add(*key, utf8::count_scalars(paragraph_text(b.paragraph())));
        if (size_candidate(b.paragraph())) ++candidates[*key];
      }
    }
    const std::optional<uint32_t> body_key = body.dominant();
    // A body size of 0 would let every candidate pass the ratio test below.
    if (!body_key || *body_key == 0) return;
    std::vector<uint32_t> sizes;
    for (const auto& [key, count] : candidates) {
      if (count < h.min_size_paragraphs) continue;
      // With a body key of 1000 and a ratio of 1.15, a key of 1200 counts as a heading size and
      // 1100 does not.
      if (static_cast<double>(key) >= static_cast<double>(*body_key) * h.size_ratio) sizes.push_back(key);
    }
    std::sort(sizes.rbegin(), sizes.rend());
    for (size_t i = 0; i < sizes.size(); ++i) {
      // With four levels starting at 1, six sizes get levels 1, 2, 3, 4, 4, 4. The test for 0
      // keeps the subtraction from wrapping, and the cap of 6 is Markdown's deepest heading.
      const size_t step = std::min<size_t>(i, h.max_size_levels == 0 ? 0 : h.max_size_levels - 1);
      size_levels_[sizes[i]] = static_cast<uint8_t>(std::min<size_t>(h.first_size_level + step, 6));
    }
  }

  // Used both to gather the sizes and to judge each paragraph, so a long paragraph set in a
  // heading size still stays body text.
  bool size_candidate(const Paragraph& p) const {
    const HeadingSettings& h = settings_.heading;
    if (p.list_marker) return false;
    const std::string text = paragraph_text(p);
    const std::string_view trimmed = utf8::trim(text);
    const uint64_t chars = utf8::count_scalars(trimmed);
    if (chars < h.min_chars || chars > h.max_chars) return false;
    if (static_cast<uint64_t>(std::count(trimmed.begin(), trimmed.end(), '\n')) + 1 > h.max_lines) return false;
    if (h.skip_numeric) {
      bool letter = false;
      size_t pos = 0;
      while (pos < trimmed.size() && !letter) {
        const char32_t c = utf8::decode_at(trimmed, pos);
        // Any non-ASCII character that is not white space counts as a letter, so "제1장" passes
        // while "1.2" does not.
        letter = !(c < 0x80 && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) && !utf8::is_unicode_whitespace(c);
      }
      if (!letter) return false;
    }
    return true;
  }

  uint8_t heading_level(const Paragraph& p) const {
    if (!settings_.headings) return 0;
    // The paragraph's own level wins over its font size. Outline level 7 becomes 6.
    if (settings_.heading.use_paragraph_levels && p.heading_level > 0) return std::min<uint8_t>(p.heading_level, 6);
    if (size_levels_.empty() || !size_candidate(p)) return 0;
    const std::optional<uint32_t> key = dominant_size_key(p);
    if (!key) return 0;
    auto it = size_levels_.find(*key);
    return it == size_levels_.end() ? 0 : it->second;
  }

  // Inline content. `context` 0: body, 1: heading (one line), 2: table cell.
  std::string inlines(const Paragraph& p, int context) {
    // Rendering a paragraph records its footnotes in footnotes_, so each paragraph must pass
    // through here only once, or its notes would be numbered twice.
    std::string out;
    // Cell text follows a "|" and never starts a line, so block markers need no escape there.
    bool line_start = context != 2;
    const bool escape = settings_.escape_text != 0;
    for (const InlineItem& item : p.items) {
      if (const auto* run = std::get_if<TextRun>(&item)) {
        std::string text = run->text;
        // A heading or a table row ends at the first line feed, so outside body text line feeds
        // become blanks.
        if (context != 0) std::replace(text.begin(), text.end(), '\n', ' ');
        append_escaped(out, text, escape, line_start);
      } else if (std::holds_alternative<LineBreak>(item)) {
        out += context == 0 ? "\n" : context == 1 ? " " : "<br>";
        line_start = context == 0;
      } else if (const auto* image = std::get_if<ImageRef>(&item)) {
        std::string alt;
        if (image->description) {
          // Only the first line of the description serves as alternative text. It is escaped
          // whatever escape_text says, because a bare "]" would close the image label early.
          const std::string_view first = std::string_view(*image->description).substr(
              0, image->description->find_first_of("\r\n"));
          bool ls = false;
          append_escaped(alt, utf8::trim(first), true, ls);
        }
        out += "![" + alt + "](" + settings_.image_prefix + image->file_name + ")";
        line_start = false;
      } else if (const auto* eq = std::get_if<Equation>(&item)) {
        std::string script = eq->script;
        std::replace(script.begin(), script.end(), '\n', ' ');
        if (utf8::is_blank(script)) continue;
        // A script holding a backtick needs a longer fence: "a`b" is written as "`` a`b ``".
        const bool ticks = script.find('`') != std::string::npos;
        out += ticks ? "`` " + script + " ``" : "`" + script + "`";
        line_start = false;
      } else if (const auto* note = std::get_if<FootnoteRef>(&item)) {
        if (settings_.footnote_references != 0) {
          footnotes_.push_back(note->text);
          // The size after the push is the note's number, counted from 1, which matches the i + 1
          // of the definitions in run().
          out += "[^" + std::to_string(footnotes_.size()) + "]";
        } else {
          std::string text = note->text;
          std::replace(text.begin(), text.end(), '\n', ' ');
          out += " (";
          append_escaped(out, text, escape, line_start);
          out += ")";
        }
        line_start = false;
      } else if (const auto* link = std::get_if<Link>(&item)) {
        std::string text = link->text;
        if (context != 0) std::replace(text.begin(), text.end(), '\n', ' ');
        if (link->target) {
          std::string label;
          bool ls = false;
          append_escaped(label, text, escape, ls);
          std::string target = *link->target;
          // A line feed would break the destination between the angle brackets.
          for (char& ch : target)
            if (ch == ' ' || ch == '\n') ch = '+';
          out += "[" + label + "](<" + target + ">)";
          line_start = false;
        } else {
          append_escaped(out, text, escape, line_start);
        }
      }
    }
    return out;
  }

  // A list marker takes precedence over a heading level. Blank paragraphs return before block(),
  // so they neither add space nor split a list whose items stand on both sides of them.
  void paragraph(const Paragraph& p) {
    const uint8_t level = heading_level(p);
    if (p.list_marker) {
      std::string text = inlines(p, 1);
      const std::string_view trimmed = utf8::trim(text);
      if (trimmed.empty()) return;
      // With list_indent at 4, an item of level 2 starts after eight blanks.
      std::string line(static_cast<size_t>(settings_.list_indent) * p.list_marker->level, ' ');
      const std::string& marker = p.list_marker->text;
      // True for "3." or "12)", false for "가)" and for a lone ".". The test for an empty marker
      // comes first because end() - 1 and back() need a character.
      const bool ordered = !marker.empty() && std::all_of(marker.begin(), marker.end() - 1, is_ascii_digit) &&
                           (marker.back() == '.' || marker.back() == ')') && marker.size() > 1;
      if (p.list_marker->kind == ListKind::kNumber && ordered) {
        line += marker;
      } else if (p.list_marker->kind == ListKind::kNumber && !utf8::is_blank(marker)) {
        // Markdown knows no such numbering, so the marker is kept as text behind a bullet: "- 가)
        // text".
        line += settings_.bullet;
        line += ' ';
        line += marker;
      } else {
        line += settings_.bullet;
      }
      line += ' ';
      line += trimmed;
      block(line, true);
      return;
    }
    if (level > 0) {
      std::string text = inlines(p, 1);
      const std::string_view trimmed = utf8::trim(text);
      if (trimmed.empty()) return;
      block(std::string(level, '#') + " " + std::string(trimmed));
      return;
    }
    std::string text = inlines(p, 0);
    // Trimming also removes leading blanks, four of which would turn the paragraph into a code
    // block.
    const std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty()) return;
    block(trimmed);
  }

  // Joins the cell's blocks with "<br>", since a pipe table row has to stay on one line.
  std::string cell_markdown(const Cell& cell) {
    std::string out;
    bool first = true;
    for (const ContentBlock& b : cell.blocks) {
      std::string part;
      if (b.is_table()) {
        // A nested table reads as its text, row by row.
        bool ls = false;
        const std::string text = table_text(b.table());
        // Escaping comes before the line feeds are replaced, otherwise the "<" of the inserted
        // "<br>" would be escaped too. A nested table of two rows reads "a / b<br>c / d".
        append_escaped(part, text, settings_.escape_text != 0, ls);
        size_t pos = 0;
        while ((pos = part.find('\n', pos)) != std::string::npos) {
          part.replace(pos, 1, "<br>");
          pos += 4;
        }
      } else {
        part = inlines(b.paragraph(), 2);
      }
      if (!first) out += "<br>";
      first = false;
      out += part;
    }
    // Blank paragraphs leave only separators; a cell of nothing but those is empty.
    std::string_view view = out;
    while (view.starts_with("<br>")) view.remove_prefix(4);
    while (view.ends_with("<br>")) view.remove_suffix(4);
    return std::string(utf8::trim(view));
  }

  void table(const Table& t) {
    // Width: the widest row by column spans (the text path measures the same).
    uint64_t width = 0;
    for (const auto& row : t.rows) {
      uint64_t w = 0;
      for (const Cell& c : row) w += c.col_span;
      width = std::max(width, w);
    }
    if (width == 0) return;
    std::vector<std::vector<std::optional<std::string>>> grid;
    bool addressed = true;
    uint64_t height = 0, addr_width = 0;
    for (const auto& row : t.rows)
      for (const Cell& c : row) {
        // A single cell without an address sends the whole table to the cell after cell layout.
        if (!c.row || !c.col) addressed = false;
        if (addressed) {
          height = std::max<uint64_t>(height, uint64_t{*c.row} + c.row_span);
          addr_width = std::max<uint64_t>(addr_width, uint64_t{*c.col} + c.col_span);
        }
      }
    // Dividing the limit avoids a product that could overflow 64 bits. An address width of 1000
    // allows up to 4000 rows.
    if (addressed && height > 0 && addr_width > 0 && height <= kMaxGridPositions / addr_width) {
      grid.assign(height, std::vector<std::optional<std::string>>(addr_width));
      // Positions that a span covers stay unset and show the empty text. When two cells claim one
      // address, the later one stands.
      for (const auto& row : t.rows)
        for (const Cell& c : row) grid[*c.row][*c.col] = cell_markdown(c);
    } else {
      if (t.rows.size() > kMaxGridPositions / width) return;
      // Cell after cell, skipping positions that earlier row spans cover.
      grid.assign(t.rows.size(), std::vector<std::optional<std::string>>(width));
      // If the first row holds A with a row span of 2 and then B, position 0 of the second row is
      // covered, so that row's first cell lands in column 1 under B.
      std::vector<std::vector<bool>> covered(t.rows.size(), std::vector<bool>(width, false));
      for (size_t r = 0; r < t.rows.size(); ++r) {
        size_t col = 0;
        for (const Cell& c : t.rows[r]) {
          while (col < width && covered[r][col]) ++col;
          if (col >= width) break;
          grid[r][col] = cell_markdown(c);
          // Spans are clipped to the grid, so a span larger than the table marks only positions
          // that exist.
          for (size_t dr = 0; dr < c.row_span && r + dr < t.rows.size(); ++dr)
            for (size_t dc = 0; dc < c.col_span && col + dc < width; ++dc) covered[r + dr][col + dc] = true;
          col += c.col_span;
        }
      }
    }
    const std::string empty = settings_.empty_cell_text.value_or("");
    std::string text;
    // Capped at the row count so that the separator is still written when the table has fewer rows
    // than the setting asks for.
    const size_t header_rows = std::min<size_t>(settings_.table_header_rows, grid.size());
    auto emit_row = [&](const std::vector<std::optional<std::string>>& row) {
      text += '|';
      for (const auto& cell : row) {
        const std::string& v = cell && !cell->empty() ? *cell : empty;
        text += ' ';
        text += v;
        text += " |";
      }
      text += '\n';
    };
    const size_t columns = grid.front().size();
    auto emit_separator = [&] {
      text += '|';
      for (size_t i = 0; i < columns; ++i) text += " --- |";
      text += '\n';
    };
    // A pipe table needs a header line, so without header rows an unfilled one goes above the
    // separator.
    if (header_rows == 0) {
      emit_row(std::vector<std::optional<std::string>>(columns));
      emit_separator();
    }
    for (size_t r = 0; r < grid.size(); ++r) {
      emit_row(grid[r]);
      if (r + 1 == header_rows) emit_separator();
      // Tested after each row, so that a huge, mostly empty grid stops early instead of being
      // written out in full.
      if (text.size() > max_bytes_) {
        over_ = true;
        return;
      }
    }
    // block() sets the spacing, so the last row gives up its line feed.
    if (!text.empty()) text.pop_back();
    block(text);
  }

  // Both are references, so the document and the settings must outlive the Renderer.
  const ReaderDocument& doc_;
  const RenderSettings& settings_;
  uint64_t max_bytes_;
  std::string out_;
  bool over_ = false;
  bool last_was_list_item_ = false;
  // Heading level by font size key. While it is empty, only the paragraphs' own levels make
  // headings.
  std::map<uint32_t, uint8_t> size_levels_;
  std::vector<std::string> footnotes_;
};

}  // namespace

std::optional<std::string> render_reader_markdown(const ReaderDocument& doc, const RenderSettings& settings,
                                                  uint64_t max_bytes) {
  return Renderer(doc, settings, max_bytes).run();
}

}  // namespace vostrel::hwp
