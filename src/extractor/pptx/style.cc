/*
 * Summarises how a slide looks by walking its parsed part tree, and counts shapes with text and
 * visible characters. slide_style_summary makes one pass over the nodes for fills, run font
 * colours and typefaces, then visits the tables on their own. Colour elements go through
 * colour_key to become text keys, and count_colours tallies these in a CountMap, whose sorted keys
 * keep the output in a repeatable order. A failed attribute read ends the summary and is passed up
 * to the caller.
 */
#include "extractor/pptx/style.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

#include "container/xml/reader.h"
#include "util/gcc_diagnostics.h"
#include "util/utf8.h"

namespace vostrel::pptx {
namespace {

using xml::EventKind;

// Unicode upper case; colour values are practically always ASCII hex digits.
std::string upper(std::string_view s) {
  // A pure ASCII value takes the byte loop, so "ff8800" becomes "FF8800" without ICU. The loop
  // touches only a to z, which leaves multi-byte UTF-8 sequences intact when an overlong value
  // comes this way.
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  // ICU strings hold at most 2^31 - 1 units; longer values keep their non-ASCII letters.
  if (ascii || s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  std::string out;
  // The root locale keeps the result independent of the machine's language; under Turkish rules,
  // for example, "i" would become a dotted capital.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Only an rPr directly under an r counts, so the properties of a field, for instance, do not. The
// test for node 0 comes first so that tree.parent is not asked about it.
bool is_run_properties(const PartTree& tree, NodeId node) {
  return tree.local_name(node) == "rPr" && node != 0 && tree.local_name(tree.parent(node)) == "r";
}

// The text content of a tableStyleId element (the last text piece), read
// from its own source.
DocResult<std::optional<std::string>> style_id_text(std::string_view source) {
  // Each text or CDATA piece replaces the one before. Without any piece the result is an empty
  // optional, not an error.
  xml::Reader reader(source);
  std::optional<std::string> last;
  for (;;) {
    auto next = reader.next();
    if (!next.ok()) return unexpected(DocumentError::native_parser_error("invalid_table_style"));
    if (next->kind == EventKind::kEof) return last;
    if (next->kind == EventKind::kText || next->kind == EventKind::kCData) last = std::string(next->raw);
  }
}

// Takes the first tr as the header row, whatever the firstRow flag says. The counts serve only to
// remove duplicates: cells filled "#FF0000", "#FF0000" and "scheme:accent1" give two header fills,
// in key order.
DocResult<json::Value> table_summary(const PartTree& tree, NodeId table) {
  CountMap header;
  if (std::optional<NodeId> row = child_by_local_name(tree, table, "tr")) {
    for (NodeId cell = tree.first_child(*row); cell != kNoNode; cell = tree.next_sibling(cell)) {
      const std::optional<NodeId> props = child_by_local_name(tree, cell, "tcPr");
      if (!props) continue;
      if (std::optional<NodeId> fill = child_by_local_name(tree, *props, "solidFill")) {
        VOSTREL_TRY(count_colours(tree, *fill, header));
      }
    }
  }
  json::Value::Array header_fills;
  for (const auto& [key, n] : header) header_fills.emplace_back(key);

  // Stays null when the table has no tblPr, no tableStyleId or no text inside it.
  json::Value style_id;
  bool first_row = false;
  if (std::optional<NodeId> props = child_by_local_name(tree, table, "tblPr")) {
    if (std::optional<NodeId> id = child_by_local_name(tree, *props, "tableStyleId")) {
      VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> text, style_id_text(tree.source(*id)));
      if (text) style_id = std::move(*text);
    }
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> flag, read_node_attribute(tree, *props, "firstRow"));
    first_row = flag.has_value() && std::string_view(*flag) == "1";
  }
  json::Value::Object out;
  out.emplace("first_row_style", first_row);
  out.emplace("header_fills", std::move(header_fills));
  out.emplace("style_id", std::move(style_id));
  VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wmaybe-uninitialized")
  return json::Value(std::move(out));
  VOSTREL_GCC12_FALSE_WARNING_END
}

// decode_at moves pos past the character it reads, which is why the loop has no step of its own.
// The count is in characters, not bytes: "a é" gives 2.
uint64_t visible_chars(std::string_view text) {
  uint64_t n = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (!utf8::is_unicode_whitespace(utf8::decode_at(text, pos))) ++n;
  }
  return n;
}

}  // namespace

json::Value count_map_json(const CountMap& counts) {
  json::Value::Object out;
  for (const auto& [key, n] : counts) out.emplace(key, n);
  return out;
}

