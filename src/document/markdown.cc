/*
 * Renders the blocks of each unit to Markdown and plain text, then either joins the units' texts
 * into the document's or only measures what the joined texts would take. render_markdown drives
 * it: unit by unit, render_block appends Markdown to a buffer while add_block_pieces collects the
 * plain text. Tables take their own path through render_table, which lays spans out as empty cells
 * and moves images out of blank rows. When measuring, TrimmedLength is given each unit's marker
 * and Markdown in document order, and has to trim just as the built text is trimmed.
 */
#include "document/markdown.h"

#include <algorithm>
#include <string>
#include <vector>

#include "document/block_walk.h"
#include "util/checked_math.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vostrel {
namespace {

bool is_ascii_punctuation(char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Appends `text` with every `from` character written as `to`.
void append_replaced(std::string& out, std::string_view text, char from, std::string_view to) {
  size_t start = 0;
  for (size_t i = text.find(from); i != std::string_view::npos; i = text.find(from, start)) {
    out.append(text.substr(start, i - start));
    out.append(to);
    start = i + 1;
  }
  out.append(text.substr(start));
}

// OCR text is literal, so each ASCII punctuation character gets a backslash: "1. a*b" becomes "1\.
// a\*b" and can't start a list or emphasis. This case comes first, so an OCR inline that also has
// an asset id is written as text, not as an image.
void render_inline(std::string& out, const Inline& in) {
  if (in.kind == "ocr") {
    for (char c : in.text) {
      if (is_ascii_punctuation(c)) out.push_back('\\');
      out.push_back(c);
    }
  } else if (in.asset_id) {
    out.append("![");
    append_replaced(out, in.text, ']', "\\]");
    out.append("](asset:");
    out.append(*in.asset_id);
    out.push_back(')');
  } else {
    out.append(in.text);
  }
}

// " ![alt](asset:id)" for the images of the blocks of one cell, depth first.
struct CellImages : BlockVisitor {
  std::string& out;
  explicit CellImages(std::string& o) : out(o) {}
  void enter_block(const Block& b, size_t) {
    for (const Inline& in : b.inlines) {
      if (!in.asset_id || in.kind == "ocr") continue;
      std::string alt;
      // Two escapes in turn: "]" for the alt text, then "|" for the table cell around it, so
      // "a]|b" comes out as "a\]\|b".
      append_replaced(alt, in.text, ']', "\\]");
      out.append(" ![");
      append_replaced(out, alt, '|', "\\|");
      out.append("](asset:");
      out.append(*in.asset_id);
      out.push_back(')');
    }
  }
};

void append_cell_images(std::string& out, const BlockCell& cell) {
  CellImages v(out);
  walk_blocks(cell.blocks, v);
}

// A raw "|" or line feed would end the cell or the row.
void append_cell_text(std::string& out, std::string_view text) {
  std::string escaped;
  append_replaced(escaped, text, '|', "\\|");
  append_replaced(out, escaped, '\n', "<br>");
}

void render_table(std::string& md, const Block& block) {
  const bool positioned = block.coordinate_space == kPositionedCoordinateSpace;
  size_t columns = 0;
  for (const auto& row : block.rows) {
    size_t width = 0;
    if (positioned) {
      for (const BlockCell& c : row) width += std::max<uint32_t>(c.colspan, 1);
    } else {
      width = row.size();
    }
    columns = std::max(columns, width);
  }
  // For each column, how many of the next rows are still covered by a rowspan from above. Take
  // rows [A with rowspan 2, B] and [C] in a positioned table: the first sets the counts to {1, 0}
  // and gives "|A|B|"; the second writes an empty cell for column 0, lowers its count to 0 and
  // gives "||C|".
  std::vector<uint32_t> pending(columns, 0);
  std::string images;
  bool header = false;

  for (size_t r = 0; r < block.rows.size(); ++r) {
    const auto& row = block.rows[r];
    // Only the cells' own text counts, so a row holding nothing but images is blank, as is a row
    // without cells.
    const bool blank = std::all_of(row.begin(), row.end(),
                                   [](const BlockCell& c) { return utf8::is_blank(c.text); });
    // Without positioned spans, a row is padded only when the rows before it were all blank and it
    // may become the header; a header in row 0 keeps its own width, and later rows stay ragged.
    const bool padded = positioned || (r != 0 && !header);
    const size_t row_start = md.size();
    md.push_back('|');
    size_t pos = 0;
    for (const BlockCell& cell : row) {
      if (positioned) {
        while (pos < columns && pending[pos] != 0) {
          md.push_back('|');
          --pending[pos];
          ++pos;
        }
      }
      append_cell_text(md, cell.text);
      // A blank row is cut off again below, so its images are kept aside and written after the
      // table.
      append_cell_images(blank ? images : md, cell);
      md.push_back('|');
      if (positioned) {
        const size_t span = std::max<uint32_t>(cell.colspan, 1);
        const uint32_t below = cell.rowspan == 0 ? 0 : cell.rowspan - 1;
        if (pos < columns) {
          pending[pos] = below;
          for (size_t k = 1; k < span && pos + k < columns; ++k) {
            pending[pos + k] = below;
            md.push_back('|');
          }
        }
        pos += span;
      } else {
        if (pos < columns) pending[pos] = 0;
        ++pos;
      }
    }
    // A blank row leaves no trace; without positioned spans its padding
    // would not change the counters either, so skip it (keeps ragged tables
    // with many blank rows linear).
    if (padded && (positioned || !blank)) {
      while (pos < columns) {
        md.push_back('|');
        if (pending[pos] != 0) --pending[pos];
        ++pos;
      }
    }
    md.push_back('\n');
    if (blank) {
      // The row is rendered before it is dropped because, in a positioned table, its covered cells
      // and padding must still count `pending` down for the rows below.
      md.resize(row_start);
    } else if (!header) {
      md.push_back('|');
      // The delimiter row needs as many cells as the header row, or Markdown readers don't see a
      // table.
      const size_t n = padded ? columns : row.size();
      for (size_t k = 0; k < n; ++k) md.append("---|");
      md.push_back('\n');
      header = true;
    }
  }
  if (!images.empty()) {
    // The empty line ends the table, so that the images aren't read as one more row.
    if (header) md.push_back('\n');
    md.append(utf8::trim_start(images));
    md.push_back('\n');
  }
  md.push_back('\n');
}

void render_block(std::string& md, const Block& block) {
  if (block.kind == "table") {
    render_table(md, block);
    return;
  }
  if (block.heading_level != 0) {
    md.append(std::min<size_t>(block.heading_level, 6), '#');
    md.push_back(' ');
  }
  if (block.inlines.empty()) {
    md.append(block.text);
  } else {
    for (const Inline& in : block.inlines) render_inline(md, in);
  }
  md.append("\n\n");
}

// Appends one plain-text piece to a "\n\n"-joined text.
void add_piece(std::string& out, size_t& count, std::string_view piece) {
  // Counts pieces instead of testing `out`, because an empty piece counts as well: a table row
  // with one empty cell still gets its separators.
  if (count++ > 0) out.append("\n\n");
  out.append(piece);
}

void add_block_pieces(std::string& out, size_t& count, const Block& block) {
  if (block.kind != "table") {
    if (!block.text.empty()) add_piece(out, count, block.text);
    return;
  }
  std::string row_text;
  for (const auto& row : block.rows) {
    row_text.clear();
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) row_text.push_back('\t');
      row_text.append(row[c].text);
    }
    add_piece(out, count, row_text);
  }
}

