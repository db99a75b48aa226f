// Fuzz entry for the target builders: the input is read as a small outline of
// a document (or as the text of a plain-text or Markdown document), built into
// every target, and the output invariants are checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/markdown.h"
#include "targets/created_date.h"
#include "targets/heading_inference.h"
#include "document/markdown_text.h"
#include "targets/target_builder.h"
#include "targets/tokens.h"
#include "util/blake3.h"
#include "util/utf8.h"

namespace {

using namespace vostrel;

// Calls abort() rather than assert() so that a broken invariant still stops the run when NDEBUG is
// defined.
void require(bool ok) {
  if (!ok) std::abort();
}

// The caller's counter is advanced by reference, so blocks, notes and nested tables of one outline
// share a single id sequence: b0, b1, b2.
Block make_block(std::string kind, std::string text, uint64_t& next) {
  Block b(std::move(kind), std::move(text));
  b.id = "b" + std::to_string(next++);
  return b;
}

std::vector<BlockCell> cells_of(std::string_view line) {
  std::vector<BlockCell> cells;
  // Starting at 1 skips the leading '|', which the caller guarantees. For "|a|b" the cells are
  // [1,2) "a" and [3,4) "b", then start is 5 and the loop ends. Because the test is <=, "|" alone
  // yields one empty cell and "|a|" yields "a" and an empty cell, so a row is never without cells.
  size_t start = 1;
  while (start <= line.size()) {
    size_t end = line.find('|', start);
    if (end == std::string_view::npos) end = line.size();
    BlockCell c;
    c.text = std::string(line.substr(start, end - start));
    cells.push_back(std::move(c));
    start = end + 1;
  }
  return cells;
}

// Lines: "=kind" starts a unit, "#N text" a heading, "|a|b" a table row
// (">|a|b" a row of a table nested in the last table's first cell), "!id" an
// image, "~text" a note, anything else a paragraph.
Document outline_document(std::string_view text) {
  Document d = new_document();
  d.source_path = "fuzz/input.docx";
  d.source_hash = std::string(64, '0');
  d.format = "docx";
  uint64_t next = 0;
  // Content that comes before any "=" line still needs a unit, so the first use creates a
  // "section" with index 1.
  const auto current_unit = [&]() -> Unit& {
    if (d.units.empty()) {
      Unit u;
      u.kind = "section";
      u.index = 1;
      d.units.push_back(std::move(u));
    }
    return d.units.back();
  };
  // Points at a block inside a vector, so it is cleared whenever a unit or a sibling block is
  // appended, since growth could move the table. Notes live in their own vector, so a "~" line
  // leaves it set and the next "|" line continues the same table.
  Block* last_table = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with("=")) {
      Unit u;
      u.kind = std::string(line.substr(1));
      u.index = d.units.size() + 1;
      d.units.push_back(std::move(u));
      last_table = nullptr;
    } else if (line.starts_with("#") && line.size() >= 2 && line[1] >= '0' && line[1] <= '9') {
      Block b = make_block("heading", std::string(line.substr(2)), next);
      // The condition admits any digit, so level 0 and levels 7 to 9 reach the builders too. The
      // space after the digit stays in the text: "#2 Intro" becomes level 2 with " Intro".
      b.heading_level = static_cast<uint8_t>(line[1] - '0');
      current_unit().blocks.push_back(std::move(b));
      last_table = nullptr;
    } else if (line.starts_with(">|") && last_table != nullptr && !last_table->rows.empty() &&
               !last_table->rows[0].empty()) {
      auto& nested = last_table->rows[0][0].blocks;
      if (nested.empty() || nested.back().kind != "table") nested.push_back(make_block("table", "", next));
      nested.back().rows.push_back(cells_of(line.substr(1)));
      // The nested table becomes the current one, so a further ">|" line nests one level deeper
      // and a plain "|" line adds a row to the nested table, not the outer one.
      last_table = &nested.back();
    } else if (line.starts_with("|")) {
      Unit& u = current_unit();
      if (last_table == nullptr) {
        u.blocks.push_back(make_block("table", "", next));
        last_table = &u.blocks.back();
      }
      last_table->rows.push_back(cells_of(line));
    } else if (line.starts_with("!")) {
      Block b = make_block("image", "", next);
      Inline in;
      in.kind = "image";
      in.asset_id = std::string(line.substr(1));
      b.inlines.push_back(std::move(in));
      current_unit().blocks.push_back(std::move(b));
      last_table = nullptr;
    } else if (line.starts_with("~")) {
      current_unit().notes.push_back(make_block("paragraph", std::string(line.substr(1)), next));
    } else {
      current_unit().blocks.push_back(make_block("paragraph", std::string(line), next));
      last_table = nullptr;
    }
  }
  render_markdown(d);
  return d;
}

}  // namespace

