#pragma once
// How a slide looks, for its design record: the fill and font colours it
// uses and how often, the typefaces its runs name, per table its header
// fills, style id and first-row flag; and two counts, shapes with text and
// visible characters. Also the colour key, the one text form of a DrawingML
// colour element, which the theme record uses too.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/document.h"
#include "extractor/pptx/part_tree.h"
#include "extractor/pptx/shape_tree.h"
#include "util/json_value.h"

namespace vostrel::pptx {

// Text to count, in byte order of the texts.
using CountMap = std::map<std::string, uint64_t>;

json::Value count_map_json(const CountMap& counts);

// "#RRGGBB" (srgbClr val, or sysClr lastClr, upper-cased), "scheme:{val}",
// "preset:{val}", "sys:{val}"; none for any other element. A missing val is
// the empty text. Fails only with an attribute read error.
DocResult<std::optional<std::string>> colour_key(const PartTree& tree, NodeId colour);

// Adds 1 to `counts` for each child of `node` that has a colour key.
DocResult<void> count_colours(const PartTree& tree, NodeId node, CountMap& counts);

// The object {fill_colors, font_colors, fonts: {ea, latin}, tables: [...]}
// of the slide. Fails with attribute read errors and NativeParserError
// "invalid_table_style" when a table style id cannot be read; no partial
// summary is returned.
DocResult<json::Value::Object> slide_style_summary(const PartTree& tree);

// Shapes other than groups whose text is not empty.
uint64_t count_text_shapes(const std::vector<const ShapeRecord*>& shapes);

// Characters other than Unicode white space in the texts of the blocks; of a
// table, the texts of its cells (nested cell blocks are not counted).
uint64_t count_visible_chars(const std::vector<Block>& blocks);

}  // namespace vostrel::pptx
