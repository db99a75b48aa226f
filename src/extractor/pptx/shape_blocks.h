#pragma once
// The blocks of a slide's shapes in reading order: rows of boxes whose tops
// lie within 2 % of the slide height, left to right; each shape's text as a
// paragraph, its pictures and tables through the office body reader, with
// cells that continue a merge emptied.

#include <cstdint>
#include <optional>
#include <vector>

#include "document/document.h"
#include "extractor/ooxml/body_reader.h"
#include "extractor/pptx/part_tree.h"
#include "extractor/pptx/shape_tree.h"

namespace vostrel::pptx {

// The shapes of one level in reading order: sorted by (y, x), grouped into
// rows of tops within max(0.02 * slide height, 1) EMU of the row's first,
// each row sorted by x. Stable throughout.
std::vector<const ShapeRecord*> reading_order(const std::vector<ShapeRecord>& records, int64_t slide_height);

// Appends the blocks of `records` (groups in place, recursively) to `blocks`.
// The text of the shape at `title_node` is left out. Fails with the errors of
// read_body_blocks and attribute reads, and with SizeLimitExceeded when
// `blocks` holds more than max_blocks after a shape; blocks appended before
// the error stay.
DocResult<void> emit_shape_blocks(const PartTree& tree, const std::vector<ShapeRecord>& records,
                                  std::optional<NodeId> title_node, int64_t slide_height,
                                  const ooxml::BodyContext& context, std::vector<Block>& blocks);

}  // namespace vostrel::pptx