// The first four bytes choose the document kind, limits and budget, and the rest is the text.
// Changing what a byte controls changes what saved inputs exercise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
  utf8::make_valid(text);

  TargetOptions o;
  o.max_tokens = 16 + data[1] % 200;
  // Overlap is held to a quarter of the text ceiling, which is max_tokens less an eighth. With
  // max_tokens 16 the ceiling is 14, the modulus is 14 / 4 + 1 = 4, and the overlap is 0 to 3.
  o.overlap_tokens = data[2] % ((o.max_tokens - o.max_tokens / 8) / 4 + 1);
  o.max_chars = 1 + data[2] * 3u;
  // The + 1 keeps the modulus above zero: max_chars runs from 1 to 766, and at 1 to 3 the overlap
  // is always 0.
  o.overlap_chars = data[1] % (o.max_chars / 4 + 1);
  // Values below 16 give budgets from 0 to 61440 in steps of 4096; the others give the largest
  // possible budget.
  const uint64_t budget = data[3] < 16 ? data[3] * 4096u : UINT64_MAX;

  Document d;
  switch (data[0] % 3) {
    case 0: d = outline_document(text); break;
    case 1:
    case 2: {
      ExtractedText t;
      t.text = data[0] % 3 == 1 ? text : markdown_to_plain_text(text);
      t.markdown = text;
      d = std::move(document_from_text(std::move(t), UINT64_MAX)).value();
      d.source_path = "fuzz/input.md";
      d.format = data[0] % 3 == 1 ? "txt" : "md";
      // Cuts at 100 bytes, not characters, so this field can hold arbitrary text and even end
      // inside a multibyte sequence.
      d.metadata = Metadata{std::nullopt, std::nullopt, text.substr(0, 100)};
      break;
    }
  }

  (void)targets::infer_heading_level(text.substr(0, 200));
  if (auto created = targets::normalize_created_date(text.substr(0, 200))) {
    // Normalizing must be idempotent, and a normalized date must also convert to a timestamp.
    require(targets::normalize_created_date(*created) == created);
    require(targets::created_timestamp(*created).has_value());
  }

  auto r = build_target_outputs(std::move(d), size, o, budget);
  // Building must succeed for every input, even with a budget of 0.
  require(r.ok());
  const uint64_t ceiling = o.max_tokens - o.max_tokens / 8;
  // The output is a variant, so the chunk checks run only when it holds the chunk vector.
  if (auto* chunks = std::get_if<std::vector<EmbeddingChunk>>(&r->embedding)) {
    for (size_t i = 0; i < chunks->size(); ++i) {
      const EmbeddingChunk& c = (*chunks)[i];
      require(c.ordinal == i + 1);
      require(targets::estimate_tokens(c.text) <= ceiling);
      require(c.est_tokens <= o.max_tokens);
      require(c.content_hash == blake3_hex(c.text));
    }
  }
  if (auto* docs = std::get_if<std::vector<SearchDoc>>(&r->search)) {
    for (size_t i = 0; i < docs->size(); ++i) {
      require((*docs)[i].ordinal == i + 1);
      require(utf8::count_scalars((*docs)[i].text) <= o.max_chars);
    }
  }
  return 0;
}