// About the bytes `blocks` render to as running text, reserved up front: a
// long document's texts grown by doubling would keep up to twice their size.
size_t rendered_size_hint(const std::vector<Block>& blocks) {
  size_t n = 0;
  for (const Block& b : blocks) n += b.text.size() + 2;
  return n;
}

// `s` as finalize_document leaves it (valid UTF-8, no U+0000); `storage`
// holds the copy when one is needed.
std::string_view cleaned(std::string_view s, std::string& storage) {
  // The result views either `s` or `storage`, so both must outlive it, and reusing `storage` ends
  // the earlier view.
  if (utf8::is_valid(s) && s.find('\0') == std::string_view::npos) return s;
  storage = utf8::repair(s);
  remove_nul_chars(storage);
  return storage;
}

// Escaped bytes of `s` inside a JSON string, quotes excluded.
uint64_t escaped_length(std::string_view s) { return json::escaped_string_length(s) - 2; }

uint64_t cleaned_json_length(std::string_view s) {
  std::string storage;
  return escaped_length(cleaned(s, storage));
}

// The escaped length of pieces joined and then trimmed of white space at both
// ends, without joining them. Pieces are whole UTF-8 sequences; cleaning and
// escaping act byte by byte, so each piece counts on its own.
class TrimmedLength {
 public:
  // Take the pieces "a" and "b", each followed by two line feeds. An escaped line feed has two
  // bytes, so each piece adds 1 + 4 and the total is 10. `trailing_` is 4 at the end, and length()
  // gives 6: a, two escaped line feeds and b.
  void add(std::string_view piece) {
    if (!started_) {
      piece = utf8::trim_start(piece);
      if (piece.empty()) return;
      started_ = true;
    }
    const std::string_view body = utf8::trim_end(piece);
    if (body.empty()) {
      const uint64_t n = escaped_length(piece);
      total_ = saturating_add(total_, n);
      trailing_ = saturating_add(trailing_, n);
      return;
    }
    total_ = saturating_add(total_, cleaned_json_length(piece));
    trailing_ = escaped_length(piece.substr(body.size()));
  }
  uint64_t length() const { return total_ - std::min(trailing_, total_); }

