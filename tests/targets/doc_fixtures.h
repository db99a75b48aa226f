/*
 * Builds small in-memory documents for tests. The block builders each return one block, unit()
 * gathers blocks and optional notes, and doc_of() puts units into a new document with fixed hashes
 * and renders it. text_doc() instead sends plain text and Markdown through document_from_text(),
 * so its blocks come from the library. Strings are taken by value and moved into place, so one
 * that is needed twice must be read before its move.
 */
#pragma once
// Small builders for documents in target tests.

#include <initializer_list>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/markdown.h"

namespace vostrel::testing {

inline Block para(std::string text, std::string id = "") {
  Block b("paragraph", std::move(text));
  b.id = std::move(id);
  return b;
}

inline Block heading(std::string text, uint8_t level, std::string id = "") {
  Block b("heading", std::move(text));
  b.heading_level = level;
  b.id = std::move(id);
  return b;
}

inline Block image(std::string asset_id, std::string id = "") {
  Block b("image", "");
  b.id = std::move(id);
  Inline in;
  in.kind = "image";
  in.asset_id = std::move(asset_id);
  b.inlines.push_back(std::move(in));
  return b;
}

inline Block table(std::vector<std::vector<std::string>> rows, std::string id = "") {
  Block b("table", "");
  b.id = std::move(id);
  for (auto& r : rows) {
    std::vector<BlockCell> cells;
    for (auto& t : r) {
      BlockCell c;
      c.text = std::move(t);
      cells.push_back(std::move(c));
    }
    b.rows.push_back(std::move(cells));
  }
  return b;
}

inline Unit unit(std::string kind, uint64_t index, std::vector<Block> blocks,
                 std::vector<Block> notes = {}) {
  Unit u;
  // The id must be built before kind is moved on the next line; unit("section", 2, ...) gets the
  // id "section-2".
  u.id = kind + "-" + std::to_string(index);
  u.kind = std::move(kind);
  u.index = index;
  u.blocks = std::move(blocks);
  u.notes = std::move(notes);
  return u;
}

// A document of the given units with Markdown and plain text rendered.
inline Document doc_of(std::vector<Unit> units, std::string format = "docx") {
  Document d = new_document();
  d.source_path = "dir/sample." + format;
  d.source_hash = std::string(64, 'a');
  d.options_hash = std::string(64, 'b');
  d.format = std::move(format);
  d.units = std::move(units);
  render_markdown(d);
  return d;
}

// A one-unit text document as the plain-text and Markdown back-ends make it.
inline Document text_doc(std::string plain, std::string markdown, std::string format = "txt") {
  ExtractedText t;
  t.text = std::move(plain);
  t.markdown = std::move(markdown);
  auto d = document_from_text(std::move(t), UINT64_MAX);
  Document doc = std::move(d).value();
  doc.source_path = "dir/sample." + format;
  doc.source_hash = std::string(64, 'a');
  doc.options_hash = std::string(64, 'b');
  doc.format = std::move(format);
  // Blocks that arrive without an id all get the same "b1", so ids tell blocks apart only when
  // there is a single one.
  for (Unit& u : doc.units)
    for (Block& b : u.blocks)
      if (b.id.empty()) b.id = "b1";
  return doc;
}

}  // namespace vostrel::testing
