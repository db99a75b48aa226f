/*
 * Flattens the reader's model to plain text, appending to a single string while it walks blocks,
 * rows and cells in their stored order.
 */
#include "extractor/hwp/model.h"

namespace vostrel::hwp {

std::string paragraph_text(const Paragraph& paragraph) {
  std::string out;
  for (const InlineItem& item : paragraph.items) {
    if (const auto* run = std::get_if<TextRun>(&item)) {
      out += run->text;
    } else if (std::holds_alternative<LineBreak>(item)) {
      out += '\n';
    } else if (const auto* eq = std::get_if<Equation>(&item)) {
      out += eq->script;
    } else if (const auto* link = std::get_if<Link>(&item)) {
      out += link->text;
    }
  }
  return out;
}

namespace {

// Declared ahead because the two walkers call each other: a block may be a table, and its cells
// hold blocks.
void append_table_text(const Table& table, std::string& out);

// Separators go between blocks, so an empty paragraph keeps its line: "a", "" and "b" give
// "a\n\nb".
void append_blocks_text(const std::vector<ContentBlock>& blocks, std::string& out) {
  bool first = true;
  for (const ContentBlock& block : blocks) {
    if (!first) out += '\n';
    first = false;
    if (block.is_table()) {
      append_table_text(block.table(), out);
    } else {
      out += paragraph_text(block.paragraph());
    }
  }
}

// Two rows of two cells give "a / b\nc / d". A nested table uses the same separators, so its rows
// break the line of the outer row.
void append_table_text(const Table& table, std::string& out) {
  bool first_row = true;
  for (const auto& row : table.rows) {
    if (!first_row) out += '\n';
    first_row = false;
    bool first_cell = true;
    for (const Cell& cell : row) {
      if (!first_cell) out += " / ";
      first_cell = false;
      append_blocks_text(cell.blocks, out);
    }
  }
}

}  // namespace

std::string cell_text(const Cell& cell) {
  std::string out;
  append_blocks_text(cell.blocks, out);
  return out;
}

std::string table_text(const Table& table) {
  std::string out;
  append_table_text(table, out);
  return out;
}

std::string paragraphs_text(const std::vector<Paragraph>& paragraphs) {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out += '\n';
    out += paragraph_text(paragraphs[i]);
  }
  return out;
}

}  // namespace vostrel::hwp
