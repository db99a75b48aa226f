#pragma once
// The HWP reader's document: what the HWP 5 and HWPX parsers produce and the
// Markdown renderer, the text path and the structured builder read. Sections
// hold body blocks (paragraphs and tables) in reading order; a paragraph is a
// list of inline items; a table cell holds blocks again, so tables nest. The
// parsers cap that nesting (kMaxTableNesting), which bounds every recursive
// walk and destructor over the model.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vostrel::hwp {

// The reader's short name: the document's parser, and the prefix of its errors.
inline constexpr std::string_view kReaderName = "vostrel_hwp";

// Tables inside tables deeper than this are read as the paragraphs of their
// cells. Real documents nest two or three levels; the cap keeps recursion over
// the model shallow whatever a hostile file declares.
inline constexpr uint32_t kMaxTableNesting = 32;

struct TextRun {
  std::string text;
  // The face that decides how private-use characters read (see pua.h).
  std::optional<std::string> face;
  // Points; absent when the character shape is unknown.
  std::optional<float> size;
};

struct LineBreak {};

struct ImageRef {
  // The binary item the picture shows: an HWP 5 BinData name ("BIN0001.jpg")
  // or an HWPX binaryItemIDRef ("image1").
  std::string ref;
  std::optional<std::string> description;
  // The file name images are linked under in the reader's Markdown.
  std::string file_name;
};

struct Equation {
  std::string script;
  std::optional<std::string> version;
};

struct FootnoteRef {
  std::string text;
};

struct Link {
  std::string text;
  std::optional<std::string> target;
};

using InlineItem = std::variant<TextRun, LineBreak, ImageRef, Equation, FootnoteRef, Link>;

enum class ListKind : uint8_t { kBullet, kNumber };

struct ListMarker {
  ListKind kind = ListKind::kBullet;
  // The marker as the document shows it: "1.", "가)", a bullet character.
  std::string text;
  // 0 for the outermost level.
  uint8_t level = 0;
};

struct Paragraph {
  std::vector<InlineItem> items;
  std::optional<ListMarker> list_marker;
  // 1 to 7 for outline paragraphs, 0 for body text.
  uint8_t heading_level = 0;
};

struct Cell;

struct Table {
  std::vector<std::vector<Cell>> rows;
};

struct ContentBlock {
  ContentBlock() = default;
  // Defined below Cell, which Table needs complete.
  explicit ContentBlock(Paragraph p);
  explicit ContentBlock(Table t);

  std::variant<Paragraph, Table> value;

  bool is_table() const { return value.index() == 1; }
  Paragraph& paragraph() { return std::get<Paragraph>(value); }
  const Paragraph& paragraph() const { return std::get<Paragraph>(value); }
  Table& table() { return std::get<Table>(value); }
  const Table& table() const { return std::get<Table>(value); }
};

struct Cell {
  std::vector<ContentBlock> blocks;
  uint32_t row_span = 1;
  uint32_t col_span = 1;
  // The cell's own grid position, when the format records one.
  std::optional<uint32_t> row;
  std::optional<uint32_t> col;
};

inline ContentBlock::ContentBlock(Paragraph p) : value(std::in_place_index<0>, std::move(p)) {}
inline ContentBlock::ContentBlock(Table t) : value(std::in_place_index<1>, std::move(t)) {}

struct Section {
  // Counted from 0 in the source document; unreadable sections leave gaps.
  uint32_t index = 0;
  std::vector<ContentBlock> blocks;
  std::optional<std::vector<Paragraph>> header;
  std::optional<std::vector<Paragraph>> footer;
};

struct ReaderDocument {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> created;
  std::vector<Section> sections;
  // Binary items by name (HWPX member names, HWP 5 BinData names), loaded
  // only when the parse asks for them.
  std::map<std::string, std::string> resources;
  // True when some binary item was left out because of the resource budget.
  bool resources_truncated = false;
  // Why each skipped section could not be read, for the debug log.
  std::vector<std::string> section_errors;
};

// Text runs, equation scripts and link texts in order, a line feed for each
// line break; images and footnotes add nothing.
std::string paragraph_text(const Paragraph& paragraph);

// The cell's blocks joined by line feeds; a nested table gives its rows
// joined by line feeds, each its cells' texts joined by " / ".
std::string cell_text(const Cell& cell);

// A table's rows joined by line feeds, each its cells' texts joined by " / ".
std::string table_text(const Table& table);

// The paragraphs' texts joined by line feeds.
std::string paragraphs_text(const std::vector<Paragraph>& paragraphs);

// Calls `f` on every paragraph of the section: header, footer, body, and
// (depth first) every paragraph of every table cell.
template <class F>
void for_each_paragraph(Section& section, F&& f);

namespace detail {
template <class F>
void for_each_block_paragraph(std::vector<ContentBlock>& blocks, F& f) {
  for (ContentBlock& block : blocks) {
    if (!block.is_table()) {
      f(block.paragraph());
      continue;
    }
    for (auto& row : block.table().rows)
      for (Cell& cell : row) for_each_block_paragraph(cell.blocks, f);
  }
}
}  // namespace detail

template <class F>
void for_each_paragraph(Section& section, F&& f) {
  if (section.header)
    for (Paragraph& p : *section.header) f(p);
  if (section.footer)
    for (Paragraph& p : *section.footer) f(p);
  detail::for_each_block_paragraph(section.blocks, f);
}

}  // namespace vostrel::hwp