 private:
  bool started_ = false;
  uint64_t total_ = 0;
  // The escaped white space that ends what was added so far.
  uint64_t trailing_ = 0;
};

}  // namespace

void render_markdown(Document& doc, JoinedTexts joined) {
  const bool build = joined == JoinedTexts::kBuilt;
  std::string md;
  if (build) {
    size_t md_hint = 0;
    for (const Unit& unit : doc.units) md_hint += rendered_size_hint(unit.blocks) + 32;
    md.reserve(md_hint);
  }
  TrimmedLength md_count;
  std::string marker;
  std::vector<bool> with_pieces(doc.units.size(), false);
  for (size_t u = 0; u < doc.units.size(); ++u) {
    Unit& unit = doc.units[u];
    if (!build) md.clear();
    marker.clear();
    if (unit.kind == "page") {
      marker.append("<!-- page ").append(std::to_string(unit.index)).append(" -->\n\n");
    } else if (unit.kind == "slide") {
      marker.append("## Slide ").append(std::to_string(unit.index)).append("\n\n");
    }
    if (build) md.append(marker); else md_count.add(marker);
    // The marker belongs to the document's text only; `start` is taken after it, which keeps it
    // out of unit.markdown.
    const size_t start = md.size();
    std::string unit_plain;
    unit_plain.reserve(rendered_size_hint(unit.blocks));
    size_t unit_pieces = 0;
    for (const Block& block : unit.blocks) {
      render_block(md, block);
      add_block_pieces(unit_plain, unit_pieces, block);
    }
    const std::string_view segment = std::string_view(md).substr(start);
    unit.markdown = std::string(utf8::trim(segment));
    if (!build) md_count.add(segment);
    // Remembered apart from the text, since a unit can have pieces whose joined text is empty;
    // such a unit still gets its separator in the document's text.
    with_pieces[u] = unit_pieces > 0;
    unit.plain_text = std::move(unit_plain);
  }

  if (!build) {
    JoinedTextSize size;
    size.markdown_json = saturating_add(2, md_count.length());
    size_t doc_pieces = 0;
    std::string storage;
    for (size_t u = 0; u < doc.units.size(); ++u) {
      if (!with_pieces[u]) continue;
      if (doc_pieces++ > 0) {
        size.plain_text_json = saturating_add(size.plain_text_json, 4);  // "\n\n" escaped
        size.plain_text_bytes = saturating_add(size.plain_text_bytes, 2);
      }
      const std::string_view plain = doc.units[u].plain_text;
      size.plain_text_bytes = saturating_add(size.plain_text_bytes, plain.size());
      size.plain_text_json = saturating_add(size.plain_text_json, cleaned_json_length(plain));
      if (!size.has_text && !utf8::is_blank(cleaned(plain, storage))) size.has_text = true;
    }
    // Swapping with a temporary gives up the buffer too; clear() could keep its capacity.
    std::string().swap(doc.markdown);
    std::string().swap(doc.plain_text);
    doc.joined_size = size;
    return;
  }
  doc.joined_size.reset();

  // Trimmed in place: a copy would hold the document's Markdown twice.
  const std::string_view kept = utf8::trim(md);
  if (kept.empty()) {
    md.clear();
  } else {
    const size_t lead = static_cast<size_t>(kept.data() - md.data());
    // The tail is cut first, so that erase() moves only the bytes that stay; `lead` is computed
    // beforehand because both calls change `md`.
    md.resize(lead + kept.size());
    md.erase(0, lead);
  }
  doc.markdown = std::move(md);

  // Joining the units' joined pieces equals joining all pieces at once.
  size_t plain_size = 0;
  for (size_t u = 0; u < doc.units.size(); ++u)
    if (with_pieces[u]) plain_size += doc.units[u].plain_text.size() + 2;
  std::string plain;
  plain.reserve(plain_size);
  size_t doc_pieces = 0;
  for (size_t u = 0; u < doc.units.size(); ++u)
    if (with_pieces[u]) add_piece(plain, doc_pieces, doc.units[u].plain_text);
  doc.plain_text = std::move(plain);
}

}  // namespace vostrel