DocResult<std::optional<std::string>> colour_key(const PartTree& tree, NodeId colour) {
  const std::string_view local = tree.local_name(colour);
  // Called only from the branches that need it, so an element that is no colour costs no attribute
  // read and cannot fail here.
  auto val = [&]() -> DocResult<std::string> {
    VOSTREL_ASSIGN_OR_RETURN(std::optional<std::string> v, read_node_attribute(tree, colour, "val"));
    return v.value_or(std::string());
  };
  std::string key;
  if (local == "srgbClr") {
    VOSTREL_ASSIGN_OR_RETURN(const std::string v, val());
    VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
    key = "#" + upper(v);
    VOSTREL_GCC12_FALSE_WARNING_END
  } else if (local == "schemeClr") {
    VOSTREL_ASSIGN_OR_RETURN(const std::string v, val());
    key = "scheme:" + v;
  } else if (local == "prstClr") {
    VOSTREL_ASSIGN_OR_RETURN(const std::string v, val());
    key = "preset:" + v;
  } else if (local == "sysClr") {
    // The stored lastClr is preferred because it is a concrete colour: windowText with lastClr
    // "000000" gives "#000000", the same key as an srgbClr of that value. Without it the key is
    // "sys:windowText".
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> last, read_node_attribute(tree, colour, "lastClr"));
    if (last && !last->empty()) {
      VOSTREL_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
      key = "#" + upper(*last);
      VOSTREL_GCC12_FALSE_WARNING_END
    } else {
      VOSTREL_ASSIGN_OR_RETURN(const std::string v, val());
      key = "sys:" + v;
    }
  } else {
    // An empty optional is a success: count_colours passes over the element, whereas a read error
    // stops the count.
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(key));
}

// Looks at direct children only. Modifiers nested inside a colour, such as lumMod, do not change
// its key, so a lightened accent1 counts as plain accent1. Entries added before an error stay in
// `counts`.
DocResult<void> count_colours(const PartTree& tree, NodeId node, CountMap& counts) {
  for (NodeId c = tree.first_child(node); c != kNoNode; c = tree.next_sibling(c)) {
    VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> key, colour_key(tree, c));
    if (key) ++counts[*key];
  }
  return {};
}

DocResult<json::Value::Object> slide_style_summary(const PartTree& tree) {
  CountMap fills, font_colours, latin, east_asian;
  for (size_t i = 1; i < tree.size(); ++i) {
    const NodeId node = static_cast<NodeId>(i);
    const std::string_view local = tree.local_name(node);
    // The parent decides what a fill means: under spPr or tcPr it colours a surface, under a run's
    // rPr it colours text. Any other solidFill, such as that of an outline's ln, is left out.
    if (local == "solidFill") {
      const NodeId parent = tree.parent(node);
      const std::string_view parent_name = tree.local_name(parent);
      if (parent_name == "spPr" || parent_name == "tcPr") {
        VOSTREL_TRY(count_colours(tree, node, fills));
      } else if (is_run_properties(tree, parent)) {
        VOSTREL_TRY(count_colours(tree, node, font_colours));
      }
    } else if (is_run_properties(tree, node)) {
      // Typefaces are counted per run, not per character: three runs naming Arial as latin give a
      // count of 3. A run naming both scripts adds to both maps.
      for (auto [script, counts] : {std::pair<std::string_view, CountMap*>{"latin", &latin}, {"ea", &east_asian}}) {
        const std::optional<NodeId> font = child_by_local_name(tree, node, script);
        if (!font) continue;
        VOSTREL_ASSIGN_OR_RETURN(const std::optional<std::string> face, read_node_attribute(tree, *font, "typeface"));
        if (face && !face->empty()) ++(*counts)[*face];
      }
    }
  }
  json::Value::Array tables;
  // A solid fill in a header cell appears twice in the record: counted in fill_colors by the pass
  // above, and listed in its table's header_fills here.
  for (NodeId table : descendants_by_local_name(tree, 0, "tbl")) {
    VOSTREL_ASSIGN_OR_RETURN(json::Value summary, table_summary(tree, table));
    tables.push_back(std::move(summary));
  }
  json::Value::Object fonts;
  fonts.emplace("ea", count_map_json(east_asian));
  fonts.emplace("latin", count_map_json(latin));
  json::Value::Object out;
  out.emplace("fill_colors", count_map_json(fills));
  out.emplace("font_colors", count_map_json(font_colours));
  out.emplace("fonts", std::move(fonts));
  out.emplace("tables", std::move(tables));
  return out;
}

// Does not descend into children, so shapes inside a group count only if the list holds them too,
// as one from flatten_shapes does.
uint64_t count_text_shapes(const std::vector<const ShapeRecord*>& shapes) {
  uint64_t n = 0;
  for (const ShapeRecord* s : shapes) {
    if (s->kind != ShapeKind::kGroup && !s->text.empty()) ++n;
  }
  return n;
}

uint64_t count_visible_chars(const std::vector<Block>& blocks) {
  uint64_t n = 0;
  for (const Block& b : blocks) {
    // For a table only the cells in `rows` count; the block's own text is passed over.
    if (b.kind != "table") {
      n += visible_chars(b.text);
      continue;
    }
    for (const auto& row : b.rows) {
      for (const BlockCell& cell : row) n += visible_chars(cell.text);
    }
  }
  return n;
}

}  // namespace vostrel::pptx
